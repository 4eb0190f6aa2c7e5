// The site driver: the only code of the extension that touches the generation site's page.
// Every wait and step is here; the selectors and limits it uses are the site profile's
// (site_profile.json beside the extension, overridable from the desk's settings folder; SITE.md
// documents both).
// A classic content script (content scripts cannot be modules): it publishes one object,
// globalThis.OrlentaSite, to site_agent.js in the same isolated world.
(() => {
  'use strict';
  if (globalThis.OrlentaSite) return;

  // The selectors and time limits come from the site profile (site_profile.json, with the desk's
  // override), handed over by the worker with every request: the page is only ever queried with
  // them through querySelector/querySelectorAll, so a profile can never run code.
  let SELECTORS = Object.freeze({});
  let LIMITS = Object.freeze({});
  let profileText = '';
  const PROFILE_FILE = 'site_profile.json';

  function use(profile) {
    if (!profile || typeof profile !== 'object') return false;
    const text = JSON.stringify(profile);
    if (text === profileText) return true;
    const pick = (table, keep) =>
      Object.freeze(Object.fromEntries(Object.entries(table && typeof table === 'object' ? table : {}).filter(([, v]) => keep(v))));
    SELECTORS = pick(profile.selectors, (v) => typeof v === 'string');
    LIMITS = pick(profile.limits, (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0);
    profileText = text;
    parsed.clear();
    return true;
  }
  const hasProfile = () => profileText !== '';

  const LOGIN_MESSAGE = '豆包要求登录：请在该账号的浏览器里登录豆包，然后在项目详情点击“重新生成”';

  class SiteError extends Error {
    constructor(code, message) {
      super(message);
      this.code = code;
    }
  }
  const fail = (message) => {
    throw new SiteError('error', message);
  };
  const loginRequired = () => {
    throw new SiteError('needs_login', LOGIN_MESSAGE);
  };
  const seconds = (ms) => Math.round(ms / 1000);

  // The selector of `name`; a missing or unparsable one fails the step, naming it.
  const parsed = new Set();
  function sel(name) {
    const value = SELECTORS[name];
    if (typeof value !== 'string' || !value.trim()) fail(`站点配置（${PROFILE_FILE}）缺少选择器 ${name}`);
    if (!parsed.has(value)) {
      try {
        document.createDocumentFragment().querySelector(value);
      } catch {
        fail(`站点配置（${PROFILE_FILE}）中的选择器 ${name} 无法解析：${value}`);
      }
      parsed.add(value);
    }
    return value;
  }
  function limit(name) {
    const value = LIMITS[name];
    if (typeof value !== 'number') fail(`站点配置（${PROFILE_FILE}）缺少时限 ${name}`);
    return value;
  }

  function shown(el) {
    return !!el && el.isConnected && el.getClientRects().length > 0;
  }
  function firstShown(selector, root = document) {
    for (const el of root.querySelectorAll(selector)) if (shown(el)) return el;
    return null;
  }
  const loggedOut = () => firstShown(sel('loginSign')) !== null;

  // Resolves with the first truthy value of check(), tried on every change of the page and once
  // a second, or with null after timeoutMs. No timer chains: a page in the background keeps
  // answering DOM changes at once. A login sign ends every wait: it rejects with needs_login.
  async function waitFor(check, timeoutMs) {
    const found = await waitOnPage(() => (loggedOut() ? LOGIN : check()), timeoutMs);
    if (found === LOGIN) loginRequired();
    if (found instanceof SiteError) throw found;
    return found;
  }
  const LOGIN = Object.freeze({ login: true });

  function waitOnPage(check, timeoutMs) {
    return new Promise((resolve) => {
      let done = false;
      let observer = null;
      let ticker = null;
      let timer = null;
      const finish = (value) => {
        if (done) return;
        done = true;
        if (observer) observer.disconnect();
        clearInterval(ticker);
        clearTimeout(timer);
        resolve(value);
      };
      const attempt = () => {
        if (done) return;
        let value;
        try {
          value = check();
        } catch (error) {
          // A selector of the profile that does not parse ends the wait at once, naming it.
          value = error instanceof SiteError ? error : null;
        }
        if (value) finish(value);
      };
      attempt();
      if (done) return;
      observer = new MutationObserver(attempt);
      observer.observe(document.documentElement, { childList: true, subtree: true, attributes: true, characterData: true });
      ticker = setInterval(attempt, 1000);
      timer = setTimeout(() => finish(null), timeoutMs);
    });
  }

  // ---- the prompt ----------------------------------------------------------------------
  const isField = (el) => el instanceof HTMLTextAreaElement || el instanceof HTMLInputElement;
  const editorText = (el) => (isField(el) ? el.value : el.innerText);
  // Rich editors render line breaks and blank lines in their own way: compare the text itself.
  const comparable = (text) =>
    String(text)
      .replace(/\r\n?/g, '\n')
      .replace(/\u00a0/g, ' ')
      .split('\n')
      .map((line) => line.trim())
      .filter((line) => line !== '')
      .join('\n');

  function selectAll(el) {
    el.focus();
    if (isField(el)) {
      el.select();
      return;
    }
    const range = document.createRange();
    range.selectNodeContents(el);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }

  async function holds(el, wanted) {
    return (await waitFor(() => comparable(editorText(el)) === wanted, limit('promptMs'))) === true;
  }

  // Replaces whatever the editor holds with the prompt, as typing would: the page hears the
  // same input events. An editor that ignores them gets a paste event instead.
  async function writePrompt(text) {
    if (loggedOut()) loginRequired();
    const editor = firstShown(sel('editor')) || fail(`找不到提示词输入框（${sel('editor')}）`);
    const wanted = comparable(text);

    selectAll(editor);
    if (isField(editor)) {
      document.execCommand('insertText', false, text);
    } else {
      // A rich editor turns "\n" inside inserted text into paragraphs of its own making; a line
      // break per "\n" keeps blank lines as they are. (Enter would send the message: not used.)
      text.replace(/\r\n?/g, '\n').split('\n').forEach((line, i) => {
        if (i > 0) document.execCommand('insertLineBreak');
        if (line) document.execCommand('insertText', false, line);
      });
    }
    if (await holds(editor, wanted)) return 'input';

    if (isField(editor)) {
      const proto = editor instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(editor, text);
      editor.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: text }));
    } else {
      selectAll(editor);
      const data = new DataTransfer();
      data.setData('text/plain', text);
      editor.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }
    if (await holds(editor, wanted)) return 'paste';

    const got = [...comparable(editorText(editor))].length;
    fail(`提示词写入后核对不一致：输入框里有 ${got} 字，应为 ${[...wanted].length} 字`);
  }

  // ---- attachments ---------------------------------------------------------------------
  const attachments = () => [...document.querySelectorAll(sel('attachment'))];

  function decode(base64) {
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // One file, set on the file input as a user's choice would be; done when the page lists one
  // more attachment and none of them is still uploading.
  // A large file takes longer: the limit grows with its size.
  const uploadLimitMs = (bytes) => limit('uploadMs') + Math.ceil(bytes / 1048576) * limit('uploadMsPerMiB');

  async function uploadFile({ name, type, base64 }) {
    if (loggedOut()) loginRequired();
    const input = document.querySelector(sel('fileInput')) || fail(`找不到文件上传框（${sel('fileInput')}）`);
    const before = attachments().length;
    const errorsBefore = document.querySelectorAll(sel('uploadError')).length;
    const bytes = decode(base64);
    const limitMs = uploadLimitMs(bytes.length);
    const data = new DataTransfer();
    data.items.add(new File([bytes], name, { type: type || 'application/octet-stream', lastModified: Date.now() }));
    input.files = data.files;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));

    const outcome = await waitFor(() => {
      const errors = document.querySelectorAll(sel('uploadError'));
      if (errors.length > errorsBefore) return { error: errors[errors.length - 1].textContent.trim() };
      const items = attachments();
      if (items.length > before && !items.some((item) => item.matches(sel('attachmentBusy')))) return { ok: true };
      return null;
    }, limitMs);
    if (!outcome) fail(`上传 ${name} 后 ${seconds(limitMs)} 秒内没有完成（${sel('attachment')}）`);
    if (outcome.error !== undefined) fail(`豆包拒绝了素材 ${name}：${outcome.error || '上传失败'}`);
    return attachments().length;
  }

  // ---- generation ----------------------------------------------------------------------
  async function clickGenerate() {
    const found = await waitFor(() => {
      const button = firstShown(sel('generateButton'));
      if (!button || button.disabled || button.getAttribute('aria-disabled') === 'true') return null;
      return button;
    }, limit('buttonMs'));
    if (!found) {
      fail(`找不到可点击的生成按钮（${sel('generateButton')}）：${seconds(limit('buttonMs'))} 秒内没有出现或一直不可用`);
    }
    found.click();
    return true;
  }

  async function waitGenerating(before) {
    const known = new Set(Array.isArray(before) ? before : []);
    const errorsBefore = document.querySelectorAll(sel('generationError')).length;
    const found = await waitFor(() => {
      const errors = document.querySelectorAll(sel('generationError'));
      if (errors.length > errorsBefore) return { error: errors[errors.length - 1].textContent.trim() };
      if (firstShown(sel('generatingSign'))) return 'sign';
      if (scanResults().some((video) => !known.has(video.url))) return 'result';
      return null;
    }, limit('generatingMs'));
    if (!found) {
      fail(`点击生成后 ${seconds(limit('generatingMs'))} 秒内没有出现生成中的标志（${sel('generatingSign')}）`);
    }
    if (found.error !== undefined) fail(`豆包提示生成失败：${found.error || '未知原因'}`);
    return found;
  }

  // ---- results -------------------------------------------------------------------------
  const absolute = (value) => {
    if (!value) return '';
    try {
      return new URL(value, location.href).href;
    } catch {
      return '';
    }
  };

  // The result videos in the order the page lists them; source_order counts from 1.
  function scanResults() {
    return [...document.querySelectorAll(sel('resultItem'))]
      .map((item, position) => {
        const clean = item.querySelector(sel('resultNoWatermark'));
        const video = item.querySelector(sel('resultVideo'));
        const source = video && (video.getAttribute('src') || (video.querySelector('source[src]') || {}).src);
        const url = clean ? absolute(clean.getAttribute('href')) : absolute(source);
        const title = item.querySelector(sel('resultTitle'));
        return {
          url,
          watermark_free: !!clean,
          title: title ? title.textContent.trim() : '',
          poster_url: video ? absolute(video.getAttribute('poster')) : '',
          vid: item.getAttribute('data-vid') || '',
          source_order: position + 1,
        };
      })
      .filter((video) => /^https?:\/\//.test(video.url));
  }

  const resultUrls = () => scanResults().map((video) => video.url);

  // Calls onChange(videos) now and whenever the list of result videos changes: at once after a
  // quiet spell, else at most every resultSettleMs. (A timer of a page in a covered window fires
  // late; the observer does not, so the common case does without one.)
  function watchResults(onChange) {
    let last = '';
    let pending = null;
    let lookedAt = 0;
    const look = () => {
      pending = null;
      lookedAt = Date.now();
      let videos;
      try {
        videos = scanResults();
      } catch {
        return;  // a result selector that does not parse: the page check names it
      }
      const text = JSON.stringify(videos);
      if (text === last) return;
      last = text;
      onChange(videos);
    };
    new MutationObserver(() => {
      const wait = lookedAt + (LIMITS.resultSettleMs || 0) - Date.now();
      if (wait <= 0) look();
      else if (!pending) pending = setTimeout(look, wait);
    }).observe(document.documentElement, { childList: true, subtree: true, attributes: true });
    look();
  }

  // A job starts on an empty composer: no text in the editor, no file attached. Left-overs of an
  // earlier feed that failed half-way would otherwise be sent along.
  function composerClean() {
    const editor = firstShown(sel('editor'));
    return (!editor || comparable(editorText(editor)) === '') && attachments().length === 0;
  }

  async function waitReady() {
    const found = await waitFor(
      () => (firstShown(sel('editor')) && document.querySelector(sel('fileInput')) ? 'ready' : null),
      limit('readyMs'),
    );
    if (!found) {
      fail(`豆包页面 ${seconds(limit('readyMs'))} 秒内没有出现提示词输入框（${sel('editor')}）和文件上传框（${sel('fileInput')}）`);
    }
    return true;
  }

  // Every selector of the profile against this page: per name, how many elements match, whether
  // one of them is shown, or why the selector cannot be used.
  function pageCheck() {
    const found = {};
    for (const [name, selector] of Object.entries(SELECTORS)) {
      try {
        sel(name);
        const matches = [...document.querySelectorAll(selector)];
        found[name] = { count: matches.length, shown: matches.some(shown), error: '' };
      } catch (error) {
        found[name] = { count: 0, shown: false, error: error instanceof SiteError ? '选择器无法解析' : '查询出错' };
      }
    }
    return { url: location.href, found };
  }

  // The page check once the page has come to rest: the composer is in place, or the page has not
  // changed for QUIET_MS (a changed site that lacks it), at most readyMs. A first check before any
  // job must not blame a page that is still drawing.
  const QUIET_MS = 2000;
  async function settledCheck() {
    let changedAt = Date.now();
    const observer = new MutationObserver(() => {
      changedAt = Date.now();
    });
    observer.observe(document.documentElement, { childList: true, subtree: true, attributes: true, characterData: true });
    try {
      await waitOnPage(
        () => (firstShown(sel('editor')) && document.querySelector(sel('fileInput'))) || Date.now() - changedAt >= QUIET_MS,
        limit('readyMs'),
      );
    } finally {
      observer.disconnect();
    }
    return pageCheck();
  }

  globalThis.OrlentaSite = Object.freeze({
    get SELECTORS() {
      return SELECTORS;
    },
    get LIMITS() {
      return LIMITS;
    },
    use,
    hasProfile,
    uploadLimitMs,
    watchResults,
    // What the worker may ask for, by name.
    operations: Object.freeze({
      waitReady, composerClean, writePrompt, uploadFile, resultUrls, clickGenerate, waitGenerating, pageCheck,
      settledCheck,
    }),
  });
})();
