import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { FeedError, feedJob, resumeAction } from '../../resources/bundled_extension/worker/job_runner.js';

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
function harness({ fail = {}, assets = {}, leftovers = false } = {}) {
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
    },
    save: async (patch) => {
      saved.push({ ...patch, at_call: calls.length });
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
      ['waitReady', 'composerClean', 'writePrompt', 'fetchAsset', 'uploadFile:01.png', 'fetchAsset', 'uploadFile:02.png', 'resultUrls', 'clickGenerate', 'waitGenerating'],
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
      assets: { 1: Object.assign(new Error('获取素材 02.png 失败：资产不存在：02.png'), { status: 404 }) },
      status: 'error',
      message: '获取素材 02.png 失败：资产不存在：02.png',
      before: ['preparing', 'uploading', 'uploading'],
    },
    {
      name: 'an unexpected exception still ends in error',
      fail: { writePrompt: new TypeError('boom') },
      status: 'error',
      message: 'boom',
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
  const job = (phase, state, extra = {}) => ({ id: 'job_1', account_id: 'acc_1', phase, state, tab_id: 4, ...extra });
  const cases = [
    ['nothing written yet: fed again', job('feeding', 'preparing'), 'refeed'],
    ['cut off while uploading: reported as error', job('feeding', 'uploading'), 'interrupted'],
    ['cut off after ready, before the click', job('feeding', 'ready'), 'interrupted'],
    ['clicked: waits for the generation', job('watching', 'submitted'), 'await'],
    ['clicked, tab unknown', job('watching', 'submitted', { tab_id: null }), 'none'],
    ['waiting for a manual click', job('watching', 'ready'), 'none'],
    ['finished', job('done', 'error'), 'none'],
    ['another account bound since', { ...job('feeding', 'uploading'), account_id: 'acc_2' }, 'none'],
    ['no job', null, 'none'],
  ];
  for (const [name, stored, action] of cases) {
    it(name, () => assert.equal(resumeAction(stored, 'acc_1'), action));
  }
});
