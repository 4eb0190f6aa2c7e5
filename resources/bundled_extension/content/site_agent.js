// Carries the worker's requests to the site driver and the picker, and their findings to the
// worker. It touches nothing on the page itself, and it never sees the desk's key or address.
(() => {
  'use strict';
  const site = globalThis.OrlentaSite;
  if (!site || globalThis.OrlentaSiteAgent) return;
  globalThis.OrlentaSiteAgent = true;

  const ALIVE_MS = 25000;

  // A worker that Chrome has just stopped starts again on the message; if it was starting
  // already the first attempt can fail, so a message is tried a few times.
  async function tell(message, attempts = 4) {
    for (let attempt = 1; ; attempt += 1) {
      try {
        return await chrome.runtime.sendMessage(message);
      } catch (error) {
        if (attempt >= attempts || !chrome.runtime.id) return null;  // no id: the extension was reloaded
        await new Promise((resolve) => setTimeout(resolve, 500 * attempt));
      }
    }
  }

  chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
    if (!message || sender.id !== chrome.runtime.id) return false;
    if (message.type === 'ping') {
      sendResponse({ ok: true });
      return false;
    }
    if (message.type === 'pick') {
      pick(message);
      sendResponse({ ok: !!picker });
      return false;
    }
    if (message.type !== 'driver') return false;
    if (message.profile) take(message.profile);
    if (!site.hasProfile()) {
      sendResponse({ ok: false, code: 'error', message: '扩展尚未取得站点配置（site_profile.json）' });
      return false;
    }
    const operation = site.operations[message.op];
    if (typeof operation !== 'function') {
      sendResponse({ ok: false, code: 'error', message: `页面不支持的操作：${message.op}` });
      return false;
    }
    Promise.resolve()
      .then(() => operation(...(Array.isArray(message.args) ? message.args : [])))
      .then(
        (value) => sendResponse({ ok: true, value: value === undefined ? null : value }),
        // The driver's own failures carry a code and a message for the user; anything else is
        // the page's or the browser's (in English): one Chinese message stands for it.
        (error) =>
          sendResponse({
            ok: false,
            code: error && error.code === 'needs_login' ? 'needs_login' : 'error',
            message: error && error.code && error.message ? error.message : `豆包页面执行“${message.op}”时出错`,
          }),
      );
    return true;
  });

  // The picker ("指认" in the popup): what the user chooses, confirms or leaves goes to the worker
  // under the pick's session, which only the worker and this script know.
  const picker = globalThis.OrlentaPicker;
  function pick({ op, name, multiple, session }) {
    if (!picker) return;
    if (op === 'stop') {
      picker.stop();
      return;
    }
    if (op !== 'start' || typeof name !== 'string' || typeof session !== 'string') return;
    picker.start({ name, multiple: multiple === true }, (kind, data) => tell({ type: 'pick_event', session, kind, ...data }, 2));
  }

  // The profile comes from the worker; the result list is watched once there is one.
  let watching = false;
  function take(profile) {
    if (!site.use(profile) || watching) return;
    watching = true;
    site.watchResults((items) => tell({ type: 'videos', items }));
  }
  const answered = (reply) => {
    if (reply && reply.profile) take(reply.profile);
  };

  tell({ type: 'site_ready' }).then(answered);
  // Wakes a stopped worker, which then resumes polling the desk. A reloaded extension leaves this
  // script orphaned (no runtime id): it stops.
  const alive = setInterval(() => {
    if (!chrome.runtime.id) clearInterval(alive);
    else tell({ type: 'site_alive' }, 1).then(answered);
  }, ALIVE_MS);
})();
