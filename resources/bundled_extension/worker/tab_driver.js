// The site driver as the worker sees it: each call travels to the content script of the site's
// tab, which runs it on the page (content/site_driver.js) and answers with the outcome.
import { FeedError } from './job_runner.js';

export const FIND_TAB_MS = 30000;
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
// onTab(tabId): called once, when the first call reached the page.
export function createTabDriver({ findTab, sendToTab, onTab = () => {}, sleep, now = () => Date.now() }) {
  let tabId = null;

  async function reach(message) {
    const deadline = now() + FIND_TAB_MS;
    let last = '';
    for (;;) {
      const candidate = await findTab();
      if (candidate !== null && candidate !== undefined) {
        try {
          const reply = await sendToTab(candidate, message);
          tabId = candidate;
          await onTab(candidate);
          return reply;
        } catch (error) {
          last = (error && error.message) || String(error);  // page still loading: no content script yet
        }
      }
      if (now() >= deadline) {
        throw new FeedError(
          'error',
          candidate == null
            ? `${FIND_TAB_MS / 1000} 秒内没有找到打开的豆包页面，无法投喂`
            : `豆包页面 ${FIND_TAB_MS / 1000} 秒内没有响应扩展：${last}`,
        );
      }
      await sleep(RETRY_MS);
    }
  }

  async function call(op, ...args) {
    const message = { type: 'driver', op, args };
    let reply;
    if (tabId === null) {
      reply = await reach(message);
    } else {
      try {
        reply = await sendToTab(tabId, message);
      } catch (error) {
        throw new FeedError('error', `豆包页面已关闭或刷新，投喂中断：${(error && error.message) || error}`);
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
    writePrompt: (text) => call('writePrompt', text),
    uploadFile: (file) => call('uploadFile', { name: file.name, type: file.type, base64: bytesToBase64(file.bytes) }),
    resultUrls: () => call('resultUrls'),
    clickGenerate: () => call('clickGenerate'),
    waitGenerating: (before) => call('waitGenerating', before),
  };
}
