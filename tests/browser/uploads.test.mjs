// Browser tests of visitor uploads: the listing page's upload script in Debian's chromium against
// vantorel-serve-folder --uploads.
// Usage: node tests/browser/uploads.test.mjs <path-to-vantorel-serve-folder>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { makeTree, removeTree, startServer, openBrowser, texts } from './harness.mjs';

const driver = process.argv[2];
if (!driver) {
  console.error('usage: node uploads.test.mjs <path-to-vantorel-serve-folder>');
  process.exit(2);
}
const en = texts.en;
const MiB = 1024 * 1024;
const UPLOAD_WAIT = 180000; // the test build runs with sanitizers: large bodies take a while

async function scenario(tree, body) {
  const root = makeTree('Drop box', tree);
  const server = await startServer(driver, root, ['--uploads']);
  let session;
  try {
    session = await openBrowser();
    await body({ ...session, base: server.base, root });
  } finally {
    await session?.close();
    await server.stop();
    removeTree(root);
  }
}

// Deterministic bytes that differ per seed, NUL included.
function bytes(length, seed) {
  const out = Buffer.alloc(length);
  let x = 2463534242 + seed;
  for (let i = 0; i < length; i++) {
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}

const sha256 = (data) => crypto.createHash('sha256').update(data).digest('hex');

async function chooseFiles(page, files) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#pick')]);
  assert.equal(chooser.isMultiple(), true);
  await chooser.setFiles(files.map(({ name, data }) => ({ name, mimeType: 'application/octet-stream', buffer: data })), { timeout: 60_000 });
}

const rowTexts = (page) => page.$$eval('#up-list .up-row', (rows) => rows.map((row) => row.textContent));

function rowsSettled(page, count) {
  return page.waitForFunction((n) => {
    const rows = [...document.querySelectorAll('#up-list .up-row')];
    return rows.length === n && rows.every((row) => /^[✓✗]/.test(row.textContent));
  }, count, { timeout: UPLOAD_WAIT });
}

const queryOf = (url) => Object.fromEntries(new URL(url).searchParams);

test('several files at once: names intact, big files in chunks, bytes equal', async () => {
  const files = [
    { name: 'small.txt', data: Buffer.from('hello\n') },
    { name: 'my file 2024.txt', data: bytes(70000, 1) },
    { name: '报告 草稿.pdf', data: bytes(1000, 2) },
    { name: 'café résumé.txt', data: bytes(3000, 3) },
    { name: '🎉 party.bin', data: bytes(5000, 4) },
    { name: 'exactly eight.bin', data: bytes(8 * MiB, 5) },
    { name: 'big movie.bin', data: bytes(8 * MiB + 1, 6) },
    { name: 'a<i>b.txt', data: Buffer.from('refused') },
  ];
  await scenario({ 'my docs': { 'readme.txt': 'x' } }, async ({ page, base, root }) => {
    const sent = [];
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (url.pathname.startsWith('/__upload')) sent.push({ route: url.pathname, query: queryOf(request.url()),
        fileName: request.headers()['x-file-name'] ?? null, length: request.postDataBuffer()?.length ?? null });
    });
    // While the second piece of the big file travels, its row shows the first piece's progress.
    let progressDuringSecondPiece = null;
    await page.route('**/__upload-chunk?**', async (route) => {
      if (queryOf(route.request().url()).offset === String(4 * MiB)) {
        progressDuringSecondPiece = await page.$$eval('#up-list .up-row',
          (rows) => rows.map((row) => row.textContent).find((text) => text.startsWith('big movie.bin')));
      }
      await route.continue();
    });

    await page.goto(`${base}/my%20docs`);
    assert.equal(await page.isVisible('#up'), false);
    await chooseFiles(page, files);
    assert.equal(await page.isVisible('#up'), true);
    await rowsSettled(page, files.length);

    const refused = 'a<i>b.txt';
    assert.deepEqual(await rowTexts(page), files.map(({ name }) => (name === refused
      ? `✗ ${name} · ${en.failed} (bad_name) ${en.retry}`
      : `✓ ${name} · ${en.done}`)));
    assert.equal(await page.$$eval('#up-list i', (found) => found.length), 0, 'a name is never read as markup');
    assert.equal(progressDuringSecondPiece, 'big movie.bin · 50% (分块)');
    assert.equal(await page.inputValue('#file'), '', 'the input is cleared once all files are done');

    const stored = path.join(root, '_uploads', 'my docs');
    assert.deepEqual(fs.readdirSync(stored).sort(), files.filter(({ name }) => name !== refused)
      .map(({ name }) => name).sort());
    for (const { name, data } of files.filter((file) => file.name !== refused)) {
      assert.equal(sha256(fs.readFileSync(path.join(stored, name))), sha256(data), name);
    }

    // One file after another; only printable ASCII names travel in X-File-Name, every name in the query.
    assert.deepEqual(sent.map(({ route, query }) => [route, query.name]), [
      ...files.slice(0, 6).map(({ name }) => ['/__upload', name]),
      ['/__upload-chunk', 'big movie.bin'], ['/__upload-chunk', 'big movie.bin'], ['/__upload-chunk', 'big movie.bin'],
      ['/__upload', refused],
    ]);
    for (const { route, query, fileName } of sent.filter(({ route }) => route === '/__upload')) {
      assert.equal(query.path, 'my docs');
      assert.equal(fileName, /^[\x20-\x7e]*$/.test(query.name) ? query.name : null, query.name);
    }
    const pieces = sent.filter(({ route }) => route === '/__upload-chunk');
    assert.deepEqual(pieces.map(({ query, length }) => [query.offset, query.total, query.path, length]), [
      ['0', String(8 * MiB + 1), 'my docs', 4 * MiB],
      [String(4 * MiB), String(8 * MiB + 1), 'my docs', 4 * MiB],
      [String(8 * MiB), String(8 * MiB + 1), 'my docs', 1],
    ]);
    assert.equal(new Set(pieces.map(({ query }) => query.uploadId)).size, 1);
    assert.match(pieces[0].query.uploadId, /^u[0-9a-z]{8,}$/);
  });
});

test('a chunk whose reply is lost: the row fails, Retry resumes from what the server holds', async () => {
  const file = { name: 'resume me.bin', data: bytes(8 * MiB + 1, 7) };
  await scenario({}, async ({ page, base, root }) => {
    const exchanges = [];
    let dropped = false;
    await page.route('**/__upload-chunk?**', async (route) => {
      // The server stores the first piece, but the browser never sees its reply.
      const response = await route.fetch();
      exchanges.push([queryOf(route.request().url()).offset, response.status(), await response.text()]);
      if (!dropped) {
        dropped = true;
        await route.abort('connectionreset');
      } else {
        await route.fulfill({ response });
      }
    });

    await page.goto(`${base}/`);
    await chooseFiles(page, [file]);
    await rowsSettled(page, 1);
    assert.deepEqual(await rowTexts(page), [`✗ ${file.name} · ${en.failed} (network) ${en.retry}`]);
    assert.equal(await page.textContent('#up-list .up-row button.retry'), en.retry);

    await page.click('#up-list .up-row button.retry');
    await rowsSettled(page, 1);
    assert.deepEqual(await rowTexts(page), [`✓ ${file.name} · ${en.done}`]);

    assert.deepEqual(exchanges.map(([offset, status]) => [offset, status]), [
      ['0', 200], ['0', 409], [String(4 * MiB), 200], [String(8 * MiB), 200],
    ]);
    assert.equal(exchanges[1][2], `{"ok":false,"error":"offset_mismatch","received":${4 * MiB}}`);
    assert.deepEqual(fs.readdirSync(path.join(root, '_uploads')), [file.name]);
    assert.equal(sha256(fs.readFileSync(path.join(root, '_uploads', file.name))), sha256(file.data));
  });
});
