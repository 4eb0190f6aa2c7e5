import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { ENTRY_MAX_BYTES, OUTBOX_LIMIT, OUTBOX_MAX_BYTES, createOutbox, sendOutcome } from '../../resources/bundled_extension/worker/outbox.js';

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

const KEY_A = 'a'.repeat(64);
const KEY_B = 'b'.repeat(64);
const deskA = { account_id: 'acc_1', automation_key: KEY_A, server_port: 18440 };
const deskB = { account_id: 'acc_1', automation_key: KEY_B, server_port: 18440 };
const refusal = (status, message = `HTTP ${status}`) => Object.assign(new Error(message), { status, transient: status >= 500 });
const away = () => Object.assign(new Error('工作台无法连接'), { transient: true, status: 0 });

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

  it('keeps everything while the desk is away, however long, and a restarted worker sends it', async () => {
    const store = storage();
    let now = 1_000_000;
    const first = createOutbox({ ...store, now: () => now, send: async () => { throw away(); } });
    await first.push({ path: '/automation/status', body: { status: 'submitted' } });
    await first.push({ path: '/video', body: { url: 'https://v/1.mp4' } });
    const result = await first.drain();
    assert.equal(result.retry, true);
    assert.equal(store.entries.length, 2);

    now += 24 * 3600 * 1000;  // a desk away for a day: nothing is given up for its age
    const sent = [];
    const dropped = [];
    const second = createOutbox({ ...store, now: () => now, send: async (entry) => { sent.push(entry.path); }, onDropped: (e) => dropped.push(e) });
    await second.drain();
    assert.deepEqual(sent, ['/automation/status', '/video']);
    assert.deepEqual(dropped, []);
    assert.equal(store.entries.length, 0);
  });

  it('tells apart what retrying can change from what it cannot', () => {
    const cases = [
      [null, 'done'],
      [refusal(401, '自动化密钥无效'), 'held'],
      [refusal(400, '项目状态无效'), 'refused'],
      [refusal(404), 'refused'],
      [refusal(413), 'refused'],
      [refusal(408), 'retry'],
      [refusal(429), 'retry'],
      [refusal(500), 'retry'],
      [refusal(504), 'retry'],
      [away(), 'retry'],
      [new TypeError('x'), 'retry'],
    ];
    for (const [error, outcome] of cases) assert.equal(sendOutcome(error), outcome, String(error && error.status));
  });

  it('drops a refused report, telling its answer, and goes on with the next', async () => {
    const store = storage();
    const dropped = [];
    const results = [];
    const sent = [];
    const outbox = createOutbox({
      ...store,
      send: async (entry) => {
        if (entry.body.status === 'generating') throw refusal(400, '上报状态失败：当前任务不在等待生成确认状态');
        sent.push(entry.body.status);
        return { ok: true, result: { feed: true } };
      },
      onDropped: (entry, message) => dropped.push([entry.body.status, message]),
      onResult: (entry, outcome) => results.push([entry.body.status, outcome.reply ? 'reply' : outcome.error.status]),
    });
    await outbox.push({ path: '/automation/status', body: { status: 'generating' } });
    await outbox.push({ path: '/automation/status', body: { status: 'error' } });
    assert.deepEqual(await outbox.drain(), { retry: false });
    assert.deepEqual(sent, ['error']);
    assert.deepEqual(dropped, [['generating', '上报状态失败：当前任务不在等待生成确认状态']]);
    assert.deepEqual(results, [['generating', 400], ['error', 'reply']]);
  });

  it('keeps a report refused for its key until a valid binding is known, and the others go on', async () => {
    const store = storage();
    const sent = [];
    const dropped = [];
    const outbox = createOutbox({
      ...store,
      send: async (entry) => {
        if (entry.binding.automation_key === KEY_A) throw refusal(401, '自动化密钥无效');
        sent.push([entry.body.url, entry.binding.automation_key]);
      },
      onDropped: (e) => dropped.push(e),
    });
    await outbox.push({ binding: deskA, path: '/video', body: { url: 'https://v/1.mp4' } });
    await outbox.push({ binding: deskB, path: '/video', body: { url: 'https://v/2.mp4' } });
    assert.deepEqual(await outbox.drain(), { retry: false });
    assert.deepEqual(sent, [['https://v/2.mp4', KEY_B]]);
    assert.deepEqual(dropped, [], 'a wrong key loses nothing');
    assert.equal(store.entries.length, 1);
    assert.equal(store.entries[0].held, true);
    assert.deepEqual(await outbox.summary(), { count: 1, held: 1, bytes: JSON.stringify(store.entries[0]).length });

    // Draining again does not send it with the refused key; the same key does not release it.
    await outbox.drain();
    assert.equal(await outbox.release(deskA), 0);
    assert.equal(sent.length, 1);

    // A binding the desk accepted takes it.
    assert.equal(await outbox.release(deskB), 1);
    await outbox.drain();
    assert.deepEqual(sent.at(-1), ['https://v/1.mp4', KEY_B]);
    assert.equal(store.entries.length, 0);
  });

  it('is bounded by count and by size, dropping the oldest and saying so', async () => {
    const store = storage();
    const dropped = [];
    const outbox = createOutbox({ ...store, send: async () => {}, onDropped: (e, m) => dropped.push([e.body.n, m]) });
    for (let n = 0; n < OUTBOX_LIMIT + 2; n += 1) await outbox.push({ path: '/video', body: { n } });
    assert.equal(store.entries.length, OUTBOX_LIMIT);
    assert.deepEqual(dropped.map(([n]) => n), [0, 1]);
    assert.match(dropped[0][1], /最早的一条已丢弃/);
    assert.equal(store.entries[0].body.n, 2);

    const big = createOutbox({ ...storage(), send: async () => {}, onDropped: (e, m) => dropped.push([e.body.n, m]) });
    dropped.length = 0;
    const filler = 'x'.repeat(ENTRY_MAX_BYTES - 500);
    const fits = Math.floor(OUTBOX_MAX_BYTES / (ENTRY_MAX_BYTES - 400));
    for (let n = 0; n <= fits; n += 1) await big.push({ path: '/video', body: { n, filler } });
    assert.deepEqual(dropped.map(([n]) => n), [0]);
    assert.ok((await big.summary()).bytes <= OUTBOX_MAX_BYTES);

    dropped.length = 0;
    assert.equal(await big.push({ path: '/video', body: { n: 'huge', filler: 'x'.repeat(ENTRY_MAX_BYTES) } }), null);
    assert.deepEqual(dropped.map(([n]) => n), ['huge']);
  });

  it('counts its limits in bytes, so Chinese text takes three for each character', async () => {
    const dropped = [];
    const outbox = createOutbox({ ...storage(), send: async () => {}, onDropped: (e, m) => dropped.push([e.body.n, m]) });
    // Fewer characters than the entry limit, more bytes.
    const wide = '视'.repeat(Math.ceil(ENTRY_MAX_BYTES / 3) + 10);
    assert.ok(wide.length < ENTRY_MAX_BYTES);
    assert.equal(await outbox.push({ path: '/video', body: { n: 'wide', text: wide } }), null);
    assert.deepEqual(dropped, [['wide', `报告过大（超过 ${ENTRY_MAX_BYTES / 1024} KB），没有保存`]]);

    // Entries of about 45 KB (15,000 characters each): the whole list passes 2 MB long before
    // its characters do.
    dropped.length = 0;
    const text = '视'.repeat(15000);
    const fits = Math.floor(OUTBOX_MAX_BYTES / (text.length * 3 + 200));
    for (let n = 0; n <= fits + 1; n += 1) await outbox.push({ path: '/video', body: { n, text } });
    assert.ok(dropped.length >= 1, 'the oldest go once the bytes pass the limit');
    assert.equal(dropped[0][0], 0);
    const { bytes, count } = await outbox.summary();
    assert.ok(bytes <= OUTBOX_MAX_BYTES && bytes > OUTBOX_MAX_BYTES - 50000, `${bytes} bytes kept`);
    assert.equal(count, fits + 2 - dropped.length);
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
