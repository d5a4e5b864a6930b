'use strict';
// Hostile attachments, made at test time and small on disk: each one aims at the renderer's
// process (files it may open, time, memory) rather than at its results.
const { pdfFromObjects, pngChunk } = require('./thumbnail-fixtures.js');

function onePagePdf(content, resources = '<< >>', extraObjects = []) {
  return pdfFromObjects([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources ${resources} >>`,
    `<< /Length ${Buffer.byteLength(content)} >>\nstream\n${content}\nendstream`,
    ...extraObjects,
  ]);
}

// A CID font whose encoding names a CMap file by a relative path that climbs out of poppler's
// CMap folder to `target` (an absolute path).
function cmapTraversalPdf(target) {
  const name = ('../'.repeat(12) + target.replace(/^\/+/, '')).replace(/\//g, '#2F');
  const content = 'BT /F1 12 Tf 72 700 Td <0041> Tj ET';
  return onePagePdf(content, '<< /Font << /F1 5 0 R >> >>', [
    `<< /Type /Font /Subtype /Type0 /BaseFont /Mincho /Encoding /${name} /DescendantFonts [6 0 R] >>`,
    '<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Mincho /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >> /FontDescriptor 7 0 R >>',
    '<< /Type /FontDescriptor /FontName /Mincho /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>',
  ]);
}

// Forms nested `levels` deep, each drawing the next ten times: 10^levels rectangles.
function nestedFormsPdf(levels) {
  const forms = [];
  for (let level = 0; level < levels; level++) {
    const last = level === levels - 1;
    const content = last ? '0 0 1 rg 0 0 1 1 re f' : '/X Do '.repeat(10);
    const resources = last ? '<< >>' : `<< /XObject << /X ${6 + level} 0 R >> >>`;
    forms.push(
      `<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources ${resources} /Length ${content.length} >>\nstream\n${content}\nendstream`,
    );
  }
  return onePagePdf('/X Do', '<< /XObject << /X 5 0 R >> >>', forms);
}

// Long strokes with a dash pattern of a hundredth of a point: millions of path segments.
function dashedStrokesPdf() {
  let content = '[0.01] 0 d 0.5 w ';
  for (let i = 0; i < 2000; i++) content += `${i % 612} 0 m ${(i * 7) % 612} 792 l `;
  return onePagePdf(`${content}S`);
}

class BitWriter {
  constructor() {
    this.bytes = Buffer.alloc(1 << 16);
    this.length = 0;
    this.value = 0;
    this.count = 0;
  }
  // `width` bits of `code`, least significant first.
  low(code, width) {
    this.value |= code << this.count;
    this.count += width;
    while (this.count >= 8) {
      if (this.length === this.bytes.length) {
        const grown = Buffer.alloc(this.bytes.length * 2);
        this.bytes.copy(grown);
        this.bytes = grown;
      }
      this.bytes[this.length++] = this.value & 0xff;
      this.value >>>= 8;
      this.count -= 8;
    }
  }
  finish() {
    if (this.count > 0) this.low(0, 8 - this.count);
    return this.bytes.subarray(0, this.length);
  }
}

// A GIF of width x height pixels of colour 0: LZW compresses a run of n equal pixels into about
// sqrt(2n) codes, so 16000 x 16000 takes some 200 KB.
function uniformGif(width, height) {
  const clear = 256;
  const end = 257;
  const out = new BitWriter();
  let left = width * height;
  const codesPerRound = 3800; // stays below the 4096-entry table
  // The decoder's table holds 258 + step - 1 entries when it reads the code of this step
  // (steps count from the last clear code), and reads as many bits as the table needs.
  const widthAt = (step) => {
    const size = 258 + Math.max(0, step - 1);
    return size < 512 ? 9 : size < 1024 ? 10 : size < 2048 ? 11 : 12;
  };
  let step = 0;
  out.low(clear, 9);
  while (left > 0) {
    if (step === codesPerRound) {
      out.low(clear, widthAt(step));
      step = 0;
    }
    // Step k sends a run of k + 1 pixels: the entry added one step earlier (k = 0: the pixel).
    const run = Math.min(step + 1, left);
    out.low(run === 1 ? 0 : clear + run, widthAt(step));
    left -= run;
    step++;
  }
  out.low(end, widthAt(step));
  const data = out.finish();
  const blocks = [];
  for (let at = 0; at < data.length; at += 255) {
    const part = data.subarray(at, at + 255);
    blocks.push(Buffer.from([part.length]), part);
  }
  const screen = Buffer.alloc(7);
  screen.writeUInt16LE(width, 0);
  screen.writeUInt16LE(height, 2);
  screen[4] = 0xf7; // global table of 256 colours
  const image = Buffer.alloc(10);
  image[0] = 0x2c;
  image.writeUInt16LE(width, 5);
  image.writeUInt16LE(height, 7);
  return Buffer.concat([
    Buffer.from('GIF89a', 'latin1'), screen, Buffer.alloc(768), image, Buffer.from([8]),
    ...blocks, Buffer.from([0, 0x3b]),
  ]);
}

// A zlib stream of `length` zero bytes: one literal, then copies of 258 bytes at distance 1 in
// fixed Huffman codes. (Huffman codes go most significant bit first, hence the reversed values.)
function zeroZlib(length) {
  const out = new BitWriter();
  out.low(1, 1); // last block
  out.low(1, 2); // fixed codes
  let left = length;
  const literalZero = () => out.low(0x0c, 8); // code 00110000
  if (left > 0) {
    literalZero();
    left--;
  }
  while (left >= 258) {
    out.low(0xa3, 13); // length 258 (code 11000101), then distance 1 (code 00000)
    left -= 258;
  }
  for (; left > 0; left--) literalZero();
  out.low(0, 7); // end of block
  const adler = Buffer.alloc(4);
  adler.writeUInt32BE((((length % 65521) << 16) | 1) >>> 0);
  return Buffer.concat([Buffer.from([0x78, 0x01]), out.finish(), adler]);
}

// A black, 8-bit grey, Adam7-interlaced PNG: the whole frame must be held while decoding.
function interlacedPng(width, height) {
  const passes = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];
  let raw = 0;
  for (const [x0, y0, dx, dy] of passes) {
    const columns = Math.ceil((width - x0) / dx);
    const rows = Math.ceil((height - y0) / dy);
    if (columns > 0 && rows > 0) raw += rows * (1 + columns);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 0; // grey
  ihdr[12] = 1; // Adam7
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', zeroZlib(raw)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

module.exports = { cmapTraversalPdf, nestedFormsPdf, dashedStrokesPdf, uniformGif, interlacedPng };
