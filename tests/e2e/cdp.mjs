// A few DevTools calls on an account browser, through the debugging port the e2e wrapper gives
// every browser (--remote-debugging-port=0; Chromium writes the port it chose into the profile's
// DevToolsActivePort). Used to look inside the extension, to stop its service worker, and to move
// and click the pointer and press keys on a page as a user would (those events are trusted).
import fs from 'node:fs';
import path from 'node:path';

export function devtoolsPort(profile) {
  try {
    const port = Number(fs.readFileSync(path.join(profile, 'DevToolsActivePort'), 'utf8').split('\n')[0]);
    return Number.isInteger(port) && port > 0 ? port : 0;
  } catch {
    return 0;
  }
}

export function devtools(profile) {
  const base = () => {
    const port = devtoolsPort(profile);
    if (!port) throw new Error(`no DevToolsActivePort in ${profile}`);
    return `http://127.0.0.1:${port}`;
  };
  const targets = async () => (await fetch(`${base()}/json/list`)).json();

  // Runs `expression` in a target and returns its value (promises awaited).
  async function evaluate(target, expression) {
    const socket = new WebSocket(target.webSocketDebuggerUrl);
    try {
      await new Promise((resolve, reject) => {
        socket.onopen = resolve;
        socket.onerror = () => reject(new Error(`cannot reach ${target.url}`));
      });
      const reply = await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no answer from ${target.url}`)), 10000);
        socket.onmessage = (event) => {
          const message = JSON.parse(event.data);
          if (message.id !== 1) return;
          clearTimeout(timer);
          resolve(message);
        };
        socket.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression, awaitPromise: true, returnByValue: true } }));
      });
      if (reply.error || reply.result.exceptionDetails) throw new Error(JSON.stringify(reply.error || reply.result.exceptionDetails));
      return reply.result.result.value;
    } finally {
      socket.close();
    }
  }

  // A connection to one target for a series of commands: send(method, params) → result.
  async function connect(target) {
    const socket = new WebSocket(target.webSocketDebuggerUrl);
    await new Promise((resolve, reject) => {
      socket.onopen = resolve;
      socket.onerror = () => reject(new Error(`cannot reach ${target.url}`));
    });
    let next = 0;
    const waiting = new Map();
    socket.onmessage = (event) => {
      const message = JSON.parse(event.data);
      const pending = waiting.get(message.id);
      if (!pending) return;
      waiting.delete(message.id);
      if (message.error) pending.reject(new Error(`${pending.method}: ${JSON.stringify(message.error)}`));
      else pending.resolve(message.result);
    };
    return {
      send(method, params = {}) {
        next += 1;
        const id = next;
        return new Promise((resolve, reject) => {
          const timer = setTimeout(() => {
            waiting.delete(id);
            reject(new Error(`no answer to ${method} from ${target.url}`));
          }, 15000);
          waiting.set(id, {
            method,
            resolve: (value) => (clearTimeout(timer), resolve(value)),
            reject: (error) => (clearTimeout(timer), reject(error)),
          });
          socket.send(JSON.stringify({ id, method, params }));
        });
      },
      close: () => socket.close(),
    };
  }

  const worker = async () => (await targets()).find((t) => t.type === 'service_worker' && /\/worker\/background\.js$/.test(t.url)) || null;

  return {
    targets,
    evaluate,
    worker,
    // What the extension keeps in chrome.storage.local under these keys.
    async stored(keys) {
      const target = await worker();
      if (!target) throw new Error('the extension has no running service worker');
      return evaluate(target, `chrome.storage.local.get(${JSON.stringify(keys)})`);
    },
    connect,
    // Brings a page target to the front of its window.
    async activate(target) {
      await fetch(`${base()}/json/activate/${target.id}`);
    },
    // Opens `url` in a new tab of the running browser.
    async open(url) {
      const response = await fetch(`${base()}/json/new?${encodeURIComponent(url)}`, { method: 'PUT' });
      return response.json();
    },
    // Stops the extension's service worker, as Chrome does with an idle one.
    async stopWorker() {
      const target = await worker();
      if (!target) return false;
      await fetch(`${base()}/json/close/${target.id}`);
      return true;
    },
  };
}
