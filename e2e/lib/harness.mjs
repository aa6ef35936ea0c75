// Starts the built engine (and the local cloud stand-in when it is built) and
// Debian's chromium for the browser tests, and offers the few page helpers
// the tests share.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const E2E_DIR = path.resolve(here, '..');
export const ARTIFACTS_DIR = path.join(E2E_DIR, 'artifacts');
export const ENGINE_BIN = path.resolve(E2E_DIR, process.env.ZN_ENGINE_BIN || '../build/zentalo-engine');
const FAKECLOUD_BIN = process.env.ZN_FAKECLOUD_BIN
  ? path.resolve(E2E_DIR, process.env.ZN_FAKECLOUD_BIN)
  : [path.join(path.dirname(ENGINE_BIN), 'zentalo-fakecloud'), path.join(path.dirname(ENGINE_BIN), 'tools/fakecloud/zentalo-fakecloud')]
    .find((p) => existsSync(p)) || '';
const CHROMIUM = process.env.ZN_CHROMIUM || '/usr/bin/chromium';
// For iterating on the page without rebuilding the engine: the browser gets
// the page files from this folder (normally ../ui) instead of the engine's
// embedded copy. The API still comes from the engine. Never set in CI.
const UI_OVERRIDE = process.env.ZN_E2E_UI_DIR ? path.resolve(E2E_DIR, process.env.ZN_E2E_UI_DIR) : '';
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.txt': 'text/plain; charset=utf-8' };

function pageFileFromSource(url) {
  const rel = new URL(url).pathname === '/' ? 'index.html' : decodeURIComponent(new URL(url).pathname.slice(1));
  const file = path.join(UI_OVERRIDE, rel);
  if (!file.startsWith(UI_OVERRIDE + path.sep) || !existsSync(file)) return { status: 404, body: 'not found' };
  return { status: 200, body: readFileSync(file), contentType: TYPES[path.extname(file)] || 'application/octet-stream' };
}

export const TOKEN = 'e2e5e55104700ca1c0de5e55104700ca1c0de5e55104700ca1c0de5e5510470';
// Nothing listens on the discard port: requests to it are refused at once.
const UNREACHABLE_ORIGIN = 'http://127.0.0.1:9';

// Runs a program and resolves with its ready line's fields once it prints one.
function startReady(bin, args, prefix, env = process.env, timeoutMs = 20000) {
  return new Promise((resolve, reject) => {
    const proc = spawn(bin, args, { stdio: ['ignore', 'pipe', 'pipe'], env });
    let stderr = '';
    proc.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
    const timer = setTimeout(() => {
      proc.kill('SIGKILL');
      reject(new Error(`${path.basename(bin)} printed no ${prefix} line within ${timeoutMs} ms\n${stderr}`));
    }, timeoutMs);
    proc.on('error', (e) => { clearTimeout(timer); reject(e); });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${path.basename(bin)} exited with ${code} before its ready line\n${stderr}`));
    });
    const lines = readline.createInterface({ input: proc.stdout });
    const announced = {};
    lines.on('line', (line) => {
      const [word, ...rest] = line.split(' ');
      if (word !== prefix) {
        announced[word] = rest;
        return;
      }
      clearTimeout(timer);
      proc.removeAllListeners('exit');
      resolve({ proc, fields: rest, announced });
    });
  });
}

function stop(proc) {
  if (proc && proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
}

// Small stand-ins for the desktop programs the engine starts, first on its
// PATH: the link opener and the clipboard record what they were given, and the
// folder or PNG picker answers with whatever the test last chose (cancelling
// when it chose nothing).
function writeFakePrograms(dir) {
  const bin = path.join(dir, 'bin');
  mkdirSync(bin);
  const files = {
    opened: path.join(dir, 'opened.txt'),
    clipboard: path.join(dir, 'clipboard.txt'),
    pick: path.join(dir, 'pick.txt'),
    pickCalls: path.join(dir, 'pick-calls.txt'),
  };
  const q = (p) => `'${p.replace(/'/g, "'\\''")}'`;
  const scripts = {
    'xdg-open': `printf '%s\\n' "$1" >> ${q(files.opened)}\n`,
    'wl-copy': `cat > ${q(files.clipboard)}\n`,
    xclip: `cat > ${q(files.clipboard)}\n`,
    zenity: `printf '%s\\n' "$*" >> ${q(files.pickCalls)}\n[ -s ${q(files.pick)} ] || exit 1\ncat ${q(files.pick)}\n`,
  };
  for (const [name, body] of Object.entries(scripts)) {
    const file = path.join(bin, name);
    writeFileSync(file, '#!/bin/sh\n' + body);
    chmodSync(file, 0o755);
  }
  const read = (f) => (existsSync(f) ? readFileSync(f, 'utf8') : '');
  return {
    bin,
    opened: () => read(files.opened).split('\n').filter(Boolean),
    clipboard: () => read(files.clipboard),
    pickCalls: () => read(files.pickCalls).split('\n').filter(Boolean),
    // The path the next picker hands back, or null to cancel it.
    setPick: (p) => writeFileSync(files.pick, p == null ? '' : p),
  };
}

export const CLOUD_LOGIN = 'studio@example.com';
export const CLOUD_PASSWORD = 'e2e-Passw0rd';

// One engine with a fresh data directory, pointed at the stand-in when it is
// built and at a refusing address otherwise (enough for tests that never reach
// the cloud).
export async function startStack() {
  if (!existsSync(ENGINE_BIN)) throw new Error(`no engine at ${ENGINE_BIN}; build it first (scripts/build build)`);
  const tmp = mkdtempSync(path.join(os.tmpdir(), 'zn-e2e-'));
  const fakes = writeFakePrograms(tmp);
  const updatesDir = path.join(tmp, 'updates');
  mkdirSync(updatesDir);
  let cloud = null;
  let cloudOrigin = UNREACHABLE_ORIGIN;
  let controlOrigin = '';
  const store = path.join(tmp, 'cloud');
  if (FAKECLOUD_BIN && existsSync(FAKECLOUD_BIN)) {
    mkdirSync(store);
    cloud = await startReady(FAKECLOUD_BIN, ['-port', '0', '-store', store, '-password', CLOUD_PASSWORD,
      '-updates', updatesDir, '-control'], 'ZN_FAKECLOUD_READY');
    cloudOrigin = cloud.fields[0];
    controlOrigin = (cloud.announced.ZN_FAKECLOUD_CONTROL || [])[0] || '';
  }
  const dataDir = path.join(tmp, 'data');
  let engine;
  try {
    engine = await startReady(ENGINE_BIN, [
      '-headless', '-data-dir', dataDir, '-token', TOKEN,
      '-gallery-origin', cloudOrigin, '-qr-origin', cloudOrigin,
      '-update-manifest', cloudOrigin + '/download/files/latest.json',
      '-ftp-port', '0',
      // Should this test process die without its after() hooks, the engine follows it.
      '-parent-pid', String(process.pid),
    ], 'ZN_ENGINE_READY', { ...process.env, PATH: `${fakes.bin}:${process.env.PATH || '/usr/bin:/bin'}` });
  } catch (e) {
    stop(cloud && cloud.proc);
    throw e;
  }
  const appUrl = new URL(engine.fields[0]);
  const origin = appUrl.origin;
  return {
    origin,
    appUrl: `${origin}/?t=${TOKEN}`,
    cloudOrigin,
    // A request to the engine as the page makes it, for setting up state.
    async api(route, body) {
      const res = await fetch(origin + route, {
        method: body === undefined ? 'GET' : 'POST',
        headers: { 'X-ZN-Token': TOKEN, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: res.status, body: await res.json() };
    },
    // The stand-in's test control routes: albums, storage, faults, and what
    // the engine sent it.
    async cloud(route, body) {
      if (!controlOrigin) throw new Error('the cloud stand-in is not running');
      const res = await fetch(controlOrigin + route, {
        method: body === undefined ? 'GET' : 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return res.json();
    },
    async signIn() {
      const r = await this.api('/api/desktop/login', { loginId: CLOUD_LOGIN, password: CLOUD_PASSWORD });
      if (r.body.ok !== true) throw new Error('sign-in failed: ' + JSON.stringify(r.body));
    },
    fakes,
    updatesDir,
    storeDir: store,
    tmpDir: tmp,
    async close() {
      stop(engine.proc);
      stop(cloud && cloud.proc);
      rmSync(tmp, { recursive: true, force: true });
    },
  };
}

// playwright-core's launch gives every run a fresh temporary --user-data-dir
// of its own; the flags keep the browser off the network it would otherwise
// try to reach in the background.
export function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// A fresh context (own local storage) and page that records script errors.
export async function openPage(browser, options = {}) {
  const { storage, viewport = { width: 1020, height: 680 }, ...contextOptions } = options;
  const context = await browser.newContext({ viewport, ...contextOptions });
  if (UI_OVERRIDE) {
    await context.route((url) => url.hostname === '127.0.0.1' && !url.pathname.startsWith('/api/'),
      (route) => route.fulfill(pageFileFromSource(route.request().url())));
  }
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (storage) {
    await page.addInitScript((entries) => {
      for (const [k, v] of Object.entries(entries)) window.localStorage.setItem(k, v);
    }, storage);
  }
  return { context, page, errors };
}

// Serves the page's engine state from the test instead of the engine, so a
// test can show any state (error codes, counts, recent photos) at will.
export async function stubState(page, initial) {
  let state = { ...BASE_STATE, ...initial };
  await page.route('**/api/desktop/state', (route) => route.fulfill({ json: state }));
  return {
    set(next) { state = { ...BASE_STATE, ...next }; },
  };
}

export const BASE_STATE = {
  ok: true, version: '1.5.3', os: 'linux', arch: 'amd64', lang: 'th', theme: 'light',
  authenticated: true, studioName: 'Studio Test', watchFolder: '', watchAlbumId: '', watchResize2K: true,
  frameName: '', ftpIp: '192.168.1.20', ftpPort: 2125, ftpPass: 'zn-pass', queuePending: 0,
  uploadedTotal: 0, failedCount: 0, lastErrorCode: '', lastErrorMsg: '', recentPhotos: null,
};

// Serves a state and waits until a poll has rendered it. Each state carries
// a version of its own: the version tag is the cheapest proof of a render.
let stateSerial = 0;
export async function showState(page, stub, state) {
  const version = `0.0.${++stateSerial}`;
  stub.set({ ...state, version });
  await until(page, (v) => document.querySelector('#appVerTag').textContent === 'v' + v, version);
}

// Polls a page function from Node rather than from inside the page, so it
// also works while the page's own timers are frozen by a fake clock.
export async function until(page, fn, arg, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await page.evaluate(fn, arg);
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`condition not met within ${timeoutMs} ms: ${fn}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The dictionary is private to the page script; the tests reach it by
// passing the engine's script through with one extra line that hands it out
// before boot.
export async function exposeDictionary(page) {
  await page.route('**/app.js', async (route) => {
    const response = UI_OVERRIDE ? null : await route.fetch();
    const source = UI_OVERRIDE ? readFileSync(path.join(UI_OVERRIDE, 'app.js'), 'utf8') : await response.text();
    const marker = '\n  boot();\n})();';
    if (!source.includes(marker)) throw new Error('app.js no longer ends with boot(); the dictionary hook needs updating');
    const body = source.replace(marker, '\n  window.__znTest = { I18N, t };' + marker);
    await route.fulfill(response ? { response, body } : { body, contentType: 'text/javascript; charset=utf-8' });
  });
}

export function artifactPath(name) {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  return path.join(ARTIFACTS_DIR, name);
}
