// The site driver: the only code of the extension that touches the generation site's page.
// Every selector, wait and step is here; SITE.md documents the table below. When the site
// changes, this table (and that document) change, nothing else.
// A classic content script (content scripts cannot be modules): it publishes one object,
// globalThis.OrlentaSite, to site_agent.js in the same isolated world.
(() => {
  'use strict';
  if (globalThis.OrlentaSite) return;

  const SELECTORS = Object.freeze({
    editor: '[data-testid="chat_input_input"]',
    fileInput: 'input[type="file"][data-testid="upload_file_input"]',
    attachment: '[data-testid="upload_file_item"]',
    attachmentBusy: '[aria-busy="true"]',
    uploadError: '[data-testid="upload_file_error"]',
    generateButton: '[data-testid="chat_input_send_button"]',
    loginSign: '[data-testid="login_button"], [data-testid="login_modal"]',
    generatingSign: '[data-testid="video_generating"]',
    generationError: '[data-testid="video_generation_error"]',
    resultItem: '[data-testid="video_result_item"]',
    resultNoWatermark: 'a[data-testid="video_download_no_watermark"][href]',
    resultVideo: 'video',
    resultTitle: '[data-testid="video_title"]',
  });

  const LIMITS = Object.freeze({
    readyMs: 30000,        // the page shows its editor (or asks for a login)
    promptMs: 3000,        // the editor holds the written prompt
    uploadMs: 60000,       // one file appears among the attachments and finishes uploading,
    uploadMsPerMiB: 8000,  // plus this for every MiB begun (about 1 Mbit/s)
    buttonMs: 15000,       // the generate button is there and enabled
    generatingMs: 280000,  // the page shows that it generates (the desk allows 300 s)
    resultSettleMs: 150,   // the result list is looked at no more often than this
  });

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

  function shown(el) {
    return !!el && el.isConnected && el.getClientRects().length > 0;
  }
  function firstShown(selector, root = document) {
    for (const el of root.querySelectorAll(selector)) if (shown(el)) return el;
    return null;
  }
  const loggedOut = () => firstShown(SELECTORS.loginSign) !== null;

  // Resolves with the first truthy value of check(), tried on every change of the page and once
  // a second, or with null after timeoutMs. No timer chains: a page in the background keeps
  // answering DOM changes at once. A login sign ends every wait: it rejects with needs_login.
  async function waitFor(check, timeoutMs) {
    const found = await waitOnPage(() => (loggedOut() ? LOGIN : check()), timeoutMs);
    if (found === LOGIN) loginRequired();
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
          value = null;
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
    return (await waitFor(() => comparable(editorText(el)) === wanted, LIMITS.promptMs)) === true;
  }

  // Replaces whatever the editor holds with the prompt, as typing would: the page hears the
  // same input events. An editor that ignores them gets a paste event instead.
  async function writePrompt(text) {
    if (loggedOut()) loginRequired();
    const editor = firstShown(SELECTORS.editor) || fail(`找不到提示词输入框（${SELECTORS.editor}）`);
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
  const attachments = () => [...document.querySelectorAll(SELECTORS.attachment)];

  function decode(base64) {
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // One file, set on the file input as a user's choice would be; done when the page lists one
  // more attachment and none of them is still uploading.
  // A large file takes longer: the limit grows with its size.
  const uploadLimitMs = (bytes) => LIMITS.uploadMs + Math.ceil(bytes / 1048576) * LIMITS.uploadMsPerMiB;

  async function uploadFile({ name, type, base64 }) {
    if (loggedOut()) loginRequired();
    const input = document.querySelector(SELECTORS.fileInput) || fail(`找不到文件上传框（${SELECTORS.fileInput}）`);
    const before = attachments().length;
    const errorsBefore = document.querySelectorAll(SELECTORS.uploadError).length;
    const bytes = decode(base64);
    const limitMs = uploadLimitMs(bytes.length);
    const data = new DataTransfer();
    data.items.add(new File([bytes], name, { type: type || 'application/octet-stream', lastModified: Date.now() }));
    input.files = data.files;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));

    const outcome = await waitFor(() => {
      const errors = document.querySelectorAll(SELECTORS.uploadError);
      if (errors.length > errorsBefore) return { error: errors[errors.length - 1].textContent.trim() };
      const items = attachments();
      if (items.length > before && !items.some((item) => item.matches(SELECTORS.attachmentBusy))) return { ok: true };
      return null;
    }, limitMs);
    if (!outcome) fail(`上传 ${name} 后 ${seconds(limitMs)} 秒内没有完成（${SELECTORS.attachment}）`);
    if (outcome.error !== undefined) fail(`豆包拒绝了素材 ${name}：${outcome.error || '上传失败'}`);
    return attachments().length;
  }

  // ---- generation ----------------------------------------------------------------------
  async function clickGenerate() {
    const found = await waitFor(() => {
      const button = firstShown(SELECTORS.generateButton);
      if (!button || button.disabled || button.getAttribute('aria-disabled') === 'true') return null;
      return button;
    }, LIMITS.buttonMs);
    if (!found) {
      fail(`找不到可点击的生成按钮（${SELECTORS.generateButton}）：${seconds(LIMITS.buttonMs)} 秒内没有出现或一直不可用`);
    }
    found.click();
    return true;
  }

  async function waitGenerating(before) {
    const known = new Set(Array.isArray(before) ? before : []);
    const errorsBefore = document.querySelectorAll(SELECTORS.generationError).length;
    const found = await waitFor(() => {
      const errors = document.querySelectorAll(SELECTORS.generationError);
      if (errors.length > errorsBefore) return { error: errors[errors.length - 1].textContent.trim() };
      if (firstShown(SELECTORS.generatingSign)) return 'sign';
      if (scanResults().some((video) => !known.has(video.url))) return 'result';
      return null;
    }, LIMITS.generatingMs);
    if (!found) {
      fail(`点击生成后 ${seconds(LIMITS.generatingMs)} 秒内没有出现生成中的标志（${SELECTORS.generatingSign}）`);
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
    return [...document.querySelectorAll(SELECTORS.resultItem)]
      .map((item, position) => {
        const clean = item.querySelector(SELECTORS.resultNoWatermark);
        const video = item.querySelector(SELECTORS.resultVideo);
        const source = video && (video.getAttribute('src') || (video.querySelector('source[src]') || {}).src);
        const url = clean ? absolute(clean.getAttribute('href')) : absolute(source);
        const title = item.querySelector(SELECTORS.resultTitle);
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
      const videos = scanResults();
      const text = JSON.stringify(videos);
      if (text === last) return;
      last = text;
      onChange(videos);
    };
    new MutationObserver(() => {
      const wait = lookedAt + LIMITS.resultSettleMs - Date.now();
      if (wait <= 0) look();
      else if (!pending) pending = setTimeout(look, wait);
    }).observe(document.documentElement, { childList: true, subtree: true, attributes: true });
    look();
  }

  // A job starts on an empty composer: no text in the editor, no file attached. Left-overs of an
  // earlier feed that failed half-way would otherwise be sent along.
  function composerClean() {
    const editor = firstShown(SELECTORS.editor);
    return (!editor || comparable(editorText(editor)) === '') && attachments().length === 0;
  }

  async function waitReady() {
    const found = await waitFor(
      () => (firstShown(SELECTORS.editor) && document.querySelector(SELECTORS.fileInput) ? 'ready' : null),
      LIMITS.readyMs,
    );
    if (!found) {
      fail(`豆包页面 ${seconds(LIMITS.readyMs)} 秒内没有出现提示词输入框（${SELECTORS.editor}）和文件上传框（${SELECTORS.fileInput}）`);
    }
    return true;
  }

  globalThis.OrlentaSite = Object.freeze({
    SELECTORS,
    LIMITS,
    uploadLimitMs,
    watchResults,
    // What the worker may ask for, by name.
    operations: Object.freeze({ waitReady, composerClean, writePrompt, uploadFile, resultUrls, clickGenerate, waitGenerating }),
  });
})();
