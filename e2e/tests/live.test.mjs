// The QR live screen against the real engine and the cloud stand-in: the
// guest QR and its buttons, the camera's event room, the watch card, the
// camera FTP settings and the frame.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import jsQR from 'jsqr';
import { artifactPath, launchBrowser, openPage, startStack, until } from '../lib/harness.mjs';
import { decodePng } from '../lib/png.mjs';

let stack;
let browser;
let context;
let page;
let errors;
const sent = {};

const QR_ROOT = 'https://qr.zentalo.com/';
const THAI = { id: 'alb_thai', title: 'งานแต่งคุณเอ', albumSlug: 'thai', brandUrl: 'https://qr.zentalo.com/live/งานแต่งคุณเอ' };
const PLAIN = { id: 'alb_plain', title: 'Garden party', albumSlug: 'garden', brandUrl: 'http://qr.zentalo.com/live/garden' };

before(async () => {
  stack = await startStack();
  browser = await launchBrowser();
  await stack.signIn();
  await stack.cloud('/albums', { albums: [] });
  // Twice the pixels, so the small side-panel QR reads back cleanly.
  ({ context, page, errors } = await openPage(browser, { deviceScaleFactor: 2 }));
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: stack.origin });
  page.on('request', (r) => {
    const route = new URL(r.url()).pathname;
    if (route.startsWith('/api/desktop/') && route !== '/api/desktop/state') (sent[route] ||= []).push(r.postDataJSON());
  });
  await page.goto(stack.appUrl);
  await until(page, () => document.querySelector('#viewHub.active'));
  await page.click('#goQrBtn');
});
after(async () => {
  await context?.close();
  await browser?.close();
  await stack?.close();
});

const count = (route) => (sent[route] || []).length;
const last = (route) => (sent[route] || []).at(-1);
const text = (sel) => page.locator(sel).textContent();
const visible = (sel) => page.locator(sel).isVisible();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const toastIs = (expected) => until(page, (t) => document.querySelector('#toastEl').textContent === t, expected, 8000);

async function scanHolder() {
  const shot = decodePng(await page.locator('#qrSvgContainer').screenshot());
  const found = jsQR(shot.data, shot.width, shot.height);
  return found ? Buffer.from(found.binaryData).toString('utf8') : null;
}

async function openedAfter(action) {
  const before = stack.fakes.opened().length;
  await action();
  for (let i = 0; i < 60 && stack.fakes.opened().length === before; i++) await sleep(50);
  return stack.fakes.opened().slice(before);
}

// The page's own refresh, through the cloud modal's button.
async function refreshAlbums(albums) {
  await stack.cloud('/albums', { albums });
  await page.evaluate(() => document.querySelector('#cloudConnectModal').classList.remove('hidden'));
  const done = page.waitForResponse((r) => r.url().endsWith('/api/desktop/status'));
  await page.click('#btnRefreshCloudModal');
  await done;
  // The answer is in; wait for the page to have rendered it.
  const ids = (await stack.cloud('/albums')).map((a) => a.id);
  await until(page, (want) => JSON.stringify([...document.querySelectorAll('#qrAlbumSelect option')].map((o) => o.value)) === want,
    JSON.stringify(ids.length ? ids : ['']));
  await page.evaluate(() => document.querySelector('#cloudConnectModal').classList.add('hidden'));
}

describe('guest QR and side panel', () => {
  test('with no album: the QR origin\'s root, the default title and the create-first hint', async () => {
    assert.equal(await scanHolder(), QR_ROOT);
    assert.equal(await text('#qrSideTitle'), 'QR รับรูปหน้างาน');
    assert.equal(await text('#qrUrlShort'), 'กด + สร้างงานใหม่ด้านซ้าย');
    assert.deepEqual(await page.locator('#qrAlbumSelect option').allTextContents(), ['ยังไม่มีรายการงาน — กดปุ่ม + สร้างงานใหม่ →']);
    assert.deepEqual(await openedAfter(() => page.click('#btnOpenWall')), [QR_ROOT]);
    // Nothing to copy yet: the button offers to create the event instead.
    await page.click('#btnCopyQrUrl');
    assert.equal(await visible('#newAlbumModal'), true);
    await page.click('#btnCancelModal');
  });

  test('with albums: the album\'s address in the QR, the preview without its scheme, "?wall=1" for the projector', async () => {
    await refreshAlbums([THAI, PLAIN]);
    assert.equal(await scanHolder(), THAI.brandUrl);
    assert.equal(await text('#qrSideTitle'), THAI.title);
    assert.equal(await text('#qrUrlShort'), 'qr.zentalo.com/live/งานแต่งคุณเอ');
    await page.screenshot({ path: artifactPath('live-qr-thai.png') });
    assert.deepEqual(await openedAfter(() => page.click('#btnOpenWall')), [THAI.brandUrl + '?wall=1']);
    assert.deepEqual(await openedAfter(() => page.click('#btnOpenGuestGallery')), [THAI.brandUrl]);
    await page.click('#btnCopyQrUrl');
    await toastIs('คัดลอกลิงก์ QR หน้างานแล้ว!');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), THAI.brandUrl);

    // Choosing another room redraws the panel and makes it the camera's target.
    await page.selectOption('#qrAlbumSelect', PLAIN.id);
    for (let i = 0; i < 40 && (await stack.cloud('/camera-target')).albumId !== PLAIN.id; i++) await sleep(50);
    assert.equal((await stack.cloud('/camera-target')).albumId, PLAIN.id);
    assert.deepEqual(last('/api/desktop/set-target'), { albumId: PLAIN.id, resize2K: true });
    assert.equal(await text('#qrUrlShort'), 'qr.zentalo.com/live/garden');
    assert.equal(await scanHolder(), PLAIN.brandUrl);
    // The resize choice goes with the current room.
    await page.uncheck('#qrResize2K');
    for (let i = 0; i < 40 && last('/api/desktop/set-target').resize2K !== false; i++) await sleep(50);
    assert.deepEqual(last('/api/desktop/set-target'), { albumId: PLAIN.id, resize2K: false });
    await page.check('#qrResize2K');
  });

  test('an address too long for a QR code leaves a short note in the current language; title and preview still set', async () => {
    const long = { id: 'alb_long', title: 'Long one', albumSlug: 'long', brandUrl: 'https://qr.zentalo.com/live/' + 'x'.repeat(1000) };
    await refreshAlbums([long]);
    assert.equal(await page.locator('#qrSvgContainer svg').count(), 0);
    assert.equal(await text('#qrSvgContainer'), 'ลิงก์นี้ยาวเกินกว่าจะทำเป็น QR ได้ — ใช้ปุ่มคัดลอกลิงก์แทน');
    assert.equal(await text('#qrSideTitle'), 'Long one');
    assert.equal(await text('#qrUrlShort'), long.brandUrl.slice('https://'.length));
    await page.click('#langSwitch [data-lang="en"]');
    assert.equal(await text('#qrSvgContainer'), 'This address is too long for a QR code — use Copy QR link instead.');
    await page.screenshot({ path: artifactPath('live-qr-too-long.png') });
    await page.click('#langSwitch [data-lang="th"]');
    await refreshAlbums([THAI, PLAIN]);
    assert.equal(await page.locator('#qrSvgContainer svg').count(), 1);
  });
});

describe('watch card', () => {
  test('Space on the card with no room creates one, then watches the picked folder without scrolling', async () => {
    await refreshAlbums([]);
    const folder = path.join(stack.tmpDir, 'Tether Out');
    mkdirSync(folder);
    stack.fakes.setPick(folder);
    await page.setViewportSize({ width: 1020, height: 420 });
    await page.evaluate(() => window.scrollTo(0, 120));
    const scrolled = await page.evaluate(() => [window.scrollY, document.scrollingElement.scrollTop]);
    await page.focus('#btnWatchFolder');
    const atFocus = await page.evaluate(() => window.scrollY);
    await page.keyboard.press('Space');
    await toastIs('เริ่มเฝ้าดูโฟลเดอร์แล้ว! พอมีรูปใหม่จะส่งขึ้นจอให้อัตโนมัติ');
    assert.equal(await page.evaluate(() => window.scrollY), atFocus, `scrolled from ${scrolled}`);
    await page.setViewportSize({ width: 1020, height: 680 });

    assert.deepEqual(last('/api/desktop/create-album'), { title: 'ห้องส่งรูปหน้างานทันที', provider: 'gdrive', allowZnCloudFallback: false });
    const room = (await stack.cloud('/albums'))[0];
    assert.equal(room.title, 'ห้องส่งรูปหน้างานทันที');
    assert.deepEqual(last('/api/desktop/watch-folder'), { albumId: room.id, folder: '', resize2K: true });
    assert.equal(await page.locator('#qrAlbumSelect').inputValue(), room.id);
    await until(page, () => document.querySelector('#watchText').textContent === 'กำลังเฝ้าดูโฟลเดอร์: "Tether Out"');
    assert.equal(await visible('#btnStopWatch'), true);
    assert.equal(await page.evaluate(() => document.querySelector('#btnWatchFolder').classList.contains('active-watch')), true);
    const state = (await stack.api('/api/desktop/state')).body;
    assert.deepEqual([state.watchFolder, state.watchAlbumId], [folder, room.id]);
  });

  test('the stop button stops the watch and starts no new one; a cancelled picker shows nothing', async () => {
    const watches = count('/api/desktop/watch-folder');
    await page.click('#btnStopWatch');
    await toastIs('หยุดเฝ้าดูโฟลเดอร์แล้ว');
    await until(page, () => document.querySelector('#watchText').textContent === 'เลือกโฟลเดอร์รับรูปอัตโนมัติ');
    assert.equal(count('/api/desktop/stop-watch'), 1);
    assert.equal(count('/api/desktop/watch-folder'), watches);
    assert.equal((await stack.api('/api/desktop/state')).body.watchFolder, '');

    stack.fakes.setPick(null);
    await page.click('#btnWatchFolder');
    for (let i = 0; i < 40 && count('/api/desktop/watch-folder') === watches; i++) await sleep(50);
    await sleep(300);
    assert.equal(count('/api/desktop/watch-folder'), watches + 1);
    assert.equal(await text('#toastEl'), 'หยุดเฝ้าดูโฟลเดอร์แล้ว');
    assert.equal(await text('#watchText'), 'เลือกโฟลเดอร์รับรูปอัตโนมัติ');
  });
});

describe('camera FTP settings', () => {
  test('each copy button copies its value; copy-all copies four lines with "User: zentalo" and closes the modal', async () => {
    const state = (await stack.api('/api/desktop/state')).body;
    await page.click('#btnShowFtpModal');
    assert.equal(await visible('#ftpGuideModal'), true);
    assert.equal(await text('#mdlFtpPort'), String(state.ftpPort));
    assert.equal(await text('#mdlFtpPass'), state.ftpPass);
    for (const target of ['mdlFtpIp', 'mdlFtpPort', 'mdlFtpUser', 'mdlFtpPass']) {
      await page.click(`#ftpGuideModal [data-copy-target="${target}"]`);
      await toastIs('คัดลอกค่าเรียบร้อยแล้ว');
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), (await text('#' + target)).trim(), target);
    }
    await page.click('#btnCopyFtpAll');
    await toastIs('คัดลอกค่าตั้งกล้อง FTP เรียบร้อย');
    assert.equal(await visible('#ftpGuideModal'), false);
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.deepEqual(copied.split('\n'), [
      `FTP Host: ${state.ftpIp}`, `Port: ${state.ftpPort}`, 'User: zentalo', `Password: ${state.ftpPass}`,
    ]);
    assert.deepEqual(errors, []);
  });
});

describe('frame', () => {
  // Headless, the engine shows no PNG dialog of its own; the frame comes
  // through the macOS host's picker, stood in for by a message handler that
  // answers with whatever the test queued.
  test('pick through the host\'s picker, clear, and a cancelled pick that sends nothing', async () => {
    const frame = path.join(stack.tmpDir, 'gold-frame.png');
    const { context: mac, page: macPage } = await openPage(browser);
    try {
      const png = await macPage.evaluate(() => {
        const c = document.createElement('canvas');
        c.width = 64;
        c.height = 64;
        c.getContext('2d').fillRect(0, 0, 8, 64);
        return c.toDataURL('image/png').split(',')[1];
      });
      writeFileSync(frame, Buffer.from(png, 'base64'));
      await macPage.addInitScript(() => {
        window.__picks = [];
        window.__asked = [];
        window.webkit = { messageHandlers: { znNative: { postMessage(msg) {
          window.__asked.push(msg);
          const [kind, reqId] = msg.split(':');
          if (kind === 'pickPng' || kind === 'pickFolder') setTimeout(() => window.__znNativePickDone({ reqId, path: window.__picks.shift() || '' }), 0);
        } } } };
      });
      const frames = [];
      macPage.on('request', (r) => { if (r.url().endsWith('/api/desktop/pick-frame')) frames.push(r.postDataJSON()); });
      await macPage.goto(stack.appUrl + '&native=macos');
      await until(macPage, () => document.querySelector('#viewHub.active'));
      await macPage.click('#goQrBtn');

      await macPage.evaluate((p) => window.__picks.push(p), frame);
      await macPage.click('#btnPickFramePng');
      await until(macPage, () => document.querySelector('#toastEl').textContent === 'ตั้งกรอบรูป gold-frame.png เรียบร้อย');
      assert.deepEqual(frames, [{ framePath: frame }]);
      await until(macPage, () => document.querySelector('#frameNameText').textContent === 'กรอบ: gold-frame.png');
      assert.equal(await macPage.locator('#btnClearFramePng').isVisible(), true);
      assert.equal((await stack.api('/api/desktop/state')).body.frameName, 'gold-frame.png');

      // Cancelled in the host's picker: no request, the frame stays.
      await macPage.click('#btnPickFramePng');
      await until(macPage, () => window.__asked.filter((m) => m.startsWith('pickPng:')).length === 2);
      await sleep(200);
      assert.equal(frames.length, 1);
      assert.equal(await macPage.locator('#frameNameText').textContent(), 'กรอบ: gold-frame.png');

      await macPage.click('#btnClearFramePng');
      await until(macPage, () => document.querySelector('#toastEl').textContent === 'ล้างกรอบรูปเรียบร้อยแล้ว');
      assert.deepEqual(frames.at(-1), { clearFrame: true });
      await until(macPage, () => document.querySelector('#frameNameText').textContent === 'ไม่ใส่กรอบ');
      assert.equal(await macPage.locator('#btnClearFramePng').isVisible(), false);
      assert.deepEqual(await macPage.evaluate(() => window.__asked.filter((m) => m.startsWith('pick'))), ['pickPng:1', 'pickPng:2']);
    } finally {
      await mac.close();
    }
  });

  test('the engine\'s own picker, cancelled (headless here), changes nothing and shows nothing', async () => {
    await page.bringToFront();
    await until(page, () => document.querySelector('#frameNameText').textContent === 'ไม่ใส่กรอบ');
    const toastBefore = await text('#toastEl');
    const answer = page.waitForResponse((r) => r.url().endsWith('/api/desktop/pick-frame')).then((r) => r.json());
    await page.click('#btnPickFramePng');
    assert.equal((await answer).canceled, true);
    assert.deepEqual(last('/api/desktop/pick-frame'), { framePath: '' });
    await sleep(200);
    assert.equal(await text('#toastEl'), toastBefore);
    assert.equal(await text('#frameNameText'), 'ไม่ใส่กรอบ');
  });
});
