// The page's QR generator, read back by a decoder nobody here wrote (jsQR)
// from screenshots of what Chromium drew.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import jsQR from 'jsqr';
import { launchBrowser, openPage, startStack } from '../lib/harness.mjs';
import { decodePng } from '../lib/png.mjs';

let stack;
let browser;
let context;
let page;
before(async () => {
  stack = await startStack();
  browser = await launchBrowser();
  ({ context, page } = await openPage(browser, { viewport: { width: 700, height: 700 } }));
  await page.goto(stack.appUrl);
  await page.waitForFunction(() => window.QrSvg);
});
after(async () => {
  await context?.close();
  await browser?.close();
  await stack?.close();
});

// An address-like text of exactly n UTF-8 bytes, varied so the symbol is not
// a degenerate pattern.
function addressOfBytes(n) {
  const head = 'https://qr.zentalo.com/live/';
  const alphabet = 'abcdefghijklmnopqrstuvwxyz0123456789-_ABCDEFGHIJKLMNOPQRSTUVWXYZ';
  let s = head.slice(0, n);
  for (let i = s.length; i < n; i++) s += alphabet[(i * 7 + (i >> 3)) % alphabet.length];
  return s;
}

// Draws the text in a holder of the page's own size (512 px, margin 2, the
// page's colours), screenshots it and decodes the picture.
async function drawAndScan(text) {
  const drawn = await page.evaluate((t) => {
    let holder = document.getElementById('qrTestHolder');
    if (!holder) {
      holder = document.createElement('div');
      holder.id = 'qrTestHolder';
      holder.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;background:#fff;padding:16px;line-height:0';
      document.body.appendChild(holder);
    }
    holder.innerHTML = window.QrSvg.renderQrSvg(t, { margin: 2, fg: '#090D16', bg: '#FFFFFF' });
    const svg = holder.querySelector('svg');
    const m = window.QrSvg.encodeMatrix(t);
    return { ver: m.ver, size: m.size, rows: m.modules.length, viewBox: svg.getAttribute('viewBox'), width: svg.getAttribute('width') };
  }, text);
  const shot = decodePng(await page.locator('#qrTestHolder').screenshot());
  const result = jsQR(shot.data, shot.width, shot.height);
  return { drawn, result };
}

describe('QR codes decode to exactly what was encoded', () => {
  const thaiAlbum = 'https://qr.zentalo.com/live/งานแต่งคุณเอและคุณบี';
  const cases = [
    { name: 'empty', text: '', ver: 1 },
    { name: '17 bytes', text: addressOfBytes(17), ver: 1 },
    { name: '18 bytes', text: addressOfBytes(18), ver: 2 },
    { name: '230 bytes (8-bit count)', text: addressOfBytes(230), ver: 9 },
    { name: '271 bytes (16-bit count)', text: addressOfBytes(271), ver: 10 },
    { name: '1003 bytes', text: addressOfBytes(1003), ver: 22 },
    // 28 ASCII bytes and 20 Thai letters of 3 bytes each: 88 bytes, too many for
    // version 4 (78) though only 48 characters.
    { name: 'Thai album address', text: thaiAlbum, ver: 5 },
  ];
  assert.equal(Buffer.byteLength(thaiAlbum, 'utf8'), 88);
  for (const c of cases) {
    test(c.name, async () => {
      const { drawn, result } = await drawAndScan(c.text);
      const size = 4 * c.ver + 17;
      assert.deepEqual(drawn, { ver: c.ver, size, rows: size, viewBox: `0 0 ${size + 4} ${size + 4}`, width: '512' });
      assert.ok(result, `jsQR found no code for ${c.name}`);
      assert.equal(result.version, c.ver);
      assert.deepEqual(Buffer.from(result.binaryData), Buffer.from(c.text, 'utf8'));
    });
  }

  test('1004 bytes fit no version and draw nothing', async () => {
    const outcome = await page.evaluate((t) => {
      const tries = [() => window.QrSvg.encodeMatrix(t), () => window.QrSvg.renderQrSvg(t, { margin: 2 })];
      return tries.map((f) => {
        try {
          return { drew: f() };
        } catch (e) {
          return { error: e.message };
        }
      });
    }, addressOfBytes(1004));
    const message = 'URL ยาวเกินขนาด QR มาตรฐาน (แนะนำใช้โหมด Short Link)';
    assert.deepEqual(outcome, [{ error: message }, { error: message }]);
  });
});

describe('symbol details', () => {
  test('both copies of the format information read level L, mask 000', async () => {
    // Versions with and without version information and alignment patterns.
    for (const n of [0, 100, 400, 1003]) {
      const copies = await page.evaluate((t) => {
        const { size, modules: m } = window.QrSvg.encodeMatrix(t);
        // Positions as the standard lays them out, bit 14 first.
        const first = [...[0, 1, 2, 3, 4, 5].map((c) => m[8][c]), m[8][7], m[8][8], m[7][8], ...[5, 4, 3, 2, 1, 0].map((r) => m[r][8])];
        const second = [...[1, 2, 3, 4, 5, 6, 7].map((k) => m[size - k][8]), ...[8, 7, 6, 5, 4, 3, 2, 1].map((k) => m[8][size - k])];
        return [first.join(''), second.join('')];
      }, addressOfBytes(n));
      for (const bits of copies) {
        const format = parseInt(bits, 2) ^ 0x5412;
        assert.equal(format >> 13, 0b01, `level L at ${n} bytes`);
        assert.equal((format >> 10) & 0b111, 0b000, `mask 000 at ${n} bytes`);
        // The BCH part must be the standard's for that data, not any 10 bits.
        assert.equal(bits, '111011111000100', `format codeword at ${n} bytes`);
      }
    }
  });

  test('the drawing: margin honoured in the view box, one rect and one path of unit squares', async () => {
    const svg = await page.evaluate(() => {
      const text = window.QrSvg.renderQrSvg('https://qr.zentalo.com/x', { margin: 2, fg: '#090D16', bg: '#FFFFFF' });
      const el = new DOMParser().parseFromString(text, 'image/svg+xml').documentElement;
      const m = window.QrSvg.encodeMatrix('https://qr.zentalo.com/x');
      const dark = m.modules.flat().filter((v) => v === 1).length;
      const zeroMargin = new DOMParser().parseFromString(window.QrSvg.renderQrSvg('https://qr.zentalo.com/x', { margin: 0 }), 'image/svg+xml').documentElement;
      const plain = new DOMParser().parseFromString(window.QrSvg.renderQrSvg('x'), 'image/svg+xml').documentElement;
      return {
        ver: m.ver,
        ns: el.namespaceURI,
        attrs: ['width', 'height', 'viewBox', 'shape-rendering', 'role', 'aria-label'].map((a) => el.getAttribute(a)),
        children: [...el.children].map((c) => [c.tagName, c.getAttribute('fill'), c.getAttribute('width')]),
        squares: (el.querySelector('path').getAttribute('d').match(/M\d+,\d+h1v1h-1z/g) || []).length,
        dLength: el.querySelector('path').getAttribute('d').replace(/M\d+,\d+h1v1h-1z/g, '').length,
        firstSquare: el.querySelector('path').getAttribute('d').slice(0, 12),
        dark,
        zeroMarginBox: zeroMargin.getAttribute('viewBox'),
        defaults: [...plain.children].map((c) => c.getAttribute('fill')),
        defaultBox: plain.getAttribute('viewBox'),
      };
    });
    assert.equal(svg.ver, 2);
    assert.equal(svg.ns, 'http://www.w3.org/2000/svg');
    assert.deepEqual(svg.attrs, ['512', '512', '0 0 29 29', 'crispEdges', 'img', 'QR Code']);
    assert.deepEqual(svg.children, [['rect', '#FFFFFF', '29'], ['path', '#090D16', null]]);
    assert.equal(svg.squares, svg.dark);
    assert.equal(svg.dLength, 0);
    // The top-left finder's corner module, shifted by the margin.
    assert.equal(svg.firstSquare, 'M2,2h1v1h-1z');
    assert.equal(svg.zeroMarginBox, '0 0 25 25');
    assert.deepEqual(svg.defaults, ['#FFFFFF', '#23211D']);
    assert.equal(svg.defaultBox, '0 0 29 29');
  });
});
