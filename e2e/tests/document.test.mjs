// The served document before and after the script: what it shows on its own,
// and that its translatable texts and the dictionary agree.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { exposeDictionary, launchBrowser, openPage, startStack } from '../lib/harness.mjs';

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

describe('before any script runs', () => {
  test('shows the Thai sign-in screen in the light theme, without signed-in controls', async () => {
    const { context, page } = await openPage(browser, { javaScriptEnabled: false });
    try {
      await page.goto(stack.appUrl);
      const root = await page.evaluate(() => ({
        lang: document.documentElement.lang,
        theme: document.documentElement.dataset.theme,
        background: getComputedStyle(document.body).backgroundColor,
      }));
      assert.deepEqual(root, { lang: 'th', theme: 'light', background: 'rgb(246, 248, 252)' });
      assert.equal(await page.locator('#viewLogin').isVisible(), true);
      assert.equal(await page.locator('h1').textContent(), 'เข้าสู่ระบบ Zentalo');
      for (const hidden of ['#viewHub', '#viewGallery', '#viewQr', '#modeSwitch', '#logoutBtn', '#studioNamePill',
        '#updateBanner', '#engineHealthBanner', '#toastEl', '#newAlbumModal', '#cloudConnectModal', '#ftpGuideModal']) {
        assert.equal(await page.locator(hidden).isVisible(), false, `${hidden} should not show`);
      }
      // The controls every screen keeps are there without the script.
      assert.equal(await page.locator('#langSwitch').isVisible(), true);
      assert.equal(await page.locator('#btnThemeToggle').isVisible(), true);
    } finally {
      await context.close();
    }
  });
});

describe('dictionary', () => {
  let context;
  let page;
  before(async () => {
    ({ context, page } = await openPage(browser));
    await exposeDictionary(page);
    await page.goto(stack.appUrl);
    await page.waitForFunction(() => window.__znTest);
  });
  after(() => context.close());

  test('both languages hold the same 160 keys in the same order; exactly the Tpl keys are templates', async () => {
    const shape = await page.evaluate(() => {
      const { I18N } = window.__znTest;
      const kinds = (table) => Object.entries(table).map(([k, v]) => [k, typeof v]);
      return { th: kinds(I18N.th), en: kinds(I18N.en) };
    });
    assert.equal(shape.th.length, 160);
    assert.deepEqual(shape.en, shape.th);
    const templates = shape.th.filter(([, kind]) => kind === 'function').map(([k]) => k);
    assert.equal(templates.length, 22);
    assert.deepEqual(templates, shape.th.map(([k]) => k).filter((k) => k.endsWith('Tpl')));
  });

  test('every translatable attribute names a plain key, and the static Thai text is that key\'s Thai entry', async () => {
    // Read the document as served, before the script rewrote anything.
    const html = await page.evaluate(() => fetch('/').then((r) => r.text()));
    const mismatches = await page.evaluate((source) => {
      const { I18N } = window.__znTest;
      const doc = new DOMParser().parseFromString(source, 'text/html');
      const out = [];
      const check = (attr, read) => {
        for (const el of doc.querySelectorAll(`[${attr}]`)) {
          const key = el.getAttribute(attr);
          if (typeof I18N.th[key] !== 'string' || typeof I18N.en[key] !== 'string') out.push(`${attr}=${key}: no plain entry`);
          else if (read(el) !== I18N.th[key]) out.push(`${attr}=${key}: page says ${JSON.stringify(read(el))}`);
        }
      };
      check('data-i18n', (el) => el.textContent.trim());
      check('data-i18n-ph', (el) => el.getAttribute('placeholder'));
      check('data-i18n-title', (el) => el.getAttribute('title'));
      return { out, count: doc.querySelectorAll('[data-i18n],[data-i18n-ph],[data-i18n-title]').length };
    }, html);
    assert.deepEqual(mismatches.out, []);
    assert.ok(mismatches.count > 90, `only ${mismatches.count} translatable elements found`);
  });

  test('English replaces every translatable text; a key missing in English falls back to Thai, then to its name', async () => {
    await page.click('#langSwitch [data-lang="en"]');
    const leftovers = await page.evaluate(() => {
      const { I18N } = window.__znTest;
      return [...document.querySelectorAll('[data-i18n]')]
        .filter((el) => el.textContent !== I18N.en[el.dataset.i18n])
        .map((el) => el.dataset.i18n);
    });
    assert.deepEqual(leftovers, []);
    assert.equal(await page.getAttribute('html', 'lang'), 'en');

    const lookups = await page.evaluate(() => {
      const { I18N, t } = window.__znTest;
      delete I18N.en.navHub;
      return { thaiOnly: t('navHub'), neither: t('noSuchKey'), english: t('navQr') };
    });
    assert.deepEqual(lookups, { thaiOnly: 'หน้าหลัก', neither: 'noSuchKey', english: 'Live QR' });
  });
});
