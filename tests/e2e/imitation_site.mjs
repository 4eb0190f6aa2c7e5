// An imitation of the generation site on loopback (HTTPS, self-signed), implementing exactly
// the page contract of the extension's SITE.md, and a media server whose video addresses the
// desk downloads. Both record what they were given.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { png } from './png.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const STATIC = {
  '/static/site.js': ['site.js', 'text/javascript; charset=utf-8'],
  '/static/site.css': ['site.css', 'text/css; charset=utf-8'],
};
const SEGMENT_MARK = /分镜段落\s*\d+\s*\/\s*\d+/g;

export const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

function readBody(req, limit = 64 * 1024 * 1024) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(new Error('body too large'));
        req.destroy();
      } else chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

// A few KB that start like an MP4 file (an ftyp box), different for every video.
export function videoBytes(name) {
  const head = Buffer.from('00000018667479706d703432000000006d70343269736f6d', 'hex');
  const filler = [];
  let block = Buffer.from(name);
  for (let i = 0; i < 128; i += 1) {
    block = crypto.createHash('sha256').update(block).digest();
    filler.push(block);
  }
  return Buffer.concat([head, ...filler]);  // 4096 + 24 bytes
}

const POSTER = png(64, 36, [40, 60, 90]);

export async function startMediaServer() {
  const downloads = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const video = /^\/v\/([\w-]+)\.mp4$/.exec(url.pathname);
    if (video) {
      downloads.push({ name: video[1], at: Date.now(), user_agent: req.headers['user-agent'] || '' });
      const bytes = videoBytes(video[1]);
      res.writeHead(200, { 'Content-Type': 'video/mp4', 'Content-Length': bytes.length });
      res.end(req.method === 'HEAD' ? undefined : bytes);
      return;
    }
    if (/^\/p\/[\w-]+\.png$/.test(url.pathname)) {
      res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': POSTER.length });
      res.end(POSTER);
      return;
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
  });
  const port = await listen(server);
  return {
    port,
    downloads,
    urlFor: (name) => `http://127.0.0.1:${port}/v/${name}.mp4`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// mode: "normal", "logged_out" (login button and modal over the composer), "renamed" (the editor
// and the send button under new test ids) or "no_generate"
// (composer without a generate button). It applies to pages loaded after it is set, and so does
// hold: their results appear only once release() is called.
// uploadDelayMs holds each upload's answer back, so a page can be seen in the middle of a feed.
// Every click on generate is a submission in the record.
export async function startImitationSite({ cert, key, media, generationMs = 2000, uploadDelayMs = 0 }) {
  let mode = 'normal';
  let hold = false;
  let releasedUpTo = 0;
  let submissions = 0;
  const record = { pages: [], uploads: [], submissions: [] };
  const pending = new Map();  // session -> uploads since its last submission

  async function handle(req, res) {
    const url = new URL(req.url, 'https://www.doubao.com');
    const session = String(req.headers['x-session'] || '');
    const json = (status, body) => {
      res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
      res.end(JSON.stringify(body));
    };

    if (req.method === 'GET' && STATIC[url.pathname]) {
      const [file, type] = STATIC[url.pathname];
      res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      res.end(fs.readFileSync(path.join(HERE, 'site', file)));
      return;
    }
    if (req.method === 'POST' && url.pathname === '/record/upload') {
      const bytes = await readBody(req);
      const upload = {
        session,
        name: decodeURIComponent(String(req.headers['x-file-name'] || '')),
        type: String(req.headers['content-type'] || ''),
        size: bytes.length,
        sha256: sha256(bytes),
        at: Date.now(),
      };
      record.uploads.push(upload);
      if (!pending.has(session)) pending.set(session, []);
      pending.get(session).push(upload);
      if (uploadDelayMs > 0) await new Promise((resolve) => setTimeout(resolve, uploadDelayMs));
      json(200, { ok: true });
      return;
    }
    if (req.method === 'POST' && url.pathname === '/record/submit') {
      const body = JSON.parse((await readBody(req)).toString('utf8') || '{}');
      submissions += 1;
      const prompt = String(body.prompt || '');
      const count = Math.max(1, (prompt.match(SEGMENT_MARK) || []).length);
      const videos = Array.from({ length: count }, (_, i) => {
        const vid = `s${submissions}-${i + 1}`;
        return {
          vid,
          title: `片段 ${i + 1}`,
          url: media.urlFor(vid),
          preview_url: media.urlFor(`${vid}-wm`),
          poster_url: `http://127.0.0.1:${media.port}/p/${vid}.png`,
        };
      });
      record.submissions.push({
        submission: submissions,
        session,
        mode,
        prompt,
        files: pending.get(session) || [],
        videos,
        at: Date.now(),
        shown_at: null,
      });
      pending.delete(session);
      json(200, { submission: submissions, videos });
      return;
    }
    if (req.method === 'GET' && url.pathname === '/record/released') {
      json(200, { released: Number(url.searchParams.get('submission')) <= releasedUpTo });
      return;
    }
    if (req.method === 'POST' && url.pathname === '/record/shown') {
      const body = JSON.parse((await readBody(req)).toString('utf8') || '{}');
      const submission = record.submissions.find((s) => s.submission === body.submission);
      if (submission) submission.shown_at = Date.now();
      json(200, { ok: true });
      return;
    }
    if (req.method === 'GET' && !url.pathname.startsWith('/record/') && !url.pathname.includes('.')) {
      record.pages.push({ path: url.pathname, host: req.headers.host || '', mode, at: Date.now() });
      const html = fs
        .readFileSync(path.join(HERE, 'site', 'index.html'), 'utf8')
        .replace('{{MODE}}', mode)
        .replace('{{GENERATION_MS}}', String(generationMs))
        .replace('{{HOLD}}', hold ? '1' : '0');
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end(html);
      return;
    }
    json(404, { error: 'not found' });
  }

  const server = https.createServer({ cert, key }, (req, res) => {
    handle(req, res).catch((error) => {
      res.writeHead(500, { 'Content-Type': 'text/plain' });
      res.end(String(error));
    });
  });
  const port = await listen(server);
  return {
    port,
    record,
    setMode: (next) => {
      mode = next;
    },
    setHold: (next) => {
      hold = next;
    },
    // Shows the results of every submission made so far.
    release: () => {
      releasedUpTo = submissions;
    },
    setUploadDelay: (ms) => {
      uploadDelayMs = ms;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
