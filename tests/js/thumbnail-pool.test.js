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

test('a full queue drops its oldest waiting calls, inputs that ran out of time first, never the newest', async () => {
  const { thumbnail, place } = addonWithStandIn(folder, 'gate', { VORNIC_THUMBNAIL_HELPERS: '1', VORNIC_THUMBNAIL_TIMEOUT_MS: '3000' }, 'full');
  const input = (i) => Buffer.concat([photo, Buffer.from([i & 255, i >> 8, 7])]);
  const hostile = Buffer.concat([photo, Buffer.from([1, 2])]);
  // An input that ran out of time (the gate stays closed) ...
  assert.equal(await thumbnail(1, hostile, 64), null);
  // ... and a call that keeps the one helper busy, so that the rest wait.
  const busy = thumbnail(1, input(0), 64);
  await until(() => requests(place).length === 2, 'the busy call to reach the helper');
  const settled = new Map();
  const track = (name, promise) => promise.then((value) => {
    settled.set(name, value);
    return value;
  });
  // The suspect input again, 256 fresh calls, then the user's: two too many.
  const again = track('again', thumbnail(1, hostile, 64));
  const flood = Array.from({ length: 256 }, (_, i) => track(i + 1, thumbnail(1, input(i + 1), 64)));
  const newest = track('newest', thumbnail(1, input(999), 64));
  await until(() => settled.size >= 2, 'two calls to be dropped');
  assert.deepEqual([...settled.keys()].sort(), [1, 'again'].sort());
  assert.deepEqual([...settled.values()], [null, null]);
  open(place);
  // The newest call is served first once the helper is free (the queue is backed up).
  assert.ok(Buffer.isBuffer(await newest));
  await Promise.all([busy, again, ...flood]);
});

test('a burst larger than twice the queue drops its oldest calls, not the newest', async () => {
  const { thumbnail, place } = addonWithStandIn(folder, 'gate', { VORNIC_THUMBNAIL_HELPERS: '1' }, 'burst');
  const input = (i) => Buffer.concat([photo, Buffer.from([i & 255, (i >> 8) & 255, 7, 7])]);
  // The pool's thread is busy with a large attachment (its digest, its memory file) while this
  // thread makes 3000 calls at once: far more than it takes in meanwhile.
  const large = thumbnail(1, Buffer.alloc(100 * 1024 * 1024 - 1, 3), 64);
  let dropped = 0;
  const flood = Array.from({ length: 3000 }, (_, i) => thumbnail(1, input(i + 1), 64).then((value) => {
    dropped += value === null ? 1 : 0;
  }));
  const newest = thumbnail(1, input(4000), 64);
  // The queue stays bounded: all but twice its limit (256) at most give null, the gate still shut.
  await until(() => dropped >= 3000 - 2 * 256, 'the oldest calls to be dropped');
  open(place);
  assert.ok(Buffer.isBuffer(await newest));
  await Promise.all([large, ...flood]);
});

test("a call's limit is the CPU time its helper spends on it; one that sleeps ends at a backstop", async () => {
  // Each helper gets settings under which only one of the two limits can end its call: the
  // other is a minute away.
  // The spinning helper sleeps 1.5 s, then works without end: a limit of a second counted on the
  // clock would have ended it while it slept; counted in CPU time, it ends once it has worked a
  // second, well before the backstop. It notes its CPU time every 20 ms of it.
  const limit = 1000;
  const spin = addonWithStandIn(folder, 'spin', { VORNIC_THUMBNAIL_TIMEOUT_MS: String(limit), VORNIC_THUMBNAIL_BACKSTOP_MS: '60000' });
  assert.equal(await spin.thumbnail(1, photo, 64), null);
  const used = Number(fs.readFileSync(path.join(spin.place, 'mode.cpu'), 'utf8'));
  // Ended at its CPU limit (less the last 20 ms it had not noted yet): not before, and not at a
  // backstop that leaves it spinning for a minute.
  assert.ok(used >= limit - 50 && used < 2 * limit, `the helper was ended after ${used} ms of CPU time`);
  // The sleeping helper spends no CPU time: only the backstop ends it, the CPU limit (and the
  // bound on waiting) being a minute.
  const sleep = addonWithStandIn(folder, 'stall', { VORNIC_THUMBNAIL_TIMEOUT_MS: '60000', VORNIC_THUMBNAIL_BACKSTOP_MS: '300' }, 'sleep');
  assert.equal(await sleep.thumbnail(1, photo, 64), null);
  const [{ pid }] = requests(sleep.place);
  const gone = () => {
    try {
      return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0] === 'Z';
    } catch {
      return true;
    }
  };
  await until(gone, 'the sleeping helper to be killed');
});

test('waiting for a helper has a bound of its own', async () => {
  // One helper that never answers: calls pass through it one at a time as each is set aside
  // after its soft budget (100 ms) and ended to make room; most never reach it.
  const { thumbnail, place } = addonWithStandIn(folder, 'gate', { VORNIC_THUMBNAIL_HELPERS: '1', VORNIC_THUMBNAIL_TIMEOUT_MS: '400' }, 'waiting');
  const input = (i) => Buffer.concat([photo, Buffer.alloc(i + 1, 9)]);
  const settled = [];
  const calls = Array.from({ length: 12 }, (_, i) => thumbnail(1, input(i), 64).then((value) => {
    settled.push(i);
    return value;
  }));
  // With the gate closed nothing is answered: calls that never reached the helper ended at
  // their bound for waiting.
  const reached = () => new Set(requests(place).map(({ size }) => size));
  await until(() => settled.some((i) => !reached().has(input(i).length)), 'a call to end without reaching a helper');
  open(place);
  await Promise.all(calls);
});
