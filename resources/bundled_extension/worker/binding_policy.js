// Whether the values of a set-up tab may replace the stored binding. Any page in the browser can
// open a set-up address, and any program can answer on a loopback port, so the values are
// believed only as far as a desk vouches for them: the desk at the offered port must accept the
// offered key (one authorised poll), and a working binding is replaced only when it no longer
// works, or when the user confirms it in the popup.

// probe(binding) -> "ok" (an authorised answer), "refused" (401 or another refusal), "busy"
// (the desk answered but could not serve, 5xx) or "away" (nothing answers).
// Resolves { verdict, text }:
//   "same"     the stored binding (its account name may be new): stored as offered
//   "adopt"    the offered binding replaces the stored one (or is the first)
//   "pending"  both work: kept aside until the user confirms it in the popup
//   "ignored"  another port while the bound desk answers
//   "refused"  the offered desk did not accept it; the stored binding stays
export async function judgeSetup({ current, offered, probe }) {
  const name = offered.account_name || '当前账号';
  const bound = `Orlenta 扩展已绑定：${name}（端口 ${offered.server_port}）`;
  const keeps = current ? '，现有绑定不变' : '';
  const refusal = (state) =>
    state === 'refused'
      ? `Orlenta 扩展未能绑定：端口 ${offered.server_port} 上的工作台不接受本页的密钥${keeps}`
      : `Orlenta 扩展未能绑定：端口 ${offered.server_port} 上的工作台没有应答${keeps}；请从工作台重新启动该账号的浏览器`;

  if (
    current &&
    current.account_id === offered.account_id &&
    current.automation_key === offered.automation_key &&
    current.server_port === offered.server_port
  ) {
    return { verdict: 'same', text: bound };
  }
  const currentWorks = current ? ['ok', 'busy'].includes(await probe(current)) : false;
  if (currentWorks && current.server_port !== offered.server_port) {
    return {
      verdict: 'ignored',
      text: `Orlenta 扩展保留了现有绑定：端口 ${current.server_port} 上的工作台仍在应答，没有采用端口 ${offered.server_port} 的设置`,
    };
  }
  const offeredState = await probe(offered);
  if (offeredState !== 'ok') return { verdict: 'refused', text: refusal(offeredState) };
  if (currentWorks) {
    return {
      verdict: 'pending',
      text: `Orlenta 扩展保留了现有绑定（${current.account_name || current.account_id}）：它仍然有效。要改用本页的账号 ${name}，请在扩展弹窗中确认`,
    };
  }
  return { verdict: 'adopt', text: bound };
}

// What one poll with a binding says about it (see judgeSetup's probe).
export function probeState(error) {
  if (!error) return 'ok';
  if (error.transient && error.status >= 500) return 'busy';
  if (error.transient) return 'away';
  return 'refused';
}
