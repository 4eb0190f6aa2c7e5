// Which account this browser profile serves, learnt from the desk's set-up tab.
// The values come from an address anyone could type, so each one is checked before it is kept.

const KEY_PATTERN = /^[0-9a-f]{64}$/;
const PORT_PATTERN = /^[0-9]{1,5}$/;

// { binding } or { error } for the address of a set-up tab.
// The desk writes the port it listens on into the address, and the tab was served from that
// port: both must agree, or the key would be sent to whatever else answers on the other one.
export function parseSetupAddress(href) {
  let url;
  try {
    url = new URL(href);
  } catch {
    return { error: '设置页地址无效' };
  }
  if (url.protocol !== 'http:' || url.hostname !== '127.0.0.1' || url.pathname !== '/setup') {
    return { error: '不是工作台的设置页' };
  }
  const query = url.searchParams;  // get() gives the first of repeated keys, as the desk reads them
  const account_id = (query.get('account_id') || '').trim();
  const account_name = (query.get('account_name') || '').trim();
  const automation_key = (query.get('automation_key') || '').trim();
  const port_text = (query.get('server_port') || '').trim();
  if (!account_id) return { error: '设置页地址缺少 account_id' };
  if (!KEY_PATTERN.test(automation_key)) return { error: '设置页地址中的 automation_key 不是 64 位小写十六进制' };
  const server_port = PORT_PATTERN.test(port_text) ? Number(port_text) : 0;
  if (server_port < 1 || server_port > 65535) return { error: '设置页地址中的 server_port 无效' };
  const tab_port = Number(url.port || 80);
  if (tab_port !== server_port) {
    return { error: `设置页来自端口 ${tab_port}，但地址声明的端口是 ${server_port}` };
  }
  return { binding: { account_id, account_name, automation_key, server_port } };
}

// A binding read back from storage: older versions or a damaged profile may hold anything.
export function isBinding(value) {
  return (
    !!value &&
    typeof value === 'object' &&
    typeof value.account_id === 'string' &&
    value.account_id !== '' &&
    typeof value.automation_key === 'string' &&
    KEY_PATTERN.test(value.automation_key) &&
    Number.isInteger(value.server_port) &&
    value.server_port >= 1 &&
    value.server_port <= 65535
  );
}

export function sameBinding(a, b) {
  if (!isBinding(a) || !isBinding(b)) return false;
  return (
    a.account_id === b.account_id &&
    a.account_name === b.account_name &&
    a.automation_key === b.automation_key &&
    a.server_port === b.server_port
  );
}

// What a report needs of a binding: where the desk is and the key it takes.
export function deskOf(binding) {
  const { account_id, automation_key, server_port } = binding;
  return { account_id, automation_key, server_port };
}

export function deskOrigin(binding) {
  return `http://127.0.0.1:${binding.server_port}`;
}

// The toolbar badge of an account's window: the number its name ends in ("账号12" gives "12"),
// else its first two characters; at most four characters either way.
export function badgeLabel(name) {
  const text = typeof name === 'string' ? name.trim() : '';
  const number = /(\d+)$/.exec(text);
  if (number) return number[1].slice(-4);
  return [...text].slice(0, 2).join('');
}
