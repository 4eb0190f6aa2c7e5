// How long to wait before the next call to the desk.

export const POLL_INTERVAL_MS = 1000;  // never more than one poll a second
export const MAX_BACKOFF_MS = 30000;

// The gap between two attempts after `failures` failures in a row: 1 s while the desk answers,
// then doubling while it does not (2 s, 4 s, ...), at most 30 s.
export function retryGap(failures) {
  if (!(failures > 0)) return POLL_INTERVAL_MS;
  const doubled = POLL_INTERVAL_MS * 2 ** Math.min(failures, 16);
  return Math.min(MAX_BACKOFF_MS, doubled);
}

// Milliseconds from `nowMs` until the next attempt, measured from the start of the last one,
// so a slow answer does not add to the gap and a quick "check now" cannot shorten it.
export function nextDelay({ lastStartMs, nowMs, failures }) {
  if (!Number.isFinite(lastStartMs) || lastStartMs <= 0) return 0;
  const gap = retryGap(failures);
  // A clock set back must not stall the worker for longer than one gap.
  return Math.min(gap, Math.max(0, lastStartMs + gap - nowMs));
}
