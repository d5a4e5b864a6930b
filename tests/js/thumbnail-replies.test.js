'use strict';
// What DocPreview accepts from its helper, checked with a stand-in helper that plays one taken
// over by a hostile attachment (tests/addons/thumbnail/hostile_helper.cpp), placed beside a copy
// of the addon, where the addon looks for its helper.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const fs = require('fs');
const os = require('os');

const { makePng } = require('./thumbnail-fixtures.js');
const { addonWithStandIn, until } = require('./thumbnail-stand-in.js');

const photo = makePng(64, 48, (x, y) => [x * 4, y * 5, 90, 255]);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'docpreview-replies-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

// The addon, loaded from its own folder beside a hostile helper playing `mode`, with limits from
// `env` (read when it loads).
const addonWithHelper = (mode, env = {}, name = mode) => addonWithStandIn(folder, mode, env, name);

// What reached the stalling helpers of an addon loaded as `name`: one line a request.
const stalled = (name) => {
  const log = path.join(folder, name, 'mode.log');
  return fs.existsSync(log) ? fs.readFileSync(log, 'utf8').trim().split('\n') : [];
};

const distinct = (i) => Buffer.concat([photo, Buffer.from([i])]);

test('replies that are not the image asked for give null, and cost the app nothing', async () => {
  const cases = [
    ['sparse', 'claims its whole (unwritten) file'],
    ['oversized', 'claims more than the file it was given'],
    ['grow', 'writes past the end of its file'],
    ['echo', 'sends the attachment (a 64 px wide PNG) back', 32],
    ['svg', 'sends an SVG'],
    ['wide', 'sends a PNG wider than asked'],
    ['descriptor', 'attaches a descriptor of its own'],
    ['filled', 'sends a header the request allows, then filler up to the end of its file'],
    ['padded', 'sends a well-formed image of a small size padded to fill its file'],
  ];
  // The peak resident size since now (the kernel resets it on a write of 5 to clear_refs).
  const peakSinceNow = () => {
    fs.writeFileSync('/proc/self/clear_refs', '5');
    const before = process.memoryUsage.rss();
    return () => Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]) * 1024 - before;
  };
  // The widest preview unless said: the file a helper is given holds up to 64 MB (for a whole
  // photo at 2048 px, 25 MB), so a copy of it would show in the peak.
  for (const [mode, what, width = 2048] of cases) {
    const { thumbnail } = addonWithHelper(mode);
    for (const kind of [0, 1, 2]) {
      const grown = peakSinceNow();
      assert.equal(await thumbnail(kind, photo, width), null, `${what}, kind ${kind}`);
      assert.ok(grown() < 16 * 2 ** 20, `${what}, kind ${kind}: the peak grew by ${grown()} bytes`);
    }
  }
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

test('every call ends, waiting or in a helper that never answers', async () => {
  const { thumbnail } = addonWithHelper('stall', { VORNIC_THUMBNAIL_TIMEOUT_MS: '400', VORNIC_THUMBNAIL_HELPERS: '1' }, 'queue');
  const order = [];
  const call = (i) => thumbnail(1, distinct(i), 64).then((value) => order.push(i) && value);
  const together = [0, 1, 2, 3, 4, 5].map(call);
  // One more once the first has reached the helper.
  await until(() => stalled('queue').length >= 1);
  const later = call(6);
  assert.deepEqual(await Promise.all([...together, later]), Array(7).fill(null));
  assert.equal(order.length, 7);
});

// What a stalling helper of `name` was given, in order: [input size, its process id].
const reached = (name) => stalled(name).map((line) => line.split(' ').slice(2).map(Number));

// Scheduling policy 5 (SCHED_IDLE), field 41 of /proc/PID/stat; or the process has gone.
const idlePriorityOrGone = (pid) => {
  try {
    const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return fields[38] === '5';
  } catch {
    return true;
  }
};

test('calls past their budget while others wait are set aside, and the newest call is served', async () => {
  // Two helpers, so one suspect at most. The stand-in sleeps, so its calls pass the soft budget
  // (1 s of CPU time) only on the wall clock, at four times that; the waiting calls' limit (8 s)
  // comes later, and the backstop (6 s) ends the sleepers after that.
  const { thumbnail } = addonWithHelper('stall', {
    VORNIC_THUMBNAIL_TIMEOUT_MS: '8000', VORNIC_THUMBNAIL_BACKSTOP_MS: '6000', VORNIC_THUMBNAIL_HELPERS: '2',
  }, 'budget');
  const settled = [];
  const call = (i) => thumbnail(1, Buffer.concat([photo, Buffer.alloc(i)]), 64).then((value) => {
    settled.push(i);
    return value;
  });
  const size = (i) => photo.length + i;
  // Two stall in the two helpers; three more wait.
  const first = [1, 2].map(call);
  await until(() => reached('budget').length >= 2);
  const waiting = [3, 4, 5].map(call);
  // Past the budget both are suspects: the older one is ended to stay within one suspect, the
  // other drops to idle priority, and the newest waiting call (5) gets a new helper. The
  // other new helper stays free for calls that have just arrived.
  await until(() => reached('budget').length >= 3);
  const fresh = call(6);
  await until(() => reached('budget').length >= 4);
  const log = reached('budget');
  const sizes = log.map(([bytes]) => bytes);
  assert.deepEqual(sizes.slice(2, 4), [size(5), size(6)], sizes.join(' '));
  // The older of the first two was ended at once; the other is the one suspect.
  assert.equal(settled.length, 1, settled.join(' '));
  const [, pid] = log.find(([bytes]) => bytes === size(settled[0] === 1 ? 2 : 1));
  assert.ok(idlePriorityOrGone(pid), `helper ${pid} still at normal priority`);
  assert.deepEqual(await Promise.all([...first, ...waiting, fresh]), Array(6).fill(null));
});

test('one input never runs in two helpers at once', async () => {
  const { thumbnail } = addonWithHelper('stall', { VORNIC_THUMBNAIL_TIMEOUT_MS: '400', VORNIC_THUMBNAIL_HELPERS: '4' }, 'same');
  const hostile = Buffer.concat([photo, Buffer.from([1, 2])]);
  const flood = Array.from({ length: 10 }, () => thumbnail(1, hostile, 64));
  const others = [1, 2].map((i) => thumbnail(1, distinct(i), 64));
  assert.deepEqual(await Promise.all([...flood, ...others]), Array(12).fill(null));
  const lines = stalled('same');
  const sizes = lines.map((line) => Number(line.split(' ')[2]));
  assert.equal(sizes.filter((size) => size === hostile.length).length <= 2, true, lines.join('; '));
  assert.equal(sizes.filter((size) => size === photo.length + 1).length, 2, lines.join('; '));
});

test('an input that ran out of time before waits behind fresh ones', async () => {
  const { thumbnail } = addonWithHelper('stall', { VORNIC_THUMBNAIL_TIMEOUT_MS: '2000', VORNIC_THUMBNAIL_HELPERS: '1' }, 'suspect');
  const hostile = Buffer.concat([photo, Buffer.from([1, 2])]);
  assert.equal(await thumbnail(1, hostile, 64), null);
  // The one helper is busy with a fresh input while the suspect and another fresh input queue up
  // (a free helper would take the suspect before the second call is even made).
  const busy = thumbnail(1, distinct(8), 64);
  await until(() => stalled('suspect').length >= 2);
  // Sent first, but it timed out before: the fresh call gets the helper next.
  await Promise.all([busy, thumbnail(1, hostile, 64), thumbnail(1, distinct(7), 64)]);
  const sizes = stalled('suspect').map((line) => Number(line.split(' ')[2]));
  assert.deepEqual(sizes.slice(0, 3), [hostile.length, photo.length + 1, photo.length + 1]);
});

test('a queue of waiting calls holds a few descriptors at most', async () => {
  const { thumbnail } = addonWithHelper('stall', { VORNIC_THUMBNAIL_TIMEOUT_MS: '400', VORNIC_THUMBNAIL_HELPERS: '1' }, 'full');
  const descriptors = () => fs.readdirSync('/proc/self/fd').length;
  const before = descriptors();
  const calls = Array.from({ length: 300 }, (_, i) => thumbnail(1, Buffer.concat([photo, Buffer.from([i & 255, i >> 8])]), 64));
  // The helpers' own (sockets, a call's two files) and at most 4 files of calls made first: none
  // for the other 296.
  assert.ok(descriptors() - before < 12, `${descriptors() - before} more descriptors`);
  assert.deepEqual(new Set(await Promise.all(calls)), new Set([null]));
});
