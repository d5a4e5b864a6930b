'use strict';
// DocPreview's helpers from the application's side: hostile attachments settle, the helpers are
// confined and replaced, and neither a busy helper nor its libraries reach the app's process.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const fs = require('fs');
const os = require('os');
const { spawnSync, execFileSync } = require('child_process');
const { Worker } = require('worker_threads');

// Short limits keep the hostile cases quick; they are read when the first call starts the pool.
process.env.VORNIC_THUMBNAIL_TIMEOUT_MS = '1500';
process.env.VORNIC_THUMBNAIL_HELPERS = '4';

const repo = path.resolve(__dirname, '..', '..');
const addon = path.join(repo, 'addons', 'thumbnail');
const { thumbnail } = require(addon);
const { makePdf, makePng, pngInfo } = require('./thumbnail-fixtures.js');
const hostile = require('./thumbnail-hostile.js');

const letter = makePdf({ content: '1 0 0 rg 0 0 306 396 re f' });
const photo = makePng(64, 48, (x, y) => [x * 4, y * 5, 90, 255]);

// Helpers of `parent`, found through /proc.
function helpersOf(parent = process.pid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = fs.readFileSync(`/proc/${entry}/status`, 'utf8');
      if (/^Name:\s+vornic-thumbnai/m.test(status) && new RegExp(`^PPid:\\s+${parent}$`, 'm').test(status)) {
        found.push(Number(entry));
      }
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

const isGone = (pid) => !fs.existsSync(`/proc/${pid}`);

// Waits for `condition`; the bound only catches a hang.
async function waitUntil(condition, what) {
  for (const deadline = Date.now() + 60_000; !condition() && Date.now() < deadline;) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.ok(condition(), what);
}

// A settled preview of a hostile file: no preview, or a real PNG.
function assertNullOrPng(result, what) {
  assert.ok(result === null || pngInfo(result) !== null, what);
}

test('helpers are confined, and the app process maps neither poppler nor libvips', async () => {
  assert.ok(pngInfo(await thumbnail(0, letter, 200)));
  assert.ok(pngInfo(await thumbnail(1, photo, 32)));
  const maps = fs.readFileSync('/proc/self/maps', 'utf8');
  assert.doesNotMatch(maps, /libpoppler|libvips/);
  const helpers = helpersOf();
  assert.ok(helpers.length >= 1);
  for (const pid of helpers) {
    // A helper started ahead of need may still be confining itself.
    const status = () => fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    await waitUntil(() => /^Seccomp:\s+2$/m.test(status()), `helper ${pid} is sandboxed`);
    assert.match(status(), /^NoNewPrivs:\s+1$/m);
    assert.match(fs.readFileSync(`/proc/${pid}/maps`, 'utf8'), /libpoppler/);
    assert.equal(fs.readFileSync(`/proc/${pid}/environ`, 'utf8'), '');
    // Only its three standard descriptors (on /dev/null) and its socket, once it has let go of
    // the last answer's memory file (which it may still hold just after the promise settles).
    const fds = () => fs.readdirSync(`/proc/${pid}/fd`).map(Number).sort((a, b) => a - b);
    await waitUntil(() => fds().join() === '0,1,2,3', `helper ${pid} holds only 0-3, not ${fds()}`);
    assert.match(fs.readFileSync(`/proc/${pid}/limits`, 'utf8'), /^Max core file size\s+0\s+0/m);
  }
});

test('a CMap name climbing out of poppler\'s data folder opens nothing', async (t) => {
  if (!fs.existsSync('/usr/share/poppler/cMap/Adobe-Japan1')) return t.skip('poppler-data is not installed');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'docpreview-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const fifo = path.join(folder, 'fifo');
  execFileSync('mkfifo', [fifo]);
  // Opening the FIFO for writing without blocking succeeds only while someone has it open for
  // reading: a helper that followed the name would be that reader, blocked for good.
  let opened = false;
  const probe = setInterval(() => {
    try {
      fs.closeSync(fs.openSync(fifo, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK));
      opened = true;
    } catch (error) {
      assert.equal(error.code, 'ENXIO');
    }
  }, 5);
  const results = await Promise.all([
    thumbnail(0, hostile.cmapTraversalPdf(fifo), 200),
    thumbnail(0, hostile.cmapTraversalPdf('/dev/zero'), 200),
  ]);
  clearInterval(probe);
  assert.equal(opened, false);
  results.forEach((result) => assertNullOrPng(result));
});

test('hostile files settle within the limits and leave the app process small', async () => {
  const before = process.memoryUsage.rss();
  const cases = [
    ['forms nested 10 deep', 0, hostile.nestedFormsPdf(10), 400],
    ['dashed strokes', 0, hostile.dashedStrokesPdf(), 400],
    ['16000 x 16000 GIF', 1, hostile.uniformGif(16000, 16000), 400],
    ['16000 x 16000 interlaced PNG', 1, hostile.interlacedPng(16000, 16000), 400],
    ['16000 x 16000 GIF, whole', 2, hostile.uniformGif(16000, 16000), 16384],
  ];
  const results = await Promise.all(cases.map(([, kind, bytes, width]) => thumbnail(kind, bytes, width)));
  results.forEach((result, i) => assertNullOrPng(result, cases[i][0]));
  assert.equal(results[0], null, 'nested forms run past the time limit');
  // Formats that hold the whole frame are refused from their header at this size.
  assert.deepEqual(results.slice(2), [null, null, null]);
  assert.ok(process.memoryUsage.rss() - before < 100 * 2 ** 20);
  // The helpers that were killed are replaced.
  assert.ok(pngInfo(await thumbnail(0, letter, 100)));
});

test('busy helpers never hold the runtime\'s pool: fs and crypto answer first', async () => {
  const nested = hostile.nestedFormsPdf(10);
  const order = [];
  const hostileCalls = [0, 1, 2, 3].map((i) => thumbnail(0, nested, 400).then(() => order.push(`hostile ${i}`)));
  const file = new Promise((resolve) => fs.readFile(__filename, () => resolve(order.push('fs'))));
  const hash = new Promise((resolve) =>
    require('crypto').pbkdf2('secret', 'salt', 1000, 32, 'sha256', () => resolve(order.push('crypto'))));
  await Promise.all([...hostileCalls, file, hash]);
  assert.deepEqual(order.slice(0, 2).sort(), ['crypto', 'fs']);
});

test('a flood of one hostile file leaves helpers for everyone else', async () => {
  const nested = hostile.nestedFormsPdf(10);
  const order = [];
  const flood = Array.from({ length: 20 }, () => thumbnail(0, nested, 400).then(() => order.push('hostile')));
  const normal = thumbnail(0, letter, 200).then((result) => {
    order.push('normal');
    return result;
  });
  assert.ok(pngInfo(await normal));
  await Promise.all(flood);
  assert.equal(order[0], 'normal');
});

test('a helper that dies is replaced for the next call', async () => {
  assert.ok(pngInfo(await thumbnail(1, photo, 32)));
  const helpers = helpersOf();
  assert.ok(helpers.length >= 1);
  for (const pid of helpers) process.kill(pid, 'SIGKILL');
  await waitUntil(() => helpers.every(isGone), 'the killed helpers are reaped');
  assert.deepEqual(pngInfo(await thumbnail(1, photo, 32)).width, 32);
});

test('process.exit() does not wait for busy helpers, and takes them along', async () => {
  const script = `
    const fs = require('fs');
    process.env.VORNIC_THUMBNAIL_TIMEOUT_MS = '600000';
    const { thumbnail } = require(${JSON.stringify(addon)});
    const { nestedFormsPdf } = require(${JSON.stringify(path.join(__dirname, 'thumbnail-hostile.js'))});
    const nested = nestedFormsPdf(10);
    // Four different files: the same one twice would wait for its first run.
    for (let i = 0; i < 4; i++) thumbnail(0, Buffer.concat([nested, Buffer.from(\`%\${i}\n\`)]), 400);
    ${helpersOf.toString()}
    // Exits once its four helpers run, however long starting them takes.
    const check = setInterval(() => {
      const helpers = helpersOf();
      if (helpers.length < 4) return;
      clearInterval(check);
      process.stdout.write(JSON.stringify(helpers));
      process.exit(7);
    }, 10);`;
  // Were exit to wait for the helpers, it would wait ten minutes and be killed here first.
  const child = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 60000 });
  assert.equal(child.signal, null);
  assert.equal(child.status, 7, child.stderr);
  const helpers = JSON.parse(child.stdout);
  assert.equal(helpers.length, 4);
  await waitUntil(() => helpers.every(isGone), 'the helpers end with their parent');
});

test('terminating a worker kills its busy helpers before terminate() resolves', async (t) => {
  // The addon reads the process's real environment, which a worker's `env` option does not
  // change: the worker's pool starts with the limit set here (this thread's pool has its own).
  process.env.VORNIC_THUMBNAIL_TIMEOUT_MS = '600000';
  t.after(() => {
    process.env.VORNIC_THUMBNAIL_TIMEOUT_MS = '1500';
  });
  const worker = new Worker(
    `const { parentPort } = require('worker_threads');
     const { thumbnail } = require(${JSON.stringify(addon)});
     const { nestedFormsPdf } = require(${JSON.stringify(path.join(__dirname, 'thumbnail-hostile.js'))});
     const nested = nestedFormsPdf(10);
     for (let i = 0; i < 2; i++) thumbnail(0, Buffer.concat([nested, Buffer.from(\`%\${i}\n\`)]), 400);
     parentPort.postMessage('started');`,
    { eval: true },
  );
  const before = new Set(helpersOf());
  await new Promise((resolve) => worker.once('message', resolve));
  // Two busy ones, and perhaps one started ahead of need.
  await waitUntil(() => helpersOf().filter((pid) => !before.has(pid)).length >= 2, 'two helpers start');
  const started = helpersOf().filter((pid) => !before.has(pid));
  await worker.terminate();
  assert.ok(started.every(isGone));
});
