// Shows what the worker keeps in storage; "立即检查" asks it to poll the desk at once,
// "检查页面" has it run every selector of the site profile against the account's site tab, and
// "指认" beside a name lets the user point at that element on the page to fix its selector.
const STATES = {
  preparing: '准备中',
  uploading: '上传中',
  ready: '已就绪',
  submitted: '已点击生成',
  generating: '生成中',
  error: '失败',
  needs_login: '需要登录',
  stopped: '已停止',
};

const $ = (id) => document.getElementById(id);
const time = (ms) => (ms ? new Date(ms).toLocaleTimeString('zh-CN', { hour12: false }) : '');

function put(id, text, tone) {
  const el = $(id);
  el.textContent = text;
  el.className = tone || '';
}

async function render() {
  const { binding, desk, job, last_error, outbox, outbox_dropped, pending_binding, page_check, site_profile, pick } =
    await chrome.storage.local.get([
      'binding', 'desk', 'job', 'last_error', 'outbox', 'outbox_dropped', 'pending_binding', 'page_check', 'site_profile', 'pick',
    ]);
  // Which window is which: the title names the bound account.
  const title = binding && binding.account_id ? `Orlenta 助手 · ${binding.account_name || binding.account_id}` : 'Orlenta 助手';
  $('title').textContent = title;
  document.title = title;
  const { polled_at } = await chrome.storage.session.get('polled_at');
  if (binding && binding.account_id) {
    put('account', `${binding.account_name || '未命名账号'}（${binding.account_id}）· 端口 ${binding.server_port}`);
  } else {
    put('account', '未绑定：请从 Tavrine 工作台启动该账号的浏览器', 'bad');
  }
  if (!binding) put('desk', '—');
  else if (desk && desk.reachable) put('desk', `已连接${polled_at ? `（${time(polled_at)} 轮询）` : ''}`, 'good');
  else if (desk) put('desk', `无响应：${desk.error || '未知原因'}`, 'bad');
  else put('desk', '尚未连接');
  if (job && job.id) {
    const state = STATES[job.state] || job.state || '';
    const videos = job.expected_videos ? ` · 视频 ${job.videos || 0}/${job.expected_videos}` : '';
    put('job', `${job.group || job.id} · ${state}${videos}${job.message ? `\n${job.message}` : ''}`,
      job.state === 'error' || job.state === 'needs_login' ? 'bad' : '');
  } else {
    put('job', '暂无');
  }
  put('error', last_error ? `${time(last_error.at)} ${last_error.message}` : '无', last_error ? 'bad' : '');

  // Reports not yet taken by the desk, those held for a wrong key, and those given up on.
  const waiting = Array.isArray(outbox) ? outbox : [];
  const held = waiting.filter((e) => e && e.held).length;
  const lines = [waiting.length ? `${waiting.length} 条等待送达${held ? `（其中 ${held} 条因密钥被拒，等待有效绑定）` : ''}` : '无'];
  if (outbox_dropped && outbox_dropped.count) {
    lines.push(`已丢弃 ${outbox_dropped.count} 条，最近一次 ${time(outbox_dropped.at)}：${outbox_dropped.message}`);
  }
  put('outbox', lines.join('\n'), held || (outbox_dropped && outbox_dropped.count) ? 'bad' : '');

  renderProfile(site_profile);
  renderPageCheck(page_check, site_profile);
  renderPick(pick);

  // A set-up tab offered another binding while the current one still works: the user decides.
  const pending = pending_binding && pending_binding.account_id ? pending_binding : null;
  $('pending').hidden = !pending;
  if (pending) {
    $('pending-text').textContent =
      `有设置页要求改绑到 ${pending.account_name || '未命名账号'}（${pending.account_id}）· 端口 ${pending.server_port}。` +
      '现有绑定仍然有效；只有确认这是你从工作台启动的窗口时才改用。';
  }
}

const PROFILE_STATES = { in_force: '使用覆盖文件', refused: '覆盖文件无效，使用默认', none: '默认' };

function renderProfile(state) {
  if (!state) {
    put('profile', '—');
    return;
  }
  const source = state.source === 'desk' ? PROFILE_STATES[state.override] || '默认' : '扩展自带（未能从工作台取得）';
  const changed = Array.isArray(state.changed) && state.changed.length ? `（改动：${state.changed.join('、')}）` : '';
  put('profile', `${source}${changed}${state.problem ? `\n${state.problem}` : ''}`, state.problem ? 'bad' : '');
}

const PICK_TEXTS = {
  picking: (p) => `正在指认 ${p.name}：请到豆包页面上把鼠标移到该元素，单击选择（Esc 退出）`,
  chosen: (p) => `${p.name} 指认为下面的选择器，当前匹配 ${p.count} 个${p.message ? `\n${p.message}` : ''}`,
  saving: (p) => `正在保存 ${p.name}…`,
  saved: (p) => p.message || `已保存 ${p.name}`,
  failed: (p) => p.message || '指认失败',
};

function renderPick(pick) {
  const text = pick && PICK_TEXTS[pick.state];
  $('pick').hidden = !text;
  if (!text) return;
  $('pick').className = pick.state === 'saved' ? 'pick good' : 'pick';
  $('pick-text').textContent = text(pick);
  $('pick-selector').hidden = !(pick.state === 'chosen' || pick.state === 'saving') || !pick.selector;
  $('pick-selector').textContent = pick.selector || '';
  $('pick-save').hidden = pick.state !== 'chosen';
  $('pick-again').hidden = !(pick.state === 'chosen' || pick.state === 'failed');
  $('pick-cancel').hidden = !(pick.state === 'picking' || pick.state === 'chosen');
  $('pick-again').dataset.name = pick.name;
}

function cell(row, text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  row.append(td);
}

function button(text, action, name, plain) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.dataset.action = action;
  b.dataset.name = name;
  if (plain) b.className = 'plain';
  return b;
}

function renderPageCheck(report, state) {
  const changed = new Set(state && Array.isArray(state.changed) ? state.changed : []);
  $('page').hidden = !report || !Array.isArray(report.items);
  if ($('page').hidden) return;
  const broken = report.items.filter((item) => item.broken);
  $('page-summary').textContent =
    `${time(report.checked_at)} ${report.url || ''}\n` +
    (broken.length ? `找不到或不可用：${broken.map((item) => item.name).join('、')}` : '所需元素都在');
  $('page-summary').className = broken.length ? 'bad' : 'good';
  const rows = report.items.map((item) => {
    const row = document.createElement('tr');
    if (item.broken) row.className = 'bad';
    const name = document.createElement('td');
    name.textContent = item.name;
    const selector = document.createElement('div');
    selector.className = 'selector';
    selector.textContent = item.selector;
    name.append(selector);
    row.append(name);
    cell(row, item.error ? item.error : item.found ? '找到' : '未找到');
    cell(row, String(item.count));
    cell(row, item.found ? (item.shown ? '显示' : '隐藏') : '—');
    cell(row, item.needed_by.join('、'));
    // "指认" for every name (the broken ones stand out); "恢复默认" where the override changes it.
    const actions = document.createElement('div');
    actions.className = 'actions';
    actions.append(button('指认', 'pick', item.name, !item.broken));
    if (changed.has(`selectors.${item.name}`)) {
      const mark = document.createElement('span');
      mark.className = 'override';
      mark.textContent = '已覆盖';
      actions.append(button('恢复默认', 'reset', item.name, true), mark);
    }
    name.append(actions);
    return row;
  });
  $('page-rows').replaceChildren(...rows);
}

async function answer(type) {
  try {
    const reply = await chrome.runtime.sendMessage({ type });
    $('note').textContent = reply && reply.ok ? '' : (reply && reply.error) || '扩展后台没有回应';
  } catch {
    $('note').textContent = '扩展后台没有回应';
  }
}
$('pending-confirm').addEventListener('click', () => answer('confirm_binding'));
$('pending-dismiss').addEventListener('click', () => answer('dismiss_binding'));

$('check').addEventListener('click', async () => {
  $('check').disabled = true;
  $('note').textContent = '正在检查…';
  try {
    await chrome.runtime.sendMessage({ type: 'check_now' });
    $('note').textContent = '已请求立即轮询工作台';
  } catch {
    $('note').textContent = '扩展后台没有回应';
  } finally {
    setTimeout(() => { $('check').disabled = false; }, 1000);
  }
});

$('page-check').addEventListener('click', async () => {
  $('page-check').disabled = true;
  $('note').textContent = '正在检查豆包页面…';
  try {
    const reply = await chrome.runtime.sendMessage({ type: 'page_check' });
    $('note').textContent = reply && reply.ok ? '' : (reply && reply.error) || '扩展后台没有回应';
  } catch {
    $('note').textContent = '扩展后台没有回应';
  } finally {
    $('page-check').disabled = false;
  }
});

// Points the site tab at one name; a real popup then closes so the user can reach the page (one
// opened as a tab stays).
async function startPick(name) {
  $('note').textContent = `正在打开 ${name} 的指认…`;
  try {
    const reply = await chrome.runtime.sendMessage({ type: 'pick_start', name });
    if (!reply || !reply.ok) {
      $('note').textContent = (reply && reply.error) || '扩展后台没有回应';
      return;
    }
    $('note').textContent = '';
    if (!(await chrome.tabs.getCurrent())) window.close();
  } catch {
    $('note').textContent = '扩展后台没有回应';
  }
}

async function ask(message, busy) {
  $('note').textContent = busy;
  try {
    const reply = await chrome.runtime.sendMessage(message);
    $('note').textContent = reply && reply.ok ? reply.text || '' : (reply && reply.error) || '扩展后台没有回应';
  } catch {
    $('note').textContent = '扩展后台没有回应';
  }
}

$('page-rows').addEventListener('click', (event) => {
  const target = event.target.closest('button[data-action]');
  if (!target) return;
  if (target.dataset.action === 'pick') startPick(target.dataset.name);
  else if (target.dataset.action === 'reset') ask({ type: 'selector_reset', name: target.dataset.name }, `正在恢复 ${target.dataset.name} 的默认选择器…`);
});
$('pick-save').addEventListener('click', () => ask({ type: 'pick_save' }, '正在保存到工作台…'));
$('pick-again').addEventListener('click', () => startPick($('pick-again').dataset.name));
$('pick-cancel').addEventListener('click', () => ask({ type: 'pick_cancel' }, ''));

chrome.storage.onChanged.addListener(() => { render(); });
render();
