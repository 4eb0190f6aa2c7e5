import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { MAX_BACKOFF_MS, POLL_INTERVAL_MS, nextDelay, retryGap } from '../../resources/bundled_extension/worker/backoff.js';

describe('poll back-off', () => {
  it('waits a second while the desk answers, doubling up to 30 s while it does not', () => {
    const gaps = [0, 1, 2, 3, 4, 5, 6, 50].map(retryGap);
    assert.deepEqual(gaps, [1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
  });

  it('counts from the start of the last attempt', () => {
    // A poll that took 400 ms is followed 600 ms after its answer; one that took 3 s at once.
    assert.equal(nextDelay({ lastStartMs: 10000, nowMs: 10400, failures: 0 }), 600);
    assert.equal(nextDelay({ lastStartMs: 10000, nowMs: 13000, failures: 0 }), 0);
    assert.equal(nextDelay({ lastStartMs: 10000, nowMs: 10100, failures: 3 }), 7900);
    assert.equal(nextDelay({ lastStartMs: 0, nowMs: 5000, failures: 0 }), 0, 'the first poll goes at once');
  });

  it('never waits longer than one gap when the clock was set back', () => {
    assert.equal(nextDelay({ lastStartMs: 10000, nowMs: 4000, failures: 0 }), POLL_INTERVAL_MS);
    assert.equal(nextDelay({ lastStartMs: 10000, nowMs: 4000, failures: 9 }), MAX_BACKOFF_MS);
  });

  it('never starts two polls less than a second apart, however fast the desk answers', () => {
    let now = 1;
    let last = 0;
    const starts = [];
    for (let i = 0; i < 20; i += 1) {
      now += nextDelay({ lastStartMs: last, nowMs: now, failures: 0 });
      starts.push(now);
      last = now;
      now += i % 3;  // answers in 0..2 ms
    }
    for (let i = 1; i < starts.length; i += 1) assert.ok(starts[i] - starts[i - 1] >= POLL_INTERVAL_MS);
  });
});
