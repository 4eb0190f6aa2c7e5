import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { createJobWatch, stopReason } from '../../resources/bundled_extension/worker/job_watch.js';

const reply = (feed, job = { status: 'uploading', message: '已上传 1/2' }) => ({ reply: { ok: true, result: { job, running: true, feed } } });

describe("the desk's answers to status reports", () => {
  it('say stop only when the desk no longer wants the job fed', () => {
    const cases = [
      ['the desk wants it', reply(true), null],
      ['an older desk without the member', { reply: { ok: true, result: { job: {}, running: true } } }, null],
      ['a reply without a result', { reply: { ok: true } }, null],
      ['stopped by the user', reply(false, { status: 'paused', message: '用户已停止项目自动投喂' }), /已暂停该任务：用户已停止项目自动投喂.*没有点击生成/],
      ['failed meanwhile', reply(false, { status: 'error', message: '超时' }), /不再执行该任务（状态 error：超时）/],
      ['a job the desk does not know', { error: Object.assign(new Error('上报状态失败：找不到对应项目任务'), { status: 400 }) }, /找不到对应项目任务/],
    ];
    for (const [name, outcome, reason] of cases) {
      const got = stopReason(outcome);
      if (reason === null) assert.equal(got, null, name);
      else assert.match(got, reason, name);
    }
  });

  it('tell a feed waiting before generate once every report is answered', async () => {
    const watch = createJobWatch();
    watch.sent('job_1', 'e1');
    watch.sent('job_1', 'e2');
    watch.sent('job_2', 'e3');
    let answered = null;
    const waiting = watch.answered('job_1', 60000).then((value) => {
      answered = value;
    });
    watch.settled('job_1', 'e1', reply(true));
    await Promise.resolve();
    assert.equal(answered, null, 'one report still unanswered');
    watch.settled('job_1', 'e2', reply(true));
    await waiting;
    assert.equal(answered, true);
    assert.equal(watch.stopped('job_1'), null);
    assert.equal(await watch.answered('job_1', 60000), true, 'nothing pending: at once');
  });

  it('wake a waiting feed at once when the desk says stop, and keep the first reason', async () => {
    const watch = createJobWatch();
    watch.sent('job_1', 'e1');
    watch.sent('job_1', 'e2');
    const waiting = watch.answered('job_1', 60000);
    watch.settled('job_1', 'e1', reply(false, { status: 'paused', message: '' }));
    assert.equal(await waiting, true);
    watch.settled('job_1', 'e2', reply(false, { status: 'error', message: 'x' }));
    assert.match(watch.stopped('job_1'), /已暂停/);
    assert.equal(watch.stopped('job_2'), null);
  });

  it('give up waiting after the time limit; a dropped report counts as answered', async () => {
    const watch = createJobWatch();
    watch.sent('job_1', 'e1');
    const timers = [];
    const waiting = watch.answered('job_1', 60000, { setTimer: (fn, ms) => timers.push([fn, ms]), clearTimer: () => {} });
    assert.equal(timers[0][1], 60000);
    timers[0][0]();
    assert.equal(await waiting, false);

    const again = watch.answered('job_1', 60000);
    watch.settled('job_1', 'e1', null);
    assert.equal(await again, true);
    assert.equal(watch.stopped('job_1'), null);
  });
});
