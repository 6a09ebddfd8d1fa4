// The built page: exactly three files, the same bytes and names on every build, and the string
// table inside the script equal to the file the program embeds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot } from '../harness.mjs';
import { distDir } from './owner_harness.mjs';

const dist = distDir();
const webDir = path.join(repoRoot, 'web');

function listFiles(dir) {
  return fs.readdirSync(dir, { recursive: true }).filter((name) => fs.statSync(path.join(dir, name)).isFile()).sort();
}

function build() {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vt-dist-web-'));
  const run = spawnSync(process.execPath, ['node_modules/vite/bin/vite.js', 'build', '--outDir', out, '--emptyOutDir'],
    { cwd: webDir, encoding: 'utf8', timeout: 120000 });
  assert.equal(run.status, 0, run.stderr);
  return out;
}

test('dist-web holds the page, one hashed style sheet and one hashed script, nothing else', () => {
  const files = listFiles(dist);
  assert.equal(files.length, 3, files.join(' '));
  const [css, js] = [files.find((f) => f.endsWith('.css')), files.find((f) => f.endsWith('.js'))];
  assert.match(css, /^assets\/index-[\w-]{8}\.css$/);
  assert.match(js, /^assets\/index-[\w-]{8}\.js$/);
  assert.ok(files.includes('index.html'));
  const html = fs.readFileSync(path.join(dist, 'index.html'), 'utf8');
  assert.deepEqual([...html.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1]).sort(), [`/${css}`, `/${js}`].sort());
  assert.match(html, new RegExp(`<script type="module" crossorigin src="/${js}"></script>`));
  assert.doesNotMatch(html, /modulepreload/);
  const script = fs.readFileSync(path.join(dist, js), 'utf8');
  assert.doesNotMatch(script, /sourceMappingURL|modulepreload|import\(/);
});

// The script keeps the table as one string literal handed to JSON.parse; read that literal
// back as JavaScript would and compare it with the file byte for byte.
function embeddedTables(script) {
  const tables = [];
  for (const match of script.matchAll(/JSON\.parse\((["'`])/g)) {
    const quote = match[1];
    let end = match.index + match[0].length;
    while (script[end] !== quote) end += script[end] === '\\' ? 2 : 1;
    tables.push(new Function(`return ${script.slice(match.index + match[0].length - 1, end + 1)}`)());
  }
  return tables;
}

test('the string table inside the script is web/ui_locales.json byte for byte', () => {
  const js = listFiles(dist).find((f) => f.endsWith('.js'));
  const file = fs.readFileSync(path.join(webDir, 'ui_locales.json'), 'utf8');
  const tables = embeddedTables(fs.readFileSync(path.join(dist, js), 'utf8'));
  assert.equal(tables.filter((text) => text === file).length, 1, `found ${tables.length} JSON texts, none equal to the file`);
});

test('building twice gives the same names and bytes', () => {
  const [first, second] = [build(), build()];
  try {
    assert.deepEqual(listFiles(first), listFiles(second));
    for (const name of listFiles(first)) {
      assert.ok(fs.readFileSync(path.join(first, name)).equals(fs.readFileSync(path.join(second, name))), name);
    }
    assert.deepEqual(listFiles(first), listFiles(dist), 'the build tree holds what these sources give');
  } finally {
    fs.rmSync(first, { recursive: true, force: true });
    fs.rmSync(second, { recursive: true, force: true });
  }
});
