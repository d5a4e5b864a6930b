'use strict';
// How DocPreview shares its helpers between calls, checked with a stand-in helper that logs what
// reaches it and answers when the test says so.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const fs = require('fs');
const os = require('os');
const { makePng } = require('./thumbnail-fixtures.js');
const { addonWithStandIn, requests, until } = require('./thumbnail-stand-in.js');

const photo = makePng(64, 48, (x, y) => [x * 4, y * 5, 90, 255]);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'docpreview-pool-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

const open = (place) => fs.writeFileSync(path.join(place, 'go'), '');

test('identical calls in flight share one render, each with a Buffer of its own', async () => {
  const { thumbnail, place } = addonWithStandIn(folder, 'gate', { VORNIC_THUMBNAIL_HELPERS: '4' }, 'identical');
  const calls = Array.from({ length: 40 }, () => thumbnail(1, photo, 400));
  // Another width of the same photo is another call.
  const other = thumbnail(1, photo, 200);
  await until(() => requests(place).length >= 2, 'both renders to start');
  open(place);
  const results = await Promise.all(calls);
  assert.ok(results.every((result) => Buffer.isBuffer(result) && result.readUInt32BE(16) === 400));
  assert.equal((await other).readUInt32BE(16), 200);
  assert.deepEqual(requests(place).map(({ width }) => width).sort(), [200, 400]);
  results[0][40] ^= 0xff;
  assert.ok(results.slice(1).every((result) => result.equals(results[1]) && !result.equals(results[0])));
});
