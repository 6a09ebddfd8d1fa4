// Writes PNG screenshots of the visitor pages (listing in list and grid view, the code page;
// light and dark) for a person to look at. Not a test.
// Usage: node tests/browser/screenshots.mjs OUT_DIR [path-to-vantorel-serve-folder]
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { makeTree, removeTree, startServer, openBrowser, repoRoot } from './harness.mjs';

const [outDir, driverArg] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node screenshots.mjs OUT_DIR [path-to-vantorel-serve-folder]');
  process.exit(2);
}
const driver = driverArg ?? ['src/vantorel-serve-folder', 'src/devtools/vantorel-serve-folder']
  .map((rel) => path.join(repoRoot, 'build/dev', rel)).find((file) => fs.existsSync(file));
if (!driver) {
  console.error('no driver in build/dev; build it: cmake --preset dev && cmake --build --preset dev --target vantorel-serve-folder');
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });

// A small RGB gradient PNG, so the thumbnail cells show a real picture.
function gradientPng(width, height, tint) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      raw.set([(x * 255) / width, (y * 255) / height, tint], row + 1 + x * 3);
    }
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])));
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

const tree = {
  Documents: { 'report.pdf': Buffer.alloc(48213) },
  'Holiday photos 2024': { 'beach.png': gradientPng(300, 200, 200) },
  Music: {},
  'a-very-long-file-name-that-should-wrap-or-be-cut-somewhere-in-the-layout-2024-final-v2.docx':
    Buffer.alloc(734003),
  'beach.png': gradientPng(400, 300, 90),
  'budget.xlsx': Buffer.alloc(20480),
  'holiday.mp4': Buffer.alloc(3 * 1048576 + 5000),
  'notes.txt': 'hello',
  'slides.pptx': Buffer.alloc(2 * 1048576),
  'sunset.jpg': Buffer.alloc(1000),
  'archive.zip': Buffer.alloc(81920),
};

async function shoot(base, url, file, { dark, grid, width = 1280 }) {
  const session = await openBrowser({ viewport: { width, height: 800 }, colorScheme: dark ? 'dark' : 'light' });
  try {
    const { page } = session;
    await page.goto(`${base}${url}`);
    await page.evaluate((view) => localStorage.setItem('vt-view', view), grid ? 'grid' : 'list');
    await page.reload();
    await page.waitForLoadState('networkidle');
    await page.screenshot({ path: path.join(outDir, file), fullPage: true });
    console.log(path.join(outDir, file));
  } finally {
    await session.close();
  }
}

async function withServer(flags, body) {
  const root = makeTree('Shared with friends', tree);
  const server = await startServer(driver, root, flags);
  try {
    await body(server.base);
  } finally {
    await server.stop();
    removeTree(root);
  }
}

await withServer(['--zip', '--uploads'], async (base) => {
  for (const dark of [false, true]) {
    const scheme = dark ? 'dark' : 'light';
    await shoot(base, '/', `listing-list-${scheme}.png`, { dark });
    await shoot(base, '/', `listing-grid-${scheme}.png`, { dark, grid: true });
  }
  await shoot(base, '/Holiday%20photos%202024', 'listing-subfolder-light.png', {});
  await shoot(base, '/Music', 'listing-empty-dark.png', { dark: true });
  await shoot(base, '/', 'listing-narrow-light.png', { width: 390 });
});
await withServer(['--code', '123456'], async (base) => {
  await shoot(base, '/', 'code-light.png', {});
  await shoot(base, '/', 'code-dark.png', { dark: true });
});
