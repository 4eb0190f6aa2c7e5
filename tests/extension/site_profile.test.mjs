// The extension's side of the site profile: the desk's members over the shipped ones, and what a
// page check makes of the page's answers.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, it } from 'node:test';

import { badgeLabel } from '../../resources/bundled_extension/worker/binding.js';
import { ELEMENT_USES, brokenSummary, mergeProfile, pageCheckReport } from '../../resources/bundled_extension/worker/site_profile.js';

const SHIPPED = JSON.parse(fs.readFileSync(new URL('../../resources/bundled_extension/site_profile.json', import.meta.url), 'utf8'));

describe('the site profile', () => {
  it('ships a use for every element it names', () => {
    assert.deepEqual(Object.keys(ELEMENT_USES).sort(), Object.keys(SHIPPED.selectors).sort());
  });

  it('takes the desk\'s members one by one and leaves out the bad ones', () => {
    const { profile, problems } = mergeProfile(SHIPPED, {
      selectors: { editor: 'textarea.prompt', generateButton: '  ', madeUp: '#x' },
      limits: { readyMs: 5000, buttonMs: '15000', promptMs: -1, nap: 10 },
    });
    assert.equal(profile.selectors.editor, 'textarea.prompt');
    assert.equal(profile.selectors.generateButton, SHIPPED.selectors.generateButton);
    assert.equal('madeUp' in profile.selectors, false);
    assert.equal(profile.limits.readyMs, 5000);
    assert.equal(profile.limits.buttonMs, SHIPPED.limits.buttonMs);
    assert.equal(profile.limits.promptMs, SHIPPED.limits.promptMs);
    assert.deepEqual(problems, [
      'selectors.generateButton：必须是非空的文字',
      'selectors.madeUp：不认识的名称',
      'limits.buttonMs：必须是 0 到 600000 之间的毫秒数',
      'limits.promptMs：必须是 0 到 600000 之间的毫秒数',
      'limits.nap：不认识的名称',
    ]);
    // The shipped profile is not changed in place, and no desk answer means the shipped one.
    assert.equal(SHIPPED.selectors.editor, '[data-testid="chat_input_input"]');
    for (const served of [null, 'x', [], {}]) assert.deepEqual(mergeProfile(SHIPPED, served), { profile: SHIPPED, problems: [] });
  });

  it('names the elements a page at rest lacks, with the steps that need them', () => {
    const found = {
      editor: { count: 0, shown: false, error: '' },
      fileInput: { count: 1, shown: false, error: '' },  // may be hidden
      generateButton: { count: 1, shown: false, error: '' },  // must be shown
      resultItem: { count: 0, shown: false, error: '' },  // appears only later
      resultTitle: { count: 0, shown: false, error: '选择器无法解析' },
    };
    const report = pageCheckReport(SHIPPED, found, { url: 'https://www.doubao.com/chat/', jobId: 'job_1' });
    assert.deepEqual(report.broken, ['editor', 'generateButton', 'resultTitle']);
    assert.equal(report.items.length, Object.keys(SHIPPED.selectors).length);
    const editor = report.items.find((item) => item.name === 'editor');
    assert.deepEqual(editor.needed_by, ['waitReady', 'composerClean', 'writePrompt']);
    assert.equal(editor.selector, SHIPPED.selectors.editor);
    // A name the page did not answer for counts as not found.
    assert.equal(report.items.find((item) => item.name === 'loginSign').found, false);
    assert.match(brokenSummary(report), /^页面检查：找不到 editor（\[data-testid="chat_input_input"\]）、generateButton/);
    assert.equal(brokenSummary(pageCheckReport(SHIPPED, {
      editor: { count: 1, shown: true }, fileInput: { count: 1 }, generateButton: { count: 2, shown: true },
    }, {})), '页面检查：所需元素都在');
  });

  it('labels the toolbar badge by the account name', () => {
    for (const [name, label] of [['账号12', '12'], ['豆包 3', '3'], ['小红', '小红'], ['Alice', 'Al'], ['', ''], [null, ''], ['a123456', '3456']]) {
      assert.equal(badgeLabel(name), label, String(name));
    }
  });
});
