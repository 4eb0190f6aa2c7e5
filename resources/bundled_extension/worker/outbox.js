// Reports waiting for the desk. They are kept in storage until the desk has taken them, so a
// report survives a restart of the service worker and a desk that is briefly away; they go out
// one at a time, in the order they were made, because the desk accepts "generating" only after
// "submitted".

export const OUTBOX_MAX_AGE_MS = 30 * 60 * 1000;
export const OUTBOX_LIMIT = 500;

// load(): the stored list; save(list): stores it; send(entry): resolves when the desk took it,
// rejects with { transient: true } to try again later, with anything else when it was refused.
// onDropped(entry, message) hears about every entry given up on.
export function createOutbox({ load, save, send, now = () => Date.now(), onDropped = () => {} }) {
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

  function push(entry) {
    return locked((entries) => {
      sequence += 1;
      entries.push({ ...entry, id: `${now()}-${sequence}`, queued_at: now() });
      while (entries.length > OUTBOX_LIMIT) onDropped(entries.shift(), '待发送的报告过多，最早的一条已丢弃');
    });
  }

  function remove(id) {
    return locked((entries) => {
      const at = entries.findIndex((e) => e.id === id);
      if (at >= 0) entries.splice(at, 1);
    });
  }

  // Sends until the list is empty or the desk is unreachable: { retry: true, error } then.
  function drain() {
    if (!draining) {
      draining = (async () => {
        for (;;) {
          const head = await locked((entries) => entries[0] || null, false);
          if (!head) return { retry: false };
          if (now() - head.queued_at > OUTBOX_MAX_AGE_MS) {
            await remove(head.id);
            onDropped(head, '报告 30 分钟内未能送达工作台，已放弃');
            continue;
          }
          try {
            await send(head);
          } catch (error) {
            if (error && error.transient) return { retry: true, error };
            await remove(head.id);
            onDropped(head, (error && error.message) || String(error));
            continue;
          }
          await remove(head.id);
        }
      })().finally(() => {
        draining = null;
      });
    }
    return draining;
  }

  async function size() {
    return locked((entries) => entries.length, false);
  }

  return { push, drain, size };
}
