// Shared plumbing of the browser tests and the screenshot script: fixture folders, the
// development server as a child process, and Debian's chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../..');

// The visitor string table the server embeds; tests compare against it instead of copying texts.
export const texts = JSON.parse(
  fs.readFileSync(path.join(repoRoot, 'src/visitor_i18n/visitor_locales.json'), 'utf8'));

// Never a downloaded browser: only the system chromium, isolated from the network and profile.
export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

const tempRoots = new Set();
const liveServers = new Set();

// Safety net: whatever happens to the test process, no server outlives it.
process.on('exit', () => {
  for (const child of liveServers) child.kill('SIGKILL');
  for (const dir of tempRoots) fs.rmSync(dir, { recursive: true, force: true });
});
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => process.exit(128 + os.constants.signals[signal]));

// Writes a tree described as { name: string | Buffer | { ...sub-tree } } into a fresh temp
// folder; `name` is the shared folder's own name, which the listing shows as its title.
export function makeTree(name, tree) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'vt-browser-'));
  tempRoots.add(base);
  const root = path.join(base, name);
  writeTree(root, tree);
  return root;
}

function writeTree(dir, tree) {
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, value] of Object.entries(tree)) {
    const target = path.join(dir, name);
    if (typeof value === 'string' || Buffer.isBuffer(value)) fs.writeFileSync(target, value);
    else writeTree(target, value);
  }
}

export function removeTree(root) {
  const base = path.dirname(root);
  fs.rmSync(base, { recursive: true, force: true });
  tempRoots.delete(base);
}

// Starts the driver on `folder`; resolves to { base, stop } once it printed its port.
export function startServer(driver, folder, flags = []) {
  const child = spawn(driver, [folder, ...flags], { stdio: ['pipe', 'pipe', 'pipe'] });
  liveServers.add(child);
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const stop = () => stopChild(child);
  return new Promise((resolve, reject) => {
    let out = '';
    const fail = (why) => { stop(); reject(new Error(`${why}\n--- server stderr ---\n${stderr}`)); };
    // A bound against a hang only: a sanitizer build starts slowly on a busy machine.
    const timer = setTimeout(() => fail('server printed no port within 120 s'), 120_000);
    child.on('error', (error) => { clearTimeout(timer); fail(`cannot start ${driver}: ${error.message}`); });
    child.on('exit', (code, signal) => { clearTimeout(timer); fail(`server exited early (${code ?? signal})`); });
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const newline = out.indexOf('\n');
      if (newline < 0) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      child.removeAllListeners('error');
      const port = Number(out.slice(0, newline).trim());
      if (!Number.isInteger(port) || port <= 0) return fail(`first line is not a port: ${out}`);
      resolve({ base: `http://127.0.0.1:${port}`, stop, stderr: () => stderr });
    });
  });
}

// SIGTERM, then SIGKILL after 5 s; resolves once the process is gone.
function stopChild(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) {
      liveServers.delete(child);
      return resolve();
    }
    const kill = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', () => { clearTimeout(kill); liveServers.delete(child); resolve(); });
    child.kill('SIGTERM');
  });
}

// A fresh chromium profile per call, so storage and cookies never leak between scenarios.
export async function openBrowser(options = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vt-chromium-'));
  tempRoots.add(profile);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, timeout: 120_000, ...options,
  });
  // Bounds against a hang only: no scenario waits for one of them to expire.
  context.setDefaultTimeout(60_000);
  const page = context.pages()[0] ?? await context.newPage();
  const close = async () => {
    await context.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
    tempRoots.delete(profile);
  };
  return { context, page, close };
}
