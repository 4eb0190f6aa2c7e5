// Result videos found on the site's page, turned into reports for the desk's /video route.
// A video is reported again only when something about it changed, and a video that once
// belonged to a job keeps that job.

import { deskOf, isBinding } from './binding.js';

export const VIDEO_SOURCE = 'doubao';
export const KNOWN_LIMIT = 1000;

const text = (value) => (typeof value === 'string' ? value.trim() : '');

// A video belongs to the fed job when it appeared on the job's tab after generate was clicked.
export function belongsToJob(url, job, tabId) {
  return (
    !!job &&
    (job.phase === 'watching' || job.phase === 'done') &&
    job.tab_id === tabId &&
    Array.isArray(job.before) &&
    !job.before.includes(url)
  );
}

// items: what the site driver found ({ url, title, poster_url, vid, watermark_free, source_order }).
// known: { url: { sig, job_id } } of earlier reports. Returns the new report bodies (without the
// key, which the sender adds) and the updated `known`.
// Videos reported before come first: a site that lists the newest result on top moves the older
// ones down, and the desk must hear their new places before a new video fills the last slot.
export function videoReports(items, { accountId, job, tabId, known }) {
  const next = { ...(known || {}) };
  const moved = [];
  const fresh = [];
  for (const item of Array.isArray(items) ? items : []) {
    const url = text(item && item.url);
    if (!/^https?:\/\//.test(url)) continue;  // blob: and data: addresses cannot be downloaded by the desk
    const previous = next[url];
    let jobId = previous && previous.job_id ? previous.job_id : '';
    if (!jobId && belongsToJob(url, job, tabId)) jobId = job.id;

    const body = { account_id: accountId, url };
    if (jobId) body.job_id = jobId;
    if (Number.isInteger(item.source_order)) body.source_order = item.source_order;
    body.watermark_free = item.watermark_free === true;
    const title = text(item.title);
    if (title) body.title = title;
    body.poster_url = /^https?:\/\//.test(text(item.poster_url)) ? text(item.poster_url) : '';
    body.vid = text(item.vid);
    body.source = VIDEO_SOURCE;

    const sig = JSON.stringify(body);
    if (previous && previous.sig === sig) continue;
    delete next[url];  // re-inserted last, so the oldest entries are the ones trimmed
    next[url] = { sig, job_id: jobId };
    (previous ? moved : fresh).push(body);
  }
  const reports = [...moved, ...fresh];
  const urls = Object.keys(next);
  for (let i = 0; i < urls.length - KNOWN_LIMIT; i += 1) delete next[urls[i]];
  return { reports, known: next };
}

export function jobVideoCount(known, jobId) {
  if (!jobId) return 0;
  return Object.values(known || {}).filter((entry) => entry && entry.job_id === jobId).length;
}

// A report that never reached the desk is made again at the next look at the page.
export function forgetReport(known, url) {
  const next = { ...(known || {}) };
  delete next[url];
  return next;
}

// The binding a video report goes out with: the one its job was fed under (jobDesks: job id ->
// binding), else the current one.
export function reportDesk(body, { jobDesks, current }) {
  const fed = body && body.job_id && jobDesks ? jobDesks[body.job_id] : null;
  if (isBinding(fed)) return deskOf(fed);
  return isBinding(current) ? deskOf(current) : null;
}
