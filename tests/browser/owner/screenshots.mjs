// Writes PNG screenshots of every view of the owner's page, light and dark, at the window's
// default and minimum size, in English, Simplified Chinese, German and Thai, plus one contact
// sheet per language, size and scheme for a person to look at. Not a test.
// Usage: node tests/browser/owner/screenshots.mjs OUT_DIR [dist-web]
import fs from 'node:fs';
import path from 'node:path';
import { openBrowser } from '../harness.mjs';
import { SHARE, closeBrowser, openOwnerPage, settleMicrotasks } from './owner_harness.mjs';

const [outArg, distArg] = process.argv.slice(2);
const outDir = outArg && path.resolve(outArg);
if (!outDir) {
  console.error('usage: node screenshots.mjs OUT_DIR [dist-web]');
  process.exit(2);
}
process.argv[2] = distArg;
const { distDir } = await import('./owner_harness.mjs');
const dist = distDir();
fs.mkdirSync(outDir, { recursive: true });

const LANGUAGES = ['en', 'zh-Hans', 'de', 'th'];
const SIZES = [[460, 640], [420, 560]];
const FOLDER = '/home/owner/Documents/Holiday photos from the long summer trip to the coast 2026';
const STATS = { views: 128, downloads: 37, zips: 4, uploads: 12, durationSecs: 5400 };

// Each step brings the page into one view; `shoot` writes the viewport and, when the column
// scrolls, its bottom as a second picture.
const VIEWS = [
  ['idle-empty', async () => {}],
  ['dragging', async ({ fake }) => fake.emit('window://drag-enter', { paths: ['/tmp/x'], position: { x: 5, y: 5 } })],
  ['idle-folder', async ({ fake, click }) => {
    await fake.emit('window://drag-leave', null);
    await click('pick');
  }],
  ['busy', async ({ page, click }) => {
    await click('start');
    await page.clock.runFor(7000);
  }],
  ['failed', async ({ fake }) => fake.settle('start_share', { error: { kind: 'offline',
    message: 'failed to request quick Tunnel: Post "https://api.trycloudflare.com/tunnel": dial tcp: lookup api.trycloudflare.com: no such host' } })],
  ['sharing', async ({ fake, click }) => {
    await fake.setAnswer('start_share', { ok: { ...SHARE, lanUrl: 'http://192.168.1.23:41234/', tunnelReady: false } });
    await click('code-enable');
    await click('start');
    await fake.emit('share://upload', { name: 'IMG_20260501_101500_beach_panorama.jpg', size: 4812331, path: '_uploads/IMG.jpg', count: 3 });
  }],
  ['tunnel-lost', async ({ fake }) => fake.emit('share://tunnel-lost', null)],
  ['recap', async ({ fake, click }) => {
    await fake.setAnswer('stop_share', { ok: STATS });
    await click('stop');
  }],
  ['recap-folder-gone', async ({ fake, click }) => {
    await fake.setAnswer('start_share', { ok: SHARE });
    await click('start');
    await fake.emit('share://folder-gone', { ...STATS, durationSecs: 42 });
  }],
];

async function shoot(page, base) {
  const files = [`${base}.png`];
  await page.screenshot({ path: path.join(outDir, files[0]) });
  const scrolls = await page.evaluate(() => {
    const main = document.querySelector('.main');
    const more = main.scrollHeight > main.clientHeight;
    main.scrollTop = main.scrollHeight;
    return more;
  });
  if (scrolls) {
    files.push(`${base}-end.png`);
    await page.screenshot({ path: path.join(outDir, files[1]) });
    await page.evaluate(() => { document.querySelector('.main').scrollTop = 0; });
  }
  return files;
}

async function run(language, [width, height], dark) {
  const session = await openOwnerPage({ dist, viewport: { width, height }, colorScheme: dark ? 'dark' : 'light',
    prefs: { uiLanguage: language }, answers: { choose_folder: { ok: FOLDER }, start_share: { hold: true } } });
  const shots = [];
  try {
    await session.open();
    for (const [name, step] of VIEWS) {
      await step(session);
      await settleMicrotasks(session.page);
      shots.push([name, await shoot(session.page, `owner-${language}-${width}x${height}-${dark ? 'dark' : 'light'}-${name}`)]);
    }
  } finally {
    await session.close();
  }
  return shots;
}

// One sheet per language, size and scheme: the pictures in rows of five, each with its name.
async function contactSheet(name, [width, height], shots) {
  const cells = shots.flatMap(([, files]) => files.map((file) => `<figure><img src="${file}" width="${width}" `
    + `height="${height}"><figcaption>${path.basename(file, '.png').split('-').slice(4).join('-')}</figcaption></figure>`));
  const html = `<!doctype html><meta charset="utf-8"><style>body{margin:8px;font:14px sans-serif;background:#888}
    main{display:grid;grid-template-columns:repeat(5,auto);gap:8px;justify-content:start}figure{margin:0}
    img{display:block;border:1px solid #000}</style><main>${cells.join('')}</main>`;
  const sheet = path.join(outDir, `sheet-${name}.html`);
  fs.writeFileSync(sheet, html);
  const session = await openBrowser({ viewport: { width: 400, height: 400 } });
  try {
    await session.page.goto(`file://${sheet}`);
    await session.page.screenshot({ path: sheet.replace(/\.html$/, '.png'), fullPage: true });
  } finally {
    await session.close();
  }
  console.log(sheet.replace(/\.html$/, '.png'));
}

for (const language of LANGUAGES) {
  for (const size of SIZES) {
    for (const dark of [false, true]) {
      await contactSheet(`${language}-${size.join('x')}-${dark ? 'dark' : 'light'}`, size, await run(language, size, dark));
    }
  }
}
await closeBrowser();
