'use strict';
// DocPreview from JavaScript: argument checks, results, the copy of the caller's bytes, the
// exported symbols, and a process that already has the system GLib loaded.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const fs = require('fs');
const { spawnSync } = require('child_process');

// Every preview here must come back, however loaded the machine: the limit is the highest the
// addon takes (read when the first call starts its helpers).
process.env.VORNIC_THUMBNAIL_TIMEOUT_MS = '60000';

const repo = path.resolve(__dirname, '..', '..');
const { thumbnail } = require(path.join(repo, 'addons', 'thumbnail'));
const { makePdf, makePng, pngInfo, decodeRgbaPng } = require('./thumbnail-fixtures.js');
const { definedSymbols, registrationSymbols } = require('./native-symbols');

const photo = makePng(300, 200, (x, y) => [x & 255, y & 255, 128, 255]);
const letter = makePdf({ content: '1 0 0 rg 0 0 306 396 re f' });

test('argument errors are thrown synchronously with the fixed messages, first failure wins', () => {
  const expected = 'Expected (kind, bytes, width)';
  const badKind = 'kind must be 0 (pdf), 1 (photo) or 2 (whole photo)';
  const badWidth = 'width out of range';
  const notTyped = 'bytes must be a Uint8Array';
  const badBytes = 'bytes must be a non-empty Uint8Array under 100MB';
  const cases = [
    [[], TypeError, expected],
    [[0, photo], TypeError, expected],
    [[0, photo, 400, {}], TypeError, expected],
    [[-1, photo, 400], TypeError, badKind],
    [[3, photo, 400], TypeError, badKind],
    [['1', photo, 400], TypeError, badKind],
    [[3, photo, 5], TypeError, badKind], // kind before width
    [[1, photo, 15], RangeError, badWidth],
    [[1, photo, '400'], RangeError, badWidth],
    [[0, photo, 2049], RangeError, badWidth],
    [[1, photo, 2049], RangeError, badWidth],
    [[2, photo, 16385], RangeError, badWidth],
    [[1, [1, 2, 3], 9999], RangeError, badWidth], // width before bytes
    [[1, [1, 2, 3], 400], TypeError, notTyped],
    [[1, 'bytes', 400], TypeError, notTyped],
    [[1, photo.buffer, 400], TypeError, notTyped],
    [[1, new Uint8ClampedArray(photo), 400], RangeError, badBytes],
    [[1, new Uint16Array(8), 400], RangeError, badBytes],
    [[1, new Uint8Array(0), 400], RangeError, badBytes],
    [[1, new Uint8Array(104857601), 400], RangeError, badBytes],
  ];
  for (const [args, type, message] of cases) {
    assert.throws(
      () => thumbnail(...args),
      (error) => {
        assert.equal(error.constructor, type, `${message} for ${args.length} args`);
        assert.equal(error.message, message);
        assert.equal(error.code, undefined);
        return true;
      },
    );
  }
});

test('accepted boundaries return promises', async () => {
  const accepted = [
    [1, photo, 16],
    [0, letter, 2048],
    [1, photo, 2048],
    [2, photo, 16384],
    [1, new Uint8Array(104857600), 400], // exactly 100 MB of zeros: no picture, but accepted
  ];
  for (const args of accepted) {
    const promise = thumbnail(...args);
    assert.ok(promise instanceof Promise);
    await promise;
  }
});

test('each kind renders its format; other bytes give null, never a rejection', async () => {
  const page = pngInfo(await thumbnail(0, letter, 400));
  assert.deepEqual(page, { width: 400, height: 518, bitDepth: 8, colourType: 6 });

  // Huge pages are drawn small: the bitmap's size depends only on the width and the aspect.
  for (const side of [16384, 1e9]) {
    const huge = pngInfo(await thumbnail(0, makePdf({ mediaBox: [0, 0, side, side] }), 100));
    assert.deepEqual([huge.width, huge.height], [100, 100], `page of ${side} points`);
  }

  const small = await thumbnail(1, photo, 400);
  assert.ok(Buffer.isBuffer(small));
  assert.deepEqual(pngInfo(small), { width: 300, height: 200, bitDepth: 8, colourType: 6 });

  const whole = await thumbnail(2, photo, 100);
  assert.deepEqual([...whole.subarray(0, 3)], [0xff, 0xd8, 0xff]);

  const transparent = makePng(64, 64, (x) => [200, 60, 40, x < 32 ? 255 : 0]);
  const kept = decodeRgbaPng(await thumbnail(1, transparent, 64));
  assert.equal(kept.pixels[(10 * 64 + 10) * 4 + 3], 255);
  assert.equal(kept.pixels[(10 * 64 + 50) * 4 + 3], 0);

  const nothing = [
    [1, Buffer.from('not a picture at all')],
    [0, photo],
    [1, letter],
    [1, makePng(8, 8, () => [1, 2, 3, 255], { width: 100000, height: 100000 })],
    [2, makePng(8, 8, () => [1, 2, 3, 255], { width: 100000, height: 100000 })],
    [1, whole.subarray(0, whole.length >> 1)], // truncated JPEG
  ];
  for (const [kind, bytes] of nothing) {
    assert.equal(await thumbnail(kind, bytes, 400), null);
  }
});

test('the bytes are copied: changing the array after the call changes nothing', async () => {
  const reference = await thumbnail(1, photo, 120);
  // A view into a larger buffer, scribbled over as soon as the call returns.
  const backing = new Uint8Array(photo.length + 64).fill(7);
  backing.set(photo, 32);
  const view = backing.subarray(32, 32 + photo.length);
  const pending = thumbnail(1, view, 120);
  backing.fill(0);
  assert.deepEqual(await pending, reference);
});

test('many calls at once all settle with their own result', async () => {
  const widths = Array.from({ length: 24 }, (_, i) => 16 + i * 7);
  const results = await Promise.all(
    widths.map((width, i) => thumbnail(i % 2, i % 2 ? photo : letter, width)),
  );
  results.forEach((result, i) => {
    assert.equal(pngInfo(result).width, Math.min(widths[i], i % 2 ? 300 : Infinity));
  });
});

test('the module exports only its two registration symbols', () => {
  assert.deepEqual(definedSymbols(path.join(repo, 'build', 'addons', 'DocPreview.node')), registrationSymbols);
});

test('beside the system GLib: no GLib complaints, results intact', (t) => {
  const gobject = ['/lib/x86_64-linux-gnu/libgobject-2.0.so.0', '/usr/lib/x86_64-linux-gnu/libgobject-2.0.so.0'].find(
    (file) => fs.existsSync(file),
  );
  if (!gobject) return t.skip('the system GLib is not installed');
  // A desktop toolkit loads GLib into the process before the addon; LD_PRELOAD does the same.
  const script = `
    const { thumbnail } = require(${JSON.stringify(path.join(repo, 'addons', 'thumbnail'))});
    const { makePdf, makePng } = require(${JSON.stringify(path.join(__dirname, 'thumbnail-fixtures.js'))});
    (async () => {
      const png = makePng(512, 384, (x, y) => [x & 255, y & 255, 90, 255]);
      const jpeg = await thumbnail(2, png, 512);
      const pdf = makePdf({ content: '0 0 1 rg 72 72 300 300 re f' });
      let made = 0;
      for (let round = 0; round < 100; round++) {
        const results = await Promise.all([thumbnail(1, png, 200), thumbnail(1, jpeg, 200),
                                           thumbnail(0, pdf, 200), thumbnail(2, jpeg, 256)]);
        made += results.filter(Boolean).length;
      }
      process.stdout.write(String(made));
    })();`;
  const child = spawnSync(process.execPath, ['-e', script], {
    env: { ...process.env, LD_PRELOAD: gobject },
    encoding: 'utf8',
    timeout: 600000, // only catches a hang
  });
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout, '400');
  assert.doesNotMatch(child.stderr, /CRITICAL|WARNING|GLib/);
});
