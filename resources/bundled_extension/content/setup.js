// Runs on the desk's set-up tab: asks the worker to bind this profile to the account named in
// the tab's address (the worker reads the address from the browser, not from this script, and
// believes it only as far as the desk vouches for it), and says on the page what came of it.
(() => {
  'use strict';

  // The binding needs only the address, so it goes at document start; the page is told once it
  // has been drawn.
  function say(text, good) {
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', () => say(text, good), { once: true });
      return;
    }
    const card = document.querySelector('.card') || document.body;
    if (!card) return;
    let line = document.getElementById('orlenta-binding');
    if (!line) {
      line = document.createElement('p');
      line.id = 'orlenta-binding';
      card.appendChild(line);
    }
    line.textContent = text;
    line.style.color = good ? '#167d5b' : '#c62828';
    line.style.fontWeight = 'bold';
  }

  async function bind(attempt) {
    try {
      const reply = await chrome.runtime.sendMessage({ type: 'bind' });
      if (reply && reply.text) say(reply.text, reply.ok === true);
      else if (reply && reply.ok) say(`Orlenta 扩展已绑定：${reply.account_name || '当前账号'}（端口 ${reply.server_port}）`, true);
      else say(`Orlenta 扩展未能绑定：${(reply && reply.error) || '扩展没有回应'}`, false);
    } catch (error) {
      if (attempt < 4) setTimeout(() => bind(attempt + 1), 500 * attempt);  // the worker was starting
      else say('Orlenta 扩展未能绑定：扩展后台没有回应', false);
    }
  }

  // The worker asks whether this tab has its content script (see reattachTabs).
  chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
    if (message && message.type === 'ping' && sender.id === chrome.runtime.id) sendResponse({ ok: true });
    return false;
  });

  bind(1);
})();
