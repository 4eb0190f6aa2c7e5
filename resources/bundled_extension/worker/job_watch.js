// The desk's word on the job being fed, read from its replies to the job's status reports. The
// desk answers every report with the job as it sees it and whether it still wants it fed
// (`feed`); a job it stopped, failed or no longer knows is not fed any further.

// The reason to stop feeding given by the desk's answer to one status report, or null to go on.
// outcome: { reply } (the desk's reply body) or { error } (a final refusal).
export function stopReason(outcome) {
  if (outcome && outcome.error) {
    return `工作台拒绝了该任务的状态报告（${outcome.error.message}），扩展停止投喂`;
  }
  const result = outcome && outcome.reply && typeof outcome.reply.result === 'object' ? outcome.reply.result : null;
  if (!result || result.feed !== false) return null;  // an older desk sends no `feed`: go on
  const job = result.job && typeof result.job === 'object' ? result.job : {};
  const why = typeof job.message === 'string' && job.message ? `：${job.message}` : '';
  return job.status === 'paused'
    ? `工作台已暂停该任务${why}；扩展停止投喂，没有点击生成`
    : `工作台不再执行该任务（状态 ${job.status || '未知'}${why}）；扩展停止投喂，没有点击生成`;
}

// Per job: the reports still waiting for the desk's answer and the first reason to stop.
// Lives as long as the worker; a worker started again finds no feed to stop.
export function createJobWatch() {
  const jobs = new Map();
  const of = (jobId) => {
    if (!jobs.has(jobId)) jobs.set(jobId, { pending: new Set(), stop: null, waiters: new Set() });
    return jobs.get(jobId);
  };
  const wake = (state) => {
    for (const waiter of state.waiters) waiter();
  };

  return {
    // A status report of the job went into the outbox as `entryId`.
    sent(jobId, entryId) {
      if (entryId) of(jobId).pending.add(entryId);
    },
    // The desk answered it (outcome as for stopReason), or it was dropped (outcome null).
    settled(jobId, entryId, outcome) {
      const state = of(jobId);
      state.pending.delete(entryId);
      const reason = outcome ? stopReason(outcome) : null;
      if (reason && !state.stop) state.stop = reason;
      wake(state);
    },
    // Why the desk wants the job no longer fed, or null.
    stopped(jobId) {
      return jobs.has(jobId) ? jobs.get(jobId).stop : null;
    },
    // Resolves true once the desk has answered every report of the job sent so far (or said
    // stop), false when `timeoutMs` passed first.
    answered(jobId, timeoutMs, { setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
      const state = of(jobId);
      if (state.pending.size === 0 || state.stop) return Promise.resolve(true);
      return new Promise((resolve) => {
        const done = (value) => {
          clearTimer(timer);
          state.waiters.delete(check);
          resolve(value);
        };
        const check = () => {
          if (state.pending.size === 0 || state.stop) done(true);
        };
        const timer = setTimer(() => done(false), timeoutMs);
        state.waiters.add(check);
      });
    },
    forget(jobId) {
      jobs.delete(jobId);
    },
  };
}
