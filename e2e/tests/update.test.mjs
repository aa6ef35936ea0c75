// The update offer in the page, from the stand-in's release channel through
// the real engine's check and verified download.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { artifactPath, launchBrowser, openPage, startStack, until } from '../lib/harness.mjs';

let stack;
let browser;
before(async () => {
  stack = await startStack();
  browser = await launchBrowser();
  await stack.signIn();
});
after(async () => {
  await browser?.close();
  await stack?.close();
});

const toastIs = (page, expected) => until(page, (t) => document.querySelector('#toastEl').textContent === t, expected, 8000);

// A release on the stand-in whose manifest names a digest that the installer
// bytes do not have, so the engine's verification refuses it.
function offerBrokenRelease(version) {
  const name = `Zentalo-Setup-${version}.exe`;
  const bytes = Buffer.from('installer bytes that do not match the manifest\n');
  writeFileSync(path.join(stack.updatesDir, name), bytes);
  const wrong = createHash('sha256').update('something else').digest('hex');
  const asset = { url: `${stack.cloudOrigin}/download/files/${name}`, sha256: wrong, size: bytes.length };
  writeFileSync(path.join(stack.updatesDir, 'latest.json'),
    JSON.stringify({ version, pubDate: '2026-12-01', platforms: { 'linux-amd64': asset, 'windows-amd64': asset } }));
}

describe('update banner', () => {
  test('a newer release shows the banner in the current language; a refused install gives the button back with "retry"', async () => {
    offerBrokenRelease('1.6.0');
    const { context, page, errors } = await openPage(browser);
    try {
      const applies = [];
      page.on('request', (r) => { if (r.url().endsWith('/api/desktop/apply-update')) applies.push(r.postDataJSON()); });
      await page.goto(stack.appUrl);
      await until(page, () => !document.querySelector('#updateBanner').classList.contains('hidden'));
      assert.equal(await page.locator('#updateBannerText').textContent(), 'มีอัปเดตเวอร์ชันใหม่ v1.6.0 พร้อมติดตั้ง (ตรวจสอบ SHA-256 ปลอดภัย)');
      await page.click('#langSwitch [data-lang="en"]');
      assert.equal(await page.locator('#updateBannerText').textContent(), 'New version v1.6.0 ready to install (SHA-256 Verified)');
      await page.screenshot({ path: artifactPath('update-banner.png') });

      // A slow download shows the button busy and refusing a second click.
      await stack.cloud('/delay-next', { action: 'download', ms: 1500, count: 1 });
      const answered = page.waitForResponse((r) => r.url().endsWith('/api/desktop/apply-update')).then((r) => r.json());
      await page.click('#btnApplyUpdate');
      await until(page, () => document.querySelector('#btnApplyUpdate').disabled);
      assert.equal(await page.locator('#btnApplyUpdate').textContent(), 'Downloading & verifying SHA-256...');
      await page.locator('#btnApplyUpdate').click({ force: true });
      const answer = await answered;
      assert.equal(answer.ok, false);
      assert.match(answer.error, /SHA-256/);
      await until(page, () => !document.querySelector('#btnApplyUpdate').disabled);
      assert.equal(await page.locator('#btnApplyUpdate').textContent(), 'Retry Update');
      await toastIs(page, answer.error);
      const manifest = await (await fetch(`${stack.cloudOrigin}/download/files/latest.json`)).json();
      assert.deepEqual(applies, [{ downloadUrl: manifest.platforms['linux-amd64'].url, sha256: manifest.platforms['linux-amd64'].sha256 }]);
      // The label follows the language too.
      await page.click('#langSwitch [data-lang="th"]');
      assert.equal(await page.locator('#btnApplyUpdate').textContent(), 'ลองอัปเดตอีกครั้ง');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      rmSync(path.join(stack.updatesDir, 'latest.json'), { force: true });
    }
  });

  test('a manual check when current toasts the engine\'s version and shows no banner', async () => {
    const { context, page } = await openPage(browser);
    try {
      await page.goto(stack.appUrl);
      await until(page, () => document.querySelector('#viewHub.active'));
      const checked = page.waitForResponse((r) => r.url().endsWith('/api/desktop/check-update')).then((r) => r.json());
      await page.click('#btnManualCheckUpdate');
      const answer = await checked;
      assert.equal(answer.updateAvailable, false);
      await toastIs(page, `คุณใช้เวอร์ชันล่าสุด v${answer.currentVersion} อยู่แล้วครับ`);
      assert.equal(await page.locator('#appVerTag').textContent(), `v${answer.currentVersion}`);
      assert.equal(await page.locator('#updateBanner').isVisible(), false);
    } finally {
      await context.close();
    }
  });
});
