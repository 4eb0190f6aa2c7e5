import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { OUTBOX_LIMIT, OUTBOX_MAX_AGE_MS, createOutbox } from '../../resources/bundled_extension/worker/outbox.js';

// Storage that outlives one outbox, as chrome.storage outlives a stopped worker.
function storage() {
  let stored = [];
  return {
    load: async () => structuredClone(stored),
    save: async (entries) => {
      stored = structuredClone(entries);
    },
    get entries() {
      return stored;
    },
  };
}

const transient = () => Object.assign(new Error('工作台无法连接'), { transient: true });

describe('outbox', () => {
  it('sends in the order the reports were made, including ones added while sending', async () => {
    const store = storage();
    const sent = [];
    let outbox;
    outbox = createOutbox({
      ...store,
      send: async (entry) => {
        sent.push(entry.body.status);
        if (entry.body.status === 'ready') await outbox.push({ path: '/automation/status', body: { status: 'submitted' } });
      },
    });
    for (const status of ['preparing', 'uploading', 'ready']) await outbox.push({ path: '/automation/status', body: { status } });
    assert.deepEqual(await outbox.drain(), { retry: false });
    assert.deepEqual(sent, ['preparing', 'uploading', 'ready', 'submitted']);
    assert.equal(store.entries.length, 0);
  });

  it('keeps everything while the desk is away, and a restarted worker sends it', async () => {
    const store = storage();
    const first = createOutbox({ ...store, send: async () => { throw transient(); } });
    await first.push({ path: '/automation/status', body: { status: 'submitted' } });
    await first.push({ path: '/video', body: { url: 'https://v/1.mp4' } });
    const result = await first.drain();
    assert.equal(result.retry, true);
    assert.equal(store.entries.length, 2);

    const sent = [];
    const second = createOutbox({ ...store, send: async (entry) => { sent.push(entry.path); } });
    await second.drain();
    assert.deepEqual(sent, ['/automation/status', '/video']);
    assert.equal(store.entries.length, 0);
  });

  it('drops a refused report with the desk message and goes on with the next', async () => {
    const store = storage();
    const dropped = [];
    const sent = [];
    const outbox = createOutbox({
      ...store,
      send: async (entry) => {
        if (entry.body.status === 'generating') throw Object.assign(new Error('上报状态失败：当前任务不在等待生成确认状态'), { status: 400 });
        sent.push(entry.body.status);
      },
      onDropped: (entry, message) => dropped.push([entry.body.status, message]),
    });
    await outbox.push({ path: '/automation/status', body: { status: 'generating' } });
    await outbox.push({ path: '/automation/status', body: { status: 'error' } });
    assert.deepEqual(await outbox.drain(), { retry: false });
    assert.deepEqual(sent, ['error']);
    assert.deepEqual(dropped, [['generating', '上报状态失败：当前任务不在等待生成确认状态']]);
  });

  it('gives up on a report that could not be delivered for half an hour', async () => {
    const store = storage();
    let now = 1_000_000;
    const dropped = [];
    const outbox = createOutbox({ ...store, now: () => now, send: async () => {}, onDropped: (e, m) => dropped.push(m) });
    await outbox.push({ path: '/video', body: {} });
    now += OUTBOX_MAX_AGE_MS + 1;
    await outbox.drain();
    assert.equal(dropped.length, 1);
    assert.match(dropped[0], /30 分钟/);
  });

  it('holds at most its limit, dropping the oldest', async () => {
    const store = storage();
    const dropped = [];
    const outbox = createOutbox({ ...store, send: async () => {}, onDropped: (e) => dropped.push(e.body.n) });
    for (let n = 0; n < OUTBOX_LIMIT + 2; n += 1) await outbox.push({ path: '/video', body: { n } });
    assert.equal(store.entries.length, OUTBOX_LIMIT);
    assert.deepEqual(dropped, [0, 1]);
    assert.equal(store.entries[0].body.n, 2);
  });

  it('runs one drain at a time', async () => {
    const store = storage();
    let inFlight = 0;
    let most = 0;
    const outbox = createOutbox({
      ...store,
      send: async () => {
        inFlight += 1;
        most = Math.max(most, inFlight);
        await new Promise((resolve) => setTimeout(resolve, 5));
        inFlight -= 1;
      },
    });
    for (let n = 0; n < 4; n += 1) await outbox.push({ path: '/video', body: { n } });
    await Promise.all([outbox.drain(), outbox.drain(), outbox.drain()]);
    assert.equal(most, 1);
    assert.equal(store.entries.length, 0);
  });
});
