// How the page looks: fonts actually used, themes, the two breakpoints, and
// screenshots of every screen for a person to look at (e2e/artifacts/).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { artifactPath, launchBrowser, openPage, startStack, stubState, until } from '../lib/harness.mjs';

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

// A busy evening: a folder watched, uploads pending, photos arriving, a
// camera on the network and a long studio name.
const BUSY = {
  studioName: 'สตูดิโอแสงทอง Wedding & Events',
  watchFolder: 'D:\\Events\\งานแต่ง คุณเอ & คุณบี\\Selects\\',
  watchAlbumId: 'a1',
  queuePending: 12,
  uploadedTotal: 148,
  frameName: 'gold-frame.png',
  lastErrorCode: 'OFFLINE',
  recentPhotos: Array.from({ length: 8 }, (_, i) => ({
    fileName: i === 1 ? 'DSC_20240214_wedding_reception_long_file_name_0457.JPG' : `DSC_${4570 + i}.JPG`,
    status: i < 3 ? 'queued' : 'done',
  })),
};
const ALBUMS = {
  ok: true,
  studioName: BUSY.studioName,
  albums: [
    { id: 'a1', title: 'งานแต่ง คุณเอ & คุณบี', albumSlug: 'a-b-wedding', brandUrl: 'https://qr.zentalo.com/e/a-b-wedding' },
    { id: 'a2', title: 'Gala Dinner 2024', albumSlug: 'gala-2024', brandUrl: 'https://qr.zentalo.com/e/gala-2024' },
  ],
  cloud: { gdrive: { connected: true, email: 'studio@example.com' }, dropbox: { connected: false } },
};

async function busyPage(options, prefs = {}) {
  const opened = await openPage(browser, options);
  await stubState(opened.page, { ...BUSY, ...prefs });
  await opened.page.route('**/api/desktop/status', (route) => route.fulfill({ json: ALBUMS }));
  await opened.page.goto(stack.appUrl);
  await until(opened.page, () => document.querySelector('#viewHub.active') && document.querySelectorAll('#qrFeedGrid .feed-tile').length === 6);
  await opened.page.evaluate(() => document.fonts.ready);
  return opened;
}

// Elements that stick out of the window to the right: overflow a person sees as a cut-off page.
const overflowing = (page) => page.evaluate(() => {
  const out = [];
  for (const el of document.querySelectorAll('.app-root *')) {
    if (!el.getClientRects().length) continue;
    const r = el.getBoundingClientRect();
    if (r.right > window.innerWidth + 0.5) out.push(`${el.id || el.className || el.tagName} right=${Math.round(r.right)}`);
  }
  return out;
});

describe('fonts', () => {
  test('Thai headings use Prompt, Thai body text Anuphan, Latin text Plus Jakarta Sans, codes JetBrains Mono', async () => {
    const { context, page } = await openPage(browser);
    try {
      await stubState(page, { authenticated: false });
      await page.goto(stack.appUrl);
      await page.evaluate(() => document.fonts.ready);
      const cdp = await context.newCDPSession(page);
      await cdp.send('DOM.enable');
      await cdp.send('CSS.enable');
      const { root } = await cdp.send('DOM.getDocument');
      const fontsOf = async (selector) => {
        const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
        const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
        return fonts.filter((f) => f.glyphCount > 1).map((f) => `${f.familyName}${f.isCustomFont ? '' : ' (system)'}`).sort();
      };
      assert.deepEqual(await fontsOf('#viewLogin h1'), ['Plus Jakarta Sans', 'Prompt'], 'Thai heading with the Latin word Zentalo');
      assert.deepEqual(await fontsOf('#viewLogin .muted'), ['Anuphan'], 'Thai body text');
      assert.deepEqual(await fontsOf('.brand-title'), ['Plus Jakarta Sans']);
      assert.deepEqual(await fontsOf('#appVerTag'), ['JetBrains Mono']);
    } finally {
      await context.close();
    }
  });
});

describe('themes and widths', () => {
  test('dark recolours the page through its tokens and leaves the QR holder white', async () => {
    const { context, page } = await busyPage();
    try {
      await page.click('[data-screen="qr"]');
      const colours = () => page.evaluate(() => ({
        body: getComputedStyle(document.body).backgroundColor,
        card: getComputedStyle(document.querySelector('.qr-side')).backgroundColor,
        qr: getComputedStyle(document.querySelector('#qrSvgContainer')).backgroundColor,
      }));
      assert.deepEqual(await colours(), { body: 'rgb(246, 248, 252)', card: 'rgb(255, 255, 255)', qr: 'rgb(255, 255, 255)' });
      await page.click('#btnThemeToggle');
      await page.waitForTimeout(250); // the background fades over 0.18 s
      assert.deepEqual(await colours(), { body: 'rgb(14, 20, 34)', card: 'rgb(19, 27, 46)', qr: 'rgb(255, 255, 255)' });
    } finally {
      await context.close();
    }
  });

  test('top bar at 1020, 900 and 850 pixels: version tag, theme label and studio pill give way in turn', async () => {
    const cases = [
      { width: 1020, version: true, themeLabel: true, pill: true },
      { width: 900, version: false, themeLabel: false, pill: true },
      { width: 850, version: false, themeLabel: false, pill: false },
    ];
    for (const c of cases) {
      const { context, page } = await busyPage({ viewport: { width: c.width, height: 680 } });
      try {
        const seen = {
          width: c.width,
          version: await page.locator('#appVerTag').isVisible(),
          themeLabel: await page.locator('#themeLabelText').isVisible(),
          pill: await page.locator('#studioNamePill').isVisible(),
        };
        assert.deepEqual(seen, c);
      } finally {
        await context.close();
      }
    }
  });
});

describe('screenshots', () => {
  const screens = [['hub', null], ['gallery', '[data-screen="gallery"]'], ['qr', '[data-screen="qr"]']];
  const runs = [
    { width: 1020, theme: 'light', lang: 'th' },
    { width: 1020, theme: 'dark', lang: 'th' },
    { width: 1020, theme: 'light', lang: 'en' },
    { width: 1020, theme: 'dark', lang: 'en' },
    { width: 900, theme: 'light', lang: 'th' },
    { width: 850, theme: 'dark', lang: 'en' },
    { width: 850, theme: 'light', lang: 'th' },
  ];
  for (const run of runs) {
    test(`${run.width} px, ${run.theme}, ${run.lang}: every screen fits the window`, async () => {
      const prefix = `${run.width}-${run.theme}-${run.lang}`;
      const { context, page, errors } = await busyPage({ viewport: { width: run.width, height: 680 } }, { lang: run.lang, theme: run.theme });
      try {
        await page.waitForTimeout(300); // let the theme's colour fade finish
        for (const [name, tab] of screens) {
          if (tab) await page.click(tab);
          await page.waitForTimeout(250); // past the mode buttons' colour transition
          await page.screenshot({ path: artifactPath(`${prefix}-${name}.png`) });
          assert.deepEqual(await overflowing(page), [], `${prefix} ${name}`);
        }
        await page.click('#btnShowFtpModal');
        await page.screenshot({ path: artifactPath(`${prefix}-ftp-modal.png`) });
        await page.keyboard.press('Escape');
        await page.route('**/api/desktop/logout', (route) => route.fulfill({ json: { ok: true } }));
        await page.click('#logoutBtn');
        await until(page, () => document.querySelector('#viewLogin.active'));
        await page.screenshot({ path: artifactPath(`${prefix}-login.png`) });
        assert.deepEqual(await overflowing(page), [], `${prefix} login`);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }
});
