// Opens the built owner's page in headless chromium with the stand-in back end. The page is
// served from dist-web through request interception, so no server and no network are involved.
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS, repoRoot } from '../harness.mjs';
import { installFakeBridge } from './fake_bridge.mjs';

export const locales = JSON.parse(fs.readFileSync(path.join(repoRoot, 'web/ui_locales.json'), 'utf8'));
export const en = locales.en;

const ORIGIN = 'http://vantorel.invalid';
export const TYPES = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript' };

export function distDir() {
  const dir = process.argv[2] ?? path.join(repoRoot, 'build/asan/dist-web');
  if (!fs.existsSync(path.join(dir, 'index.html'))) {
    console.error(`no built page in ${dir}; build the target vt_web_dist first`);
    process.exit(2);
  }
  return dir;
}

export const DEFAULT_PREFS = {
  options: { mode: 'folder', requireAccessCode: false, accessCode: null, allowUploads: false,
    allowLanAccess: false, allowZip: true, useStableLink: false, expiry: 'manual' },
  lastRoot: null, autoStartSharing: false, uiLanguage: null,
};

// A QR-like picture in the form our back end writes (white square, one black path of module
// squares): finder patterns and a fixed scatter, enough to look at and to parse.
function qrLikeSvg(modules = 25, unit = 8) {
  const size = (modules + 8) * unit;
  const dark = (r, c) => {
    const finder = (r0, c0) => {
      const y = r - r0, x = c - c0;
      if (y < 0 || y > 6 || x < 0 || x > 6) return null;
      return y === 0 || y === 6 || x === 0 || x === 6 || (y >= 2 && y <= 4 && x >= 2 && x <= 4);
    };
    const f = finder(0, 0) ?? finder(0, modules - 7) ?? finder(modules - 7, 0);
    return f ?? ((r * 7 + c * 13 + r * c) % 5 < 2);
  };
  let d = '';
  for (let r = 0; r < modules; r++) {
    for (let c = 0; c < modules; c++) {
      if (!dark(r, c)) continue;
      const x = (c + 4) * unit, y = (r + 4) * unit;
      d += `M${x} ${y}h${unit}v${unit}H${x}V${y}`;
    }
  }
  return `<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="${size}" `
    + `height="${size}" viewBox="0 0 ${size} ${size}" shape-rendering="crispEdges"><rect x="0" y="0" width="${size}" `
    + `height="${size}" fill="#fff"/><path fill="#000" d="${d}"/></svg>`;
}

export const SVG = qrLikeSvg();

export const SHARE = { url: 'https://calm-river-42.trycloudflare.com/', qrSvg: SVG, port: 41234,
  protected: false, public: true, tunnelReady: true, stable: false, lanUrl: null, notice: null,
  expiresInSeconds: null };

// answers: { command: { ok } | { error } | { hold: true } }, merged over a quiet default set.
// One browser per test file; every page gets a fresh context (no storage shared between them).
let browser = null;
export async function closeBrowser() {
  await browser?.close();
  browser = null;
}

// absent: the page gets no back end at all, as in a plain browser. origin: where the page is
// served from instead of request interception (the benchmark's loopback server).
export async function openOwnerPage({ dist, answers = {}, prefs = {}, clock = true, absent = false, origin = null, ...options } = {}) {
  browser ??= await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, timeout: 120_000 });
  const context = await browser.newContext({ viewport: { width: 460, height: 640 }, ...options });
  // A bound against a hang only: no test waits for it to expire.
  context.setDefaultTimeout(60_000);
  const page = await context.newPage();
  const session = { context, page, close: () => context.close().catch(() => {}) };
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  if (!origin) await context.route(`${ORIGIN}/**`, (route) => {
    const file = path.join(dist, new URL(route.request().url()).pathname);
    if (!file.startsWith(dist) || !fs.existsSync(file)) return route.fulfill({ status: 404 });
    return route.fulfill({ status: 200, contentType: TYPES[path.extname(file)], body: fs.readFileSync(file) });
  });
  await context.addInitScript(installFakeBridge, { answers: {
    load_prefs: { ok: { ...DEFAULT_PREFS, ...prefs } },
    autostart_enabled: { ok: false },
    start_share: { ok: SHARE },
    stop_share: { ok: null },
    ...answers,
  }, absent });
  // The page's clock stands still until a test moves it (runFor), so timings never depend
  // on how busy the machine is. Between install and pause the clock runs in real time, and a
  // pause to a moment it has passed already is refused: the pause lies an hour ahead.
  if (clock) {
    await page.clock.install({ time: new Date('2026-05-01T10:00:00Z') });
    await page.clock.pauseAt(new Date('2026-05-01T11:00:00Z'));
  }
  const fake = {
    calls: (name) => page.evaluate((n) => window.__fake.calls.filter((c) => !n || c.name === n)
      .map((c) => ({ name: c.name, args: c.args })), name),
    emit: async (event, payload) => {
      await page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
      await settleMicrotasks(page);
    },
    settle: async (name, outcome) => {
      await page.evaluate(([n, o]) => window.__fake.settle(n, o), [name, outcome]);
      await settleMicrotasks(page);
    },
    setAnswer: (name, outcome) => page.evaluate(([n, o]) => window.__fake.setAnswer(n, o), [name, outcome]),
    clipboard: () => page.evaluate(() => window.__fake.clipboard),
    reloadWith: async (next) => {
      await page.evaluate((a) => sessionStorage.setItem('fake-answers', JSON.stringify(a)), next);
      await page.reload();
      await settleMicrotasks(page);
    },
  };
  const open = async () => {
    await page.goto(`${origin ?? ORIGIN}/index.html`);
    await settleMicrotasks(page);
  };
  const click = async (id) => {
    await page.click(`#${id}`);
    await settleMicrotasks(page);
  };
  return { ...session, page, fake, errors, open, click };
}

// Lets the page's chains of awaited answers run to their end. The stand-in answers at once, so
// they only need microtasks, which also run while the page's clock stands still.
export async function settleMicrotasks(page) {
  await page.evaluate(async () => {
    for (let hop = 0; hop < 1000; hop += 1) await Promise.resolve();
  });
}

// [text, visible] of an element by id.
export const seen = (page, id) => page.evaluate((i) => {
  const element = document.getElementById(i);
  return [element.textContent, element.checkVisibility()];
}, id);

export const visible = (page, id) => page.evaluate((i) => document.getElementById(i).checkVisibility(), id);
export const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);

// Runs `body` with a freshly opened page and always closes the browser; the page must not
// have thrown anywhere.
export async function withPage(options, body) {
  const session = await openOwnerPage(options);
  try {
    await session.open();
    await body(session);
    if (session.errors.length) throw session.errors[0];
  } finally {
    await session.close();
  }
}
