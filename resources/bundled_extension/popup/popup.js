// Shows what the worker keeps in storage; "立即检查" asks it to poll the desk at once.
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
  const { binding, desk, job, last_error, outbox, outbox_dropped, pending_binding } = await chrome.storage.local.get([
    'binding', 'desk', 'job', 'last_error', 'outbox', 'outbox_dropped', 'pending_binding',
  ]);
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

  // A set-up tab offered another binding while the current one still works: the user decides.
  const pending = pending_binding && pending_binding.account_id ? pending_binding : null;
  $('pending').hidden = !pending;
  if (pending) {
    $('pending-text').textContent =
      `有设置页要求改绑到 ${pending.account_name || '未命名账号'}（${pending.account_id}）· 端口 ${pending.server_port}。` +
      '现有绑定仍然有效；只有确认这是你从工作台启动的窗口时才改用。';
  }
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

chrome.storage.onChanged.addListener(() => { render(); });
render();
