// One whole evening, as a studio runs it: sign in, open a live event, watch
// the tethering folder, let the camera send a photo over FTP, and find every
// photo upright and at 2K in the cloud album.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';
import { artifactPath, CLOUD_LOGIN, CLOUD_PASSWORD, launchBrowser, openPage, startStack, until } from '../lib/harness.mjs';
import { jpegSize, makeJpeg, sampleJpeg } from '../lib/photos.mjs';

const run = promisify(execFile);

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

test('sign in, open an event, watch a folder, receive from the camera, and both photos reach the album upright at 2K', async () => {
  const { context, page, errors } = await openPage(browser);
  try {
    await page.goto(stack.appUrl);
    await until(page, () => document.querySelector('#viewLogin.active'));
    await page.click('#btnToggleEmailLogin');
    await page.fill('#loginIdInput', CLOUD_LOGIN);
    await page.fill('#passwordInput', CLOUD_PASSWORD);
    await page.click('#loginForm [type="submit"]');
    await until(page, () => document.querySelector('#viewHub.active'));

    await page.click('#goQrBtn');
    await page.click('#btnNewQrAlbum');
    await page.fill('#newAlbumTitleInput', 'Evening Party');
    await page.click('#btnConfirmCreateAlbum');
    await until(page, () => document.querySelector('#qrSideTitle').textContent === 'Evening Party');
    const room = (await stack.cloud('/albums')).find((a) => a.title === 'Evening Party');
    assert.equal(await page.locator('#qrAlbumSelect').inputValue(), room.id);
    assert.equal((await stack.cloud('/camera-target')).albumId, room.id);

    const folder = path.join(stack.tmpDir, 'Tethered');
    mkdirSync(folder);
    stack.fakes.setPick(folder);
    await page.click('#btnWatchFolder');
    await until(page, () => document.querySelector('#watchText').textContent === 'กำลังเฝ้าดูโฟลเดอร์: "Tethered"');

    // Both photos come off a camera held upright: landscape pixels with EXIF
    // orientation 6, red on the sensor's top half.
    const photo = await makeJpeg(page, { width: 3000, height: 2000, orientation: 6 });

    await page.click('#btnShowFtpModal');
    const port = (await page.locator('#mdlFtpPort').textContent()).trim();
    const pass = (await page.locator('#mdlFtpPass').textContent()).trim();
    await page.click('#btnCloseFtpModal');
    const sendFile = path.join(stack.tmpDir, 'DSC_0001.JPG');
    writeFileSync(sendFile, photo);
    await run('curl', ['-sS', '--ftp-pasv', '--ftp-skip-pasv-ip', '--user', `zentalo:${pass}`,
      '-T', sendFile, `ftp://127.0.0.1:${port}/DSC_0001.JPG`], { timeout: 30000 });

    // Written beside the folder and moved in whole, as tethering tools do.
    const staged = path.join(stack.tmpDir, 'IMG_0002.jpg');
    writeFileSync(staged, photo);
    renameSync(staged, path.join(folder, 'IMG_0002.jpg'));

    await until(page, () => {
      const tiles = [...document.querySelectorAll('#qrFeedGrid .feed-tile')];
      return tiles.length === 2 && tiles.every((t) => t.textContent.includes('ขึ้นจอแล้ว ✓'));
    }, null, 45000);
    const tileNames = await page.locator('#qrFeedGrid .feed-tile .tile-name').allTextContents();
    assert.equal(tileNames.length, 2);
    assert.match(await page.locator('#queueCountText').textContent(), /^ส่งครบแล้ว \(2 รูป\)$/);
    await page.screenshot({ path: artifactPath('evening-live.png') });

    const stored = (await stack.cloud('/photos')).filter((p) => p.albumId === room.id);
    assert.equal(stored.length, 2);
    for (const p of stored) {
      const bytes = readFileSync(p.path);
      assert.deepEqual([bytes[0], bytes[1]], [0xff, 0xd8], p.fileName);
      const { width, height } = jpegSize(bytes);
      assert.equal(Math.max(width, height), 2048, `${p.fileName}: ${width}x${height}`);
      assert.ok(height > width, `${p.fileName} not upright: ${width}x${height}`);
      // Turned a quarter clockwise: the sensor's red top is now on the right.
      const [left, right] = await sampleJpeg(page, p.path, [[0.25, 0.5], [0.75, 0.5]]);
      assert.ok(left[2] > 200 && left[0] < 60, `${p.fileName} left is ${left}`);
      assert.ok(right[0] > 200 && right[2] < 60, `${p.fileName} right is ${right}`);
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
