'use strict';
// GestureBridge's X11 backend under Xvfb: which handles it takes, what a wheel's buttons give, and
// how it lives through a missing or lost display. XTest makes buttons only, never the smooth-scroll
// valuators of a finger, so the gestures themselves are tested under sway (gestures-xwayland).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const { startXvfb, waitFor } = require('./x11-servers');

const addons = path.join(__dirname, '..', '..', 'build', 'addons');
const noWindow = { name: 'Error', message: 'Native window handle has no window' };

let server;
let gestures;
let windows;

test.before(async () => {
  server = await startXvfb();
  process.env.DISPLAY = server.display;
  gestures = require(path.join(addons, 'GestureBridge.node'));
  windows = require(path.join(addons, 'GestureBridgeX11Windows.node'));
});
test.after(() => server?.stop());

function handleOf(id, length = 4) {
  const handle = Buffer.alloc(length);
  handle.writeUInt32LE(id);
  return handle;
}

// Lets records queued on the threadsafe functions reach JavaScript.
async function settle() {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve));
}

// A window made by another process, alive until release() is called.
async function foreignWindow() {
  const child = spawn(process.execPath, ['-e', `
    const w = require(${JSON.stringify(path.join(addons, 'GestureBridgeX11Windows.node'))});
    process.stdout.write(w.createWindow({}).toString('hex') + '\\n');
    process.stdin.resume();`], { stdio: ['pipe', 'pipe', 'inherit'] });
  let text = '';
  child.stdout.on('data', (chunk) => (text += chunk));
  await waitFor(() => text.includes('\n'), 'the other process to make its window');
  return {
    handle: Buffer.from(text.trim(), 'hex'),
    release: () => new Promise((resolve) => { child.once('exit', resolve); child.stdin.end(); }),
  };
}

test('only live windows of this very process are taken', async () => {
  const own = windows.createWindow({});
  const destroyed = windows.createWindow({});
  assert.equal(windows.destroyWindow(destroyed), true);
  const other = await foreignWindow();
  try {
    const root = Number(execFileSync('xdotool', ['search', '--maxdepth', '0', '--name', '']).toString().split('\n')[0]);
    const refused = [
      ['id 0', handleOf(0)],
      ['a destroyed window', destroyed],
      ['an id no client has', handleOf(0x7ffffff0)],
      ['the root window', handleOf(root)],
      ['a window of another process', other.handle],
    ];
    for (const [label, handle] of refused) {
      assert.throws(() => gestures.observe(handle, () => {}), noWindow, label);
    }
    assert.throws(() => gestures.observe(Buffer.alloc(3), () => {}), {
      name: 'TypeError',
      message: 'Invalid native window handle',
    });
    // The id in the first 4 bytes; longer Buffers (an 8-byte handle) are read the same way.
    const first = gestures.observe(own, () => {});
    const second = gestures.observe(Buffer.concat([own, Buffer.alloc(4)]), () => {});
    assert.equal(second, first + 1);
    gestures.unobserve(first);
    gestures.unobserve(second);
    assert.equal(gestures.haptic(), undefined, 'haptic is a no-op on Linux');
  } finally {
    await other.release();
  }
});

test('wheel buttons 4 to 7 alone report nothing, while the application still gets them', async () => {
  const handle = windows.createWindow({ width: 300, height: 200 });
  await waitFor(() => windows.state(handle)?.viewable, 'the window to map');
  const events = [];
  const id = gestures.observe(handle, (event) => events.push(event));
  const env = { ...process.env, DISPLAY: server.display };
  execFileSync('xdotool', ['mousemove', '100', '100', 'click', '4', 'click', '5', 'click', '6', 'click', '7'], { env });
  await waitFor(() => windows.state(handle).buttonPresses >= 4, 'the application to get the buttons');
  // Another observe reads everything the server sent the addon before its reply.
  const probe = gestures.observe(handle, () => {});
  await settle();
  assert.deepEqual(events, []);
  gestures.unobserve(probe);
  gestures.unobserve(id);
});

test('without a display observe throws the handle error, and a pending observation never keeps node alive', () => {
  const script = `
    const g = require(${JSON.stringify(path.join(addons, 'GestureBridge.node'))});
    const out = [];
    try { g.observe(Buffer.alloc(4, 1), () => {}); out.push('observed'); } catch (e) { out.push(e.message); }
    if (process.argv[1] === 'live') {
      const w = require(${JSON.stringify(path.join(addons, 'GestureBridgeX11Windows.node'))});
      out.push(g.observe(w.createWindow({}), () => {}));
    }
    console.log(JSON.stringify(out));`;
  const rows = [
    ['no DISPLAY', undefined, [noWindow.message]],
    ['a display nobody serves', ':65000', [noWindow.message]],
    ['a live display', server.display, [noWindow.message, 1]],
  ];
  for (const [label, display, expected] of rows) {
    const env = { ...process.env };
    delete env.DISPLAY;
    if (display) env.DISPLAY = display;
    const run = spawnSync(process.execPath, ['-e', script, display === server.display ? 'live' : ''], { env, encoding: 'utf8', timeout: 30000 });
    assert.equal(run.status, 0, `${label}: ${run.stderr}`);
    assert.deepEqual(JSON.parse(run.stdout), expected, label);
  }
});

// Last: it stops the server.
test('a lost display ends the observations quietly; the process lives on and later handles are refused', async () => {
  const handle = windows.createWindow({});
  const events = [];
  const id = gestures.observe(handle, (event) => events.push(event));
  await server.stop();
  await waitFor(() => {
    try {
      gestures.observe(handle, () => {});
      return false;
    } catch (error) {
      assert.equal(error.message, noWindow.message);
      return true;
    }
  }, 'observe to refuse the handle');
  await settle();
  assert.deepEqual(events, []);
  assert.equal(gestures.unobserve(id), undefined);
});
