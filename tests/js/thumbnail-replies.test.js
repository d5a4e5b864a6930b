'use strict';
// What DocPreview accepts from its helper, checked with a stand-in helper that plays one taken
// over by a hostile attachment (tests/addons/thumbnail/hostile_helper.cpp), placed beside a copy
// of the addon, where the addon looks for its helper.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const fs = require('fs');
const os = require('os');

const repo = path.resolve(__dirname, '..', '..');
const build = path.join(repo, 'build');
const { makePng } = require('./thumbnail-fixtures.js');

const photo = makePng(64, 48, (x, y) => [x * 4, y * 5, 90, 255]);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'docpreview-replies-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

// The addon, loaded from its own folder beside a hostile helper playing `mode`.
function addonWithHelper(mode) {
  const place = path.join(folder, mode);
  fs.mkdirSync(place);
  fs.copyFileSync(path.join(build, 'addons', 'DocPreview.node'), path.join(place, 'DocPreview.node'));
  fs.copyFileSync(path.join(build, 'tests', 'thumbnail_hostile_helper'), path.join(place, 'vornic-thumbnailer'));
  fs.chmodSync(path.join(place, 'vornic-thumbnailer'), 0o755);
  fs.writeFileSync(path.join(place, 'mode'), mode);
  return require(path.join(place, 'DocPreview.node'));
}

test('replies that are not the image asked for give null, and cost the app nothing', async () => {
  const cases = [
    ['sparse', 'claims its whole (unwritten) file'],
    ['oversized', 'claims more than the file it was given'],
    ['grow', 'writes past the end of its file'],
    ['echo', 'sends the attachment (a 64 px wide PNG) back', 32],
    ['svg', 'sends an SVG'],
    ['wide', 'sends a PNG wider than asked'],
    ['descriptor', 'attaches a descriptor of its own'],
  ];
  const before = process.memoryUsage.rss();
  // The widest preview unless said: the file a helper is given could hold a third of a gigabyte.
  for (const [mode, what, width = 2048] of cases) {
    const { thumbnail } = addonWithHelper(mode);
    assert.equal(await thumbnail(1, photo, width), null, what);
    assert.equal(await thumbnail(0, photo, width), null, `${what}, kind 0`);
    assert.equal(await thumbnail(2, photo, width), null, `${what}, kind 2`);
  }
  assert.ok(process.memoryUsage.rss() - before < 64 * 2 ** 20);
});

test('a reply of the right kind and size is passed on as it is', async () => {
  const { thumbnail } = addonWithHelper('fitting');
  const result = await thumbnail(1, photo, 400);
  assert.ok(Buffer.isBuffer(result));
  assert.equal(result.readUInt32BE(16), 400);
  assert.equal(result.readUInt32BE(20), 10);
});

test('where no helper can be confined every call gives null, with one warning saying why', async () => {
  const warnings = [];
  const listener = (warning) => warnings.push(warning.message);
  process.on('warning', listener);
  const { thumbnail } = addonWithHelper('refuse');
  const results = await Promise.all([0, 1, 2, 3, 4].map(() => thumbnail(1, photo, 64)));
  assert.deepEqual(results, [null, null, null, null, null]);
  assert.equal(await thumbnail(2, photo, 64), null);
  await new Promise((resolve) => setImmediate(resolve));
  process.off('warning', listener);
  const ours = warnings.filter((text) => text.startsWith('DocPreview'));
  assert.equal(ours.length, 1, ours.join('\n'));
  assert.match(ours[0], /cannot be sandboxed.*no Landlock and refused a user namespace/);
});
