// The page controller: boot, the state poll's rendering, toasts and keys.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage, showState, startStack, stubState, until } from '../lib/harness.mjs';

let stack;
let browser;
before(async () => {
  stack = await startStack();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await stack?.close();
});

const rootPrefs = (page) => page.evaluate(() => [document.documentElement.lang, document.documentElement.dataset.theme]);
const activeScreen = (page) => page.evaluate(() => document.querySelector('main.view.active')?.id);

describe('boot', () => {
  test('the engine\'s saved language and theme win over the browser\'s, and boot saves nothing back', async () => {
    const saved = await stack.api('/api/desktop/prefs', { lang: 'en', theme: 'light' });
    assert.deepEqual([saved.body.lang, saved.body.theme], ['en', 'light']);

    const { context, page, errors } = await openPage(browser, { storage: { zn_desktop_lang: 'th', zn_desktop_theme: 'dark' } });
    try {
      const prefsPosts = [];
      page.on('request', (r) => { if (r.url().endsWith('/api/desktop/prefs')) prefsPosts.push(r.postDataJSON()); });
      await page.goto(stack.appUrl);
      await until(page, () => document.querySelector('#themeLabelText').textContent === 'Day');
      assert.deepEqual(await rootPrefs(page), ['en', 'light']);
      assert.equal(await activeScreen(page), 'viewLogin');
      assert.deepEqual(prefsPosts, []);

      // A toggle is the user's choice: stored in the browser and sent to the engine.
      await page.click('#btnThemeToggle');
      await until(page, () => document.documentElement.dataset.theme === 'dark');
      assert.equal(await page.evaluate(() => localStorage.getItem('zn_desktop_theme')), 'dark');
      const engineSees = async () => (await stack.api('/api/desktop/state')).body.theme;
      for (let i = 0; i < 40 && (await engineSees()) !== 'dark'; i++) await new Promise((r) => setTimeout(r, 50));
      assert.equal(await engineSees(), 'dark');
      assert.deepEqual(prefsPosts, [{ lang: 'en', theme: 'dark' }]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await stack.api('/api/desktop/prefs', { lang: 'th', theme: 'light' });
    }
  });

  test('an engine state without language or theme keeps the stored ones', async () => {
    const { context, page } = await openPage(browser, { storage: { zn_desktop_lang: 'en', zn_desktop_theme: 'dark' } });
    try {
      await stubState(page, { authenticated: false, lang: '', theme: '' });
      await page.goto(stack.appUrl);
      await until(page, () => document.querySelector('#themeLabelText').textContent === 'Night');
      assert.deepEqual(await rootPrefs(page), ['en', 'dark']);
    } finally {
      await context.close();
    }
  });

  test('without the token in the address every request is refused and the sign-in screen stays', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      const refused = page.waitForResponse((r) => r.url().endsWith('/api/desktop/state') && r.status() === 403);
      await page.goto(stack.origin + '/');
      await refused;
      await page.keyboard.press('Control+1');
      assert.equal(await activeScreen(page), 'viewLogin');
      assert.equal(await page.locator('#modeSwitch').isVisible(), false);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('state poll', () => {
  let context;
  let page;
  let errors;
  let engine;
  before(async () => {
    ({ context, page, errors } = await openPage(browser));
    engine = await stubState(page, {});
    await page.route('**/api/desktop/logout', (route) => route.fulfill({ json: { ok: true } }));
    await page.goto(stack.appUrl);
    await until(page, () => document.querySelector('#viewHub.active'));
  });
  after(() => context.close());

  const render = (state) => showState(page, engine, state);
  const text = (sel) => page.locator(sel).textContent();

  test('health banner follows the error code, and its button does what its text says', async () => {
    const cases = [
      { code: 'OFFLINE', pending: 0, banner: null },
      { code: 'OFFLINE', pending: 3, banner: 'อินเทอร์เน็ตสะดุด — กำลังพักคิว 3 รูปไว้ในเครื่องอย่างปลอดภัย จะส่งต่ออัตโนมัติทันทีที่เน็ตกลับมา', action: null },
      { code: 'AUTH_EXPIRED', pending: 0, banner: 'เซสชันหมดอายุ กรุณากดสลับบัญชีเพื่อล็อกอินใหม่', action: 'เข้าสู่ระบบใหม่' },
      { code: 'NO_TARGET_ROOM', pending: 2, banner: 'กล้องส่งรูปเข้ามาแต่ยังไม่ได้เลือกห้องงาน — กดเลือกหรือสร้างงานในหน้าส่งรูปหน้างานทันที', action: 'เลือกห้องงาน →' },
      { code: 'SOMETHING_ELSE', pending: 5, banner: null },
      { code: '', pending: 0, banner: null },
    ];
    for (const c of cases) {
      await render({ lastErrorCode: c.code, queuePending: c.pending });
      const label = `${c.code}/${c.pending}`;
      assert.equal(await page.locator('#engineHealthBanner').isVisible(), c.banner !== null, label);
      if (c.banner === null) continue;
      assert.equal(await text('#engineHealthText'), c.banner, label);
      assert.equal(await page.locator('#btnHealthAction').isVisible(), c.action !== null, label);
      if (c.action) assert.equal(await text('#btnHealthAction'), c.action, label);
    }

    // After AUTH_EXPIRED, the room action must not still sign out.
    await render({ lastErrorCode: 'AUTH_EXPIRED' });
    await render({ lastErrorCode: 'NO_TARGET_ROOM' });
    let logouts = 0;
    page.on('request', (r) => { if (r.url().endsWith('/api/desktop/logout')) logouts++; });
    await page.click('#btnHealthAction');
    assert.equal(await activeScreen(page), 'viewQr');
    assert.equal(logouts, 0);

    // The offline text follows a language switch at once, before the next poll.
    await render({ lastErrorCode: 'OFFLINE', queuePending: 3 });
    await page.click('#langSwitch [data-lang="en"]');
    assert.equal(await text('#engineHealthText'), 'Connection paused — 3 photo(s) safely queued offline and will resume automatically');
    await page.click('#langSwitch [data-lang="th"]');

    await render({ lastErrorCode: 'AUTH_EXPIRED' });
    await page.click('#btnHealthAction');
    await until(page, () => document.querySelector('#viewLogin.active'));
    assert.equal(logouts, 1);
    assert.equal(await page.locator('#modeSwitch').isVisible(), false);
    assert.equal(await page.locator('#qrFeedGrid .empty-feed').count(), 1);
    assert.deepEqual(errors, []);
  });
});

describe('state labels', () => {
  let context;
  let page;
  let errors;
  let engine;
  before(async () => {
    ({ context, page, errors } = await openPage(browser));
    engine = await stubState(page, {});
    await page.goto(stack.appUrl);
    await until(page, () => document.querySelector('#viewHub.active'));
  });
  after(() => context.close());

  const show = (state) => showState(page, engine, state);

  test('gallery progress: a floor of 6 %, the uploaded share, then full', async () => {
    const cases = [
      { pending: 99, uploaded: 1, fill: '6%', title: 'กำลังอัปโหลดรูป... (เหลือ 99 รูป · สำเร็จแล้ว 1 รูป)' },
      { pending: 1, uploaded: 3, fill: '75%' },
      { pending: 2, uploaded: 1, fill: '33%' },
      { pending: 0, uploaded: 5, fill: '100%', title: 'อัปโหลดสำเร็จครบ 5 รูปแล้ว! กดปุ่มคัดลอกลิงก์ด้านขวาเพื่อส่งลูกค้าได้เลย' },
      { pending: 0, uploaded: 0, fill: null, title: 'พร้อมอัปโหลด — กดปุ่มเลือกโฟลเดอร์หรือลากโฟลเดอร์มาวางได้เลย' },
    ];
    await page.click('#goGalleryBtn');
    for (const c of cases) {
      await show({ queuePending: c.pending, uploadedTotal: c.uploaded });
      const label = `${c.pending}/${c.uploaded}`;
      assert.equal(await page.locator('#galProgTrack').isVisible(), c.fill !== null, label);
      if (c.fill) assert.equal(await page.evaluate(() => document.querySelector('#galProgFill').style.width), c.fill, label);
      if (c.title) assert.equal(await page.locator('#galProgressTitle').textContent(), c.title, label);
    }
  });

  test('a watched folder is named by its last part, whichever separators the path uses', async () => {
    const cases = [
      { folder: 'D:\\Events\\Wedding\\', base: 'Wedding' },
      { folder: '/Users/a/Out', base: 'Out' },
      { folder: 'C:/Shoots//Gala//', base: 'Gala' },
    ];
    for (const c of cases) {
      await show({ watchFolder: c.folder, uploadedTotal: 7 });
      assert.equal(await page.locator('#watchText').textContent(), `กำลังเฝ้าดูโฟลเดอร์: "${c.base}"`, c.folder);
      assert.equal(await page.locator('#hubLiveStatusText').textContent(), `กำลังเฝ้าโฟลเดอร์ "${c.base}" · ส่งขึ้นหน้างานแล้ว 7 รูป`, c.folder);
    }
    const watchCard = () => page.evaluate(() => ({
      watching: document.querySelector('#btnWatchFolder').classList.contains('active-watch'),
      stopShown: !document.querySelector('#btnStopWatch').classList.contains('hidden'),
    }));
    assert.deepEqual(await watchCard(), { watching: true, stopShown: true });

    await show({ watchFolder: '' });
    assert.equal(await page.locator('#watchText').textContent(), 'เลือกโฟลเดอร์รับรูปอัตโนมัติ');
    assert.deepEqual(await watchCard(), { watching: false, stopShown: false });
  });

  test('recent photos: five chips and six tiles from eight, kept when the list empties', async () => {
    const photos = Array.from({ length: 8 }, (_, i) => ({ fileName: `IMG_${100 + i}.JPG`, status: i % 2 ? 'queued' : 'done' }));
    await show({ recentPhotos: photos });
    const read = () => page.evaluate(() => ({
      chips: [...document.querySelectorAll('#galRecentPills .file-chip')].map((c) => c.textContent),
      tiles: [...document.querySelectorAll('#qrFeedGrid .feed-tile')].map((t) => t.innerText.replace(/\s+/g, ' ')),
    }));
    const expected = {
      chips: ['IMG_100.JPG ✓', 'IMG_101.JPG …', 'IMG_102.JPG ✓', 'IMG_103.JPG …', 'IMG_104.JPG ✓'],
      tiles: ['ขึ้นจอแล้ว ✓ IMG_100.JPG', 'กำลังส่ง... IMG_101.JPG', 'ขึ้นจอแล้ว ✓ IMG_102.JPG',
        'กำลังส่ง... IMG_103.JPG', 'ขึ้นจอแล้ว ✓ IMG_104.JPG', 'กำลังส่ง... IMG_105.JPG'],
    };
    await page.click('#langSwitch [data-lang="th"]');
    await page.click('[data-screen="qr"]');
    assert.deepEqual(await read(), expected);
    for (const empty of [[], null]) {
      await show({ recentPhotos: empty });
      assert.deepEqual(await read(), expected, `after ${JSON.stringify(empty)}`);
    }
  });

  test('a camera file name holding markup is shown as text', async () => {
    const name = '<img src=x onerror="window.__pwned=1">"><b>IMG</b>.jpg';
    await show({ recentPhotos: [{ fileName: name, status: 'queued' }], frameName: '<i>f</i>.png', watchFolder: 'C:\\<svg onload="window.__pwned=2">' });
    const seen = await page.evaluate(() => ({
      chip: document.querySelector('#galRecentPills .file-chip').textContent,
      tile: document.querySelector('#qrFeedGrid .tile-name').textContent,
      frame: document.querySelector('#frameNameText').textContent,
      injected: document.querySelectorAll('.file-chip :not(.chip-name), .chip-name *, .tile-name *, #frameNameText *, #watchText *').length,
      pwned: window.__pwned ?? null,
    }));
    assert.deepEqual(seen, {
      chip: `${name} …`,
      tile: name,
      frame: 'กรอบ: <i>f</i>.png',
      injected: 0,
      pwned: null,
    });
    assert.deepEqual(errors, []);
  });
});

describe('toast', () => {
  test('a second toast replaces the first and gets its own full 3200 ms; it never takes clicks', async () => {
    const { context, page } = await openPage(browser);
    try {
      await stubState(page, {});
      let version = '1.5.3';
      await page.route('**/api/desktop/check-update', (route) => route.fulfill({ json: { ok: true, currentVersion: version, updateAvailable: false } }));
      await page.clock.install({ time: new Date('2024-02-14T18:00:00') });
      await page.goto(stack.appUrl);
      await until(page, () => document.querySelector('#viewHub.active'));
      // From here on the page's timers move only when the test moves them.
      await page.clock.pauseAt(new Date('2024-02-14T18:10:00'));
      const toast = page.locator('#toastEl');

      await page.click('#btnManualCheckUpdate');
      await until(page, () => document.querySelector('#toastEl').textContent.includes('1.5.3'));
      await page.clock.runFor(1000);
      version = '1.5.4';
      await page.click('#btnManualCheckUpdate');
      await until(page, () => document.querySelector('#toastEl').textContent.includes('1.5.4'));
      assert.equal(await toast.textContent(), 'คุณใช้เวอร์ชันล่าสุด v1.5.4 อยู่แล้วครับ');

      // The clicks landed on the button under the toast's row, so it lets the pointer through.
      const underToast = await page.evaluate(() => {
        const r = document.querySelector('#toastEl').getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.id ?? '';
      });
      assert.notEqual(underToast, 'toastEl');

      await page.clock.runFor(3100);
      assert.equal(await toast.isVisible(), true, 'the first toast\'s timer must not hide the second');
      await page.clock.runFor(200);
      assert.equal(await toast.isVisible(), false);
    } finally {
      await context.close();
    }
  });
});

describe('keys', () => {
  test('Ctrl or Cmd with 1 to 3 switch screens only when signed in; Escape closes every modal', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      const engine = await stubState(page, { authenticated: false });
      await page.goto(stack.appUrl);
      await until(page, () => document.querySelector('#themeLabelText').textContent !== '');
      await page.keyboard.press('Control+2');
      await page.keyboard.press('Meta+3');
      assert.equal(await activeScreen(page), 'viewLogin');
      await page.keyboard.press('Escape');

      await page.evaluate(() => document.querySelectorAll('.modal-backdrop').forEach((m) => m.classList.remove('hidden')));
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.modal-backdrop:not(.hidden)').count(), 0);
      assert.deepEqual(errors, []);

      engine.set({ authenticated: true });
      await page.reload();
      await until(page, () => document.querySelector('#viewHub.active'));
      for (const [keys, screen] of [['Control+2', 'viewGallery'], ['Meta+3', 'viewQr'], ['Control+1', 'viewHub']]) {
        await page.keyboard.press(keys);
        assert.equal(await activeScreen(page), screen, keys);
      }
      // With the Thai keyboard layout the digit keys report Thai characters; the key's position still counts.
      await page.evaluate(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: '/', code: 'Digit2', ctrlKey: true, bubbles: true })));
      assert.equal(await activeScreen(page), 'viewGallery');

      await page.click('[data-screen="qr"]');
      await page.click('#btnShowFtpModal');
      await page.locator('#btnNewQrAlbum').dispatchEvent('click'); // under the open modal's backdrop
      assert.equal(await page.locator('.modal-backdrop:not(.hidden)').count(), 2);
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.modal-backdrop:not(.hidden)').count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
