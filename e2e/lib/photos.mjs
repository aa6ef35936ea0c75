// Real JPEG photos for the flows, drawn by the browser's own encoder, with an
// EXIF orientation when a test needs to see a photo turned upright.
import { readFileSync } from 'node:fs';

// A width x height JPEG whose top half is red and bottom half blue, so the
// way up can be read back after the engine has processed it.
export async function makeJpeg(page, { width = 640, height = 480, orientation = 0 } = {}) {
  const base64 = await page.evaluate(([w, h]) => {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const g = canvas.getContext('2d');
    g.fillStyle = '#ff0000';
    g.fillRect(0, 0, w, Math.floor(h / 2));
    g.fillStyle = '#0000ff';
    g.fillRect(0, Math.floor(h / 2), w, h - Math.floor(h / 2));
    return canvas.toDataURL('image/jpeg', 0.9).split(',')[1];
  }, [width, height]);
  const jpeg = Buffer.from(base64, 'base64');
  return orientation ? withOrientation(jpeg, orientation) : jpeg;
}

// Puts an APP1 EXIF segment holding only the orientation right after SOI.
function withOrientation(jpeg, orientation) {
  const tiff = Buffer.from([
    0x49, 0x49, 0x2a, 0x00, 0x08, 0x00, 0x00, 0x00, // little endian, first IFD at 8
    0x01, 0x00, // one entry
    0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, orientation, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, // no next IFD
  ]);
  const payload = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const header = Buffer.from([0xff, 0xe1, (payload.length + 2) >> 8, (payload.length + 2) & 0xff]);
  return Buffer.concat([jpeg.subarray(0, 2), header, payload, jpeg.subarray(2)]);
}

// Width and height from a JPEG's first frame header.
export function jpegSize(buf) {
  let at = 2;
  while (at + 9 < buf.length) {
    if (buf[at] !== 0xff) throw new Error('not a JPEG marker at ' + at);
    const marker = buf[at + 1];
    const len = buf.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { height: buf.readUInt16BE(at + 5), width: buf.readUInt16BE(at + 7) };
    }
    at += 2 + len;
  }
  throw new Error('no frame header');
}

// The colour at a few points of a JPEG file, decoded by the browser without
// applying any EXIF orientation, as [r, g, b] per point given in fractions.
export async function sampleJpeg(page, file, points) {
  const base64 = readFileSync(file).toString('base64');
  return page.evaluate(async ([b64, pts]) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }), { imageOrientation: 'none' });
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const g = canvas.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    return pts.map(([fx, fy]) => Array.from(g.getImageData(Math.floor(fx * bitmap.width), Math.floor(fy * bitmap.height), 1, 1).data.slice(0, 3)));
  }, [base64, points]);
}
