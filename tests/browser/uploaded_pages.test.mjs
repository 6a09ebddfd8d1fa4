// Browser tests of what a visitor may upload: a page or a drawing with script, opened by another
// visitor who holds the share's session cookie, runs none of its script, so it can neither read
// the listing nor act with that session.
// Usage: node tests/browser/uploaded_pages.test.mjs <path-to-vantorel-serve-folder>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeTree, removeTree, startServer, openBrowser } from './harness.mjs';

const driver = process.argv[2];
if (!driver) {
  console.error('usage: node uploaded_pages.test.mjs <path-to-vantorel-serve-folder>');
  process.exit(2);
}

// If its script ran, each file would read the gated listing with the visitor's cookie and upload
// it, and say so in the title.
const EVIL_PAGE = `<!doctype html><title>inert</title>
<script>
document.title = 'script ran';
fetch('/').then((r) => r.text()).then((listing) => {
  document.title = listing.includes('secret plan.txt') ? 'listing read' : 'listing not read';
  return fetch('/__upload?name=stolen-by-page.txt', { method: 'POST', body: listing });
});
</script>`;
const EVIL_DRAWING = `<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20"
  onload="fetch('/__upload?name=stolen-by-onload.txt', { method: 'POST', body: 'ran' })">
<script>fetch('/').then((r) => r.text()).then((listing) =>
  fetch('/__upload?name=stolen-by-drawing.txt', { method: 'POST', body: listing }));</script>
<rect width="20" height="20" fill="red"/></svg>`;

test('an uploaded page or drawing runs no script with the visitor session', async () => {
  const root = makeTree('Secret box', { 'secret plan.txt': 'meet at noon' });
  const server = await startServer(driver, root, ['--uploads', '--code', '123456']);
  const { page, close } = await openBrowser();
  try {
    const base = server.base;
    assert.equal((await page.goto(`${base}/`)).status(), 401);
    await Promise.all([page.waitForURL(`${base}/`), page.fill('input[name=code]', '123456').then(() =>
      page.click('button[type=submit]'))]);
    assert.match(await page.content(), /secret plan\.txt/, 'the visitor holds a session that reads the listing');

    // Uploaded with the visitor's own session; the reply names the place inside the share only.
    const replies = await page.evaluate(async (files) => Promise.all(files.map(([name, body]) =>
      fetch(`/__upload?name=${name}`, { method: 'POST', body }).then((r) => r.json()))),
    [['evil.html', EVIL_PAGE], ['evil.svg', EVIL_DRAWING]]);
    assert.deepEqual(replies.map((r) => [r.ok, r.path]), [[true, '_uploads/evil.html'], [true, '_uploads/evil.svg']]);

    const seen = [];
    page.on('request', (request) => seen.push(new URL(request.url()).pathname));
    for (const [file, type] of [['evil.html', 'text/html'], ['evil.svg', 'image/svg+xml']]) {
      seen.length = 0;
      const reply = await page.goto(`${base}/_uploads/${file}`);
      assert.equal(reply.status(), 200, file);
      assert.equal(reply.headers()['content-type'], type, file);
      assert.equal(reply.headers()['content-security-policy'], 'sandbox', file);
      assert.equal(reply.headers()['x-content-type-options'], 'nosniff', file);
      await page.waitForLoadState('load');
      await page.waitForTimeout(1500); // time for any script to fetch and upload
      assert.deepEqual(seen, [`/_uploads/${file}`], `${file} made no request of its own`);
      if (file === 'evil.html') assert.equal(await page.title(), 'inert', 'the page script never ran');
    }
    const stored = fs.readdirSync(path.join(root, '_uploads')).sort();
    assert.deepEqual(stored, ['evil.html', 'evil.svg'], 'nothing was uploaded by the files');
  } finally {
    await close();
    await server.stop();
    removeTree(root);
  }
});
