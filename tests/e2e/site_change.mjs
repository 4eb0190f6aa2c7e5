// The site renames two elements before a new account's browser first opens in this run of the
// desk. The first page check warns before any job; a job fails on the page and its page check
// names the elements; the user points at them with the picker (pointer moves and clicks through
// the DevTools protocol, which the page receives as a user's); the desk merges the selectors into
// site_profile.json and the next group succeeds, with no restart of the desk or the browser.
// `t` carries the run's helpers (see run_e2e.mjs).
import fs from 'node:fs';
import path from 'node:path';

import { devtools } from './cdp.mjs';

const ACCOUNT = 'E2E账号戊';
const RENAMED = { editor: '[data-testid="prompt_box_v2"]', generateButton: '[data-testid="submit_video_v2"]' };
const SITE_PAGE = /^https:\/\/www\.(doubao|cici)\.com\//;

// What the desk serves the extension now, asked with the account's own binding.
async function served(t, browser) {
  const { binding } = await browser.stored(['binding']);
  const query = new URLSearchParams({ account_id: binding.account_id, key: binding.automation_key });
  const response = await fetch(`http://127.0.0.1:${t.deskPort}/automation/site_profile?${query}`);
  const body = await response.json();
  t.check(body.ok === true, `site profile route: ${JSON.stringify(body)}`);
  return body.result;
}

const extensionOf = async (t) => {
  const { accounts } = await t.api.get('/api/accounts');
  const account = accounts.find((a) => a.name === ACCOUNT);
  return account ? account.extension : null;
};
const pageCheckOf = async (t) => ((await extensionOf(t)) || {}).page_check || null;

// The desk's activity history (the scheduler log's lines), as written to the data root's day files.
function activity(t) {
  const folder = path.join(t.dataRoot, 'logs');
  if (!fs.existsSync(folder)) return '';
  return fs.readdirSync(folder).filter((f) => f.endsWith('.log')).map((f) => fs.readFileSync(path.join(folder, f), 'utf8')).join('\n');
}

// The extension's popup, opened as a tab of the account's browser, once it has drawn.
async function openPopup(t, browser) {
  const tab = await browser.open(t.popupUrl(ACCOUNT));
  const target = await t.waitFor('the popup page', async () => (await browser.targets()).find((x) => x.id === tab.id && x.url.includes('/popup/')), 10000, 200);
  await t.waitFor('the popup has drawn', () => browser.evaluate(target, "document.getElementById('account').textContent !== '—'"), 10000, 200);
  return target;
}

// Presses "检查页面" in the popup and waits for its report.
async function pressPageCheck(t, browser, popup) {
  const before = (await browser.stored(['page_check'])).page_check;
  await browser.evaluate(popup, "document.getElementById('page-check').click(), true");
  return t.waitFor('the page check of the popup', async () => {
    const { page_check: now } = await browser.stored(['page_check']);
    return now && (!before || now.checked_at !== before.checked_at) ? now : null;
  }, 40000, 250);
}

async function pickState(browser, name, state) {
  const { pick } = await browser.stored(['pick']);
  return pick && pick.name === name && pick.state === state ? pick : null;
}

// The site tab that shows the picker's overlay.
function pickingTab(t, browser) {
  return t.waitFor('the site tab in pick mode', async () => {
    for (const target of (await browser.targets()).filter((x) => x.type === 'page' && SITE_PAGE.test(x.url))) {
      const on = await browser
        .evaluate(target, "[...document.documentElement.children].some((e) => e.style && e.style.zIndex === '2147483647')")
        .catch(() => false);
      if (on) return target;
    }
    return null;
  }, 15000, 250);
}

async function screenshot(page, file) {
  const { data } = await page.send('Page.captureScreenshot', { format: 'png' });
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, Buffer.from(data, 'base64'));
}

// "指认" beside `name` in the popup; the pointer moves over the page to the element and presses
// it; the choice is saved with Enter in the page's panel (its "保存" has the focus) or with the
// popup's "保存".
async function pointAt(t, browser, popup, name, selector, { saveWith, shot }) {
  await browser.evaluate(popup, `document.querySelector('button[data-action="pick"][data-name="${name}"]').click(), true`);
  await t.waitFor(`pick mode for ${name}`, () => pickState(browser, name, 'picking'), 15000, 200);
  const tab = await pickingTab(t, browser);
  const at = await browser.evaluate(
    tab,
    `(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`,
  );
  const page = await browser.connect(tab);
  try {
    const from = { x: 30, y: 400 };
    for (const f of [0.25, 0.5, 0.75, 1]) {
      await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: from.x + (at.x - from.x) * f, y: from.y + (at.y - from.y) * f });
    }
    if (shot) await screenshot(page, shot);
    const press = { x: at.x, y: at.y, button: 'left', clickCount: 1 };
    await page.send('Input.dispatchMouseEvent', { type: 'mousePressed', buttons: 1, ...press });
    await page.send('Input.dispatchMouseEvent', { type: 'mouseReleased', buttons: 0, ...press });
    const chosen = await t.waitFor(`the choice for ${name}`, () => pickState(browser, name, 'chosen'), 10000, 200);
    t.check(chosen.selector === selector && chosen.count === 1, `picked for ${name}: ${JSON.stringify(chosen)}`);
    if (saveWith === 'enter') {
      const enter = { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13 };
      await page.send('Input.dispatchKeyEvent', { type: 'keyDown', text: '\r', ...enter });
      await page.send('Input.dispatchKeyEvent', { type: 'keyUp', ...enter });
    } else {
      await t.waitFor('the popup offers 保存', () => browser.evaluate(popup, "!document.getElementById('pick-save').hidden"), 10000, 200);
      await browser.evaluate(popup, "document.getElementById('pick-save').click(), true");
    }
    await t.waitFor(`${name} saved`, () => pickState(browser, name, 'saved'), 15000, 200);
    // The page did not hear the press: nothing was sent.
    t.check(await browser.evaluate(tab, "!document.querySelector('[data-testid=\"video_generating\"]')"), 'the pick pressed the page');
  } finally {
    page.close();
  }
}

const overrideFile = (t) => JSON.parse(fs.readFileSync(t.siteProfileFile, 'utf8'));

export async function siteRenamesElements(t) {
  await t.api.post('/api/accounts/create', { name: ACCOUNT });
  t.accountIds[ACCOUNT] = (await t.api.get('/api/accounts')).accounts.find((a) => a.name === ACCOUNT).id;
  // A shorter wait for the page (a legitimate override on its own) keeps the failing job short;
  // the picker must keep it.
  const quick = { limits: { readyMs: 5000 } };
  const quickText = JSON.stringify(quick, null, 2);
  fs.writeFileSync(t.siteProfileFile, quickText);
  t.site.setMode('renamed');

  // ---- the first check warns before any job ------------------------------------------------
  await t.api.post('/api/accounts/launch', { account: ACCOUNT });
  const first = await t.waitFor('the first page check of the new account', async () => {
    const check = await pageCheckOf(t);
    return check && check.step === 'first' ? check : null;
  }, 40000, 250);
  t.check(JSON.stringify(first.broken) === JSON.stringify(['editor', 'generateButton']), `first check: ${JSON.stringify(first.broken)}`);
  const jobs = (await t.api.jobs()).filter((j) => j.account_id === t.accountIds[ACCOUNT]);
  t.check(jobs.length === 0, `the first check came with jobs: ${JSON.stringify(jobs.map((j) => j.status))}`);
  await t.waitFor('the first check in the scheduler log', () => activity(t).includes(`${ACCOUNT}：首次页面检查找不到 editor`), 10000, 250);
  t.log(`first check before any job: ${first.broken.join(', ')} missing`);

  // ---- a group fails on the page; its launch went to the running browser ----------------------
  const browser = devtools(t.profileOf(ACCOUNT));
  const { job, group, project_id } = await t.startGroup('改版E2E', 0, ACCOUNT, (j) => j.status === 'error');
  t.check(/5 秒内没有出现提示词输入框/.test(job.message), `renamed page: ${job.message}`);
  const check = await t.waitFor('the page check of the failed job reaches the desk', async () => {
    const now = await pageCheckOf(t);
    return now && now.job_id === job.id ? now : null;
  }, 20000, 250);
  t.check(JSON.stringify(check.broken) === JSON.stringify(['editor', 'generateButton']), `page check: ${JSON.stringify(check.broken)}`);
  const editor = check.items.find((i) => i.name === 'editor');
  t.check(editor.found === false && editor.needed_by.includes('waitReady'), `editor in the page check: ${JSON.stringify(editor)}`);
  t.check(check.items.find((i) => i.name === 'fileInput').found === true, 'the file input is still found');
  await t.waitFor('the hand-off to the running browser in the log', () => activity(t).includes(`${ACCOUNT}：浏览器已在运行`), 15000, 250);
  const link = await extensionOf(t);
  t.check(link.connected === true && link.load_error === '', `a launch into the running browser: ${JSON.stringify(link)}`);
  t.check(!activity(t).includes(`${ACCOUNT}：调试管道加载扩展失败`), 'the hand-off was logged as a failure');
  t.log(`renamed page → error "${job.message}"; page check: ${check.broken.join(', ')}; relaunch handed to the running browser`);

  // ---- the user points at the renamed elements -------------------------------------------------
  const popup = await openPopup(t, browser);
  const pressed = await pressPageCheck(t, browser, popup);
  t.check(JSON.stringify(pressed.broken) === JSON.stringify(['editor', 'generateButton']), `popup page check: ${JSON.stringify(pressed.broken)}`);
  if (t.shots) await t.shoot(path.join(t.shots, 'page-check-renamed.png'));

  await pointAt(t, browser, popup, 'editor', RENAMED.editor, { saveWith: 'enter', shot: t.shots && path.join(t.shots, 'pick-mode-editor.png') });
  t.check(JSON.stringify(overrideFile(t)) === JSON.stringify({ ...quick, selectors: { editor: RENAMED.editor } }), `after the editor: ${fs.readFileSync(t.siteProfileFile, 'utf8')}`);
  t.check(fs.readFileSync(`${t.siteProfileFile}.bak`, 'utf8') === quickText, 'the hand-written override was not kept as the backup');
  await pointAt(t, browser, popup, 'generateButton', RENAMED.generateButton, { saveWith: 'popup', shot: t.shots && path.join(t.shots, 'pick-mode-send.png') });
  t.check(JSON.stringify(overrideFile(t)) === JSON.stringify({ ...quick, selectors: RENAMED }), `after the send button: ${fs.readFileSync(t.siteProfileFile, 'utf8')}`);
  t.check(JSON.parse(fs.readFileSync(`${t.siteProfileFile}.bak`, 'utf8')).selectors.editor === RENAMED.editor, 'the backup is not the previous file');
  const now = await served(t, browser);
  t.check(now.override === 'in_force' && now.profile.selectors.editor === RENAMED.editor && now.profile.selectors.generateButton === RENAMED.generateButton, `served: ${JSON.stringify(now)}`);
  const log = activity(t);
  t.check(log.includes(`站点配置：editor 改为 ${RENAMED.editor}（由 ${ACCOUNT} 指认）`), 'the save of the editor is not in the log');
  const clean = await pressPageCheck(t, browser, popup);
  t.check(clean.broken.length === 0, `page check after the picks: ${JSON.stringify(clean.broken)}`);
  if (t.shots) {
    await browser.activate(popup);
    const page = await browser.connect(popup);
    try {
      await screenshot(page, path.join(t.shots, 'popup-after-saving.png'));
    } finally {
      page.close();
    }
  }
  t.log(`picked ${Object.values(RENAMED).join(' and ')}: merged into site_profile.json beside the hand-written limit`);

  // ---- the next group succeeds with no restart ---------------------------------------------------
  const submitted = t.site.record.submissions.length;
  const retried = await t.startAndFollow(project_id, ACCOUNT, (j) => j.download_status === '已完成');
  const again = t.site.record.submissions.slice(submitted);
  t.check(again.length === 1 && again[0].mode === 'renamed' && again[0].prompt === group.expectedPrompt,
    `after the picks: submissions ${JSON.stringify(again.map((a) => [a.mode, a.prompt]))}`);
  t.check(retried.id !== job.id, 'the restarted group runs as a new job');
  t.log('the next job fed the renamed page and its videos were saved, no restart');

  // ---- "恢复默认" takes the picks out again; the hand-written limit stays ---------------------------
  for (const name of Object.keys(RENAMED)) {
    await t.waitFor(`恢复默认 offered for ${name}`, () => browser.evaluate(popup, `!!document.querySelector('button[data-action="reset"][data-name="${name}"]')`), 10000, 200);
    await browser.evaluate(popup, `document.querySelector('button[data-action="reset"][data-name="${name}"]').click(), true`);
    await t.waitFor(`${name} back to the shipped selector`, () => !(overrideFile(t).selectors || {})[name], 10000, 200);
  }
  t.check(JSON.stringify(overrideFile(t)) === JSON.stringify(quick), `after 恢复默认: ${fs.readFileSync(t.siteProfileFile, 'utf8')}`);
  await t.waitFor('恢复默认 in the log', () => activity(t).includes(`站点配置：generateButton 恢复默认 ${'[data-testid="chat_input_send_button"]'}（由 ${ACCOUNT} 操作）`), 10000, 250);

  // Back to the shipped profile for the cases that follow.
  fs.rmSync(t.siteProfileFile);
  t.site.setMode('normal');
  await t.waitFor('the desk is back on the shipped profile', async () => ((await served(t, browser)).override === 'none' ? true : null), 10000, 250);
}
