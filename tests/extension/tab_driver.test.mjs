import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { FIND_TAB_MS, PAGE_GONE_MESSAGE, bytesToBase64, createTabDriver } from '../../resources/bundled_extension/worker/tab_driver.js';

const noReceiver = () => new Error('Could not establish connection. Receiving end does not exist.');

// A browser with tabs whose content scripts answer once `ready[tab]` calls have failed.
function browser({ tabs = [7], foundAfter = 0, failFirst = {}, answer = () => ({ ok: true, value: 'done' }) } = {}) {
  let clock = 0;
  const log = { finds: 0, sends: [], reloads: [], onTab: [] };
  const failures = { ...failFirst };
  const driver = createTabDriver({
    findTab: async () => {
      log.finds += 1;
      return clock >= foundAfter && tabs.length ? tabs[0] : null;
    },
    sendToTab: async (tab, message) => {
      log.sends.push([tab, message.op]);
      if (failures[tab] > 0) {
        failures[tab] -= 1;
        throw noReceiver();
      }
      return answer(message);
    },
    reloadTab: async (tab) => {
      log.reloads.push(tab);
      failures[tab] = 2;  // the fresh page's content script comes a moment later
    },
    onTab: (tab) => log.onTab.push(tab),
    sleep: async (ms) => {
      clock += ms;
    },
    now: () => clock,
  });
  return { driver, log, time: () => clock };
}

describe('the site driver seen from the worker', () => {
  it('waits for the site tab and its content script, then keeps to that tab', async () => {
    const b = browser({ foundAfter: 2000, failFirst: { 7: 3 } });
    assert.equal(await b.driver.waitReady(), 'done');
    assert.deepEqual(b.log.onTab, [7]);
    const finds = b.log.finds;
    await b.driver.writePrompt('x');
    assert.equal(b.log.finds, finds, 'no new search once the tab answered');
    assert.deepEqual(b.log.sends.at(-1), [7, 'writePrompt']);
  });

  it('gives up after its time limit with a message naming what was missing', async () => {
    const none = browser({ tabs: [] });
    await assert.rejects(none.driver.waitReady(), { code: 'error', message: `${FIND_TAB_MS / 1000} 秒内没有找到打开的豆包页面，无法投喂` });
    const mute = browser({ failFirst: { 7: 1e9 } });
    await assert.rejects(mute.driver.waitReady(), (error) => /没有响应扩展/.test(error.message) && error.code === 'error');
    assert.ok(mute.time() >= FIND_TAB_MS && mute.time() < FIND_TAB_MS + 1000);
  });

  it('after a reload, waits for the same tab to answer again', async () => {
    const b = browser({ tabs: [7] });
    await b.driver.waitReady();
    await b.driver.reloadPage();
    assert.equal(await b.driver.waitReady(), 'done');
    assert.deepEqual(b.log.reloads, [7]);
    assert.deepEqual(b.log.sends.slice(-3).map(([tab]) => tab), [7, 7, 7]);
    assert.equal(b.log.finds, 1);
  });

  it('passes the page refusal on, login included', async () => {
    const b = browser({ answer: () => ({ ok: false, code: 'needs_login', message: '豆包要求登录' }) });
    await assert.rejects(b.driver.waitReady(), { code: 'needs_login', message: '豆包要求登录' });
  });

  it('a tab that stops answering mid-feed ends the feed', async () => {
    let calls = 0;
    const b = browser({
      answer: () => {
        calls += 1;
        if (calls > 1) throw new Error('The message port closed before a response was received.');
        return { ok: true, value: true };
      },
    });
    await b.driver.waitReady();
    // Only a Chinese message: the browser's own English text stays out of it.
    await assert.rejects(b.driver.writePrompt('x'), { code: 'error', message: PAGE_GONE_MESSAGE });
    assert.doesNotMatch(PAGE_GONE_MESSAGE, /[A-Za-z]/);
  });

  it('says in Chinese alone that a tab never answered or could not be reloaded', async () => {
    const mute = browser({ failFirst: { 7: 1e9 } });
    await assert.rejects(mute.driver.waitReady(), (error) => /没有响应扩展/.test(error.message) && !/[A-Za-z]/.test(error.message));
    const gone = createTabDriver({
      findTab: async () => 7,
      sendToTab: async () => ({ ok: true, value: true }),
      reloadTab: async () => {
        throw new Error('No tab with id: 7.');
      },
      sleep: async () => {},
    });
    await gone.waitReady();
    await assert.rejects(gone.reloadPage(), (error) => /重新加载失败/.test(error.message) && !/[A-Za-z]/.test(error.message));
  });

  it('carries a file of any size as base64', () => {
    const bytes = Uint8Array.from({ length: 100000 }, (_, i) => (i * 7) % 256);
    assert.deepEqual(Buffer.from(bytesToBase64(bytes), 'base64'), Buffer.from(bytes));
    assert.equal(bytesToBase64(new Uint8Array(0)), '');
  });
});
