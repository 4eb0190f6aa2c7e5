// Reports waiting for the desk. They are kept in storage until the desk has taken them, so a
// report survives a restart of the service worker and a desk that is away for any time; they go
// out one at a time, in the order they were made, because the desk accepts "generating" only
// after "submitted". Each entry carries the binding (port and key) it is sent with.
//
// A report leaves the list only when the desk took it (2xx) or refused it in a way that sending
// it again cannot change (400: a malformed body or a refused action; other 4xx but 401, 408 and
// 429). A 401 means the key was wrong: the entry is held until a valid binding is known
// (release), and the ones after it go on. The list is bounded by count and size; what it drops
// is told to onDropped.

export const OUTBOX_LIMIT = 500;
export const OUTBOX_MAX_BYTES = 2 * 1024 * 1024;  // chrome.storage.local holds 10 MB in all
export const ENTRY_MAX_BYTES = 64 * 1024;

const RETRIED_STATUSES = new Set([408, 429]);

// How the desk's answer to one send is handled: "done" (taken), "held" (wrong key), "retry"
// (desk away or busy) or "refused" (final).
export function sendOutcome(error) {
  if (!error) return 'done';
  if (error.status === 401) return 'held';
  if (error.transient || RETRIED_STATUSES.has(error.status) || !(error.status >= 400 && error.status < 500)) return 'retry';
  return 'refused';
}

// Bytes of the entry's JSON in UTF-8, as the limits count them: a Chinese character is three
// bytes but one UTF-16 unit of the string's length.
const encoder = new TextEncoder();
const sizeOf = (entry) => encoder.encode(JSON.stringify(entry)).length;
const sameDesk = (a, b) => !!a && !!b && a.server_port === b.server_port && a.automation_key === b.automation_key;

// load(): the stored list; save(list): stores it; send(entry): resolves with the desk's reply,
// rejects with the desk client's error (status, transient).
// onDropped(entry, message): an entry given up on; onResult(entry, { reply } | { error }): the
// desk answered an entry for good (taken or refused).
export function createOutbox({ load, save, send, now = () => Date.now(), onDropped = () => {}, onResult = () => {} }) {
  let lock = Promise.resolve();
  let draining = null;
  let sequence = 0;

  // Load, change and save without another change in between.
  function locked(change, write = true) {
    const run = lock.then(async () => {
      const list = await load();
      const entries = Array.isArray(list) ? list : [];
      const result = change(entries);
      if (write) await save(entries);
      return result;
    });
    lock = run.catch(() => {});
    return run;
  }

  // Resolves with the entry's id, or null when the entry alone is too large to keep.
  function push(entry) {
    const dropped = [];
    const result = locked((entries) => {
      sequence += 1;
      const made = { ...entry, id: `${now()}-${sequence}`, queued_at: now() };
      if (sizeOf(made) > ENTRY_MAX_BYTES) {
        dropped.push([made, `报告过大（超过 ${ENTRY_MAX_BYTES / 1024} KB），没有保存`]);
        return null;
      }
      entries.push(made);
      let bytes = entries.reduce((sum, e) => sum + sizeOf(e), 0);
      while (entries.length > OUTBOX_LIMIT || bytes > OUTBOX_MAX_BYTES) {
        const oldest = entries.shift();
        bytes -= sizeOf(oldest);
        dropped.push([oldest, `待发送的报告超过 ${OUTBOX_LIMIT} 条或 ${OUTBOX_MAX_BYTES / 1024 / 1024} MB，最早的一条已丢弃`]);
      }
      return made.id;
    });
    return result.finally(() => {
      for (const [e, message] of dropped) onDropped(e, message);
    });
  }

  function update(id, change) {
    return locked((entries) => {
      const at = entries.findIndex((e) => e.id === id);
      if (at >= 0) change(entries, at);
    });
  }
  const remove = (id) => update(id, (entries, at) => entries.splice(at, 1));

  // Entries held for a wrong key go out again with `desk`, unless that is the key refused.
  function release(desk) {
    return locked((entries) => {
      let released = 0;
      for (const e of entries) {
        if (!e.held || sameDesk(e.binding, desk)) continue;
        e.binding = { ...desk };
        delete e.held;
        released += 1;
      }
      return released;
    });
  }

  // Sends until nothing sendable is left ({ retry: false }) or the desk is away ({ retry: true, error }).
  function drain() {
    if (!draining) {
      draining = (async () => {
        for (;;) {
          const head = await locked((entries) => entries.find((e) => !e.held) || null, false);
          if (!head) return { retry: false };
          let reply = null;
          let error = null;
          try {
            reply = await send(head);
          } catch (caught) {
            error = caught || new Error('发送失败');
          }
          const outcome = sendOutcome(error);
          if (outcome === 'retry') return { retry: true, error };
          if (outcome === 'held') {
            await update(head.id, (entries, at) => {
              entries[at].held = true;
            });
            continue;
          }
          await remove(head.id);
          if (outcome === 'refused') {
            onResult(head, { error });
            onDropped(head, error.message || String(error));
          } else {
            onResult(head, { reply });
          }
        }
      })().finally(() => {
        draining = null;
      });
    }
    return draining;
  }

  // { count, held, bytes } of what waits.
  function summary() {
    return locked(
      (entries) => ({
        count: entries.length,
        held: entries.filter((e) => e.held).length,
        bytes: entries.reduce((sum, e) => sum + sizeOf(e), 0),
      }),
      false,
    );
  }

  return { push, drain, release, summary };
}
