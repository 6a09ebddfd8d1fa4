// Browser tests of the visitor pages: Debian's chromium against vantorel-serve-folder.
// Usage: node tests/browser/run.mjs <path-to-vantorel-serve-folder>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeTree, removeTree, startServer, openBrowser, texts } from './harness.mjs';

const driver = process.argv[2];
if (!driver) {
  console.error('usage: node run.mjs <path-to-vantorel-serve-folder>');
  process.exit(2);
}
const en = texts.en;
const FOLDER_NAME = 'Holiday share';

// One server and one fresh browser per scenario, both gone afterwards whatever the outcome.
async function scenario({ tree, flags = [], browser = {} }, body) {
  const root = makeTree(FOLDER_NAME, tree);
  const server = await startServer(driver, root, flags);
  let session;
  try {
    session = await openBrowser(browser);
    await body({ ...session, base: server.base });
  } finally {
    await session?.close();
    await server.stop();
    removeTree(root);
  }
}

// [data-name, icon cell, link text, size cell] of every table row, parent and empty rows included.
const tableRows = (page) => page.$$eval('table tr', (rows) => rows.map((row) => [
  row.dataset.name ?? null, ...[...row.cells].map((cell) => cell.textContent)]));
const visibleNames = (page, selector) => page.$$eval(selector, (items) =>
  items.filter((item) => item.checkVisibility()).map((item) => item.dataset.name));
const isVisible = (page, selector) => page.$eval(selector, (el) => el.checkVisibility());
const bodyIsGrid = (page) => page.evaluate(() => document.body.classList.contains('view-grid'));

async function clickAndLoad(page, selector) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
}

test('listing: folders first, sizes, icons, parent row and navigation', async () => {
  const tree = {
    Zeta: { '.only-dot-file': 'x' },
    'alpha docs': { 'inner.txt': 'x', deeper: {} },
    'song.mp3': '',
    'b.txt': Buffer.alloc(1024),
    'A.pdf': Buffer.alloc(10),
    'c.tar.gz': Buffer.alloc(1048576),
    readme: 'hello',
    '.hidden': 'never listed',
  };
  await scenario({ tree }, async ({ page, base }) => {
    await page.goto(`${base}/`);
    assert.equal(await page.textContent('h1'), FOLDER_NAME);
    assert.equal(await page.title(), `${FOLDER_NAME} · ${en.pageTitleSuffix}`);
    assert.deepEqual(await tableRows(page), [
      ['alpha docs', '📁', 'alpha docs', ''],
      ['zeta', '📁', 'Zeta', ''],
      ['a.pdf', '📕', 'A.pdf', '10 B'],
      ['b.txt', '📄', 'b.txt', '1.0 KB'],
      ['c.tar.gz', '🗜️', 'c.tar.gz', '1.0 MB'],
      ['readme', '📄', 'readme', '5 B'],
      ['song.mp3', '🎵', 'song.mp3', '0 B'],
    ]);
    assert.equal(await page.$('#search'), null, 'seven entries must not get a search box');

    await clickAndLoad(page, 'a:text-is("alpha docs")');
    assert.equal(new URL(page.url()).pathname, '/alpha%20docs');
    assert.deepEqual(await tableRows(page), [
      [null, '⬆️', en.parent, ''],
      ['deeper', '📁', 'deeper', ''],
      ['inner.txt', '📄', 'inner.txt', '1 B'],
    ]);
    await clickAndLoad(page, 'a:text-is("deeper")');
    assert.equal(await page.textContent('h1'), 'alpha docs/deeper');
    await clickAndLoad(page, `a:text-is("${en.parent}")`);
    assert.equal(await page.textContent('h1'), 'alpha docs');
    await clickAndLoad(page, `a:text-is("${en.parent}")`);
    assert.equal(await page.textContent('h1'), FOLDER_NAME);

    await clickAndLoad(page, 'a:text-is("Zeta")');
    assert.deepEqual((await tableRows(page)).slice(1), [[null, en.empty]]);
    assert.equal(await page.$('#view-toggle'), null, 'a folder without files has no view switch');
  });
});

test('search box: shown from eight entries, filters rows and cards as you type', async () => {
  const names = ['apple.txt', 'Apricot.md', 'banana.txt', 'cherry.txt', 'date.txt', 'elder.txt', 'fig.txt'];
  const tree = Object.fromEntries(names.map((name) => [name, name]));
  tree.kiwis = {};
  await scenario({ tree }, async ({ page, base }) => {
    await page.goto(`${base}/`);
    assert.equal(await page.getAttribute('#search', 'placeholder'), en.searchPlaceholder);
    assert.equal(await isVisible(page, '#no-matches'), false);

    await page.fill('#search', ' AP ');
    assert.deepEqual(await visibleNames(page, 'table tr[data-name]'), ['apple.txt', 'apricot.md']);
    await page.click('#view-toggle');
    assert.deepEqual(await visibleNames(page, '.grid [data-name]'), ['apple.txt', 'apricot.md']);

    await page.fill('#search', 'zzz');
    assert.deepEqual(await visibleNames(page, '.grid [data-name]'), []);
    assert.equal(await isVisible(page, '#no-matches'), true);
    assert.equal(await page.textContent('#no-matches'), en.noMatches);

    await page.fill('#search', '');
    assert.equal((await visibleNames(page, '.grid [data-name]')).length, 8);
    assert.equal(await isVisible(page, '#no-matches'), false);
  });
});

test('view switch: grid choice survives a reload and applies to folders without files', async () => {
  const tree = { albums: { summer: {}, winter: {} }, 'a.txt': 'a' };
  await scenario({ tree }, async ({ page, base }) => {
    const stored = () => page.evaluate(() => localStorage.getItem('vt-view'));
    await page.goto(`${base}/`);
    assert.equal(await page.textContent('#view-toggle'), en.gridView);
    assert.equal(await bodyIsGrid(page), false);
    assert.equal(await isVisible(page, 'table'), true);
    assert.equal(await isVisible(page, '.grid'), false);

    await page.click('#view-toggle');
    assert.equal(await stored(), 'grid');
    await page.reload();
    assert.equal(await bodyIsGrid(page), true);
    assert.equal(await page.textContent('#view-toggle'), en.listView);
    assert.equal(await isVisible(page, 'table'), false);
    assert.equal(await isVisible(page, '.grid'), true);

    await clickAndLoad(page, '.grid a.gcard[data-name="albums"]');
    assert.equal(await page.$('#view-toggle'), null);
    assert.equal(await bodyIsGrid(page), true);

    await page.goBack();
    await page.click('#view-toggle');
    assert.equal(await stored(), 'list');
    await page.reload();
    assert.equal(await bodyIsGrid(page), false);
    assert.equal(await page.textContent('#view-toggle'), en.gridView);
  });
});

test('language: the select switches to German and the choice stays in links', async () => {
  const tree = { docs: { 'x y': {}, 'n.txt': 'n' }, 'a.txt': 'a' };
  const de = texts.de;
  await scenario({ tree }, async ({ page, base }) => {
    await page.goto(`${base}/`);
    assert.equal(await page.inputValue('#lang'), 'en');
    await Promise.all([page.waitForURL(/\?lang=de$/), page.selectOption('#lang', 'de')]);
    assert.equal(await page.getAttribute('html', 'lang'), 'de');
    assert.equal(await page.inputValue('#lang'), 'de');
    assert.equal(await page.textContent('#view-toggle'), de.gridView);
    assert.equal(await page.textContent('footer p'), de.footerTip);
    assert.deepEqual(await page.$$eval('table a', (links) => links.map((a) => a.getAttribute('href'))),
      ['/docs?lang=de', '/a.txt?lang=de']);

    await clickAndLoad(page, 'table a:text-is("docs")');
    assert.equal(await page.getAttribute('html', 'lang'), 'de');
    assert.deepEqual(await page.$$eval('table a', (links) => links.map((a) => a.getAttribute('href'))),
      ['/?lang=de', '/docs/x%20y?lang=de', '/docs/n.txt?lang=de']);
    assert.equal(await page.textContent('table a'), de.parent);
  });
});

test('Accept-Language: ja gives Japanese texts unless the query names a language', async () => {
  const ja = texts.ja;
  const browser = { extraHTTPHeaders: { 'Accept-Language': 'ja' } };
  await scenario({ tree: { 'a.txt': 'a' }, browser }, async ({ page, base }) => {
    await page.goto(`${base}/`);
    assert.equal(await page.getAttribute('html', 'lang'), 'ja');
    assert.equal(await page.inputValue('#lang'), 'ja');
    assert.equal(await page.textContent('footer p'), ja.footerTip);
    assert.equal(await page.title(), `${FOLDER_NAME} · ${ja.pageTitleSuffix}`);

    await page.goto(`${base}/?lang=en`);
    assert.equal(await page.textContent('footer p'), en.footerTip);
  });
});

test('file download: fetch with a range header gets 206 and the right bytes', async () => {
  const data = Buffer.from(Array.from({ length: 100000 }, (_, i) => (i * 7919) % 251));
  const cases = [
    // [range header, status, content-range, first byte, end byte (exclusive)]
    [null, 200, null, 0, 100000],
    ['bytes=1000-1999', 206, 'bytes 1000-1999/100000', 1000, 2000],
    ['bytes=-10', 206, 'bytes 99990-99999/100000', 99990, 100000],
    ['bytes=99000-200000', 206, 'bytes 99000-99999/100000', 99000, 100000],
    ['bytes=100000-', 416, 'bytes */100000', 0, 0],
  ];
  await scenario({ tree: { 'data.bin': data } }, async ({ page, base }) => {
    await page.goto(`${base}/`);
    const replies = await page.evaluate((ranges) => Promise.all(ranges.map(async (range) => {
      const reply = await fetch('/data.bin', { headers: range ? { Range: range } : {} });
      const body = new Uint8Array(await reply.arrayBuffer());
      return { status: reply.status, contentRange: reply.headers.get('content-range'), body: Array.from(body) };
    })), cases.map(([range]) => range));
    for (const [i, [range, status, contentRange, from, to]] of cases.entries()) {
      const reply = replies[i];
      assert.equal(reply.status, status, `status for ${range}`);
      assert.equal(reply.contentRange, contentRange, `content-range for ${range}`);
      if (status !== 416) assert.ok(data.subarray(from, to).equals(Buffer.from(reply.body)), `bytes for ${range}`);
    }
  });
});

test('access gate: code page, wrong code, right code sets the cookie and shows the listing', async () => {
  const submit = (page, code) => Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/__auth'),
    page.fill('input[name=code]', code).then(() => page.click('button[type=submit]')),
  ]).then(([reply]) => reply);
  await scenario({ tree: { 'a.txt': 'a' }, flags: ['--code', '123456'] }, async ({ page, context, base }) => {
    const first = await page.goto(`${base}/`);
    assert.equal(first.status(), 401);
    assert.equal(await page.textContent('h1'), en.gateTitle);
    assert.equal(await page.textContent('form p'), en.gateDesc);
    assert.equal(await page.$('table'), null);
    assert.equal((await page.goto(`${base}/a.txt`)).status(), 401, 'files are gated too');

    const wrong = await submit(page, '654321');
    assert.equal(wrong.status(), 401);
    assert.equal(await page.textContent('p.err'), en.gateWrong);

    const right = await submit(page, '123456');
    assert.equal(right.status(), 302);
    await page.waitForURL(`${base}/`);
    assert.equal(await page.textContent('h1'), FOLDER_NAME);
    const cookie = (await context.cookies(base)).find((c) => c.name === 'vantorel_session');
    assert.match(cookie?.value ?? '', /^[0-9a-f]{64}$/);
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.sameSite, 'Lax');
    assert.equal((await page.reload()).status(), 200);
    assert.equal(await page.evaluate(() => fetch('/a.txt').then((r) => r.text())), 'a');
  });
});

test('website mode: index.html and its style sheet are served, a missing page is 404', async () => {
  const tree = {
    'index.html': '<!doctype html><link rel="stylesheet" href="style.css"><h1>Site home</h1>',
    'style.css': 'h1 { color: rgb(1, 2, 3) }',
    about: { 'index.html': '<!doctype html><h1>About us</h1>' },
    'no-index': { 'x.txt': 'x' },
  };
  await scenario({ tree, flags: ['--website'] }, async ({ page, base }) => {
    assert.equal((await page.goto(`${base}/`)).status(), 200);
    assert.equal(await page.textContent('h1'), 'Site home');
    assert.equal(await page.$eval('h1', (h) => getComputedStyle(h).color), 'rgb(1, 2, 3)');
    await page.goto(`${base}/about`);
    assert.equal(await page.textContent('h1'), 'About us');
    for (const missing of ['/missing.html', '/no-index']) {
      const reply = await page.goto(`${base}${missing}`);
      assert.equal(reply.status(), 404, missing);
      assert.equal(await page.textContent('body'), en.pageMissing);
    }
  });
});
