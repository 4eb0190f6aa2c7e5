#!/usr/bin/env node
// End to end, on the real programs: TavrineDesk (headless) starts Debian's Chromium under Xvfb,
// through a wrapper browser path, with the shipped extension; the extension binds, polls, feeds
// the imitation site, reports "generating" and the videos; the desk downloads them in order.
// Then the extension must keep its word (keeping_word.mjs): a forged set-up tab, a stop during
// the uploads, a restart of the desk while results are pending. Then a logged-out page must end
// in "needs_login" and a page without a generate button in "error" with the driver's message. One of the two first accounts gets no --load-extension (as
// in branded Chrome, which ignores it): only the DevTools pipe loads its extension. A third
// account's browser gets neither route, and the desk must say "扩展未连接" for it.
//
//   node tests/e2e/run_e2e.mjs --desk build/bin/TavrineDesk [--keep] [--shots DIR] [--generation-ms N]
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { sha256, startImitationSite, startMediaServer, videoBytes } from './imitation_site.mjs';
import { restartWhilePending, stopDuringUploads, wrongKeySetup } from './keeping_word.mjs';
import { siteRenamesElements } from './site_change.mjs';
import { png } from './png.mjs';

// The DevTools helper needs WebSocket, behind a flag in Node 20.
if (!globalThis.WebSocket) {
  const again = spawnSync(process.execPath, ['--experimental-websocket', ...process.argv.slice(1)], { stdio: 'inherit' });
  process.exit(again.status === null ? 1 : again.status);
}

const SITE_HOSTS = ['www.doubao.com', 'www.cici.com'];
const CHROMIUM = process.env.TAVRINE_E2E_CHROMIUM || '/usr/bin/chromium';

// ---- command line --------------------------------------------------------------------------
function options(argv) {
  const o = { desk: '', keep: false, shots: '', generationMs: 2000 };
  for (let i = 0; i < argv.length; i += 1) {
    const a = argv[i];
    if (a === '--desk') o.desk = argv[++i];
    else if (a === '--keep') o.keep = true;
    else if (a === '--shots') o.shots = path.resolve(argv[++i]);
    else if (a === '--generation-ms') o.generationMs = Number(argv[++i]);
    else throw new Error(`unknown argument ${a}`);
  }
  if (!o.desk) throw new Error('--desk <path of TavrineDesk> is required');
  o.desk = path.resolve(o.desk);
  return o;
}

// ---- small helpers -------------------------------------------------------------------------
const started = Date.now();
const log = (text) => console.log(`[e2e ${((Date.now() - started) / 1000).toFixed(1).padStart(6)}s] ${text}`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class Failure extends Error {}
function check(condition, message) {
  if (!condition) throw new Failure(message);
}

// Polls `probe` until it returns something truthy; fails with `what` after `timeoutMs`.
async function waitFor(what, probe, timeoutMs, everyMs = 200) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      if (error instanceof Failure) throw error;  // the probe saw the run go wrong: no use waiting
      last = error;
    }
    if (Date.now() >= deadline) {
      throw new Failure(`${what}: not within ${timeoutMs / 1000} s${last ? ` (last error: ${last.message})` : ''}`);
    }
    await sleep(everyMs);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function readJson(file, fallback) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return fallback;
  }
}

// ---- processes this test starts (and alone stops) ------------------------------------------
const children = [];
function start(command, args, opts) {
  const child = spawn(command, args, opts);
  children.push(child);
  return child;
}

async function startXvfb() {
  const xvfb = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x900x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let err = '';
  xvfb.stderr.on('data', (d) => (err += d));
  const display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    xvfb.once('exit', (code) => reject(new Failure(`Xvfb ended with ${code}: ${err.slice(-400)}`)));
    setTimeout(() => reject(new Failure('Xvfb gave no display within 10 s')), 10000);
  });
  return { xvfb, display };
}

// Browsers are started by the desk (detached, in their own process group) through the wrapper,
// which writes "start-ms pid pgid args" for each; the test ends them by that group id.
function browserStarts(dir) {
  const file = path.join(dir, 'browsers.log');
  if (!fs.existsSync(file)) return [];
  return fs
    .readFileSync(file, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const [at, pid, pgid, ...args] = line.split(' ');
      const profile = (args.find((a) => a.startsWith('--user-data-dir=')) || '').slice('--user-data-dir='.length);
      return { at: Number(at), pid: Number(pid), pgid: Number(pgid), profile, args: args.join(' ') };
    });
}

function writeWrapper(dir, sitePort) {
  // The site's hosts go to the imitation; every other name fails at once (there is no network).
  const rules = [...SITE_HOSTS.map((host) => `MAP ${host} 127.0.0.1:${sitePort}`), 'MAP * ~NOTFOUND', 'EXCLUDE 127.0.0.1'].join(',');
  const file = path.join(dir, 'chromium-e2e.sh');
  fs.writeFileSync(
    file,
    `#!/bin/sh
# The "browser" the desk starts: Debian's Chromium plus what root and CI need, with the
# generation site's hosts mapped to the imitation on loopback. Written by run_e2e.mjs.
dir='${dir}'
read -r _ _ _ _ pgid _ < /proc/$$/stat
# Browsers started one after the other sit side by side, so none covers (and slows) another.
n=$(cat "$dir/browsers.log" 2>/dev/null | wc -l)
x=$(( (n % 2) * 640 ))
echo "$(date +%s%3N) $$ $pgid $*" >> "$dir/browsers.log"
# Per account (file "route-<profile folder name>"): "pipe-only" drops the switches that branded
# Chrome ignores, "none" drops the DevTools pipe too, so the extension is never loaded.
profile=''
for a in "$@"; do case "$a" in --user-data-dir=*) profile="\${a#--user-data-dir=}" ;; esac; done
route=$(cat "$dir/route-\${profile##*/}" 2>/dev/null)
argc=$#
for a in "$@"; do
  case "$route:$a" in
    pipe-only:--load-extension=*|pipe-only:--disable-extensions-except=*) ;;
    none:--load-extension=*|none:--disable-extensions-except=*) ;;
    none:--remote-debugging-pipe|none:--enable-unsafe-extension-debugging) ;;
    *) set -- "$@" "$a" ;;
  esac
done
shift $argc
unset QT_QPA_PLATFORM
exec '${CHROMIUM}' --no-sandbox --disable-gpu --disable-background-networking --disable-component-update \\
  --disable-sync --disable-dev-shm-usage --disable-default-apps --password-store=basic --lang=zh-CN \\
  --window-position=$x,0 --window-size=640,900 \\
  --host-resolver-rules='${rules}' --ignore-certificate-errors \\
  --log-net-log="$dir/netlog-$$.json" --net-log-capture-mode=Default --remote-debugging-port=0 \\
  "$@" >>"$dir/chromium-$$.log" 2>&1
`,
  );
  fs.chmodSync(file, 0o755);
  return file;
}

// ---- the project on disk -------------------------------------------------------------------
const GROUPS = [
  {
    folder: 'EP01',
    prompt: 'EP01 海边篇\n【分镜段落1/2】海边的日出，镜头缓缓推进，画面温暖\n\n  （旁白）远处传来“汽笛声”\n【分镜段落2/2】海浪拍岸，镜头定格',
    colours: [[230, 80, 60], [60, 120, 230]],
    labels: ['1-1', '1-2'],
  },
  {
    folder: 'EP02',
    prompt: 'EP02 山顶篇\n【分镜段落1/2】山顶云海翻涌，镜头俯拍\n【分镜段落2/2】人物回头微笑，画面渐暗',
    colours: [[40, 180, 90], [200, 180, 40]],
    labels: ['2-1', '2-2'],
  },
];

function writeProject(root, name, groups) {
  const project = path.join(root, name);
  return groups.map((group, g) => {
    const folder = path.join(project, group.folder);
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, '分镜词.txt'), `${group.prompt}\n`);
    const files = group.colours.map((colour, i) => {
      const name = `${String(i + 1).padStart(2, '0')}.png`;
      const bytes = png(32 + 8 * g + i, 18 + i, colour);
      fs.writeFileSync(path.join(folder, name), bytes);
      return { name, size: bytes.length, sha256: sha256(bytes) };
    });
    return { ...group, project, dir: folder, files, expectedPrompt: group.prompt.trim() };
  });
}

// ---- the desk's HTTP API -------------------------------------------------------------------
function deskApi(port, tokenFile) {
  const base = `http://127.0.0.1:${port}`;
  let token = '';
  async function call(method, route, body) {
    if (!token) token = fs.readFileSync(tokenFile, 'utf8').trim();
    const response = await fetch(base + route, {
      method,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await response.json();
    if (!reply.ok) throw new Failure(`${method} ${route} answered ${response.status}: ${reply.error}`);
    return reply.result;
  }
  return {
    health: async () => (await fetch(`${base}/health`)).ok,
    get: (route) => call('GET', route),
    post: (route, body = {}) => call('POST', route, body),
    jobs: async () => (await call('POST', '/api/projects/jobs')).jobs,
  };
}

// ---- the run -------------------------------------------------------------------------------
async function main() {
  const o = options(process.argv.slice(2));
  check(fs.existsSync(o.desk), `no TavrineDesk at ${o.desk}`);
  check(fs.existsSync(CHROMIUM), `no Chromium at ${CHROMIUM} (scripts/install-deps.sh installs Debian's chromium)`);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrine-e2e-'));
  const appdata = path.join(tmp, 'appdata');
  const settingsDir = path.join(appdata, 'OrlentaMultiLauncher');
  const dataRoot = path.join(settingsDir, 'data');
  const output = path.join(tmp, 'output');
  fs.mkdirSync(settingsDir, { recursive: true });
  fs.mkdirSync(path.join(tmp, 'home'), { recursive: true });
  let api = null;
  let site = null;
  let media = null;
  let ok = false;
  const timings = {};

  try {
    log(`work folder ${tmp}`);
    const cert = spawnSync('openssl', [
      'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=www.doubao.com',
      '-addext', `subjectAltName=${SITE_HOSTS.map((h) => `DNS:${h}`).join(',')}`,
      '-keyout', path.join(tmp, 'site-key.pem'), '-out', path.join(tmp, 'site-cert.pem'),
    ], { encoding: 'utf8' });
    check(cert.status === 0, `openssl could not make the site certificate: ${cert.stderr}`);

    const { display } = await startXvfb();
    media = await startMediaServer();
    site = await startImitationSite({
      cert: fs.readFileSync(path.join(tmp, 'site-cert.pem')),
      key: fs.readFileSync(path.join(tmp, 'site-key.pem')),
      media,
      generationMs: o.generationMs,
      uploadDelayMs: o.shots ? 1500 : 0,
    });
    const wrapper = writeWrapper(tmp, site.port);
    log(`Xvfb ${display}, imitation site https://127.0.0.1:${site.port}, media http://127.0.0.1:${media.port}`);

    // The desk's settings: the wrapper as the chosen Chrome; the site addresses keep their defaults.
    fs.writeFileSync(path.join(settingsDir, 'launcher_settings.json'), JSON.stringify({ browser_kind: 'chrome', browser_path: wrapper }, null, 2));
    const port = await freePort();
    api = deskApi(port, path.join(settingsDir, 'codex_control_token.txt'));
    let desk = null;
    const startDesk = async () => {
      desk = start(o.desk, [], {
        cwd: tmp,
        env: {
          ...process.env,
          LOCALAPPDATA: appdata,
          HOME: path.join(tmp, 'home'),
          TAVRINE_CONTROL_PORT: String(port),
          QT_QPA_PLATFORM: 'offscreen',
          DISPLAY: display,
        },
        stdio: ['ignore', fs.openSync(path.join(tmp, 'desk.log'), 'a'), fs.openSync(path.join(tmp, 'desk.log'), 'a')],
      });
      desk.once('exit', (code, signal) => log(`TavrineDesk ended (${code ?? signal})`));
      await waitFor('TavrineDesk answers /health', () => api.health(), 30000);
      log(`TavrineDesk up on 127.0.0.1:${port}`);
    };
    const stopDesk = async () => {
      const gone = new Promise((resolve) => desk.once('exit', resolve));
      desk.kill('SIGTERM');
      await gone;
    };
    await startDesk();

    // ---- 1. two accounts, a project of two groups, fed in parallel ----------------------------
    const groups = writeProject(path.join(tmp, 'projects'), '短剧E2E', GROUPS);
    const accountIds = {};
    for (const name of ['E2E账号甲', 'E2E账号乙', 'E2E无扩展']) {
      accountIds[name] = (await api.post('/api/accounts/create', { name })).account.id;
    }
    // 甲 and 乙 run more groups below than the default daily limit allows.
    for (const name of ['E2E账号甲', 'E2E账号乙']) await api.post('/api/accounts/quota', { account: name, daily_limit: 20 });
    const t = {
      api, site, output, deskPort: port, log, check, waitFor, Failure, startDesk, stopDesk,
      startGroup: (projectName, groupIndex, accountName, done) =>
        startGroup(api, tmp, projectName, GROUPS[groupIndex], accountName, output, done),
      accountIds,
      startAndFollow: (projectId, accountName, done) => startAndFollow(api, projectId, accountName, output, done),
      siteProfileFile: path.join(settingsDir, 'site_profile.json'),
      dataRoot,
      shots: o.shots,
      shoot: async (file) => shoot(display, file),
      popupUrl: (name) => {
        const launch = browserStarts(tmp).find((b) => path.basename(b.profile) === accountIds[name]);
        check(launch, `no browser of ${name} was started`);
        return `chrome-extension://${extensionId((/--load-extension=(\S+)/.exec(launch.args) || [])[1])}/popup/popup.html`;
      },
      profileOf: (name) => {
        const launch = browserStarts(tmp).find((b) => path.basename(b.profile) === accountIds[name]);
        check(launch, `no browser of ${name} was started`);
        return launch.profile;
      },
    };
    // 乙 is loaded through the DevTools pipe alone; 无扩展 not at all.
    fs.writeFileSync(path.join(tmp, `route-${accountIds['E2E账号乙']}`), 'pipe-only');
    fs.writeFileSync(path.join(tmp, `route-${accountIds['E2E无扩展']}`), 'none');
    const { project } = await api.post('/api/projects/create', { name: '短剧E2E', project_dir: groups[0].project });
    const startedRun = await api.post('/api/projects/start', {
      project: project.id,
      accounts: ['E2E账号甲', 'E2E账号乙'],
      assignment_mode: 'sequential',
      auto_submit: true,
      auto_download: true,
      output_dir: output,
    });
    check(startedRun.group_count === 2, `start_project made ${startedRun.group_count} jobs, expected 2`);
    log(`project started: ${startedRun.assignments.map((a) => `${a.group}→${a.account}`).join(', ')}`);

    const launches = await waitFor('both browsers started by the desk', () => {
      const seen = browserStarts(tmp);
      return seen.length >= 2 ? seen : null;
    }, 20000, 100);
    timings.browserStartSpreadMs = Math.abs(launches[1].at - launches[0].at);
    log(`browsers started ${timings.browserStartSpreadMs} ms apart`);
    for (const launch of launches) {
      check(launch.args.includes('--load-extension='), `the desk did not pass --load-extension: ${launch.args}`);
      check(launch.args.includes('--remote-debugging-pipe'), `the desk did not pass --remote-debugging-pipe: ${launch.args}`);
      check(/127\.0\.0\.1:\d+\/setup\?account_id=/.test(launch.args), `no set-up address in ${launch.args}`);
    }
    // Meanwhile a browser that never gets the extension (its warning comes after 20 s).
    await api.post('/api/accounts/launch', { account: 'E2E无扩展' });
    const noExtensionLaunchedAt = Date.now();

    // First video as the desk records it (the desk drains reports every 250 ms).
    let firstVideoAt = 0;
    const firstStart = Math.min(...launches.map((l) => l.at));
    if (o.shots) {
      await waitFor('the imitation page mid-feed', () => site.record.uploads.length >= 1, 30000, 20);
      shoot(display, path.join(o.shots, 'imitation-mid-feed.png'));
    }
    const finished = await waitFor('both groups fed, generated, reported and downloaded', async () => {
      if (!firstVideoAt) {
        const videos = await api.get('/api/videos');
        if (videos.count > 0) firstVideoAt = Date.now();
      }
      const jobs = (await api.jobs()).filter((j) => j.batch_id === startedRun.batch_id);
      const failed = jobs.find((j) => j.status === 'error' || j.status === 'needs_login');
      if (failed) throw new Failure(`job ${failed.group} ended in ${failed.status}: ${failed.message}`);
      return jobs.length === 2 && jobs.every((j) => j.download_status === '已完成') ? jobs : null;
    }, 90000, 100);
    timings.allSavedMs = Date.now() - firstStart;
    timings.firstVideoSeenMs = (firstVideoAt || Date.now()) - firstStart;  // through the API, polled
    log(`first video seen through the API ${timings.firstVideoSeenMs} ms after the first browser start; all saved after ${timings.allSavedMs} ms`);

    // What the site was fed: each group once, the exact prompt, its files in order, byte for byte.
    const fed = site.record.submissions.filter((s) => s.mode === 'normal');
    check(fed.length === 2, `the site saw ${fed.length} submissions, expected 2`);
    for (const group of groups) {
      const mine = fed.filter((s) => s.prompt === group.expectedPrompt);
      check(mine.length === 1, `group ${group.folder}: ${mine.length} submissions carry its exact prompt; the site saw ${JSON.stringify(fed.map((s) => s.prompt))}`);
      const files = mine[0].files.map(({ name, size, sha256: digest }) => ({ name, size, sha256: digest }));
      check(JSON.stringify(files) === JSON.stringify(group.files), `group ${group.folder}: uploads ${JSON.stringify(files)}, expected ${JSON.stringify(group.files)}`);
      check(mine[0].files.every((f) => f.type === 'image/png'), `group ${group.folder}: file types ${mine[0].files.map((f) => f.type)}`);
    }

    // The job statuses went through "generating"; the videos were linked and ordered.
    for (const job of finished) {
      check(job.status === 'generating', `job ${job.group} is ${job.status}, expected generating`);
      check(job.captured_video_count === 2, `job ${job.group} captured ${job.captured_video_count} videos`);
    }
    const records = readJson(path.join(dataRoot, 'videos.json'), []);
    check(records.length === 4, `videos.json holds ${records.length} records, expected 4`);
    for (const record of records) {
      check(finished.some((j) => j.id === record.job_id), `video ${record.url} is not linked to a fed job`);
      check(record.watermark_free === true && record.source === 'doubao' && /^s\d+-\d+$/.test(record.vid), `video record ${JSON.stringify(record)}`);
      check(/^http:\/\/127\.0\.0\.1:\d+\/p\/.+\.png$/.test(record.poster_url), `poster of ${record.url}: ${record.poster_url}`);
      check(Number.isInteger(record.source_order), `source_order of ${record.url}: ${record.source_order}`);
    }

    // Saved in storyboard order, byte for byte, with the trace file.
    const projectOut = path.join(output, '短剧E2E');
    for (const group of groups) {
      const submission = fed.find((s) => s.prompt === group.expectedPrompt);
      group.labels.forEach((label, i) => {
        const file = path.join(projectOut, group.folder, `${label}.mp4`);
        check(fs.existsSync(file), `missing ${file}`);
        const expected = videoBytes(submission.videos[i].vid);
        check(fs.readFileSync(file).equals(expected), `${file} is not the bytes of ${submission.videos[i].url}`);
      });
      const trace = readJson(path.join(projectOut, `${group.folder}.videos.json`), null);
      check(Array.isArray(trace) && trace.length === 2, `trace file ${group.folder}.videos.json: ${JSON.stringify(trace)}`);
      check(trace.map((t) => t.file).join() === group.labels.map((l) => `${group.folder}/${l}.mp4`).join(), `trace order ${JSON.stringify(trace.map((t) => t.file))}`);
    }
    log('fed exactly, reported, downloaded in order: EP01/1-1.mp4 … EP02/2-2.mp4 and the trace files');

    // The pipe-only account bound, polled and fed like the other (looked at before the cases
    // below start its browser again).
    const pipeOnly = finished.find((j) => j.account_id === accountIds['E2E账号乙']);
    check(pipeOnly && pipeOnly.captured_video_count === 2, `the pipe-only account's job: ${JSON.stringify(pipeOnly)}`);
    const linked = Object.fromEntries((await api.get('/api/accounts')).accounts.map((a) => [a.id, a.extension]));
    for (const name of ['E2E账号甲', 'E2E账号乙']) {
      const link = linked[accountIds[name]];
      check(link.connected === true && link.state === 'connected' && link.warning === '', `${name}: extension ${JSON.stringify(link)}`);
    }
    check(linked[accountIds['E2E账号乙']].loaded_by_pipe === true, `the pipe did not load 乙's extension: ${JSON.stringify(linked[accountIds['E2E账号乙']])}`);

    // ---- the extension keeps its word (while the warning for 无扩展 is due) --------------------
    await wrongKeySetup(t);
    await stopDuringUploads(t);

    // The account without the extension carries the warning in the account listing.
    const listed = await waitFor('the warning for the account without the extension', async () => {
      const { accounts } = await api.get('/api/accounts');
      const missing = accounts.find((a) => a.id === accountIds['E2E无扩展']);
      return missing && missing.extension.state === 'missing' ? accounts : null;
    }, Math.max(5000, 35000 - (Date.now() - noExtensionLaunchedAt)), 250);
    const byId = Object.fromEntries(listed.map((a) => [a.id, a.extension]));
    const warning = byId[accountIds['E2E无扩展']].warning;
    check(warning.startsWith('扩展未连接') && warning.includes('chrome://extensions') && byId[accountIds['E2E无扩展']].connected === false, `warning: ${warning}`);
    log(`pipe-only account fed; the account without the extension warns: ${warning}`);

    if (o.shots) {
      shoot(display, path.join(o.shots, 'imitation-results.png'));
      await showPopup(display, launches[0], path.join(o.shots, 'popup.png'));
    }

    // ---- 2. a logged-out page ends in needs_login ----------------------------------------------
    site.setMode('logged_out');
    const loggedOut = await runSingle(api, tmp, '登录页E2E', 'E2E账号丙', output);
    check(loggedOut.status === 'needs_login', `logged-out page: job is ${loggedOut.status} (${loggedOut.message})`);
    check(/登录/.test(loggedOut.message), `logged-out message: ${loggedOut.message}`);
    log(`logged-out page → needs_login: ${loggedOut.message}`);

    // ---- 3. a page without a generate button ends in error with the driver's message -----------
    site.setMode('no_generate');
    const noButton = await runSingle(api, tmp, '无按钮E2E', 'E2E账号丁', output);
    check(noButton.status === 'error', `page without a generate button: job is ${noButton.status} (${noButton.message})`);
    check(noButton.message.includes('找不到可点击的生成按钮') && noButton.message.includes('chat_input_send_button'), `message: ${noButton.message}`);
    check(site.record.submissions.every((s) => s.mode === 'normal'), 'nothing was submitted on the pages that could not generate');
    log(`page without a generate button → error: ${noButton.message}`);

    // ---- 4. the failed group started again: a new job, fed from the start --------------------
    // The desk starts the account's browser again (the running browser opens a new window); the
    // page still holds the failed feed, so the extension reloads it and feeds the job afresh.
    site.setMode('normal');
    const submitted = site.record.submissions.length;
    const retried = await startAndFollow(api, noButton.project_id, 'E2E账号丁', output, (j) => j.download_status === '已完成');
    check(retried.id !== noButton.id, 'the restarted group runs as a new job');
    const again = site.record.submissions.slice(submitted);
    check(again.length === 1 && again[0].prompt === noButton.group.expectedPrompt, `restarted group: submissions ${JSON.stringify(again.map((a) => a.prompt))}`);
    check(
      JSON.stringify(again[0].files.map((f) => [f.name, f.sha256])) === JSON.stringify(noButton.group.files.map((f) => [f.name, f.sha256])),
      `restarted group uploads ${JSON.stringify(again[0].files)}`,
    );
    for (const label of noButton.group.labels) {
      check(fs.existsSync(path.join(output, '无按钮E2E', 'EP01', `${label}.mp4`)), `restarted group: no ${label}.mp4`);
    }
    log('the failed group started again: a new job, fed from the start on a fresh page, videos saved');

    // ---- 5. the site renames two elements: a first check warns, the user points at them ------
    await siteRenamesElements(t);

    // ---- 6. the worker stopped and the desk restarted while results are pending ---------------
    await restartWhilePending(t);

    // The idle workers of the first two browsers polled all along: read their polls from the
    // browsers' network logs (complete once the browsers have shut down).
    await stopBrowsers(tmp);
    timings.polls = launches.map((l) => pollGaps(path.join(tmp, `netlog-${l.pid}.json`)));
    timings.browsers = launches.map((l) => timeline(path.join(tmp, `netlog-${l.pid}.json`), l.at));
    log(`from browser start (ms): ${timings.browsers.map((b, i) => `${routeOf(tmp, launches[i])} ${JSON.stringify(b)}`).join('; ')}`);
    const reports = launches.map((l, i) => l.at + timings.browsers[i].firstVideoReportMs).filter((at) => Number.isFinite(at));
    timings.firstVideoReportMs = Math.min(...reports) - firstStart;
    // The worker starts a poll at most once a second. The network log sees each request some
    // milliseconds after the worker made it (more on a busy machine), so single gaps jitter
    // around 1000 ms: count the polls in every ten seconds instead.
    for (const p of timings.polls) {
      check(p.count >= 10, `only ${p.count} polls in a browser's network log`);
      check(p.busiestTenSeconds <= 11 && p.minGapMs >= 500, `polls too close: ${JSON.stringify(p)}`);
    }
    log(`polling: ${timings.polls.map((p) => `${p.count} polls, gaps ${p.minGapMs}/${p.medianGapMs}/${p.maxGapMs} ms (min/median/max), at most ${p.busiestTenSeconds} in 10 s`).join('; ')}`);

    ok = true;
    timings.totalMs = Date.now() - started;
    log(`PASS in ${(timings.totalMs / 1000).toFixed(1)} s; browser start → first /video report ${timings.firstVideoReportMs} ms`);
    fs.writeFileSync(path.join(tmp, 'timings.json'), JSON.stringify(timings, null, 2));
    if (process.env.TAVRINE_E2E_TIMINGS) fs.writeFileSync(process.env.TAVRINE_E2E_TIMINGS, JSON.stringify(timings, null, 2));
  } catch (error) {
    console.error(`\nE2E FAILED: ${error.message}`);
    if (!(error instanceof Failure)) console.error(error.stack);
    await dump(api, site, tmp);
  } finally {
    await stopAll(tmp);
    if (site) await site.close();
    if (media) await media.close();
    if (ok && !o.keep) fs.rmSync(tmp, { recursive: true, force: true });
    else console.error(`work folder kept: ${tmp}`);
  }
  process.exit(ok ? 0 : 1);
}

// One account, a one-group project, started and followed until its job fails or needs a login.
async function runSingle(api, tmp, projectName, accountName, output) {
  await api.post('/api/accounts/create', { name: accountName });
  const { job, group, project_id } = await startGroup(api, tmp, projectName, GROUPS[0], accountName, output, (j) => j.status === 'error' || j.status === 'needs_login');
  return { ...job, project_id, group };
}

// A one-group project of an existing account, started and followed until `done` holds.
async function startGroup(api, tmp, projectName, groupSpec, accountName, output, done) {
  const [group] = writeProject(path.join(tmp, 'projects'), projectName, [groupSpec]);
  const { project } = await api.post('/api/projects/create', { name: projectName, project_dir: path.join(tmp, 'projects', projectName) });
  const job = await startAndFollow(api, project.id, accountName, output, done);
  return { job, group, project_id: project.id };
}

// Starts a saved project on one account and waits until its job satisfies `done`.
async function startAndFollow(api, projectId, accountName, output, done) {
  const run = await api.post('/api/projects/start', {
    project: projectId,
    accounts: [accountName],
    assignment_mode: 'sequential',
    auto_submit: true,
    auto_download: true,
    output_dir: output,
  });
  check(run.group_count === 1, `start of ${projectId}: ${JSON.stringify(run)}`);
  return waitFor(`the job of ${projectId} on ${accountName}`, async () => {
    const job = (await api.jobs()).find((j) => j.batch_id === run.batch_id);
    if (job && (job.status === 'error' || job.status === 'needs_login') && !done(job)) {
      throw new Failure(`job ${job.group} ended in ${job.status}: ${job.message}`);
    }
    return job && done(job) ? job : null;
  }, 45000, 200);
}

// The requests a browser started, from its network log (one event per line): { at, method, url },
// `at` in Unix milliseconds.
function requests(file) {
  const text = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  const constants = /"logEventTypes":\{[^}]*"URL_REQUEST_START_JOB":(\d+)/.exec(text);
  const offset = /"timeTickOffset":"?(\d+)/.exec(text);
  const startJob = constants ? Number(constants[1]) : -1;
  const found = [];
  for (const line of text.split('\n')) {
    if (!line.includes('"url"')) continue;
    try {
      const event = JSON.parse(line.replace(/,\s*$/, ''));
      if (event.type === startJob && event.params && event.params.url) {
        found.push({ at: Number(event.time) + Number(offset ? offset[1] : 0), method: event.params.method, url: event.params.url });
      }
    } catch {
      // a line cut off where the browser was writing
    }
  }
  return found.sort((a, b) => a.at - b.at);
}

// Where the time from a browser's start to its first video report went.
function timeline(file, startMs) {
  const all = requests(file);
  const first = (test) => {
    const hit = all.find(test);
    return hit ? hit.at - startMs : null;
  };
  return {
    firstPageMs: first((r) => SITE_HOSTS.some((h) => r.url.startsWith(`https://${h}/`))),
    firstPollMs: first((r) => r.url.includes('/automation/poll?')),
    submitMs: first((r) => r.url.endsWith('/record/submit')),
    resultsShownMs: first((r) => r.url.endsWith('/record/shown')),
    firstVideoReportMs: first((r) => r.method === 'POST' && /\/video$/.test(r.url)),
  };
}

// Which route the wrapper left the browser: "pipe-only", "none" or both ("load+pipe").
function routeOf(tmp, launch) {
  try {
    return fs.readFileSync(path.join(tmp, `route-${path.basename(launch.profile)}`), 'utf8').trim();
  } catch {
    return 'load+pipe';
  }
}

// Gaps between the extension's polls.
function pollGaps(file) {
  const times = requests(file)
    .filter((r) => r.method === 'GET' && r.url.includes('/automation/poll?'))
    .map((r) => r.at);
  const gaps = times.slice(1).map((t, i) => t - times[i]);
  // The most polls that fall into any ten seconds.
  let busiest = 0;
  for (let i = 0, j = 0; i < times.length; i += 1) {
    while (times[i] - times[j] >= 10000) j += 1;
    busiest = Math.max(busiest, i - j + 1);
  }
  const sorted = [...gaps].sort((a, b) => a - b);
  return {
    count: times.length,
    minGapMs: gaps.length ? sorted[0] : Infinity,
    medianGapMs: gaps.length ? sorted[Math.floor(sorted.length / 2)] : 0,
    maxGapMs: gaps.length ? sorted[sorted.length - 1] : 0,
    busiestTenSeconds: busiest,
  };
}

function shoot(display, file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const shot = spawnSync('import', ['-display', display, '-window', 'root', file], { encoding: 'utf8' });
  log(shot.status === 0 ? `screenshot ${file}` : `screenshot failed: ${shot.stderr || shot.error}`);
}

async function dump(api, site, tmp) {
  try {
    if (api) console.error(`\ndesk jobs:\n${JSON.stringify(await api.jobs(), null, 2)}`);
  } catch (error) {
    console.error(`desk jobs unavailable: ${error.message}`);
  }
  if (site) console.error(`\nimitation site record:\n${JSON.stringify(site.record, null, 2)}`);
  for (const name of ['browsers.log', 'desk.log']) {
    const file = path.join(tmp, name);
    if (fs.existsSync(file)) console.error(`\n${name}:\n${fs.readFileSync(file, 'utf8').slice(-3000)}`);
  }
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// Ends the browsers (by the process groups the wrapper wrote down) and waits until they are gone.
async function stopBrowsers(tmp) {
  const browsers = browserStarts(tmp);
  for (const { pgid } of browsers) {
    try {
      process.kill(-pgid, 'SIGTERM');
    } catch {
      // already gone
    }
  }
  const deadline = Date.now() + 10000;
  while (browsers.some((b) => alive(b.pid)) && Date.now() < deadline) await sleep(100);
  for (const { pgid } of browsers) {
    try {
      process.kill(-pgid, 'SIGKILL');
    } catch {
      // gone
    }
  }
}

// Chromium's id of an unpacked extension: from the SHA-256 of its folder's path, digits as a–p.
function extensionId(folder) {
  const hex = sha256(Buffer.from(folder)).slice(0, 32);
  return [...hex].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join('');
}

// Opens the extension's popup page as a tab of a running account browser (the second start with
// the same profile hands its address to the running one) and takes a screenshot.
async function showPopup(display, launch, file) {
  const folder = (/--load-extension=(\S+)/.exec(launch.args) || [])[1];
  const url = `chrome-extension://${extensionId(folder)}/popup/popup.html`;
  spawnSync(CHROMIUM, ['--no-sandbox', `--user-data-dir=${launch.profile}`, url], {
    env: { ...process.env, DISPLAY: display },
    timeout: 10000,
  });
  await sleep(2000);
  shoot(display, file);
}

async function stopAll(tmp) {
  await stopBrowsers(tmp);
  for (const child of children.reverse()) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  }
  await sleep(500);
  for (const child of children) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
