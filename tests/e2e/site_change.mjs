// The site renames two elements: the job fails and the page check names them (in the account
// listing and the scheduler's view of it); an override file in the settings folder fixes it and
// the next job succeeds, without restarting the desk or the browser. `t` carries the run's
// helpers (see run_e2e.mjs).
import fs from 'node:fs';
import path from 'node:path';

import { devtools } from './cdp.mjs';

const ACCOUNT = 'E2E账号丁';

// What the desk serves the extension now, asked with the account's own binding.
async function served(t, browser) {
  const { binding } = await browser.stored(['binding']);
  const query = new URLSearchParams({ account_id: binding.account_id, key: binding.automation_key });
  const response = await fetch(`http://127.0.0.1:${t.deskPort}/automation/site_profile?${query}`);
  const body = await response.json();
  t.check(body.ok === true, `site profile route: ${JSON.stringify(body)}`);
  return body.result;
}

async function writeOverride(t, browser, override) {
  fs.writeFileSync(t.siteProfileFile, JSON.stringify(override, null, 2));
  return t.waitFor('the desk serves the new override', async () => {
    const now = await served(t, browser);
    return now.override === 'in_force' && JSON.stringify(now.profile.limits.readyMs) === JSON.stringify(override.limits.readyMs)
      && (!override.selectors || now.profile.selectors.editor === override.selectors.editor) ? now : null;
  }, 10000, 250);
}

const pageCheckOf = async (t) => {
  const { accounts } = await t.api.get('/api/accounts');
  const account = accounts.find((a) => a.name === ACCOUNT);
  return account && account.extension ? account.extension.page_check : null;
};

// Presses "检查页面" in the extension's popup (opened as a tab) and waits for its report.
async function pressPageCheck(t, browser) {
  const before = (await browser.stored(['page_check'])).page_check;
  const tab = await browser.open(t.popupUrl(ACCOUNT));
  const target = await t.waitFor('the popup page', async () => (await browser.targets()).find((x) => x.id === tab.id && x.url.includes('/popup/')), 10000, 200);
  // The button exists before the popup's module has run; its first drawing shows it has.
  await t.waitFor('the popup has drawn', () => browser.evaluate(target, "document.getElementById('account').textContent !== '—'"), 10000, 200);
  await browser.evaluate(target, "document.getElementById('page-check').click(), true");
  return t.waitFor('the page check of the popup', async () => {
    const { page_check: now } = await browser.stored(['page_check']);
    return now && (!before || now.checked_at !== before.checked_at) ? now : null;
  }, 40000, 250);
}

export async function siteRenamesElements(t) {
  // The account was made by an earlier case (its browser runs on): learn its id.
  const { accounts } = await t.api.get('/api/accounts');
  t.accountIds[ACCOUNT] = (accounts.find((a) => a.name === ACCOUNT) || {}).id;
  const browser = devtools(t.profileOf(ACCOUNT));
  // A shorter wait for the page (a legitimate override on its own) keeps the failing job short.
  const quick = { limits: { readyMs: 5000 } };
  await writeOverride(t, browser, quick);

  // The site changes under the running browser: its open pages show the new version once reloaded
  // (the running extension may feed one of them before the desk's new window opens).
  t.site.setMode('renamed');
  const open = (await browser.targets()).filter((x) => x.type === 'page' && /^https:\/\/www\.(doubao|cici)\.com\//.test(x.url));
  const shown = t.site.record.pages.filter((p) => p.mode === 'renamed').length;
  for (const target of open) await browser.evaluate(target, 'location.reload(), true');
  await t.waitFor('the open site pages show the renamed version', () =>
    t.site.record.pages.filter((p) => p.mode === 'renamed').length >= shown + open.length, 15000, 100);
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
  t.log(`renamed page → error "${job.message}"; page check: ${check.broken.join(', ')}`);

  // The popup's own check says the same, and is what the user looks at.
  const pressed = await pressPageCheck(t, browser);
  t.check(JSON.stringify(pressed.broken) === JSON.stringify(['editor', 'generateButton']), `popup page check: ${JSON.stringify(pressed.broken)}`);
  if (t.shots) await t.shoot(path.join(t.shots, 'page-check-renamed.png'));

  // The fix, as SITE.md tells the user: the override names the new test ids.
  const fix = { selectors: { editor: '[data-testid="prompt_box_v2"]', generateButton: '[data-testid="submit_video_v2"]' }, ...quick };
  await writeOverride(t, browser, fix);
  const submitted = t.site.record.submissions.length;
  const retried = await t.startAndFollow(project_id, ACCOUNT, (j) => j.download_status === '已完成');
  const again = t.site.record.submissions.slice(submitted);
  t.check(again.length === 1 && again[0].mode === 'renamed' && again[0].prompt === group.expectedPrompt,
    `after the override: submissions ${JSON.stringify(again.map((a) => [a.mode, a.prompt]))}`);
  t.check(retried.id !== job.id, 'the restarted group runs as a new job');
  const clean = await pressPageCheck(t, browser);
  t.check(clean.broken.length === 0, `page check after the fix: ${JSON.stringify(clean.broken)}`);
  t.log('override written: the next job fed the renamed page and its videos were saved, no restart');

  // Back to the shipped profile for the cases that follow.
  fs.rmSync(t.siteProfileFile);
  t.site.setMode('normal');
  await t.waitFor('the desk is back on the shipped profile', async () => ((await served(t, browser)).override === 'none' ? true : null), 10000, 250);
}
