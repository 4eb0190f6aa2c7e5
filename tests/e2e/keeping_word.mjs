// Three cases of the extension keeping its word, on the running account browsers:
//   a set-up address with a made-up key opened while results are pending (the binding stays and
//   both videos arrive); a stop during the uploads (nothing reaches the site); the service worker
//   stopped and the desk restarted while results are pending (the job still completes).
// `t` carries the run's helpers (see run_e2e.mjs).
import fs from 'node:fs';
import path from 'node:path';

import { devtools } from './cdp.mjs';
import { videoBytes } from './imitation_site.mjs';

const jobOf = async (t, id) => (await t.api.jobs()).find((j) => j.id === id);

// The group's videos are saved, byte for byte, under their labels.
function checkSaved(t, projectName, group, submission) {
  group.labels.forEach((label, i) => {
    const file = path.join(t.output, projectName, group.folder, `${label}.mp4`);
    t.check(fs.existsSync(file), `missing ${file}`);
    t.check(fs.readFileSync(file).equals(videoBytes(submission.videos[i].vid)), `${file} is not the bytes of ${submission.videos[i].url}`);
  });
}

const submissionOf = (t, group) => t.site.record.submissions.filter((s) => s.prompt === group.expectedPrompt).at(-1);

export async function wrongKeySetup(t) {
  const account = 'E2E账号甲';
  t.site.setHold(true);
  const { job, group } = await t.startGroup('换绑E2E', 0, account, (j) => j.status === 'generating');
  t.site.setHold(false);
  const browser = devtools(t.profileOf(account));
  const { binding: before } = await browser.stored(['binding']);

  const forged = `http://127.0.0.1:${t.deskPort}/setup?account_id=acc_evil&account_name=evil&automation_key=${'0'.repeat(64)}&server_port=${t.deskPort}`;
  const tab = await browser.open(forged);
  const said = await t.waitFor('the forged set-up tab says what came of it', async () => {
    const target = (await browser.targets()).find((x) => x.id === tab.id);
    return target ? browser.evaluate(target, "(document.getElementById('orlenta-binding') || {}).textContent || ''") : '';
  }, 20000, 200);
  t.check(/未能绑定/.test(said) && /不接受本页的密钥/.test(said), `the forged set-up tab: ${said}`);
  const { binding: after } = await browser.stored(['binding']);
  t.check(
    after.account_id === before.account_id && after.automation_key === before.automation_key && after.server_port === before.server_port,
    `the binding changed: ${JSON.stringify(after)}`,
  );

  t.site.release();
  const done = await t.waitFor('both videos of the pending job saved', async () => {
    const j = await jobOf(t, job.id);
    return j && j.download_status === '已完成' ? j : null;
  }, 30000, 200);
  t.check(done.captured_video_count === 2, `captured ${done.captured_video_count} of 2`);
  checkSaved(t, '换绑E2E', group, submissionOf(t, group));
  t.log(`a forged set-up tab while results were pending: "${said}"; the binding stayed, both videos saved`);
}

export async function stopDuringUploads(t) {
  const account = 'E2E账号乙';
  const submitted = t.site.record.submissions.length;
  const uploads = t.site.record.uploads.length;
  t.site.setUploadDelay(1500);
  const { job } = await t.startGroup('停止E2E', 1, account, (j) => j.status === 'uploading');
  await t.waitFor('the first file on its way to the site', () => t.site.record.uploads.length > uploads, 30000, 20);
  await t.api.post('/api/projects/stop');

  const browser = devtools(t.profileOf(account));
  const fed = await t.waitFor('the extension ends the stopped feed', async () => {
    const { job: mine } = await browser.stored(['job']);
    if (!mine || mine.id !== job.id) return null;
    if (mine.state === 'submitted' || mine.state === 'generating') throw new t.Failure(`generate was clicked after the stop (${mine.state})`);
    return mine.phase === 'done' ? mine : null;
  }, 20000, 100);
  t.site.setUploadDelay(0);
  t.check(fed.state === 'stopped', `the extension ended the stopped job as ${fed.state}: ${fed.message}`);
  t.check(t.site.record.submissions.length === submitted, `${t.site.record.submissions.length - submitted} submission(s) after the stop`);
  const stopped = await jobOf(t, job.id);
  t.check(stopped.status === 'paused', `the stopped job is ${stopped.status}: ${stopped.message}`);
  t.log(`stop during the uploads: ${t.site.record.uploads.length - uploads} file(s) uploaded, generate never clicked, job paused; extension: ${fed.message}`);
}

export async function restartWhilePending(t) {
  const account = 'E2E账号甲';
  t.site.setHold(true);
  const { job, group } = await t.startGroup('重启E2E', 1, account, (j) => j.status === 'generating');
  t.site.setHold(false);
  const browser = devtools(t.profileOf(account));
  t.check(await browser.stopWorker(), 'the extension had no service worker to stop');
  await t.waitFor('the service worker stopped', async () => !(await browser.worker()), 10000, 100);
  await t.stopDesk();

  // The results wake the worker; the desk is away, so their reports wait in its outbox.
  t.site.release();
  await t.waitFor('the woken worker keeping both video reports', async () => {
    if (!(await browser.worker())) return false;
    const { outbox } = await browser.stored(['outbox']);
    return Array.isArray(outbox) && outbox.filter((e) => e.path === '/video' && e.body.job_id === job.id).length === 2;
  }, 20000, 200);
  await t.startDesk();

  const done = await t.waitFor('the job completed after the restart', async () => {
    const j = await jobOf(t, job.id);
    return j && j.download_status === '已完成' ? j : null;
  }, 45000, 200);
  t.check(done.captured_video_count === 2, `captured ${done.captured_video_count} of 2`);
  checkSaved(t, '重启E2E', group, submissionOf(t, group));
  t.log('service worker stopped and desk restarted while results were pending: the job completed and saved');
}
