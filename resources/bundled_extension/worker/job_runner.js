// Feeding one job into the site: the order of the steps and what the desk hears about them.
// The page is reached only through `driver`; files only through `fetchAsset`.
import { deskOf, isBinding } from './binding.js';

export const FED_STATES = ['preparing', 'uploading', 'ready', 'submitted', 'generating'];

export class FeedError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'FeedError';
    this.code = code === 'needs_login' ? 'needs_login' : 'error';
  }
}

// The hand-out as the desk sends it, checked; a FeedError names what is wrong.
export function checkedJob(job) {
  if (!job || typeof job !== 'object' || typeof job.id !== 'string' || !job.id) {
    throw new FeedError('error', '工作台下发的任务缺少 id');
  }
  if (typeof job.prompt !== 'string' || !job.prompt.trim()) throw new FeedError('error', '完整提示词为空');
  const attachments = Array.isArray(job.attachments) ? job.attachments : [];
  const seen = new Set();
  for (const a of attachments) {
    if (!a || !Number.isInteger(a.index) || a.index < 0 || seen.has(a.index)) {
      throw new FeedError('error', '工作台下发的素材序号无效');
    }
    seen.add(a.index);
  }
  return {
    id: job.id,
    group: typeof job.group === 'string' ? job.group : '',
    prompt: job.prompt,
    auto_submit: job.auto_submit === true,
    expected_videos: Number.isInteger(job.expected_videos) ? job.expected_videos : 0,
    attachments: [...attachments].sort((a, b) => a.index - b.index),
  };
}

// The desk wants the job no longer fed: the feed ends where it is, and nothing more is reported.
export class StopFeeding extends Error {
  constructor(message) {
    super(message);
    this.name = 'StopFeeding';
  }
}

export const UNEXPECTED_MESSAGE = '扩展内部出错，本次投喂中断；请在项目详情点击“重新生成”完整重传';

// Only our own errors carry a message meant for the user; anything else (the browser's or the
// script engine's, in English) becomes one Chinese message.
const failure = (error) => ({
  code: error && error.code === 'needs_login' ? 'needs_login' : 'error',
  message:
    error && (error instanceof FeedError || error.name === 'DeskError') && error.message ? error.message : UNEXPECTED_MESSAGE,
});

// deps:
//   driver:      waitReady(), composerClean(), reloadPage(), writePrompt(text), uploadFile(file),
//                resultUrls(), clickGenerate(), waitGenerating(before); a rejection carries
//                { code, message }
//   fetchAsset:  (attachment) => { name, type, bytes } from the desk
//   report:      (status, progress | null, message) => queues a status report for the desk
//   save:        (patch) => stores how far the job got, for a restarted worker
//   stopped:     () => why the desk wants the job no longer fed, or null (looked at before
//                every step)
//   confirm:     async () => the same, once the desk has answered every report so far (asked
//                before generate is clicked); a FeedError when it does not answer in time
// Resolves to the last state reported, or "stopped".
export async function feedJob(hand_out, { driver, fetchAsset, report, save, stopped = () => null, confirm = async () => null }) {
  let job;
  try {
    job = checkedJob(hand_out);
  } catch (error) {
    const { code, message } = failure(error);
    if (hand_out && typeof hand_out.id === 'string' && hand_out.id) await report(code, null, message);
    return code;
  }
  const goOn = (reason) => {
    if (reason) throw new StopFeeding(reason);
  };
  const step = async (state, progress, message, patch = {}) => {
    goOn(stopped());
    await save({ state, message, ...patch });
    await report(state, progress, message);
  };

  try {
    await step('preparing', 0, '扩展已接单，正在检查豆包页面', { phase: 'feeding' });
    await driver.waitReady();
    if (!(await driver.composerClean())) {
      // Left-overs of an earlier feed: the job is fed from the start, on a fresh page.
      await driver.reloadPage();
      await driver.waitReady();
    }

    const files = job.attachments.length;
    await step('uploading', 5, `正在写入提示词（${[...job.prompt].length} 字）`);
    goOn(stopped());
    await driver.writePrompt(job.prompt);
    for (let i = 0; i < files; i += 1) {
      const attachment = job.attachments[i];
      goOn(stopped());
      const file = await fetchAsset(attachment);
      goOn(stopped());
      await driver.uploadFile(file);
      const progress = Math.round(10 + (85 * (i + 1)) / files);
      await step('uploading', progress, `已上传 ${i + 1}/${files}：${file.name}`);
    }

    // Videos already on the page are not this job's: remember them before generate is clicked,
    // by us or, without auto-submit, by the user.
    const before = await driver.resultUrls();
    if (!job.auto_submit) {
      await step('ready', 100, `提示词和 ${files} 个素材已就绪，等待手动点击生成`, { phase: 'watching', before });
      return 'ready';
    }
    await step('ready', 100, `提示词和 ${files} 个素材已就绪`, { phase: 'watching', before });
    // Generate spends the account's quota: only once the desk has said it still wants the job.
    goOn(await confirm());
    await driver.clickGenerate();
    await step('submitted', 100, '已点击生成', { submitted_at: Date.now() });
    return await awaitGeneration(before, { driver, report, save });
  } catch (error) {
    if (error instanceof StopFeeding) {
      await save({ phase: 'done', state: 'stopped', message: error.message });
      return 'stopped';
    }
    const { code, message } = failure(error);
    await save({ phase: 'done', state: code, message });
    await report(code, null, message);
    return code;
  }
}

// After the click: "generating" once the page shows it (or shows a new result), else "error".
export async function awaitGeneration(before, { driver, report, save }) {
  try {
    await driver.waitGenerating(before);
  } catch (error) {
    const { code, message } = failure(error);
    await save({ state: code, message });
    await report(code, null, message);
    return code;
  }
  await save({ state: 'generating', message: '豆包已开始生成' });
  await report('generating', 100, '豆包已开始生成');
  return 'generating';
}

// What a worker that has just started does with the job it finds in storage (Chrome stops idle
// workers, and a feed can be cut off by it):
//   "refeed"      nothing was written into the page yet: forget the job; the desk hands it out again
//   "interrupted" the page may hold half of the job: report "error" so the user restarts the group
//   "await"       generate was clicked: go on waiting for the page to show the generation
//   "none"        nothing to do
// A job goes on under the binding it was fed under, whatever was bound since (see jobDesk).
export function resumeAction(job, current) {
  if (!job || typeof job !== 'object' || !jobDesk(job, current)) return 'none';
  if (job.phase === 'feeding') return job.state === 'preparing' ? 'refeed' : 'interrupted';
  if (job.phase === 'watching' && job.state === 'submitted' && Number.isInteger(job.tab_id)) return 'await';
  return 'none';
}

export const INTERRUPTED_MESSAGE = '扩展后台在投喂途中被浏览器重启，本组没有投喂完整；请在项目详情点击“重新生成”完整重传';

// The binding a stored job reports under: the one it was fed under, or, for a job stored by an
// older version without one, the current binding when it is of the job's account.
export function jobDesk(job, current) {
  if (!job || typeof job !== 'object') return null;
  if (isBinding(job.desk)) return deskOf(job.desk);
  if (isBinding(current) && job.account_id === current.account_id) return deskOf(current);
  return null;
}
