import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { FeedError, UNEXPECTED_MESSAGE, feedJob, jobDesk, resumeAction } from '../../resources/bundled_extension/worker/job_runner.js';

const PROMPT = 'EP01\n【分镜段落1/2】海边\n【分镜段落2/2】山顶';

function handOut(overrides = {}) {
  return {
    id: 'job_0123456789ab',
    group: 'EP01',
    prompt: PROMPT,
    prompt_chars: [...PROMPT].length,
    auto_submit: true,
    expected_videos: 2,
    // Out of order on purpose: uploads go by index.
    attachments: [
      { index: 1, name: '02.png', kind: 'image', size: 3 },
      { index: 0, name: '01.png', kind: 'image', size: 2 },
    ],
    ...overrides,
  };
}

// A driver that records what it was asked; `fail` maps an operation to the error it throws.
// `stopAfter`: the desk says stop in its answer to the n-th report; `stopAtConfirm`: it says so
// only when asked before the click.
function harness({ fail = {}, assets = {}, leftovers = false, stopAfter = 0, stopAtConfirm = false } = {}) {
  let stop = null;
  const calls = [];
  const reports = [];
  const saved = [];
  const act = (op, value) => async (...args) => {
    calls.push([op, ...args]);
    if (fail[op]) throw fail[op];
    return value;
  };
  const driver = {
    waitReady: act('waitReady', true),
    composerClean: act('composerClean', !leftovers),
    reloadPage: act('reloadPage', undefined),
    writePrompt: act('writePrompt', 'input'),
    uploadFile: act('uploadFile', 1),
    resultUrls: act('resultUrls', ['https://old.example/v.mp4']),
    clickGenerate: act('clickGenerate', true),
    waitGenerating: act('waitGenerating', 'sign'),
  };
  const deps = {
    driver,
    fetchAsset: async (attachment) => {
      calls.push(['fetchAsset', attachment.index]);
      if (assets[attachment.index]) throw assets[attachment.index];
      return { name: attachment.name, type: 'image/png', bytes: new Uint8Array(attachment.size) };
    },
    report: async (status, progress, message) => {
      reports.push({ status, progress, message });
      if (stopAfter && reports.length === stopAfter) stop = '工作台已暂停该任务';
    },
    save: async (patch) => {
      saved.push({ ...patch, at_call: calls.length });
    },
    stopped: () => stop,
    confirm: async () => {
      calls.push(['confirm']);
      return stopAtConfirm ? '工作台已暂停该任务' : stop;
    },
  };
  return { deps, calls, reports, saved };
}

const statuses = (reports) => reports.map((r) => r.status);

describe('feeding a job', () => {
  it('goes preparing → uploading → ready → submitted → generating, files in index order', async () => {
    const h = harness();
    assert.equal(await feedJob(handOut(), h.deps), 'generating');
    assert.deepEqual(statuses(h.reports), ['preparing', 'uploading', 'uploading', 'uploading', 'ready', 'submitted', 'generating']);
    assert.deepEqual(
      h.calls.map((c) => (c[0] === 'uploadFile' ? `${c[0]}:${c[1].name}` : c[0])),
      ['waitReady', 'composerClean', 'writePrompt', 'fetchAsset', 'uploadFile:01.png', 'fetchAsset', 'uploadFile:02.png', 'resultUrls', 'confirm', 'clickGenerate', 'waitGenerating'],
    );
    assert.deepEqual(h.calls[2], ['writePrompt', PROMPT], 'the whole prompt, once');
    assert.deepEqual(h.calls.at(-1), ['waitGenerating', ['https://old.example/v.mp4']]);
    const progress = h.reports.filter((r) => r.progress !== null).map((r) => r.progress);
    assert.deepEqual(progress, [...progress].sort((a, b) => a - b), 'progress only grows');
    assert.ok(progress.every((p) => p >= 0 && p <= 100));
  });

  it('remembers the videos already on the page before it clicks generate', async () => {
    const h = harness();
    await feedJob(handOut(), h.deps);
    const click = h.calls.findIndex((c) => c[0] === 'clickGenerate');
    const watching = h.saved.find((s) => s.phase === 'watching');
    assert.ok(watching && watching.at_call <= click, 'saved before the click');
    assert.deepEqual(watching.before, ['https://old.example/v.mp4']);
  });

  it('stops at ready without auto_submit and never clicks generate', async () => {
    const h = harness();
    assert.equal(await feedJob(handOut({ auto_submit: false }), h.deps), 'ready');
    assert.deepEqual(statuses(h.reports), ['preparing', 'uploading', 'uploading', 'uploading', 'ready']);
    assert.ok(!h.calls.some((c) => c[0] === 'clickGenerate' || c[0] === 'waitGenerating'));
    assert.equal(h.saved.at(-1).phase, 'watching', 'videos of a manual click still belong to the job');
  });

  it('feeds a page with left-overs of an earlier feed only after reloading it', async () => {
    const h = harness({ leftovers: true });
    await feedJob(handOut(), h.deps);
    assert.deepEqual(h.calls.slice(0, 5).map((c) => c[0]), ['waitReady', 'composerClean', 'reloadPage', 'waitReady', 'writePrompt']);
  });

  it('a prompt-only job goes straight from the prompt to ready', async () => {
    const h = harness();
    await feedJob(handOut({ attachments: [] }), h.deps);
    assert.deepEqual(statuses(h.reports), ['preparing', 'uploading', 'ready', 'submitted', 'generating']);
  });

  const failures = [
    {
      name: 'a failed upload reports error with its message, and nothing after',
      fail: { uploadFile: new FeedError('error', '上传 01.png 后 60 秒内没有完成') },
      status: 'error',
      message: '上传 01.png 后 60 秒内没有完成',
      before: ['preparing', 'uploading'],
    },
    {
      name: 'a login page reports needs_login',
      fail: { waitReady: new FeedError('needs_login', '豆包要求登录') },
      status: 'needs_login',
      message: '豆包要求登录',
      before: ['preparing'],
    },
    {
      name: 'a missing generate button reports the driver message',
      fail: { clickGenerate: new FeedError('error', '找不到可点击的生成按钮') },
      status: 'error',
      message: '找不到可点击的生成按钮',
      before: ['preparing', 'uploading', 'uploading', 'uploading', 'ready'],
    },
    {
      name: 'no sign of generation after the click reports error after submitted',
      fail: { waitGenerating: new FeedError('error', '点击生成后 280 秒内没有出现生成中的标志') },
      status: 'error',
      message: '点击生成后 280 秒内没有出现生成中的标志',
      before: ['preparing', 'uploading', 'uploading', 'uploading', 'ready', 'submitted'],
    },
    {
      name: 'an asset the desk refuses reports its message',
      assets: { 1: Object.assign(new Error('获取素材 02.png 失败：资产不存在：02.png'), { name: 'DeskError', status: 404 }) },
      status: 'error',
      message: '获取素材 02.png 失败：资产不存在：02.png',
      before: ['preparing', 'uploading', 'uploading'],
    },
    {
      // The script engine's or the browser's English text never reaches the desk.
      name: 'an unexpected exception still ends in error, with a Chinese message',
      fail: { writePrompt: new TypeError("Cannot read properties of undefined (reading 'x')") },
      status: 'error',
      message: UNEXPECTED_MESSAGE,
      before: ['preparing', 'uploading'],
    },
    {
      name: 'a desk refusal keeps its own message',
      assets: { 0: Object.assign(new Error('获取素材 01.png 失败：资产不存在：01.png'), { name: 'DeskError', status: 400 }) },
      status: 'error',
      message: '获取素材 01.png 失败：资产不存在：01.png',
      before: ['preparing', 'uploading'],
    },
  ];
  for (const c of failures) {
    it(c.name, async () => {
      const h = harness({ fail: c.fail, assets: c.assets });
      assert.equal(await feedJob(handOut(), h.deps), c.status);
      assert.deepEqual(statuses(h.reports), [...c.before, c.status]);
      assert.deepEqual(h.reports.at(-1), { status: c.status, progress: null, message: c.message });
    });
  }

  it('stops at the next step when the desk answers a report with stop, and never clicks generate', async () => {
    // Stopped while the first file uploads: the answer to "uploading 1/2" says stop.
    const h = harness({ stopAfter: 3 });
    assert.equal(await feedJob(handOut(), h.deps), 'stopped');
    assert.deepEqual(statuses(h.reports), ['preparing', 'uploading', 'uploading'], 'nothing is reported after the stop');
    assert.deepEqual(h.calls.filter((c) => c[0] === 'uploadFile').length, 1, 'the second file is not uploaded');
    assert.ok(!h.calls.some((c) => c[0] === 'clickGenerate'));
    assert.deepEqual(h.saved.at(-1), { phase: 'done', state: 'stopped', message: '工作台已暂停该任务', at_call: h.calls.length });
  });

  it('asks the desk before the click and does not click when it says stop', async () => {
    const h = harness({ stopAtConfirm: true });
    assert.equal(await feedJob(handOut(), h.deps), 'stopped');
    assert.deepEqual(statuses(h.reports), ['preparing', 'uploading', 'uploading', 'uploading', 'ready']);
    assert.deepEqual(h.calls.slice(-2).map((c) => c[0]), ['resultUrls', 'confirm']);
  });

  it('does not click when the desk does not answer before generate', async () => {
    const h = harness();
    h.deps.confirm = async () => {
      throw new FeedError('error', '工作台 60 秒内没有确认该任务仍需执行，没有点击生成');
    };
    assert.equal(await feedJob(handOut(), h.deps), 'error');
    assert.ok(!h.calls.some((c) => c[0] === 'clickGenerate'));
    assert.match(h.reports.at(-1).message, /没有点击生成/);
  });

  it('refuses a hand-out it cannot feed, naming why', async () => {
    for (const [job, message] of [
      [handOut({ prompt: '  ' }), '完整提示词为空'],
      [handOut({ attachments: [{ index: 0 }, { index: 0 }] }), '工作台下发的素材序号无效'],
      [handOut({ attachments: [{ index: -1 }] }), '工作台下发的素材序号无效'],
    ]) {
      const h = harness();
      assert.equal(await feedJob(job, h.deps), 'error');
      assert.deepEqual(h.reports, [{ status: 'error', progress: null, message }]);
      assert.deepEqual(h.calls, [], 'the page is not touched');
    }
  });
});

describe('a worker started again finds a job in storage', () => {
  const KEY = 'a'.repeat(64);
  const fedUnder = { account_id: 'acc_1', automation_key: KEY, server_port: 18440 };
  const current = { ...fedUnder, account_name: 'A' };
  const job = (phase, state, extra = {}) => ({ id: 'job_1', account_id: 'acc_1', desk: fedUnder, phase, state, tab_id: 4, ...extra });
  const cases = [
    ['nothing written yet: fed again', job('feeding', 'preparing'), current, 'refeed'],
    ['cut off while uploading: reported as error', job('feeding', 'uploading'), current, 'interrupted'],
    ['cut off after ready, before the click', job('feeding', 'ready'), current, 'interrupted'],
    ['clicked: waits for the generation', job('watching', 'submitted'), current, 'await'],
    ['clicked, tab unknown', job('watching', 'submitted', { tab_id: null }), current, 'none'],
    ['waiting for a manual click', job('watching', 'ready'), current, 'none'],
    ['finished', job('done', 'error'), current, 'none'],
    ['stopped by the desk', job('done', 'stopped'), current, 'none'],
    // The job reports under the binding it was fed under, whatever was bound since.
    ['another binding since', job('watching', 'submitted'), { ...current, account_id: 'acc_2', automation_key: 'b'.repeat(64) }, 'await'],
    ['nothing bound now', job('feeding', 'uploading'), null, 'interrupted'],
    ['stored by an older version, same account', { ...job('feeding', 'uploading'), desk: undefined }, current, 'interrupted'],
    ['stored by an older version, another account bound since', { ...job('feeding', 'uploading'), desk: undefined, account_id: 'acc_2' }, current, 'none'],
    ['no job', null, current, 'none'],
  ];
  for (const [name, stored, bound, action] of cases) {
    it(name, () => assert.equal(resumeAction(stored, bound), action));
  }

  it('reports under the binding the job was fed under', () => {
    const other = { ...current, automation_key: 'b'.repeat(64), server_port: 18441 };
    assert.deepEqual(jobDesk(job('watching', 'submitted'), other), fedUnder);
    assert.deepEqual(jobDesk({ ...job('watching', 'submitted'), desk: undefined }, current), fedUnder);
    assert.equal(jobDesk({ ...job('watching', 'submitted'), desk: { account_id: 'acc_1' } }, null), null);
  });
});
