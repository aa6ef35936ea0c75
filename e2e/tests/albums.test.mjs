// Albums, cloud storage and gallery uploads from the page, against the real
// engine and the cloud stand-in.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { launchBrowser, openPage, startStack, until } from '../lib/harness.mjs';
import { makeJpeg } from '../lib/photos.mjs';

let stack;
let browser;
let context;
let page;
let errors;
let jpeg;
const sent = {};

const DEMO = { id: 'alb_demo', title: 'Demo event', albumSlug: 'demo-event' };
const STORAGE_GDRIVE = { gdrive: true, gdriveEmail: 'studio@example.com', dropbox: false };

before(async () => {
  stack = await startStack();
  browser = await launchBrowser();
  await stack.signIn();
  ({ context, page, errors } = await openPage(browser));
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: stack.origin });
  page.on('request', (r) => {
    const route = new URL(r.url()).pathname;
    if (!route.startsWith('/api/desktop/') || route === '/api/desktop/state') return;
    if (route === '/api/desktop/upload-multipart') return;
    (sent[route] ||= []).push(r.postDataJSON());
  });
  // Multipart bodies with file parts are only readable while intercepted;
  // each goes on to the engine unchanged.
  await page.route('**/api/desktop/upload-multipart', (route) => {
    (sent['/api/desktop/upload-multipart'] ||= []).push(route.request().postDataBuffer().toString('latin1'));
    return route.continue();
  });
  await page.goto(stack.appUrl);
  await until(page, () => document.querySelector('#viewHub.active') && document.querySelectorAll('#galAlbumSelect option').length === 2);
  jpeg = await makeJpeg(page, { width: 320, height: 240 });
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
const toastIs = (expected) => until(page, (t) => document.querySelector('#toastEl').textContent === t, expected, 8000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Brings the stand-in's albums and storage into the page through the page's
// own refresh (the cloud modal's refresh button, as a user would).
async function refreshFromCloud() {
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

async function resetCloud(albums = [DEMO], storage = STORAGE_GDRIVE) {
  await stack.cloud('/albums', { albums });
  await stack.cloud('/storage', storage);
  await refreshFromCloud();
}

describe('creating albums', () => {
  beforeEach(() => resetCloud());

  const screens = [
    { screen: 'gallery', button: '#btnNewGalAlbum', list: '#galAlbumSelect', confirm: 'click' },
    { screen: 'qr', button: '#btnNewQrAlbum', list: '#qrAlbumSelect', confirm: 'Enter' },
  ];
  for (const s of screens) {
    test(`for the ${s.screen} screen, with a trimmed title, a toast, and the new album selected`, async () => {
      await page.click(`#modeSwitch [data-screen="${s.screen}"]`);
      await page.click(s.button);
      await until(page, () => document.activeElement && document.activeElement.id === 'newAlbumTitleInput');
      await page.fill('#newAlbumTitleInput', `   Wedding ${s.screen}  `);
      const created = page.waitForResponse((r) => r.url().endsWith('/api/desktop/create-album')).then((r) => r.json());
      if (s.confirm === 'Enter') await page.press('#newAlbumTitleInput', 'Enter');
      else await page.click('#btnConfirmCreateAlbum');
      const answer = await created;
      assert.deepEqual(last('/api/desktop/create-album'), { title: `Wedding ${s.screen}`, provider: 'gdrive', allowZnCloudFallback: false });
      await toastIs(`สร้างงาน "Wedding ${s.screen}" พร้อมใช้งานแล้ว!`);
      assert.equal(await visible('#newAlbumModal'), false);
      assert.equal(await page.locator(s.list).inputValue(), answer.album.id);
      const stored = await stack.cloud('/albums');
      assert.equal(stored[0].title, `Wedding ${s.screen}`);
      if (s.screen === 'qr') {
        assert.deepEqual(last('/api/desktop/set-target'), { albumId: answer.album.id, resize2K: true });
        assert.equal((await stack.cloud('/camera-target')).albumId, answer.album.id);
        assert.equal(await text('#qrSideTitle'), 'Wedding qr');
      } else {
        assert.equal(await text('#galActiveAlbumLine'), 'อัลบั้มปลายทาง: "Wedding gallery" · เน็ตหลุดส่งต่อเองอัตโนมัติ');
      }
    });
  }

  test('a second confirm while the cloud is still creating makes no second album', async () => {
    await page.click('#modeSwitch [data-screen="gallery"]');
    await page.click('#btnNewGalAlbum');
    await page.fill('#newAlbumTitleInput', 'Only once');
    await stack.cloud('/delay-next', { action: 'init-live-album', ms: 600, count: 1 });
    const before = count('/api/desktop/create-album');
    await page.click('#btnConfirmCreateAlbum');
    await page.press('#newAlbumTitleInput', 'Enter');
    await toastIs('สร้างงาน "Only once" พร้อมใช้งานแล้ว!');
    assert.equal(count('/api/desktop/create-album'), before + 1);
    assert.equal((await stack.cloud('/albums')).filter((a) => a.title === 'Only once').length, 1);
  });

  test('an empty title creates nothing', async () => {
    await page.click('#modeSwitch [data-screen="gallery"]');
    await page.click('#btnNewGalAlbum');
    await page.fill('#newAlbumTitleInput', '    ');
    const before = count('/api/desktop/create-album');
    await page.click('#btnConfirmCreateAlbum');
    await sleep(200);
    assert.equal(count('/api/desktop/create-album'), before);
    assert.equal(await visible('#newAlbumModal'), true);
    await page.click('#btnCancelModal');
  });
});

describe('cloud storage', () => {
  test('without storage the create button opens the cloud modal; connecting Dropbox and refreshing closes it and moves the list', async () => {
    await resetCloud([DEMO], { gdrive: false, dropbox: false });
    await page.click('#btnNewGalAlbum');
    assert.equal(await page.locator('#newAlbumProviderSelect').inputValue(), 'gdrive');
    assert.equal(await text('#cloudConnectNoticeText'),
      'Zentalo ส่งรูปตรงเข้า Google Drive หรือ Dropbox ของคุณเอง (ไม่เก็บไฟล์บนเซิร์ฟเวอร์กลาง) กรุณาเชื่อมต่อคลาวด์บนเว็บก่อนสร้างงานครับ');
    assert.deepEqual(await page.locator('#newAlbumProviderSelect option').allTextContents(),
      ['Google Drive (ยังไม่เชื่อมต่อ)', 'Dropbox (ยังไม่เชื่อมต่อ)']);

    // The notice's button has the engine open the cloud's connection page.
    const opened = stack.fakes.opened().length;
    await page.click('#btnConnectCloudWeb');
    await toastIs('เปิดหน้าเว็บเชื่อมต่อคลาวด์แล้ว (เมื่อเชื่อมต่อเสร็จ แอปจะอัปเดตให้อัตโนมัติ)');
    for (let i = 0; i < 40 && stack.fakes.opened().length === opened; i++) await sleep(50);
    assert.deepEqual(stack.fakes.opened().slice(opened), ['https://qr.zentalo.com/?live=1']);

    await page.fill('#newAlbumTitleInput', 'No storage yet');
    await page.click('#btnConfirmCreateAlbum');
    await until(page, () => !document.querySelector('#cloudConnectModal').classList.contains('hidden'));
    assert.equal(await visible('#newAlbumModal'), false);
    assert.equal((await stack.cloud('/albums')).length, 1);

    await page.click('#btnRefreshCloudModal');
    await toastIs('ยังไม่พบการเชื่อมต่อ Google Drive หรือ Dropbox ในบัญชีนี้ครับ');
    assert.equal(await visible('#cloudConnectModal'), true);

    await stack.cloud('/storage', { gdrive: false, dropbox: true, dropboxName: 'Studio Box' });
    await page.click('#btnRefreshCloudModal');
    await toastIs('พบการเชื่อมต่อคลาวด์แล้ว พร้อมสร้างงานและอัปโหลดได้ทันที!');
    assert.equal(await visible('#cloudConnectModal'), false);

    await page.click('#btnNewGalAlbum');
    assert.equal(await page.locator('#newAlbumProviderSelect').inputValue(), 'dropbox');
    assert.deepEqual(await page.locator('#newAlbumProviderSelect option').allTextContents(),
      ['Google Drive (ยังไม่เชื่อมต่อ)', 'Dropbox (✓ Studio Box)']);
    assert.equal(await visible('#cloudConnectNotice'), false);
    // Choosing the unconnected one names it in the notice.
    await page.selectOption('#newAlbumProviderSelect', 'gdrive');
    assert.equal(await visible('#cloudConnectNotice'), true);
    assert.equal(await text('#cloudConnectNoticeText'),
      'ยังไม่ได้เชื่อมต่อ Google Drive — กดปุ่มด้านล่างเพื่อผูกคลาวด์ของคุณบนเว็บก่อนสร้างงานครับ');
    await page.click('#btnCancelModal');
    await resetCloud();
  });
});

describe('gallery', () => {
  before(async () => {
    await page.click('#modeSwitch [data-screen="gallery"]');
  });
  beforeEach(() => resetCloud());

  test('the selection falls back to "__AUTO__" when its album leaves the cloud list', async () => {
    const second = { id: 'alb_second', title: 'Second', albumSlug: 'second' };
    await resetCloud([DEMO, second]);
    await page.selectOption('#galAlbumSelect', 'alb_second');
    assert.equal(await text('#galActiveAlbumLine'), 'อัลบั้มปลายทาง: "Second" · เน็ตหลุดส่งต่อเองอัตโนมัติ');
    await resetCloud([DEMO]);
    assert.equal(await page.locator('#galAlbumSelect').inputValue(), '__AUTO__');
    // With "__AUTO__" the album in effect is the first of the list.
    assert.equal(await text('#galActiveAlbumLine'), 'อัลบั้มปลายทาง: "Demo event" · เน็ตหลุดส่งต่อเองอัตโนมัติ');
  });

  test('the link buttons copy and open the album in effect, or ask for a folder first', async () => {
    await page.selectOption('#galAlbumSelect', '__AUTO__');
    const brand = (await stack.api('/api/desktop/status')).body.albums[0].brandUrl;
    await page.click('#btnCopyGalUrl');
    await toastIs('คัดลอกลิงก์ส่งลูกค้าเรียบร้อย! นำไปวางส่งใน LINE ได้เลย');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), brand);
    const opened = stack.fakes.opened().length;
    await page.click('#btnOpenGalWeb');
    for (let i = 0; i < 40 && stack.fakes.opened().length === opened; i++) await sleep(50);
    assert.deepEqual(stack.fakes.opened().slice(opened), [brand]);

    await resetCloud([]);
    await page.click('#btnCopyGalUrl');
    await toastIs('กรุณาเลือกโฟลเดอร์รูปเพื่อสร้างอัลบั้มก่อนครับ');
    await page.click('#btnOpenGalWeb');
    await sleep(300);
    assert.equal(stack.fakes.opened().length, opened + 1);
  });

  test('a folder through the engine\'s picker: cancelled shows nothing, picked creates the folder\'s album and queues its photos', async () => {
    const folder = path.join(stack.tmpDir, 'Reception');
    mkdirSync(folder);
    writeFileSync(path.join(folder, 'A_0001.jpg'), jpeg);
    writeFileSync(path.join(folder, 'A_0002.JPG'), jpeg);
    writeFileSync(path.join(folder, 'A_0003.CR2'), 'raw bytes, not for upload');
    await page.selectOption('#galAlbumSelect', '__AUTO__');

    stack.fakes.setPick(null);
    const cancelled = page.waitForResponse((r) => r.url().endsWith('/api/desktop/upload-folder')).then((r) => r.json());
    const toastBefore = await text('#toastEl');
    await page.click('#btnPickGalFolder');
    assert.equal((await cancelled).canceled, true);
    await until(page, () => !document.querySelector('#btnPickGalFolder').disabled);
    assert.equal(await text('#btnPickGalFolder'), 'เลือกโฟลเดอร์');
    assert.equal(await text('#toastEl'), toastBefore);
    assert.deepEqual(last('/api/desktop/upload-folder'), { albumId: '__AUTO__', product: 'gallery', folder: '', resize2K: true });

    stack.fakes.setPick(folder);
    await page.uncheck('#galResize2K');
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/desktop/upload-folder')).then((r) => r.json());
    await page.click('#btnPickGalFolder');
    const answer = await answered;
    assert.equal(last('/api/desktop/upload-folder').resize2K, false);
    await toastIs('กำลังอัปโหลด 2 รูปเข้าอัลบั้มให้อัตโนมัติ!');
    assert.equal(await page.locator('#galAlbumSelect').inputValue(), answer.albumId);
    assert.equal(await page.locator('#galAlbumSelect option:checked').textContent(), 'อัลบั้มเดิม: Reception');
    await page.check('#galResize2K');

    for (let i = 0; i < 100 && (await stack.cloud('/photos')).filter((p) => p.albumId === answer.albumId).length < 2; i++) await sleep(100);
    const names = (await stack.cloud('/photos')).filter((p) => p.albumId === answer.albumId).map((p) => p.fileName).sort();
    assert.deepEqual(names, ['A_0001.jpg', 'A_0002.JPG']);
  });

  test('a folder of RAW files only is refused with the RAW count', async () => {
    const folder = path.join(stack.tmpDir, 'RawOnly');
    mkdirSync(folder);
    writeFileSync(path.join(folder, 'B_0001.NEF'), 'raw');
    writeFileSync(path.join(folder, 'B_0002.NEF'), 'raw');
    stack.fakes.setPick(folder);
    await page.click('#btnPickGalFolder');
    await toastIs('ไม่พบไฟล์ JPEG/PNG (พบไฟล์ RAW 2 ไฟล์ — กรุณา Export เป็น JPEG ก่อนอัปโหลดครับ)');
    await until(page, () => !document.querySelector('#btnPickGalFolder').disabled);
  });

  test('files through the file input go one by one to the selected album; the input is emptied', async () => {
    await page.selectOption('#galAlbumSelect', 'alb_demo');
    const creates = count('/api/desktop/create-album');
    const before = count('/api/desktop/upload-multipart');
    await page.setInputFiles('#galFileInput', [
      { name: 'C_0001.jpg', mimeType: 'image/jpeg', buffer: jpeg },
      { name: 'PHOTO.JPEG', mimeType: 'image/jpeg', buffer: jpeg },
      { name: 'photo.heic', mimeType: 'image/heic', buffer: Buffer.from('heic') },
    ]);
    await toastIs('นำเข้าคิวอัปโหลด 2 รูปแล้ว');
    assert.equal(count('/api/desktop/create-album'), creates);
    assert.equal(count('/api/desktop/upload-multipart'), before + 2);
    const form = last('/api/desktop/upload-multipart');
    // Fields in order, the file last under its own name.
    const fields = [...form.matchAll(/name="([^"]+)"(?:; filename="([^"]+)")?/g)].map((m) => m[2] ? `${m[1]}:${m[2]}` : m[1]);
    assert.deepEqual(fields, ['albumId', 'product', 'resize2K', 'file:PHOTO.JPEG']);
    assert.match(form, /name="albumId"\r\n\r\nalb_demo\r\n/);
    assert.equal(await page.evaluate(() => document.querySelector('#galFileInput').value), '');
  });

  // A drop as the browser delivers it: items whose file-system entries are
  // read through the entries API. Chromium offers no way to script a real
  // folder drop, so the entries are built in the page around real File objects;
  // each directory hands out its children one per batch, then an empty batch.
  async function dropTree(tree) {
    await page.evaluate((nodes) => {
      const makeEntry = (node) => {
        if (node.dir) {
          return {
            isFile: false, isDirectory: true, name: node.dir,
            createReader() {
              let i = 0;
              return { readEntries(ok) { setTimeout(() => ok(i < node.children.length ? [makeEntry(node.children[i++])] : []), 0); } };
            },
          };
        }
        const file = new File([Uint8Array.from(atob(node.b64 || ''), (c) => c.charCodeAt(0))], node.file, { type: node.type || '' });
        return { isFile: true, isDirectory: false, name: node.file, file(ok) { setTimeout(() => ok(file), 0); } };
      };
      const items = nodes.map((node) => ({ kind: 'file', webkitGetAsEntry: () => makeEntry(node) }));
      const area = document.querySelector('#galDropArea');
      const over = new Event('dragover', { bubbles: true, cancelable: true });
      Object.defineProperty(over, 'dataTransfer', { value: { dropEffect: 'none', items: [], files: [] } });
      area.dispatchEvent(over);
      window.__dragoverClass = area.classList.contains('dragover');
      const drop = new Event('drop', { bubbles: true, cancelable: true });
      Object.defineProperty(drop, 'dataTransfer', { value: { items, files: [] } });
      area.dispatchEvent(drop);
    }, tree);
  }

  test('a dropped folder with a subfolder becomes an album named after it, with the photos of both levels', async () => {
    await page.selectOption('#galAlbumSelect', '__AUTO__');
    const b64 = jpeg.toString('base64');
    const before = count('/api/desktop/upload-multipart');
    await dropTree([{
      dir: 'Wedding',
      children: [
        { file: 'W_0001.jpg', b64, type: 'image/jpeg' },
        { dir: 'Ceremony', children: [{ file: 'W_0100.jpg', b64, type: 'image/jpeg' }, { file: 'notes.txt', b64: btoa('hi') }] },
        { file: 'W_0002.jpg', b64, type: 'image/jpeg' },
      ],
    }]);
    assert.equal(await page.evaluate(() => window.__dragoverClass), true);
    await toastIs('นำเข้าคิวอัปโหลด 3 รูปแล้ว');
    assert.deepEqual(last('/api/desktop/create-album'), { title: 'Wedding', provider: 'gdrive', allowZnCloudFallback: false });
    const uploads = sent['/api/desktop/upload-multipart'].slice(before).map((f) => f.match(/filename="([^"]+)"/)[1]);
    // Depth first, in the order the folders list their children.
    assert.deepEqual(uploads, ['W_0001.jpg', 'W_0100.jpg', 'W_0002.jpg']);
    assert.equal(await page.evaluate(() => document.querySelector('#galDropArea').classList.contains('dragover')), false);
    const album = (await stack.cloud('/albums'))[0];
    assert.equal(album.title, 'Wedding');
    assert.equal(await page.locator('#galAlbumSelect').inputValue(), album.id);
  });

  test('a drop of RAW and text files only says so and creates no album', async () => {
    await page.selectOption('#galAlbumSelect', '__AUTO__');
    const creates = count('/api/desktop/create-album');
    await dropTree([{ file: 'D_0001.CR3', b64: btoa('raw') }, { file: 'readme.txt', b64: btoa('text') }]);
    await toastIs('ไม่พบไฟล์รูป JPEG/PNG ในโฟลเดอร์ที่เลือกครับ');
    assert.equal(count('/api/desktop/create-album'), creates);
  });

  test('two loose dropped photos with "__AUTO__" make an album with the default title of the current language', async () => {
    await page.click('#langSwitch [data-lang="en"]');
    await page.selectOption('#galAlbumSelect', '__AUTO__');
    const b64 = jpeg.toString('base64');
    await dropTree([{ file: 'E_1.jpg', b64, type: 'image/jpeg' }, { file: 'E_2.JPG', b64, type: 'image/jpeg' }]);
    await toastIs('Added 2 photos to upload queue');
    assert.equal(last('/api/desktop/create-album').title, 'New Client Gallery');
    await page.click('#langSwitch [data-lang="th"]');
    assert.deepEqual(errors, []);
  });
});
