// Measures the owner's page in headless chromium with the stand-in back end: load to
// interactive, the built assets' size expanded and Brotli-compressed, and long tasks (over
// 50 ms) while 1,000 upload events arrive. On demand only, never a timed test.
// Usage: node bench/owner_page.mjs [dist-web]   (default build/dev/dist-web, else build/asan/dist-web)
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';
import { repoRoot } from '../tests/browser/harness.mjs';

const dist = process.argv[2] ?? ['build/dev/dist-web', 'build/release/dist-web', 'build/asan/dist-web']
  .map((rel) => path.join(repoRoot, rel)).find((dir) => fs.existsSync(path.join(dir, 'index.html')));
if (!dist) {
  console.error('no dist-web found; build the target vt_web_dist or pass its folder');
  process.exit(2);
}
process.argv[2] = dist;
const { SHARE, TYPES, closeBrowser, openOwnerPage, settleMicrotasks } = await import('../tests/browser/owner/owner_harness.mjs');

const RUNS = 15;

// A loopback server for the three files, as the window's own scheme hands them out.
function serve() {
  const server = http.createServer((request, response) => {
    const file = path.join(dist, new URL(request.url, 'http://x').pathname);
    if (!file.startsWith(dist) || !fs.existsSync(file) || !fs.statSync(file).isFile()) return response.writeHead(404).end();
    response.writeHead(200, { 'content-type': TYPES[path.extname(file)] }).end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}
const server = await serve();
const origin = `http://127.0.0.1:${server.address().port}`;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;

function assetSizes() {
  let raw = 0;
  let packed = 0;
  for (const name of fs.readdirSync(dist, { recursive: true })) {
    const file = path.join(dist, name);
    if (!fs.statSync(file).isFile()) continue;
    const bytes = fs.readFileSync(file);
    const brotli = zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } });
    console.log(`  ${name.padEnd(28)} ${String(bytes.length).padStart(7)} B expanded, ${String(brotli.length).padStart(6)} B Brotli`);
    raw += bytes.length;
    packed += brotli.length;
  }
  console.log(`  ${'total'.padEnd(28)} ${String(raw).padStart(7)} B expanded, ${String(packed).padStart(6)} B Brotli`);
}

// Interactive: the load has asked its last command (autostart); the rest is synchronous.
// Times count from navigation start; "script to ready" (script received → interactive) is the
// page's own share.
async function loadTimes() {
  const samples = { domContentLoaded: [], load: [], interactive: [], 'script to ready': [] };
  for (let run = 0; run < RUNS; run += 1) {
    const session = await openOwnerPage({ dist, origin, clock: false, prefs: { uiLanguage: 'de', lastRoot: '/srv/a' } });
    try {
      await session.open();
      const times = await session.page.evaluate(() => new Promise((resolve) => {
        const nav = performance.getEntriesByType('navigation')[0];
        const asked = window.__fake.calls.find((c) => c.name === 'autostart_enabled');
        const script = performance.getEntriesByType('resource').find((r) => r.name.endsWith('.js'));
        resolve({
          domContentLoaded: nav.domContentLoadedEventEnd, load: nav.loadEventEnd,
          interactive: asked ? asked.at : NaN,
          'script to ready': asked ? asked.at - script.responseEnd : NaN,
        });
      }));
      for (const key of Object.keys(samples)) samples[key].push(times[key]);
    } finally {
      await session.close();
    }
  }
  for (const [key, values] of Object.entries(samples)) console.log(`  ${key.padEnd(18)} median ${ms(median(values))}, worst ${ms(Math.max(...values))}`);
}

// Each event in a task of its own, as the desktop layer delivers them, then all in one burst.
async function uploads() {
  const session = await openOwnerPage({ dist, origin, clock: false, answers: { choose_folder: { ok: '/srv/a' }, start_share: { ok: SHARE } } });
  try {
    await session.open();
    await session.click('pick');
    await session.click('start');
    await settleMicrotasks(session.page);
    const result = await session.page.evaluate(() => new Promise((resolve) => {
      const long = [];
      new PerformanceObserver((list) => long.push(...list.getEntries().map((e) => e.duration))).observe({ type: 'longtask' });
      // A message-channel task per event: setTimeout would be clamped to 4 ms after a few rounds.
      const channel = new MessageChannel();
      const emit = (i) => window.__fake.emit('share://upload', { name: `photo-${i}.jpg`, size: i, path: `_uploads/photo-${i}.jpg`, count: i });
      const begin = performance.now();
      let sent = 0;
      const next = () => {
        emit(++sent);
        if (sent < 1000) channel.port2.postMessage(null);
        else requestAnimationFrame(() => {
          const spread = performance.now() - begin;
          const burstBegin = performance.now();
          for (let i = 1001; i <= 2000; i += 1) emit(i);
          const burst = performance.now() - burstBegin;
          requestAnimationFrame(() => setTimeout(() => resolve({ spread, burst, long, shown: document.getElementById('upload-count').textContent }), 100));
        });
      };
      channel.port1.onmessage = next;
      next();
    }));
    console.log(`  1,000 events, one task each: ${ms(result.spread)} in all`);
    console.log(`  1,000 events in one task:    ${ms(result.burst)}`);
    console.log(`  long tasks (> 50 ms): ${result.long.length}${result.long.length ? ` (longest ${ms(Math.max(...result.long))})` : ''}`);
    console.log(`  last line: ${result.shown}`);
  } finally {
    await session.close();
  }
}

console.log(`owner's page in ${dist}`);
console.log('assets:');
assetSizes();
console.log(`load (${RUNS} runs, fresh context each, stand-in back end):`);
await loadTimes();
console.log('uploads while sharing:');
await uploads();
await closeBrowser();
server.close();
