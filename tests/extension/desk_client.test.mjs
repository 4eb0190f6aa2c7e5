import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';

import { createDeskClient, dispositionName } from '../../resources/bundled_extension/worker/desk_client.js';

const KEY = 'f'.repeat(64);

// A loopback server answering each path as the table says, recording what it received.
const seen = [];
const stalled = [];
let answers = {};
const server = http.createServer((req, res) => {
  let body = '';
  req.on('data', (chunk) => (body += chunk));
  req.on('end', () => {
    const url = new URL(req.url, 'http://127.0.0.1');
    seen.push({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), body });
    const answer = answers[url.pathname] || { status: 404, json: { ok: false, error: 'not found' } };
    const headers = { ...(answer.headers || {}) };
    if (answer.stall) {
      // The headers and the first bytes, then nothing: the body never ends.
      res.writeHead(answer.status, { 'Content-Length': String(answer.stall.length + 100), ...headers });
      res.write(answer.stall);
      stalled.push(res);
      return;
    }
    let payload = answer.bytes;
    if (answer.json) {
      headers['Content-Type'] = 'application/json; charset=utf-8';
      payload = Buffer.from(JSON.stringify(answer.json));
    }
    res.writeHead(answer.status, headers);
    res.end(payload);
  });
});
let client;

before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  client = createDeskClient({ account_id: 'acc_1', account_name: 'A', automation_key: KEY, server_port: server.address().port });
});
after(() => {
  for (const res of stalled) res.destroy();
  server.close();
});

describe('desk client', () => {
  it('polls with the account and key and unwraps the queued reply', async () => {
    answers = { '/automation/poll': { status: 200, json: { ok: true, result: { job: { id: 'job_1' }, running: true } } } };
    seen.length = 0;
    assert.deepEqual(await client.poll(), { job: { id: 'job_1' }, running: true });
    assert.deepEqual(seen[0].query, { account_id: 'acc_1', key: KEY });
  });

  it('puts the key into the body of a report', async () => {
    answers = { '/automation/status': { status: 200, json: { ok: true, result: {} } } };
    seen.length = 0;
    await client.post('/automation/status', { job_id: 'job_1', status: 'ready' });
    assert.deepEqual(JSON.parse(seen[0].body), { job_id: 'job_1', status: 'ready', key: KEY });
    assert.deepEqual(seen[0].query, {}, 'no key in the address');
  });

  const failures = [
    ['a refusal carries the desk message and is final', 400, { ok: false, status: 400, error: '项目状态无效' }, /项目状态无效/, false],
    ['a wrong key is final', 401, { ok: false, error: '自动化密钥无效' }, /自动化密钥无效/, false],
    ['a desk time-out is tried again', 504, { ok: false, error: '自动化处理超时' }, /自动化处理超时/, true],
    ['an internal failure is tried again', 500, { ok: false, status: 500, error: '主程序处理失败：x' }, /主程序处理失败/, true],
  ];
  for (const [name, status, json, message, transient] of failures) {
    it(name, async () => {
      answers = { '/automation/status': { status, json } };
      await assert.rejects(client.post('/automation/status', {}), (error) => {
        assert.match(error.message, message);
        assert.equal(error.transient, transient);
        assert.equal(error.status, status);
        return true;
      });
    });
  }

  it('treats a desk that is not running as away, not as a refusal', async () => {
    const probe = http.createServer();
    await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
    const port = probe.address().port;
    await new Promise((resolve) => probe.close(resolve));
    const away = createDeskClient({ account_id: 'acc_1', automation_key: KEY, server_port: port });
    await assert.rejects(away.poll(), (error) => error.transient === true && /无法连接/.test(error.message));
  });

  // The time-out covers the whole reply: a body that stops after the headers does not hold the
  // worker forever (an asset may be 48 MB).
  const stalls = [
    ['a poll', '/automation/poll', (c) => c.poll({ timeoutMs: 300 }), '{"ok":true,"res', /工作台0 秒内没有应答/],
    ['a report', '/automation/status', (c) => c.post('/automation/status', {}, { timeoutMs: 300 }), '{"ok"', /工作台0 秒内没有应答/],
    ['an attachment', '/automation/asset', (c) => c.asset('job_1', 0, 'a.png', { timeoutMs: 300 }), 'PNG', /获取素材 a.png 失败：0 秒内没有应答/],
  ];
  for (const [name, path, call, first, message] of stalls) {
    it(`gives up on ${name} whose body stops arriving`, { timeout: 5000 }, async () => {
      answers = { [path]: { status: 200, stall: first } };
      await assert.rejects(call(client), (error) => {
        assert.match(error.message, message);
        assert.equal(error.transient, true);
        return true;
      });
    });
  }

  it('fetches an attachment with the name and type the desk gives it', async () => {
    const bytes = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2]);
    answers = {
      '/automation/asset': {
        status: 200,
        bytes,
        headers: { 'Content-Type': 'image/png', 'Content-Disposition': "inline; filename*=UTF-8''%E5%88%86%E9%95%9C%201.png" },
      },
    };
    seen.length = 0;
    const file = await client.asset('job_1', 0, 'fallback.png');
    assert.deepEqual(seen[0].query, { job_id: 'job_1', account_id: 'acc_1', index: '0', key: KEY });
    assert.equal(file.name, '分镜 1.png');
    assert.equal(file.type, 'image/png');
    assert.deepEqual(Buffer.from(file.bytes), bytes);
  });

  it('reports a missing attachment with the desk message', async () => {
    answers = { '/automation/asset': { status: 404, json: { ok: false, error: '资产不存在：02.png' } } };
    await assert.rejects(client.asset('job_1', 1, '02.png'), /获取素材 02.png 失败：资产不存在：02.png/);
  });

  it('reads file names from both forms of Content-Disposition', () => {
    const cases = [
      ["inline; filename*=UTF-8''a%20b.png", 'a b.png'],
      ['attachment; filename="c.mp3"', 'c.mp3'],
      ["inline; filename*=UTF-8''%E0%A4%A", ''],
      ['', ''],
      [null, ''],
    ];
    for (const [header, name] of cases) assert.equal(dispositionName(header), name, String(header));
  });
});
