// The service worker: the binding, the poll, feeding a job and every call to the desk.
// Chrome stops an idle worker and starts it again on the next event, so everything that must
// outlive it is in chrome.storage; boot() picks the work up again after each start. The rules
// live in the modules it imports; this file wires them to the browser.
import { badgeLabel, deskOf, isBinding, parseSetupAddress } from './binding.js';
import { judgeSetup, probeState } from './binding_policy.js';
import { nextDelay } from './backoff.js';
import { createDeskClient } from './desk_client.js';
import { createJobWatch } from './job_watch.js';
import { createOutbox } from './outbox.js';
import { FeedError, INTERRUPTED_MESSAGE, awaitGeneration, feedJob, jobDesk, resumeAction } from './job_runner.js';
import { brokenSummary, mergeProfile, pageCheckReport } from './site_profile.js';
import { createTabDriver } from './tab_driver.js';
import { forgetReport, jobVideoCount, reportDesk, videoReports } from './video_reports.js';

// The generation site's pages (the same hosts as the manifest's content script).
const SITE_TAB_PATTERNS = ['https://www.doubao.com/*', 'https://www.cici.com/*'];
const HANDLED_LIMIT = 50;
const KEEP_AWAKE_MS = 20000;  // Chrome stops a worker after 30 s without extension calls
const ASSET_ATTEMPTS = 3;
const PROBE_TIMEOUT_MS = 10000;  // a set-up tab waits for this answer
const CONFIRM_MS = 60000;        // the desk's answer before generate is clicked

const local = chrome.storage.local;
const session = chrome.storage.session;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- stored state ------------------------------------------------------------------------
// Read-change-write sequences run one after the other, never interleaved.
let chain = Promise.resolve();
function serial(work) {
  const run = chain.then(work);
  chain = run.catch(() => {});
  return run;
}

async function read(key, fallback) {
  const stored = await local.get(key);
  return stored[key] === undefined ? fallback : stored[key];
}

async function currentBinding() {
  const binding = await read('binding', null);
  return isBinding(binding) ? binding : null;
}

function patchJob(patch) {
  return serial(async () => {
    const job = await read('job', null);
    if (!job) return;
    await local.set({ job: { ...job, ...patch, updated_at: Date.now() } });
  });
}

function noteError(message) {
  return local.set({ last_error: { message, at: Date.now() } });
}

async function noteDesk(reachable, error = '') {
  const previous = await read('desk', null);
  if (!previous || previous.reachable !== reachable || previous.error !== error) {
    await local.set({ desk: { reachable, error, since: Date.now() } });
  }
}

function markHandled(jobId, handled) {
  return serial(async () => {
    const list = (await read('handled', [])).filter((id) => id !== jobId);
    if (handled) list.push(jobId);
    await local.set({ handled: list.slice(-HANDLED_LIMIT) });
  });
}

// ---- the site profile --------------------------------------------------------------------
// The shipped site_profile.json with the desk's merged profile over it, fetched when a binding is
// taken and before every job; the shipped one alone while the desk cannot be asked.
let profile = null;

async function shippedProfile() {
  try {
    const response = await fetch(chrome.runtime.getURL('site_profile.json'));
    return await response.json();
  } catch {
    return null;
  }
}

// Whether the desk still waits for this account's first page check of its run (it says so with
// the profile).
let checkWanted = false;

// The desk's answer (or none) over the shipped profile: what the driver uses from now on, and
// what the popup shows of it.
async function keepProfile(served, error = '') {
  const shipped = await shippedProfile();
  const merged = mergeProfile(shipped, served && served.profile);
  profile = merged.profile;
  checkWanted = !!served && served.page_check_wanted === true;
  await local.set({
    site_profile: {
      source: served ? 'desk' : 'shipped',
      override: served && typeof served.override === 'string' ? served.override : 'none',
      changed: served && Array.isArray(served.changed) ? served.changed.filter((name) => typeof name === 'string') : [],
      problem: (served && typeof served.problem === 'string' && served.problem) || merged.problems.join('；') || error,
      at: Date.now(),
    },
  });
  return profile;
}

async function loadProfile(binding) {
  let served = null;
  let error = '';
  if (binding) {
    try {
      served = await createDeskClient(deskOf(binding)).siteProfile();
    } catch (failure) {
      error = failure.message;
    }
  }
  return keepProfile(served, error);
}

async function currentProfile() {
  return profile || loadProfile(await currentBinding().catch(() => null));
}

// Runs every selector of the profile against the site's tab; keeps the report for the popup and
// sends it to the desk, which shows it with the account (and logs it for a failed job or a first
// check that finds something missing). `settled`: once the page has come to rest.
async function runPageCheck(driver, desk, { jobId = '', step = '', settled = false } = {}) {
  await currentProfile();
  const { url, found } = settled ? await driver.settledCheck() : await driver.pageCheck();
  const report = pageCheckReport(profile, found, { url, jobId, step });
  await local.set({ page_check: report });
  if (desk) {
    const body = { account_id: desk.account_id, job_id: jobId, step, url: report.url, items: report.items };
    await createDeskClient(desk).post('/automation/page_check', body).catch(() => {});
  }
  return report;
}

// The first check of a run: when the account's extension first reaches the desk on the site's
// page, the page is checked once, before any group is fed, so a changed site shows up as one
// warning instead of a batch of failed groups. The desk says whether it still wants it.
let firstCheckRun = null;

function firstCheck(driver, desk) {
  if (!firstCheckRun) {
    firstCheckRun = runPageCheck(driver, desk, { step: 'first', settled: true })
      .then(async (report) => {
        checkWanted = false;
        if (report.broken.length) await noteError(`首次${brokenSummary(report)}`);
      })
      .catch(() => {})
      .finally(() => {
        firstCheckRun = null;
      });
  }
  return firstCheckRun;
}

// A site tab came up or a binding was taken: the first check, unless a feed runs (it checks
// first itself) or the desk has one of this run already.
async function maybeFirstCheck(tabId = null) {
  if (feeding || firstCheckRun) return;
  const binding = await currentBinding().catch(() => null);
  if (!binding) return;
  await loadProfile(binding);
  if (!checkWanted || feeding) return;
  await firstCheck(siteDriver(tabId, false), deskOf(binding));
}

// The toolbar tells twenty account windows apart: the badge, its tooltip and the popup's title.
async function showBinding(binding) {
  const name = binding ? binding.account_name || binding.account_id : '';
  await chrome.action.setBadgeText({ text: binding ? badgeLabel(name) : '' }).catch(() => {});
  await chrome.action.setBadgeBackgroundColor({ color: '#078dcc' }).catch(() => {});
  await chrome.action.setTitle({ title: binding ? `Orlenta 助手 · ${name}` : 'Orlenta 助手（未绑定）' }).catch(() => {});
}

// ---- reports to the desk -----------------------------------------------------------------
const watch = createJobWatch();

// A report given up on: counted for the popup; a video is reported again at the next look.
function dropped(entry, message) {
  noteError(`报告未送达工作台（${entry.path}）：${message}`);
  serial(async () => {
    const count = (await read('outbox_dropped', { count: 0 })).count || 0;
    const update = { outbox_dropped: { count: count + 1, message, at: Date.now() } };
    if (entry.path === '/video' && entry.body) update.reported = forgetReport(await read('reported', {}), entry.body.url);
    await local.set(update);
  }).catch(() => {});
  if (entry.path === '/automation/status' && entry.body) watch.settled(entry.body.job_id, entry.id, null);
}

const outbox = createOutbox({
  load: () => read('outbox', []),
  save: (entries) => local.set({ outbox: entries }),
  send: (entry) => createDeskClient(entry.binding).post(entry.path, entry.body),
  onDropped: dropped,
  // The desk's answer to a status report says whether it still wants the job fed.
  onResult: (entry, outcome) => {
    if (entry.path === '/automation/status' && entry.body) watch.settled(entry.body.job_id, entry.id, outcome);
  },
});
let outboxTimer = null;
let outboxFailures = 0;
let outboxLastStart = 0;

async function flush() {
  clearTimeout(outboxTimer);
  outboxTimer = null;
  outboxLastStart = Date.now();
  const result = await outbox.drain();
  if (!result.retry) {
    outboxFailures = 0;
    return;
  }
  outboxFailures += 1;
  const delay = nextDelay({ lastStartMs: outboxLastStart, nowMs: Date.now(), failures: outboxFailures });
  outboxTimer = setTimeout(flush, delay);
}

// Reports held for a wrong key go out with a binding the desk has just accepted.
async function releaseHeld(desk) {
  if ((await outbox.summary()).held === 0) return;
  if ((await outbox.release(desk)) > 0) flush();
}

// Which binding each fed job reports under (video reports find theirs here).
function rememberJobDesk(jobId, desk) {
  return serial(async () => {
    const desks = await read('job_desks', {});
    delete desks[jobId];
    desks[jobId] = desk;
    const ids = Object.keys(desks);
    for (let i = 0; i < ids.length - HANDLED_LIMIT; i += 1) delete desks[ids[i]];
    await local.set({ job_desks: desks });
  });
}

// ---- polling -----------------------------------------------------------------------------
let pollTimer = null;
let pollFailures = 0;
let lastPollStart = 0;
let polling = false;
let feeding = false;

function schedulePoll() {
  clearTimeout(pollTimer);
  if (feeding) return;  // feeding resumes the poll when it ends
  const delay = nextDelay({ lastStartMs: lastPollStart, nowMs: Date.now(), failures: pollFailures });
  pollTimer = setTimeout(pollNow, delay);
}

async function pollNow() {
  pollTimer = null;
  if (polling || feeding) return;
  polling = true;  // before the first await: an event meanwhile must not start a second poll
  const binding = await currentBinding().catch(() => null);
  if (!binding) {
    polling = false;
    return;
  }
  // A set-up tab's check may have polled since this poll was scheduled.
  const wait = nextDelay({ lastStartMs: lastPollStart, nowMs: Date.now(), failures: pollFailures });
  if (wait > 0) {
    polling = false;
    clearTimeout(pollTimer);
    pollTimer = setTimeout(pollNow, wait);
    return;
  }
  lastPollStart = Date.now();
  // Noted before the request: a worker stopped mid-poll must not let its successor poll at once.
  // It is also the one extension call per round that keeps Chrome from stopping the worker.
  await session.set({ polled_at: lastPollStart }).catch(() => {});
  let job = null;
  try {
    ({ job } = await createDeskClient(binding).poll());
    pollFailures = 0;
    await noteDesk(true);
    await releaseHeld(deskOf(binding)).catch(() => {});
  } catch (error) {
    pollFailures += 1;
    await noteDesk(false, error.message);
  } finally {
    polling = false;
  }
  if (job && !(await read('handled', [])).includes(job.id)) {
    feed(binding, job);
    return;
  }
  schedulePoll();
}

// ---- the site's tab ----------------------------------------------------------------------
// The desk opens the site and the set-up page together in a new window, also in a browser that
// is already running (where older site tabs may hold an earlier, failed feed). So the site tab of
// the latest set-up tab's window is the one to feed; while it is still loading, wait for it a
// while before falling back to the latest site tab that announced itself.
const OWN_WINDOW_WAIT_MS = 10000;

function siteTabFinder() {
  const since = Date.now();
  return async () => {
    const tabs = await chrome.tabs.query({ url: SITE_TAB_PATTERNS });
    const { site_tab, setup_window } = await session.get(['site_tab', 'setup_window']);
    if (Number.isInteger(setup_window)) {
      const own = tabs.filter((tab) => tab.windowId === setup_window).sort((a, b) => b.id - a.id);
      if (own.length) return own[0].id;
      if (Date.now() - since < OWN_WINDOW_WAIT_MS) return null;
    }
    if (!tabs.length) return null;
    const announced = tabs.find((tab) => tab.id === site_tab);
    return (announced || tabs.find((tab) => tab.active) || tabs[0]).id;
  };
}

// Reloads a tab and resolves once it has loaded again.
function reloadTab(tabId, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    let reloading = false;
    const finish = (error) => {
      clearTimeout(timer);
      chrome.tabs.onUpdated.removeListener(onUpdated);
      if (error) reject(error);
      else resolve();
    };
    const onUpdated = (id, change) => {
      if (id !== tabId) return;
      if (change.status === 'loading') reloading = true;
      else if (change.status === 'complete' && reloading) finish();
    };
    const timer = setTimeout(() => finish(new FeedError('error', `豆包页面 ${timeoutMs / 1000} 秒内没有重新加载完成`)), timeoutMs);
    chrome.tabs.onUpdated.addListener(onUpdated);
    chrome.tabs.reload(tabId).catch(() => finish(new FeedError('error', '豆包页面无法重新加载（标签页可能已关闭）')));
  });
}

// A feeding driver brings its tab to the front and remembers it with the job; a page check's
// (`feeding` false) leaves both alone.
function siteDriver(fixedTab = null, feeding = true) {
  return createTabDriver({
    findTab: fixedTab === null ? siteTabFinder() : async () => fixedTab,
    profile: () => profile,
    sendToTab: (tab, message) => chrome.tabs.sendMessage(tab, message),
    reloadTab,
    onTab: async (tab) => {
      if (!feeding) return;
      await patchJob({ tab_id: tab });
      // In front, the page is not throttled and the user sees what is being fed.
      await chrome.tabs.update(tab, { active: true }).catch(() => {});
    },
    sleep,
  });
}

// What a feed needs, for a job reporting under `desk` (the binding it was fed under).
function jobDeps(desk, job, driver) {
  const client = createDeskClient(desk);
  return {
    driver,
    fetchAsset: async (attachment) => {
      for (let attempt = 1; ; attempt += 1) {
        try {
          return await client.asset(job.id, attachment.index, attachment.name);
        } catch (error) {
          if (!error.transient || attempt >= ASSET_ATTEMPTS) throw error;
          await sleep(1000);
        }
      }
    },
    report: async (status, progress, message) => {
      if (status === 'error' || status === 'needs_login') await noteError(`${job.group || job.id}：${message}`);
      const body = { job_id: job.id, account_id: desk.account_id, status, message };
      if (progress !== null && progress !== undefined) body.progress = progress;
      watch.sent(job.id, await outbox.push({ binding: desk, path: '/automation/status', body }));
      flush();
    },
    save: (patch) => patchJob(patch),
    stopped: () => watch.stopped(job.id),
    confirm: async () => {
      const answered = await watch.answered(job.id, CONFIRM_MS);
      const reason = watch.stopped(job.id);
      if (reason) return reason;
      if (!answered) throw new FeedError('error', `工作台 ${CONFIRM_MS / 1000} 秒内没有确认该任务仍需执行，没有点击生成`);
      return null;
    },
  };
}

async function feed(binding, handOut) {
  feeding = true;
  const desk = deskOf(binding);
  const awake = setInterval(() => session.set({ feeding_at: Date.now() }).catch(() => {}), KEEP_AWAKE_MS);
  try {
    await serial(() =>
      local.set({
        job: {
          id: handOut.id,
          group: typeof handOut.group === 'string' ? handOut.group : '',
          account_id: binding.account_id,
          desk,
          auto_submit: handOut.auto_submit === true,
          expected_videos: Number.isInteger(handOut.expected_videos) ? handOut.expected_videos : 0,
          state: 'preparing',
          phase: 'feeding',
          message: '',
          tab_id: null,
          before: null,
          videos: 0,
          updated_at: Date.now(),
        },
      }),
    );
    await rememberJobDesk(handOut.id, desk);
    await markHandled(handOut.id, true);
    await loadProfile(binding);
    const driver = siteDriver();
    if (checkWanted || firstCheckRun) await firstCheck(driver, desk);
    const outcome = await feedJob(handOut, jobDeps(desk, handOut, driver));
    // What the page lacks, when the feed failed on it: told to the desk with the job.
    if (outcome === 'error' && driver.tabId !== null) {
      const report = await runPageCheck(driver, desk, { jobId: handOut.id }).catch(() => null);
      if (report && report.broken.length) await noteError(`${handOut.group || handOut.id}：${brokenSummary(report)}`);
    }
  } catch {
    await noteError('投喂中断：扩展内部出错');
  } finally {
    watch.forget(handOut.id);
    clearInterval(awake);
    feeding = false;
    schedulePoll();
  }
}

// ---- videos found on the page ------------------------------------------------------------
function takeVideos(items, tabId) {
  return serial(async () => {
    const binding = await currentBinding();
    const stored = await read('job', null);
    const accountId = binding ? binding.account_id : (jobDesk(stored, null) || {}).account_id;
    if (!accountId) return;
    const job = stored && stored.account_id === accountId && jobDesk(stored, binding) ? stored : null;
    const known = await read('reported', {});
    const { reports, known: next } = videoReports(items, { accountId, job, tabId, known });
    if (!reports.length) return;
    const update = { reported: next };
    if (job) update.job = { ...job, videos: jobVideoCount(next, job.id) };
    await local.set(update);
    const jobDesks = await read('job_desks', {});
    for (const body of reports) {
      const desk = reportDesk(body, { jobDesks, current: binding });
      if (desk) await outbox.push({ binding: desk, path: '/video', body });
    }
  }).then(flush);
}

// ---- the picker --------------------------------------------------------------------------
// "指认" in the popup puts the user's site tab into pick mode for one name; the content script
// builds a selector for the element the user clicks and, once the user confirms it, the worker
// saves it through the desk, which checks it and merges it into the override file. The pick's
// state lives in storage for the popup; its session id ties the content script's answers to the
// pick the popup started.
const LIST_NAMES = new Set(['attachment', 'resultItem']);  // one element per file or video
const SELECTOR_MAX_CHARS = 2000;

const validSelector = (value) => typeof value === 'string' && !!value.trim() && value.length <= SELECTOR_MAX_CHARS;
const fromPopup = (sender) => String(sender.url || '').startsWith(chrome.runtime.getURL('popup/'));

function patchPick(patch) {
  return serial(async () => {
    const pick = await read('pick', null);
    if (!pick) return;
    await local.set({ pick: { ...pick, ...patch, at: Date.now() } });
  });
}

function randomHex(bytes) {
  return [...crypto.getRandomValues(new Uint8Array(bytes))].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// The site tab the user means: the one in front, else the fed one, else the last announced one.
async function siteTabForUser() {
  const tabs = await chrome.tabs.query({ url: SITE_TAB_PATTERNS });
  if (!tabs.length) return null;
  const focused = await chrome.tabs.query({ url: SITE_TAB_PATTERNS, active: true, lastFocusedWindow: true });
  if (focused.length) return focused[0];
  const stored = await read('job', null);
  const { site_tab } = await session.get('site_tab');
  for (const id of [stored && stored.tab_id, site_tab]) {
    const tab = tabs.find((t) => t.id === id);
    if (tab) return tab;
  }
  return tabs.find((t) => t.active) || tabs[0];
}

// The desk's refusal as the user reads it ("保存失败：…" rather than the report's wording).
function deskFailure(error, what) {
  if (!error || error.name !== 'DeskError') return `${what}失败：扩展内部出错`;
  return error.message.replace(/^上报状态失败：/, `${what}失败：`);
}

async function startPick(name) {
  if (feeding) return { ok: false, error: '正在投喂任务：投喂结束后再指认' };
  await currentProfile();
  if (!profile || typeof profile.selectors[name] !== 'string') return { ok: false, error: `站点配置没有名称 ${name}` };
  const tab = await siteTabForUser();
  if (!tab) return { ok: false, error: '没有打开的豆包页面：请先从工作台启动该账号的浏览器' };
  const previous = await read('pick', null);
  if (previous && previous.tab !== tab.id && ['picking', 'chosen'].includes(previous.state)) {
    chrome.tabs.sendMessage(previous.tab, { type: 'pick', op: 'stop' }).catch(() => {});
  }
  const id = randomHex(16);
  await serial(() => local.set({ pick: { name, session: id, tab: tab.id, state: 'picking', selector: '', count: 0, message: '', at: Date.now() } }));
  let reply = null;
  try {
    reply = await chrome.tabs.sendMessage(tab.id, { type: 'pick', op: 'start', name, multiple: LIST_NAMES.has(name), session: id });
  } catch {
    reply = null;  // no content script (yet)
  }
  if (!reply || !reply.ok) {
    const error = '豆包页面没有响应指认（页面可能仍在加载，请稍后再试）';
    await patchPick({ state: 'failed', message: error });
    return { ok: false, error };
  }
  await chrome.tabs.update(tab.id, { active: true }).catch(() => {});
  await chrome.windows.update(tab.windowId, { focused: true }).catch(() => {});
  return { ok: true };
}

async function savePick() {
  const pick = await read('pick', null);
  if (!pick || pick.state !== 'chosen' || !validSelector(pick.selector)) return { ok: false, error: '没有待保存的指认' };
  const binding = await currentBinding().catch(() => null);
  if (!binding) return { ok: false, error: '保存失败：扩展尚未绑定工作台' };
  await patchPick({ state: 'saving', message: '' });
  try {
    const body = { account_id: binding.account_id, name: pick.name, selector: pick.selector };
    const reply = await createDeskClient(deskOf(binding)).post('/automation/site_selector', body);
    await keepProfile(reply.result && typeof reply.result === 'object' ? reply.result : null);
    const text = `已保存：${pick.name} 改为 ${pick.selector}`;
    await patchPick({ state: 'saved', message: text });
    // The popup shows the page as the new selector finds it.
    runPageCheck(siteDriver(pick.tab, false), deskOf(binding)).catch(() => {});
    return { ok: true, text };
  } catch (error) {
    const message = deskFailure(error, '保存');
    await patchPick({ state: 'chosen', message });
    return { ok: false, error: message };
  }
}

async function resetSelector(name) {
  const binding = await currentBinding().catch(() => null);
  if (!binding) return { ok: false, error: '恢复失败：扩展尚未绑定工作台' };
  try {
    const reply = await createDeskClient(deskOf(binding)).post('/automation/site_selector', { account_id: binding.account_id, name, reset: true });
    const result = reply.result && typeof reply.result === 'object' ? reply.result : null;
    await keepProfile(result);
    const tab = await siteTabForUser();
    if (tab) runPageCheck(siteDriver(tab.id, false), deskOf(binding)).catch(() => {});
    return { ok: true, text: `已恢复默认：${name}${result && typeof result.selector === 'string' ? ` → ${result.selector}` : ''}` };
  } catch (error) {
    return { ok: false, error: deskFailure(error, '恢复') };
  }
}

// What the content script of the pick's tab tells, under the pick's session.
async function pickEvent(message, tabId) {
  const pick = await read('pick', null);
  if (!pick || pick.tab !== tabId || typeof message.session !== 'string' || message.session !== pick.session) {
    return { ok: false, error: '这次指认已失效：请在 Orlenta 弹窗中重新点“指认”' };
  }
  if (message.kind === 'cancel' || message.kind === 'again') {
    await patchPick(message.kind === 'cancel' ? { state: 'cancelled', message: '' } : { state: 'picking', selector: '', count: 0, message: '' });
    return { ok: true };
  }
  if (message.kind !== 'chosen' && message.kind !== 'save') return { ok: false, error: '不支持的指认操作' };
  if (!validSelector(message.selector)) return { ok: false, error: '这个元素没有可用的选择器' };
  const count = Number.isInteger(message.count) && message.count >= 0 ? message.count : 0;
  await patchPick({ state: 'chosen', selector: message.selector, count, message: '' });
  return message.kind === 'save' ? savePick() : { ok: true };
}

// ---- start of the worker -----------------------------------------------------------------
async function boot() {
  // A worker started again keeps to one poll a second, counted from its predecessor's last.
  const { polled_at } = await session.get('polled_at').catch(() => ({}));
  if (Number.isFinite(polled_at) && polled_at > lastPollStart) lastPollStart = polled_at;
  const binding = await currentBinding();
  await showBinding(binding);
  loadProfile(binding).catch(() => {});  // the poll does not wait for it
  const job = await read('job', null);
  const desk = jobDesk(job, binding);
  switch (resumeAction(job, binding)) {
    case 'refeed':
      await markHandled(job.id, false);
      await patchJob({ phase: 'done' });
      break;
    case 'interrupted':
      await patchJob({ phase: 'done', state: 'error', message: INTERRUPTED_MESSAGE });
      await jobDeps(desk, job, null).report('error', null, INTERRUPTED_MESSAGE);
      break;
    case 'await':
      awaitGeneration(job.before || [], jobDeps(desk, job, siteDriver(job.tab_id)));
      break;
    default:
      break;
  }
  flush();
  schedulePoll();
}

// ---- binding -----------------------------------------------------------------------------
// One set-up tab at a time: each may poll two desks before it is answered.
let bindChain = Promise.resolve();

async function probe(binding) {
  // The check is a poll like any other: at most one a second.
  for (let wait = 1; wait > 0; ) {
    wait = nextDelay({ lastStartMs: lastPollStart, nowMs: Date.now(), failures: 0 });
    if (wait > 0) await sleep(wait);
  }
  lastPollStart = Date.now();
  await session.set({ polled_at: lastPollStart }).catch(() => {});
  try {
    await createDeskClient(binding).poll({ timeoutMs: PROBE_TIMEOUT_MS });
    return 'ok';
  } catch (error) {
    return probeState(error);
  }
}

async function adopt(binding) {
  await serial(async () => {
    const pending = await read('pending_binding', null);
    await local.set({ binding: { ...binding, bound_at: Date.now() } });
    if (pending) await local.remove('pending_binding');
  });
  await showBinding(binding);
  loadProfile(binding).catch(() => {});  // the set-up tab does not wait for it
  await releaseHeld(deskOf(binding));
}

function offerSetup(offered, tab) {
  const run = bindChain.then(async () => {
    const current = await currentBinding();
    const { verdict, text } = await judgeSetup({ current, offered, probe });
    if (verdict === 'same' || verdict === 'adopt') {
      await adopt(offered);
      if (tab) await session.set({ setup_window: tab.windowId }).catch(() => {});
      maybeFirstCheck().catch(() => {});  // the site tab of this window, once it is there
    } else if (verdict === 'pending') {
      await local.set({ pending_binding: { ...offered, offered_at: Date.now() } });
    }
    const ok = verdict === 'same' || verdict === 'adopt';
    return { ok, verdict, text, account_name: offered.account_name, server_port: offered.server_port };
  });
  bindChain = run.catch(() => {});
  return run;
}

// ---- messages ----------------------------------------------------------------------------
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (!message || typeof message !== 'object' || sender.id !== chrome.runtime.id) return false;
  switch (message.type) {
    case 'bind': {
      // The address the browser itself reports for the tab, not anything the page could say.
      const parsed = parseSetupAddress(sender.url || '');
      if (parsed.error) {
        sendResponse({ ok: false, error: parsed.error });
        return false;
      }
      offerSetup(parsed.binding, sender.tab).then(sendResponse, () =>
        sendResponse({ ok: false, error: '扩展保存绑定时出错', text: 'Orlenta 扩展未能绑定：扩展保存绑定时出错' }),
      );
      return true;
    }
    case 'confirm_binding':
      // The user chose, in the popup, the binding a set-up tab offered: only the popup (a page
      // of the extension, in no tab) may say so, never a content script.
      if (sender.tab || !String(sender.url || '').startsWith(chrome.runtime.getURL('popup/'))) return false;
      read('pending_binding', null)
        .then(async (pending) => {
          if (!isBinding(pending)) return { ok: false, error: '没有待确认的绑定' };
          const { offered_at, ...binding } = pending;
          await adopt(binding);
          return { ok: true };
        })
        .then(sendResponse, () => sendResponse({ ok: false, error: '扩展保存绑定时出错' }));
      return true;
    case 'dismiss_binding':
      if (sender.tab) return false;
      local.remove('pending_binding').then(() => sendResponse({ ok: true }), () => sendResponse({ ok: false }));
      return true;
    case 'site_ready':
    case 'site_alive':
      // The page's driver needs the profile before it can watch the results.
      if (message.type === 'site_ready' && sender.tab) session.set({ site_tab: sender.tab.id }).catch(() => {});
      if (!pollTimer && !polling) schedulePoll();
      currentProfile().then(
        (current) => {
          sendResponse({ ok: true, profile: current });
          if (message.type === 'site_ready' && sender.tab) maybeFirstCheck(sender.tab.id).catch(() => {});
        },
        () => sendResponse({ ok: true, profile: null }),
      );
      return true;
    case 'page_check':
      // "检查页面" of the popup (also when opened as a tab): the profile as the desk has it now,
      // against the site's tab. A content script's sender address is the site's, never this.
      if (!String(sender.url || '').startsWith(chrome.runtime.getURL('popup/'))) return false;
      currentBinding()
        .then(async (binding) => {
          await loadProfile(binding);
          const stored = await read('job', null);
          const tab = stored && Number.isInteger(stored.tab_id) ? stored.tab_id : null;
          const tabs = tab === null ? [] : await chrome.tabs.query({ url: SITE_TAB_PATTERNS });
          const driver = siteDriver(tabs.some((t) => t.id === tab) ? tab : null, false);
          return { ok: true, report: await runPageCheck(driver, binding ? deskOf(binding) : null) };
        })
        .then(sendResponse, (error) => sendResponse({ ok: false, error: error.message || '页面检查失败' }));
      return true;
    case 'pick_start':
    case 'pick_save':
    case 'pick_cancel':
    case 'selector_reset': {
      // Only the popup starts a pick, saves one or resets a name, never a content script.
      if (!fromPopup(sender)) return false;
      const name = typeof message.name === 'string' ? message.name : '';
      const work = {
        pick_start: () => startPick(name),
        pick_save: async () => {
          const saved = await savePick();
          const pick = await read('pick', null);
          if (saved.ok && pick) chrome.tabs.sendMessage(pick.tab, { type: 'pick', op: 'stop' }).catch(() => {});
          return saved;
        },
        pick_cancel: async () => {
          const pick = await read('pick', null);
          if (pick && Number.isInteger(pick.tab)) chrome.tabs.sendMessage(pick.tab, { type: 'pick', op: 'stop' }).catch(() => {});
          await patchPick({ state: 'cancelled', message: '' });
          return { ok: true };
        },
        selector_reset: () => resetSelector(name),
      }[message.type];
      work().then(sendResponse, () => sendResponse({ ok: false, error: '扩展内部出错' }));
      return true;
    }
    case 'pick_event':
      if (!sender.tab) return false;
      pickEvent(message, sender.tab.id).then(sendResponse, () => sendResponse({ ok: false, error: '扩展保存指认时出错' }));
      return true;
    case 'videos':
      takeVideos(message.items, sender.tab ? sender.tab.id : null).then(
        () => sendResponse({ ok: true }),
        (error) => sendResponse({ ok: false, error: String(error) }),
      );
      return true;
    case 'check_now':
      pollFailures = 0;
      outboxFailures = 0;
      if (!polling) schedulePoll();
      flush();
      sendResponse({ ok: true });
      return false;
    default:
      return false;
  }
});

// A new binding (a set-up tab, possibly of another account or port) takes effect at once.
chrome.storage.onChanged.addListener((changes, area) => {
  if (area !== 'local' || !changes.binding) return;
  currentBinding().then(showBinding, () => {});
  pollFailures = 0;
  if (!polling) schedulePoll();
});

// A browser that takes the extension after it has opened its tabs (through DevTools, where the
// command line cannot load it) has set-up and site tabs without our content scripts: reload them.
// Only a tab that has finished loading and still does not answer twice, a second apart, is
// reloaded: one still loading gets its scripts anyway, and a tab being fed always answers.
async function answers(tabId) {
  for (let attempt = 0; attempt < 2; attempt += 1) {
    if (attempt > 0) await sleep(1000);
    try {
      await chrome.tabs.sendMessage(tabId, { type: 'ping' });
      return true;
    } catch {
      // no content script (yet)
    }
  }
  return false;
}

async function reattachTabs() {
  for (const wait of [0, 3000, 10000]) {
    await sleep(wait);
    const tabs = await chrome.tabs.query({ url: ['http://127.0.0.1/setup*', ...SITE_TAB_PATTERNS], status: 'complete' });
    for (const tab of tabs) {
      if (!(await answers(tab.id))) await chrome.tabs.reload(tab.id).catch(() => {});
    }
  }
}

// Listeners for the browser's start, so the worker runs (and polls) as soon as the profile opens.
chrome.runtime.onStartup.addListener(() => {});
chrome.runtime.onInstalled.addListener(() => {
  reattachTabs().catch(() => {});
});

boot();
