// Shows what the worker keeps in storage; "立即检查" asks it to poll the desk at once.
const STATES = {
  preparing: '准备中',
  uploading: '上传中',
  ready: '已就绪',
  submitted: '已点击生成',
  generating: '生成中',
  error: '失败',
  needs_login: '需要登录',
};

const $ = (id) => document.getElementById(id);
const time = (ms) => (ms ? new Date(ms).toLocaleTimeString('zh-CN', { hour12: false }) : '');

function put(id, text, tone) {
  const el = $(id);
  el.textContent = text;
  el.className = tone || '';
}

async function render() {
  const { binding, desk, job, last_error } = await chrome.storage.local.get(['binding', 'desk', 'job', 'last_error']);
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
}

$('check').addEventListener('click', async () => {
  $('check').disabled = true;
  $('note').textContent = '正在检查…';
  try {
    await chrome.runtime.sendMessage({ type: 'check_now' });
    $('note').textContent = '已请求立即轮询工作台';
  } catch (error) {
    $('note').textContent = `扩展后台没有回应：${error.message || error}`;
  } finally {
    setTimeout(() => { $('check').disabled = false; }, 1000);
  }
});

chrome.storage.onChanged.addListener(() => { render(); });
render();
