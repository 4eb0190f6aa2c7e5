// The site driver as the worker sees it: each call travels to the content script of the site's
// tab, which runs it on the page (content/site_driver.js) and answers with the outcome.
import { FeedError } from './job_runner.js';

export const FIND_TAB_MS = 30000;
export const PAGE_GONE_MESSAGE = '豆包页面在投喂途中被关闭或刷新，投喂中断；请在项目详情点击“重新生成”完整重传';
const RETRY_MS = 500;

// Base64 for one extension message; built in slices so a large file does not overflow the stack.
export function bytesToBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

// findTab(): the id of the site's tab, or null while there is none.
// sendToTab(tabId, message): chrome.tabs.sendMessage.
// reloadTab(tabId): reloads the tab and resolves once it has loaded again.
// onTab(tabId): called once, when the first call reached the page.
// profile(): the site profile every call carries to the page (null: the page keeps its own).
export function createTabDriver({ findTab, sendToTab, reloadTab, onTab = () => {}, sleep, now = () => Date.now(), profile = () => null }) {
  let tabId = null;     // once a call reached a tab, every later call goes to that tab
  let answering = false;  // its content script has answered since it (re)loaded

  // Sends `message` as soon as the tab and its content script are there (a page still loading
  // has none yet), for at most FIND_TAB_MS.
  async function reach(message) {
    const deadline = now() + FIND_TAB_MS;
    let candidate = null;
    for (;;) {
      candidate = tabId !== null ? tabId : await findTab();
      if (candidate !== null && candidate !== undefined) {
        try {
          const reply = await sendToTab(candidate, message);
          answering = true;
          if (tabId === null) {
            tabId = candidate;
            await onTab(candidate);
          }
          return reply;
        } catch {
          // no content script yet (the browser says so in English: not for the user)
        }
      }
      if (now() >= deadline) {
        throw new FeedError(
          'error',
          candidate == null
            ? `${FIND_TAB_MS / 1000} 秒内没有找到打开的豆包页面，无法投喂`
            : `豆包页面 ${FIND_TAB_MS / 1000} 秒内没有响应扩展（页面可能仍在加载或已失去响应）`,
        );
      }
      await sleep(RETRY_MS);
    }
  }

  async function call(op, ...args) {
    const message = { type: 'driver', op, args, profile: profile() };
    let reply;
    if (!answering) {
      reply = await reach(message);
    } else {
      try {
        reply = await sendToTab(tabId, message);
      } catch {
        throw new FeedError('error', PAGE_GONE_MESSAGE);
      }
    }
    if (!reply || typeof reply !== 'object') throw new FeedError('error', `豆包页面没有回答“${op}”`);
    if (!reply.ok) throw new FeedError(reply.code, reply.message || `页面操作“${op}”失败`);
    return reply.value;
  }

  return {
    get tabId() {
      return tabId;
    },
    waitReady: () => call('waitReady'),
    composerClean: () => call('composerClean'),
    // A fresh page for the same tab; the next call waits for its content script.
    reloadPage: async () => {
      if (tabId === null) return;
      answering = false;
      try {
        await reloadTab(tabId);
      } catch (error) {
        throw new FeedError('error', error instanceof FeedError ? error.message : '豆包页面重新加载失败（标签页可能已关闭）');
      }
    },
    writePrompt: (text) => call('writePrompt', text),
    uploadFile: (file) => call('uploadFile', { name: file.name, type: file.type, base64: bytesToBase64(file.bytes) }),
    resultUrls: () => call('resultUrls'),
    clickGenerate: () => call('clickGenerate'),
    waitGenerating: (before) => call('waitGenerating', before),
    pageCheck: () => call('pageCheck'),
    // The page check once the page has come to rest (the first check of a run).
    settledCheck: () => call('settledCheck'),
  };
}
