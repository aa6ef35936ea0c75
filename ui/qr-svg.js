// QR Code (model 2) as SVG, drawn entirely in the page: byte mode, error
// correction level L, versions 1 to 22, mask pattern 000. An album address is
// all the page ever encodes, so nothing more of the standard is carried.
//
// Exposes one global, QrSvg, with encodeMatrix(text) and renderQrSvg(text, options).
(function () {
  'use strict';

  const MAX_VERSION = 22;
  const TOO_LONG = 'URL ยาวเกินขนาด QR มาตรฐาน (แนะนำใช้โหมด Short Link)';

  // Level L error correction characteristics, from the standard's table:
  // [total data codewords, EC codewords per block,
  //  group 1 blocks, data codewords per group 1 block,
  //  group 2 blocks, data codewords per group 2 block]
  const VERSION_TABLE_L = [
    null,
    [19, 7, 1, 19, 0, 0],
    [34, 10, 1, 34, 0, 0],
    [55, 15, 1, 55, 0, 0],
    [80, 20, 1, 80, 0, 0],
    [108, 26, 1, 108, 0, 0],
    [136, 18, 2, 68, 0, 0],
    [156, 20, 2, 78, 0, 0],
    [194, 24, 2, 97, 0, 0],
    [232, 30, 2, 116, 0, 0],
    [274, 18, 2, 68, 2, 69],
    [324, 20, 4, 81, 0, 0],
    [370, 24, 2, 92, 2, 93],
    [428, 26, 4, 107, 0, 0],
    [461, 30, 3, 115, 1, 116],
    [523, 22, 5, 87, 1, 88],
    [589, 24, 5, 98, 1, 99],
    [647, 28, 1, 107, 5, 108],
    [721, 30, 5, 120, 1, 121],
    [795, 28, 3, 113, 4, 114],
    [861, 28, 3, 107, 5, 108],
    [932, 28, 4, 116, 4, 117],
    [1006, 28, 2, 111, 7, 112],
  ];

  // Centre coordinates of the alignment patterns, from the standard's table.
  const ALIGNMENT_POS = [
    null,
    [],
    [6, 18],
    [6, 22],
    [6, 26],
    [6, 30],
    [6, 34],
    [6, 22, 38],
    [6, 24, 42],
    [6, 26, 46],
    [6, 28, 50],
    [6, 30, 54],
    [6, 32, 58],
    [6, 34, 62],
    [6, 26, 46, 66],
    [6, 26, 48, 70],
    [6, 26, 50, 74],
    [6, 30, 54, 78],
    [6, 30, 56, 82],
    [6, 30, 58, 86],
    [6, 34, 62, 90],
    [6, 28, 50, 72, 94],
    [6, 26, 50, 74, 98],
  ];

  // GF(256) over 0x11D. GF_EXP is doubled so that a sum of two logarithms
  // indexes it directly.
  const GF_EXP = new Uint8Array(512);
  const GF_LOG = new Uint8Array(256);
  (function fillField() {
    let x = 1;
    for (let i = 0; i < 255; i++) {
      GF_EXP[i] = x;
      GF_LOG[x] = i;
      x <<= 1;
      if (x & 0x100) x ^= 0x11d;
    }
    for (let i = 255; i < 512; i++) GF_EXP[i] = GF_EXP[i - 255];
  })();

  function gfMul(a, b) {
    return a === 0 || b === 0 ? 0 : GF_EXP[GF_LOG[a] + GF_LOG[b]];
  }

  function capacityBytes(ver) {
    const countBits = ver <= 9 ? 8 : 16;
    return Math.floor((VERSION_TABLE_L[ver][0] * 8 - 4 - countBits) / 8);
  }

  function utf8(text) {
    return new TextEncoder().encode(text);
  }

  function encodeDataCodewords(bytes) {
    let ver = 1;
    while (ver <= MAX_VERSION && capacityBytes(ver) < bytes.length) ver++;
    if (ver > MAX_VERSION) throw new Error(TOO_LONG);

    const bits = [];
    const put = (value, n) => {
      for (let i = n - 1; i >= 0; i--) bits.push((value >>> i) & 1);
    };
    put(0b0100, 4);
    put(bytes.length, ver <= 9 ? 8 : 16);
    for (const b of bytes) put(b, 8);

    const dataCount = VERSION_TABLE_L[ver][0];
    const capacityBits = dataCount * 8;
    put(0, Math.min(4, capacityBits - bits.length));
    put(0, (8 - (bits.length % 8)) % 8);

    const codewords = [];
    for (let i = 0; i < bits.length; i += 8) {
      let v = 0;
      for (let j = 0; j < 8; j++) v = (v << 1) | bits[i + j];
      codewords.push(v);
    }
    for (let pad = 0xec; codewords.length < dataCount; pad ^= 0xec ^ 0x11) codewords.push(pad);
    return { ver, codewords };
  }

  // Coefficients of the product of (x - 2^i), i < degree, highest power first
  // with the leading 1 left out.
  function rsGeneratorPoly(degree) {
    const poly = new Array(degree).fill(0);
    poly[degree - 1] = 1;
    let root = 1;
    for (let i = 0; i < degree; i++) {
      for (let j = 0; j < degree; j++) {
        poly[j] = gfMul(poly[j], root);
        if (j + 1 < degree) poly[j] ^= poly[j + 1];
      }
      root = gfMul(root, 2);
    }
    return poly;
  }

  function rsComputeRemainder(data, generator) {
    const rem = new Array(generator.length).fill(0);
    for (const b of data) {
      const factor = b ^ rem.shift();
      rem.push(0);
      for (let i = 0; i < generator.length; i++) rem[i] ^= gfMul(generator[i], factor);
    }
    return rem;
  }

  function interleaveCodewords(ver, data) {
    const [, ecLen, g1Blocks, g1Len, g2Blocks, g2Len] = VERSION_TABLE_L[ver];
    const generator = rsGeneratorPoly(ecLen);
    const blocks = [];
    let at = 0;
    for (let i = 0; i < g1Blocks + g2Blocks; i++) {
      const len = i < g1Blocks ? g1Len : g2Len;
      const part = data.slice(at, at + len);
      at += len;
      blocks.push({ data: part, ec: rsComputeRemainder(part, generator) });
    }
    const out = [];
    const longest = Math.max(g1Len, g2Len);
    for (let i = 0; i < longest; i++) {
      for (const b of blocks) if (i < b.data.length) out.push(b.data[i]);
    }
    for (let i = 0; i < ecLen; i++) {
      for (const b of blocks) out.push(b.ec[i]);
    }
    return out;
  }

  // Remainder of value * x^degree(generator) divided by the generator, in GF(2).
  function bchRemainder(value, generator) {
    const gBits = Math.floor(Math.log2(generator));
    let rem = value << gBits;
    for (let bit = Math.floor(Math.log2(rem || 1)); bit >= gBits; bit--) {
      if ((rem >>> bit) & 1) rem ^= generator << (bit - gBits);
    }
    return rem;
  }

  function buildMatrix(ver, codewords) {
    const size = 4 * ver + 17;
    const modules = [];
    const isFunction = [];
    for (let r = 0; r < size; r++) {
      modules.push(new Array(size).fill(0));
      isFunction.push(new Array(size).fill(false));
    }
    const setFn = (row, col, dark) => {
      modules[row][col] = dark ? 1 : 0;
      isFunction[row][col] = true;
    };

    // Finder patterns with their separators.
    const finder = (top, left) => {
      for (let dr = -1; dr <= 7; dr++) {
        for (let dc = -1; dc <= 7; dc++) {
          const r = top + dr;
          const c = left + dc;
          if (r < 0 || r >= size || c < 0 || c >= size) continue;
          const ring = Math.max(Math.abs(dr - 3), Math.abs(dc - 3));
          setFn(r, c, ring !== 2 && ring !== 4);
        }
      }
    };
    finder(0, 0);
    finder(0, size - 7);
    finder(size - 7, 0);

    for (let i = 8; i < size - 8; i++) {
      setFn(6, i, i % 2 === 0);
      setFn(i, 6, i % 2 === 0);
    }

    const centres = ALIGNMENT_POS[ver];
    const last = centres.length - 1;
    for (let a = 0; a <= last; a++) {
      for (let b = 0; b <= last; b++) {
        if ((a === 0 && b === 0) || (a === 0 && b === last) || (a === last && b === 0)) continue;
        for (let dr = -2; dr <= 2; dr++) {
          for (let dc = -2; dc <= 2; dc++) {
            setFn(centres[a] + dr, centres[b] + dc, Math.max(Math.abs(dr), Math.abs(dc)) !== 1);
          }
        }
      }
    }

    // Format areas are reserved now and written after masking.
    for (let i = 0; i <= 8; i++) {
      if (i !== 6) {
        setFn(8, i, false);
        setFn(i, 8, false);
      }
    }
    for (let i = 0; i < 8; i++) {
      setFn(8, size - 1 - i, false);
      setFn(size - 1 - i, 8, false);
    }
    setFn(4 * ver + 9, 8, true);

    if (ver >= 7) {
      const info = (ver << 12) | bchRemainder(ver, 0x1f25);
      for (let i = 0; i < 18; i++) {
        const dark = ((info >>> i) & 1) === 1;
        const a = Math.floor(i / 3);
        const b = size - 11 + (i % 3);
        setFn(a, b, dark);
        setFn(b, a, dark);
      }
    }

    // Data in two-module columns from the right edge, zigzagging, column 6 skipped.
    const totalBits = codewords.length * 8;
    let bitIndex = 0;
    for (let right = size - 1; right >= 1; right -= 2) {
      if (right === 6) right = 5;
      const upward = ((right + 1) & 2) === 0;
      for (let v = 0; v < size; v++) {
        const row = upward ? size - 1 - v : v;
        for (let j = 0; j < 2; j++) {
          const col = right - j;
          if (isFunction[row][col]) continue;
          if (bitIndex < totalBits) {
            modules[row][col] = (codewords[bitIndex >>> 3] >>> (7 - (bitIndex & 7))) & 1;
            bitIndex++;
          }
        }
      }
    }

    // Mask 000 only: a fixed mask keeps the encoder small, and scanners read
    // every mask alike.
    for (let r = 0; r < size; r++) {
      for (let c = 0; c < size; c++) {
        if (!isFunction[r][c] && (r + c) % 2 === 0) modules[r][c] ^= 1;
      }
    }

    const formatData = (0b01 << 3) | 0b000;
    const format = ((formatData << 10) | bchRemainder(formatData, 0x537)) ^ 0x5412;
    const bit = (i) => (format >>> i) & 1;
    for (let i = 14; i >= 9; i--) modules[8][14 - i] = bit(i);
    modules[8][7] = bit(8);
    modules[8][8] = bit(7);
    modules[7][8] = bit(6);
    for (let i = 5; i >= 0; i--) modules[i][8] = bit(i);
    for (let i = 14; i >= 8; i--) modules[size - 1 - (14 - i)][8] = bit(i);
    for (let i = 7; i >= 0; i--) modules[8][size - 1 - i] = bit(i);

    return { size, modules };
  }

  function encodeMatrix(value) {
    const text = value == null ? '' : String(value);
    const { ver, codewords } = encodeDataCodewords(utf8(text));
    const { size, modules } = buildMatrix(ver, interleaveCodewords(ver, codewords));
    return { ver, size, modules };
  }

  function attr(value) {
    return String(value).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
  }

  function renderQrSvg(value, options) {
    const opts = options || {};
    const margin = Number.isFinite(opts.margin) && opts.margin >= 0 ? Math.floor(opts.margin) : 4;
    const fg = opts.fg == null ? '#23211D' : opts.fg;
    const bg = opts.bg == null ? '#FFFFFF' : opts.bg;
    const { size, modules } = encodeMatrix(value);
    const total = size + 2 * margin;
    const squares = [];
    for (let r = 0; r < size; r++) {
      for (let c = 0; c < size; c++) {
        if (modules[r][c]) squares.push('M' + (c + margin) + ',' + (r + margin) + 'h1v1h-1z');
      }
    }
    return '<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 ' + total + ' ' + total +
      '" shape-rendering="crispEdges" role="img" aria-label="QR Code">' +
      '<rect width="' + total + '" height="' + total + '" fill="' + attr(bg) + '"/>' +
      '<path d="' + squares.join('') + '" fill="' + attr(fg) + '"/></svg>';
  }

  window.QrSvg = { encodeMatrix, renderQrSvg };
})();
