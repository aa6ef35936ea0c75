// Sign-in from the page against the real engine and the cloud stand-in:
// browser pairing, magic link, password, and switching account.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';
import { CLOUD_LOGIN, CLOUD_PASSWORD, launchBrowser, openPage, startStack, until } from '../lib/harness.mjs';
import { makeJpeg } from '../lib/photos.mjs';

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

const text = (page, sel) => page.locator(sel).textContent();
const visible = (page, sel) => page.locator(sel).isVisible();

// Every request the page makes to one engine route, with its JSON body.
function recordRoute(page, route) {
  const seen = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === route) seen.push(r.postDataJSON());
  });
  return seen;
}

async function openLogin(options) {
  const opened = await openPage(browser, options);
  await opened.page.goto(stack.appUrl);
  await until(opened.page, () => document.querySelector('#viewLogin.active') && document.querySelector('#appVerTag').textContent);
  return opened;
}

describe('web sign-in through the browser', () => {
  let context;
  let webContext;
  afterEach(async () => {
    await context?.close();
    await webContext?.close();
    await stack.api('/api/desktop/logout', {});
  });

  test('Google: the engine opens the sign-in page, approving it there wakes the engine and the page lands on the hub', async () => {
    let page;
    let errors;
    ({ context, page, errors } = await openLogin());
    const inits = recordRoute(page, '/api/desktop/pair-init');
    const before = stack.fakes.opened().length;
    const initAnswerP = page.waitForResponse((r) => r.url().endsWith('/api/desktop/pair-init')).then((r) => r.json());
    await page.click('#btnGoogleLogin');
    await until(page, () => !document.querySelector('#waitBrowserBox').classList.contains('hidden'));
    assert.deepEqual(inits, [{ provider: 'google', mode: 'login', lang: 'th', theme: 'light' }]);
    assert.equal(await text(page, '#waitBoxTitle'), 'เปิดหน้าเว็บให้เรียบร้อยแล้ว');
    assert.equal(await visible(page, '#btnReopenBrowser'), true);

    // Headless, the engine leaves the first opening to its host; the reopen
    // button has the engine open the pairing's sign-in page on the stand-in.
    const initAnswer = await initAnswerP;
    assert.ok(initAnswer.authUrl.startsWith(stack.cloudOrigin + '/desktop-login?'), initAnswer.authUrl);
    await page.click('#btnReopenBrowser');
    for (let i = 0; i < 40 && stack.fakes.opened().length === before; i++) await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(stack.fakes.opened().slice(before), [initAnswer.authUrl]);
    const signInUrl = initAnswer.authUrl;

    // The system browser: a context of its own, as it shares nothing with the app window.
    webContext = await browser.newContext();
    const web = await webContext.newPage();
    await web.goto(signInUrl);
    const wakeup = web.waitForRequest((r) => r.url().includes('/api/desktop/auth-wakeup'));
    await web.click('#approve');
    await wakeup;

    await until(page, () => document.querySelector('#viewHub.active'), null, 8000);
    await until(page, () => document.querySelector('#toastEl').textContent === 'เข้าสู่ระบบสำเร็จ! เลือกโหมดที่ต้องการใช้งานได้เลย');
    assert.equal(await text(page, '#studioNameText'), 'Studio Example');
    assert.equal(await visible(page, '#waitBrowserBox'), false);
    assert.equal(await visible(page, '#logoutBtn'), true);
    // The album refresh after approval filled the lists from the stand-in.
    assert.equal(await page.locator('#qrAlbumSelect option').count(), 1);
    assert.equal((await stack.api('/api/desktop/state')).body.authenticated, true);
    assert.deepEqual(errors, []);
  });

  test('two quick clicks leave one pairing poll, and cancel stops it', async () => {
    let page;
    ({ context, page } = await openLogin());
    await page.clock.install();
    const polls = recordRoute(page, '/api/desktop/pair-poll');
    const inits = [];
    page.on('response', async (r) => {
      if (r.url().endsWith('/api/desktop/pair-init')) inits.push(await r.json());
    });
    await page.click('#btnGoogleLogin');
    await page.click('#btnGoogleLogin');
    for (let i = 0; i < 100 && inits.length < 2; i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(inits.length, 2);
    await until(page, () => !document.querySelector('#waitBrowserBox').classList.contains('hidden'));

    await page.clock.runFor(5000);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(polls.length, 5, `polls: ${JSON.stringify(polls)}`);
    // One poll, for one pairing, sending the key in both members with the device secret.
    const keys = new Set(polls.map((p) => `${p.code}|${p.pairToken}|${p.deviceSecret}`));
    assert.equal(keys.size, 1);
    assert.equal(polls[0].code, polls[0].pairToken);
    assert.ok(inits.some((a) => a.pairToken === polls[0].pairToken && a.deviceSecret === polls[0].deviceSecret));

    await page.click('#btnCancelWait');
    assert.equal(await visible(page, '#waitBrowserBox'), false);
    const afterCancel = polls.length;
    await page.clock.runFor(5000);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(polls.length, afterCancel);
  });
});

describe('pairing time limit', () => {
  test('after ten minutes without approval the wait box closes, silently, and polling ends', async () => {
    const { context, page } = await openLogin();
    try {
      await page.clock.install();
      const polls = recordRoute(page, '/api/desktop/pair-poll');
      const started = page.waitForResponse((r) => r.url().endsWith('/api/desktop/pair-init'));
      await page.click('#btnLineLogin');
      await started;
      await until(page, () => !document.querySelector('#waitBrowserBox').classList.contains('hidden'));
      await page.clock.runFor(2000);
      assert.equal(await page.locator('#waitBrowserBox').isVisible(), true);
      await page.clock.fastForward(10 * 60 * 1000);
      await page.clock.runFor(1000);
      await until(page, () => document.querySelector('#waitBrowserBox').classList.contains('hidden'));
      const atLimit = polls.length;
      await page.clock.runFor(5000);
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(polls.length, atLimit);
      assert.equal(await page.locator('#loginErrMsg').isVisible(), false);
    } finally {
      await context.close();
    }
  });
});

describe('magic link', () => {
  let context;
  let page;
  let sent;
  before(async () => {
    ({ context, page } = await openLogin());
    sent = recordRoute(page, '/api/desktop/magic-link');
    await page.click('#btnMagicLinkToggle');
    assert.equal(await page.getAttribute('#btnMagicLinkToggle', 'aria-expanded'), 'true');
    await until(page, () => document.activeElement && document.activeElement.id === 'magicEmailInput');
  });
  after(async () => {
    await stack.cloud('/magic-link-refusal', { code: '' });
    await context?.close();
  });

  const cases = [
    { refusal: 'EMAIL_NOT_FOUND', error: 'ไม่พบบัญชีที่ใช้อีเมลนี้ — สมัครใช้งานฟรีได้จากปุ่มด้านล่าง' },
    { refusal: 'EMAIL_COOLDOWN', error: 'ส่งลิงก์ไปที่อีเมลนี้หลายครั้งแล้ว กรุณาตรวจกล่องจดหมาย/สแปม หรือรอสักครู่' },
  ];
  for (const c of cases) {
    test(`the cloud's ${c.refusal} shows its own message and gives the button back`, async () => {
      await stack.cloud('/magic-link-refusal', { code: c.refusal });
      await page.fill('#magicEmailInput', CLOUD_LOGIN);
      await page.click('#btnSendMagicLink');
      await until(page, () => !document.querySelector('#loginErrMsg').classList.contains('hidden'));
      assert.equal(await text(page, '#loginErrMsg'), c.error);
      await until(page, () => !document.querySelector('#btnSendMagicLink').disabled);
      assert.equal(await text(page, '#btnSendMagicLink'), 'ส่งลิงก์');
      assert.equal(await visible(page, '#waitBrowserBox'), false);
    });
  }

  test('an address without "@" sends nothing and shows no error', async () => {
    const before = sent.length;
    await page.fill('#magicEmailInput', 'studio.example.com');
    // Past the browser's own check of the e-mail field, to reach the page's.
    await page.evaluate(() => document.querySelector('#magicLinkForm').dispatchEvent(new Event('submit', { cancelable: true })));
    await page.click('#btnSendMagicLink');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(sent.length, before);
    assert.equal(await visible(page, '#loginErrMsg'), false);
  });

  test('a padded address goes trimmed; the wait box names it, has no reopen button, and follows the language', async () => {
    await stack.cloud('/magic-link-refusal', { code: '' });
    await page.fill('#magicEmailInput', `  ${CLOUD_LOGIN}  `);
    await page.click('#btnSendMagicLink');
    await until(page, () => !document.querySelector('#waitBrowserBox').classList.contains('hidden'));
    assert.deepEqual(sent.at(-1), { email: CLOUD_LOGIN, lang: 'th', theme: 'light' });
    assert.equal(await text(page, '#waitBoxTitle'), 'ตรวจสอบกล่องจดหมายอีเมลของคุณ');
    assert.match(await text(page, '#waitBoxSub'), new RegExp(`^หากอีเมล ${CLOUD_LOGIN} ลงทะเบียนไว้ในระบบ`));
    assert.equal(await visible(page, '#btnReopenBrowser'), false);
    assert.equal(await visible(page, '#magicLinkBox'), false);
    const links = await stack.cloud('/requests?action=request-magic-link');
    assert.equal(JSON.parse(links.at(-1).body).email, CLOUD_LOGIN);

    await page.click('#langSwitch [data-lang="en"]');
    assert.equal(await text(page, '#waitBoxTitle'), 'Check your email inbox');
    assert.match(await text(page, '#waitBoxSub'), new RegExp(`^If ${CLOUD_LOGIN} is registered`));
    await page.click('#btnCancelWait');
    await page.click('#langSwitch [data-lang="th"]');
  });
});

describe('password sign-in and switching account', () => {
  test('a refused password keeps its leading space and shows the engine\'s error; the right one signs in; switch account empties the page', async () => {
    const { context, page, errors } = await openLogin();
    try {
      const logins = recordRoute(page, '/api/desktop/login');
      await page.click('#btnToggleEmailLogin');
      assert.equal(await text(page, '#btnToggleEmailLogin'), 'ซ่อนช่องอีเมล / รหัสผ่าน ▴');
      await until(page, () => document.activeElement && document.activeElement.id === 'loginIdInput');

      await page.fill('#loginIdInput', `  ${CLOUD_LOGIN} `);
      await page.fill('#passwordInput', ` ${CLOUD_PASSWORD}`);
      const refused = page.waitForResponse((r) => r.url().endsWith('/api/desktop/login'));
      await page.click('#loginForm [type="submit"]');
      const answer = await (await refused).json();
      assert.equal(answer.ok, false);
      assert.deepEqual(logins, [{ loginId: CLOUD_LOGIN, password: ` ${CLOUD_PASSWORD}` }]);
      await until(page, () => !document.querySelector('#loginErrMsg').classList.contains('hidden'));
      assert.equal(await text(page, '#loginErrMsg'), answer.error);
      assert.equal(await page.evaluate(() => document.querySelector('#viewLogin.active') !== null), true);

      await page.fill('#passwordInput', CLOUD_PASSWORD);
      await page.click('#loginForm [type="submit"]');
      await until(page, () => document.querySelector('#viewHub.active'));
      await until(page, () => document.querySelector('#toastEl').textContent === 'เข้าสู่ระบบสำเร็จ! เลือกโหมดที่ต้องการใช้งานได้เลย');
      assert.equal(await text(page, '#studioNameText'), 'Studio Example');
      assert.equal(await visible(page, '#loginErrMsg'), false);

      // A photo in the engine's recent list gives the page chips and tiles to clear.
      const jpeg = await makeJpeg(page);
      await page.evaluate(async ([b64, token]) => {
        const form = new FormData();
        form.append('albumId', 'alb_demo');
        form.append('product', 'gallery');
        form.append('resize2K', '1');
        form.append('file', new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type: 'image/jpeg' }), 'IMG_0001.jpg');
        await fetch('/api/desktop/upload-multipart', { method: 'POST', headers: { 'X-ZN-Token': token }, body: form });
      }, [jpeg.toString('base64'), new URL(stack.appUrl).searchParams.get('t')]);
      await until(page, () => document.querySelectorAll('#galRecentPills .file-chip').length === 1 && document.querySelector('#qrFeedGrid .feed-tile'));

      await page.click('#langSwitch [data-lang="en"]');
      await page.click('#logoutBtn');
      await until(page, () => document.querySelector('#viewLogin.active'));
      assert.equal(await page.locator('#galRecentPills > *').count(), 0);
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#qrFeedGrid > *')].map((e) => [e.className, e.textContent])),
        [['empty-feed', 'No photos yet — photos from your camera or folder appear here.']]);
      assert.equal(await visible(page, '#modeSwitch'), false);
      assert.equal(await visible(page, '#logoutBtn'), false);
      assert.equal((await stack.api('/api/desktop/state')).body.authenticated, false);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await stack.api('/api/desktop/logout', {});
    }
  });
});
