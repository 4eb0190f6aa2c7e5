import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { KNOWN_LIMIT, forgetReport, jobVideoCount, reportDesk, videoReports } from '../../resources/bundled_extension/worker/video_reports.js';

const OLD = 'https://cdn.example/old.mp4';
const NEW1 = 'https://cdn.example/new1.mp4';
const NEW2 = 'https://cdn.example/new2.mp4';
const job = { id: 'job_a', phase: 'watching', tab_id: 7, before: [OLD] };
const item = (url, order, extra = {}) => ({
  url,
  source_order: order,
  watermark_free: true,
  title: ` 视频 ${order} `,
  poster_url: `https://cdn.example/${order}.jpg`,
  vid: `v${order}`,
  ...extra,
});
const page = [item(OLD, 1), item(NEW1, 2), item(NEW2, 3)];

describe('video reports', () => {
  it('names the fed job only for videos that appeared on its tab after the click', () => {
    const { reports } = videoReports(page, { accountId: 'acc_1', job, tabId: 7, known: {} });
    assert.deepEqual(
      reports.map((r) => [r.url, r.job_id]),
      [[OLD, undefined], [NEW1, 'job_a'], [NEW2, 'job_a']],
    );
    assert.deepEqual(reports[1], {
      account_id: 'acc_1',
      url: NEW1,
      job_id: 'job_a',
      source_order: 2,
      watermark_free: true,
      title: '视频 2',
      poster_url: 'https://cdn.example/2.jpg',
      vid: 'v2',
      source: 'doubao',
    });
  });

  const unlinked = [
    ['another tab', { job, tabId: 8 }],
    ['a job still being fed', { job: { ...job, phase: 'feeding' }, tabId: 7 }],
    ['no job', { job: null, tabId: 7 }],
  ];
  for (const [name, context] of unlinked) {
    it(`does not link videos on ${name}`, () => {
      const { reports } = videoReports(page, { accountId: 'acc_1', known: {}, ...context });
      assert.equal(reports.length, 3);
      assert.ok(reports.every((r) => r.job_id === undefined));
    });
  }

  it('reports a video again only when it changed, and it keeps its job', () => {
    const first = videoReports(page, { accountId: 'acc_1', job, tabId: 7, known: {} });
    assert.equal(jobVideoCount(first.known, 'job_a'), 2);
    const same = videoReports(page, { accountId: 'acc_1', job, tabId: 7, known: first.known });
    assert.deepEqual(same.reports, []);

    // Later a new job is fed; the old job's video turns watermark-free in the list.
    const nextJob = { id: 'job_b', phase: 'watching', tab_id: 7, before: [OLD, NEW1, NEW2] };
    const changed = [item(OLD, 1), item(NEW1, 2, { watermark_free: false }), item(NEW2, 3)];
    const again = videoReports(changed, { accountId: 'acc_1', job: nextJob, tabId: 7, known: first.known });
    assert.deepEqual(again.reports.map((r) => [r.url, r.job_id, r.watermark_free]), [[NEW1, 'job_a', false]]);
  });

  it('reports the videos a new result moved down before the new one', () => {
    // The site lists the newest result on top: the first video moves from 1 to 2.
    const first = videoReports([item(NEW1, 1)], { accountId: 'acc_1', job, tabId: 7, known: {} });
    const { reports } = videoReports([item(NEW2, 1), item(NEW1, 2)], { accountId: 'acc_1', job, tabId: 7, known: first.known });
    assert.deepEqual(reports.map((r) => [r.url, r.source_order]), [[NEW1, 2], [NEW2, 1]]);
  });

  it('makes a report again once it was given up on', () => {
    const first = videoReports(page, { accountId: 'acc_1', job, tabId: 7, known: {} });
    const known = forgetReport(first.known, NEW1);
    assert.deepEqual(videoReports(page, { accountId: 'acc_1', job, tabId: 7, known }).reports.map((r) => [r.url, r.job_id]), [[NEW1, 'job_a']]);
  });

  it('sends a job video with the binding its job was fed under', () => {
    const fed = { account_id: 'acc_1', automation_key: 'a'.repeat(64), server_port: 18440 };
    const current = { account_id: 'acc_1', account_name: 'A', automation_key: 'b'.repeat(64), server_port: 18441 };
    const now = { account_id: 'acc_1', automation_key: 'b'.repeat(64), server_port: 18441 };
    assert.deepEqual(reportDesk({ url: NEW1, job_id: 'job_a' }, { jobDesks: { job_a: fed }, current }), fed);
    assert.deepEqual(reportDesk({ url: OLD }, { jobDesks: { job_a: fed }, current }), now);
    assert.deepEqual(reportDesk({ url: NEW1, job_id: 'job_x' }, { jobDesks: { job_a: fed }, current }), now);
    assert.equal(reportDesk({ url: OLD }, { jobDesks: {}, current: null }), null);
  });

  it('skips addresses the desk cannot download and blanks a poster that is not http(s)', () => {
    const items = [item('blob:https://www.doubao.com/1', 1), item('data:video/mp4;base64,AA', 2), item(NEW1, 3, { poster_url: 'data:image/png;base64,AA', title: '' })];
    const { reports } = videoReports(items, { accountId: 'acc_1', job: null, tabId: 7, known: {} });
    assert.equal(reports.length, 1);
    assert.equal(reports[0].poster_url, '');
    assert.equal('title' in reports[0], false, 'the desk supplies its default title');
  });

  it('remembers a bounded number of videos, forgetting the oldest', () => {
    const many = Array.from({ length: KNOWN_LIMIT + 5 }, (_, i) => item(`https://cdn.example/${i}.mp4`, i + 1));
    const { known } = videoReports(many, { accountId: 'acc_1', job: null, tabId: 7, known: {} });
    const urls = Object.keys(known);
    assert.equal(urls.length, KNOWN_LIMIT);
    assert.equal(urls[0], 'https://cdn.example/5.mp4');
  });
});
