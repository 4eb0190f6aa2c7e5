// Calls to the desk's local server. Only the service worker uses this: a content script on the
// public site may not reach 127.0.0.1.
import { deskOrigin } from './binding.js';

const POLL_TIMEOUT_MS = 65000;    // the desk itself gives up after 60 s with 504
const REPORT_TIMEOUT_MS = 65000;
const ASSET_TIMEOUT_MS = 120000;
export const MAX_ASSET_BYTES = 48 * 1024 * 1024;  // what one extension message can carry safely

export class DeskError extends Error {
  // transient: worth trying again later (no answer, 5xx); otherwise the desk refused.
  constructor(message, { status = 0, transient = false } = {}) {
    super(message);
    this.name = 'DeskError';
    this.status = status;
    this.transient = transient;
  }
}

// Content-Disposition "inline; filename*=UTF-8''..." as the desk writes it; a plain filename= too.
export function dispositionName(header) {
  if (!header) return '';
  const extended = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(header);
  if (extended) {
    try {
      return decodeURIComponent(extended[1].trim());
    } catch {
      return '';
    }
  }
  const plain = /filename\s*=\s*"?([^";]+)"?/i.exec(header);
  return plain ? plain[1].trim() : '';
}

export function createDeskClient(binding, fetchImpl = globalThis.fetch.bind(globalThis)) {
  const origin = deskOrigin(binding);
  const where = `127.0.0.1:${binding.server_port}`;

  // One exchange: the request, then `read(response)` taking the body, all within `timeoutMs`. The
  // headers alone end nothing: a body that stops arriving is a time-out like no answer at all.
  async function exchange(path, init, timeoutMs, read) {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), timeoutMs);
    // A transient failure: `what` went wrong, unless the time ran out, which is told instead.
    const failure = (what, lead = '工作台') => {
      const why = abort.signal.aborted ? `${Math.round(timeoutMs / 1000)} 秒内没有应答` : what;
      return new DeskError(`${lead}${why}（${where}）`, { transient: true });
    };
    try {
      let response;
      try {
        response = await fetchImpl(origin + path, { ...init, signal: abort.signal, cache: 'no-store', credentials: 'omit' });
      } catch {
        throw failure('无法连接');
      }
      return await read(response, failure);
    } finally {
      clearTimeout(timer);
    }
  }

  // The body of a JSON reply, or a DeskError carrying the desk's own message. A body broken off
  // (or timed out) is a transient failure, not a refusal.
  async function json(response, failure, what) {
    let raw;
    try {
      raw = await response.text();
    } catch {
      throw failure('的回复中断');
    }
    let body = null;
    try {
      body = JSON.parse(raw);
    } catch {
      body = null;
    }
    if (response.ok && body && typeof body === 'object' && body.ok !== false) return body;
    const detail = body && typeof body.error === 'string' && body.error ? body.error : `HTTP ${response.status}`;
    const transient = response.status === 0 || response.status >= 500;
    throw new DeskError(`${what}失败：${detail}`, { status: response.status, transient });
  }

  const getJson = (path, timeoutMs, what) =>
    exchange(path, { method: 'GET' }, timeoutMs, (response, failure) => json(response, failure, what));

  const query = (fields) => new URLSearchParams({ ...fields, key: binding.automation_key }).toString();

  return {
    binding,

    // The job handed to this account, or null.
    async poll({ timeoutMs = POLL_TIMEOUT_MS } = {}) {
      const body = await getJson(`/automation/poll?${query({ account_id: binding.account_id })}`, timeoutMs, '领取任务');
      const result = body.result && typeof body.result === 'object' ? body.result : {};
      return { job: result.job && typeof result.job === 'object' ? result.job : null, running: result.running === true };
    },

    // The site profile the desk serves: its defaults with the user's override, and whether
    // that override is in force ({ profile, override, problem }).
    async siteProfile({ timeoutMs = REPORT_TIMEOUT_MS } = {}) {
      const body = await getJson(`/automation/site_profile?${query({ account_id: binding.account_id })}`, timeoutMs, '获取站点配置');
      return body.result && typeof body.result === 'object' ? body.result : {};
    },

    // POST of a report; the key travels in the body (the desk ignores one in the address).
    async post(path, body, { timeoutMs = REPORT_TIMEOUT_MS } = {}) {
      return exchange(
        path,
        {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ ...body, key: binding.automation_key }),
        },
        timeoutMs,
        (response, failure) => json(response, failure, path === '/video' ? '上报视频' : '上报状态'),
      );
    },

    // One attachment as bytes, with the name and type the desk gives it.
    async asset(jobId, index, fallbackName, { timeoutMs = ASSET_TIMEOUT_MS } = {}) {
      const path = `/automation/asset?${query({ job_id: jobId, account_id: binding.account_id, index: String(index) })}`;
      const what = fallbackName || index;
      return exchange(path, { method: 'GET' }, timeoutMs, async (response, failure) => {
        if (!response.ok) await json(response, failure, `获取素材 ${what} `);
        const declared = Number(response.headers.get('content-length'));
        if (declared > MAX_ASSET_BYTES) {
          throw new DeskError(`素材 ${what} 有 ${declared} 字节，超过扩展可传递的 ${MAX_ASSET_BYTES} 字节`);
        }
        let bytes;
        try {
          bytes = new Uint8Array(await response.arrayBuffer());
        } catch {
          throw failure('传输中断', `获取素材 ${what} 失败：`);
        }
        if (bytes.length > MAX_ASSET_BYTES) {
          throw new DeskError(`素材 ${what} 有 ${bytes.length} 字节，超过扩展可传递的 ${MAX_ASSET_BYTES} 字节`);
        }
        const name = dispositionName(response.headers.get('content-disposition')) || fallbackName || `asset-${index}`;
        const type = (response.headers.get('content-type') || '').split(';')[0].trim() || 'application/octet-stream';
        return { name, type, bytes };
      });
    },
  };
}
