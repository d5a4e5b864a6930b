'use strict';
// GestureBridge end to end: sway (headless) with XWayland, an X window of this process made on a
// connection of its own as an application's toolkit makes it, and pointer input injected through
// the compositor's virtual pointer, as a touchpad's or a wheel's scrolling reaches XWayland.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { startSway, waitFor } = require('./x11-servers');

const build = path.join(__dirname, '..', '..', 'build');
const addons = path.join(build, 'addons');

// Injected input can pause longer than a finger does on a loaded machine: a quiet time no such
// pause reaches keeps each injected gesture whole (read when the addon opens its connection).
process.env.VORNIC_GESTURE_QUIET_MS = '2000';

let sway;
let gestures;
let windows;
let pointer;

// The virtual pointer: each command resolves once the compositor has handled it.
function startPointer() {
  const child = spawn(path.join(build, 'tests', 'gesture-virtual-pointer'), [], {
    env: { ...process.env, ...sway.wayland },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = [];
  let buffer = '';
  let wake = () => {};
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    const parts = buffer.split('\n');
    buffer = parts.pop();
    lines.push(...parts);
    wake();
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.once('exit', () => wake());
  const nextLine = () =>
    new Promise((resolve, reject) => {
      wake = () => {
        if (lines.length) resolve(lines.shift());
        else if (child.exitCode !== null) reject(new Error(`the virtual pointer exited (${child.exitCode})`));
      };
      wake();
    });
  return {
    ready: nextLine(),
    async send(...commands) {
      for (const command of commands) {
        child.stdin.write(`${command}\n`);
        assert.equal(await nextLine(), 'ok', command);
      }
    },
    async stop() {
      child.stdin.end();
      await exited;
    },
  };
}

test.before(async () => {
  sway = await startSway();
  process.env.DISPLAY = sway.display;
  gestures = require(path.join(addons, 'GestureBridge.node'));
  windows = require(path.join(addons, 'GestureBridgeX11Windows.node'));
  pointer = startPointer();
  assert.equal(await pointer.ready, 'ready');
});
test.after(async () => {
  await pointer?.stop();
  await sway?.stop();
});

function recorder() {
  const events = [];
  return { events, callback: (event) => events.push(event), phases: () => events.map((event) => event.phase) };
}

// A mapped window of this process, once sway has placed it; destroyed when the test ends, so a
// failed test leaves no window behind to change the next one's tiling.
async function mappedWindow(t) {
  const handle = windows.createWindow({ width: 300, height: 200 });
  t.after(() => windows.destroyWindow(handle)); // false once the display is gone
  // sway tiles every window: once placed, it no longer has the size it asked for.
  await waitFor(() => {
    const state = windows.state(handle);
    return state?.viewable && !(state.width === 300 && state.height === 200);
  }, 'sway to map and place the window');
  return handle;
}

// The pointer to a point of the window (in window pixels), once the tiling has settled.
async function pointAt(handle, x, y) {
  const place = windows.state(handle);
  await pointer.send(`move ${place.x + x} ${place.y + y} ${sway.output.width} ${sway.output.height}`);
  return place;
}

function near(actual, expected, label) {
  assert.ok(Math.abs(actual - expected) < 1e-3, `${label}: ${actual} is not ${expected}`);
}

const fingers = (axis, ...values) => values.map((value) => `finger ${axis} ${value}`);

test('finger scrolls give began, changed and, after a quiet time, ended; wheel steps give nothing', async (t) => {
  const handle = await mappedWindow(t);
  const { events, callback, phases } = recorder();
  const id = gestures.observe(handle, callback);
  await pointAt(handle, 40, 30);
  // The first reading after the pointer came in is only a baseline.
  await pointer.send(...fingers(0, 3.5, 4.25, -1.5, 2.5), 'stop 0');
  await waitFor(() => phases().includes('ended'), 'the gesture to end');
  assert.deepEqual(phases(), ['began', 'changed', 'changed', 'ended']);
  [4.25, -1.5, 2.5, 0].forEach((value, i) => {
    near(events[i].deltaY, value, `event ${i}`);
    assert.equal(events[i].deltaX, 0);
    assert.deepEqual([events[i].x, events[i].y, events[i].modified], [40, 30, false]);
  });

  // Wheel steps move the valuators by whole increments: not reported, and not added to the next
  // finger delta either; then the fingers move sideways.
  events.length = 0;
  await pointer.send('wheel 0 2', 'wheel 0 -1', 'wheel 1 1', ...fingers(0, 0.75), ...fingers(1, 1, -2.25, 3));
  await waitFor(() => phases().includes('ended'), 'the second gesture to end');
  assert.deepEqual(phases(), ['began', 'changed', 'changed', 'changed', 'ended']);
  near(events[0].deltaY, 0.75, 'the finger after the wheel');
  [1, -2.25, 3].forEach((value, i) => near(events[i + 1].deltaX, value, `horizontal ${i}`));
  gestures.unobserve(id);
});

test('two observers both receive, leaving cancels, another window reaches neither, unobserve stops', async (t) => {
  const first = await mappedWindow(t);
  const second = await mappedWindow(t);
  // sway tiles the two side by side.
  await waitFor(() => {
    const [left, right] = [windows.state(first), windows.state(second)];
    return left.width < sway.output.width && right.x >= left.x + left.width;
  }, 'sway to tile both windows side by side');
  const a = recorder();
  const b = recorder();
  const other = recorder();
  const ids = [gestures.observe(first, a.callback), gestures.observe(first, b.callback), gestures.observe(second, other.callback)];

  await pointAt(first, 20, 20);
  await pointer.send(...fingers(0, 1.5, 2.5, 3.5));
  await waitFor(() => b.events.length === 2, 'both observers to get began and changed');
  await pointAt(second, 20, 20);
  await waitFor(() => b.phases().includes('cancelled'), 'leaving to cancel');
  await pointer.send(...fingers(0, 1.5, 2.5, 3.5));
  await waitFor(() => other.phases().includes('ended'), 'the other window\'s gesture to end');
  for (const observer of [a, b]) assert.deepEqual(observer.phases(), ['began', 'changed', 'cancelled']);
  assert.deepEqual(other.phases(), ['began', 'changed', 'ended']);

  // unobserve mid-gesture: that observer gets nothing more, the other one goes on.
  await pointAt(first, 30, 30);
  await pointer.send(...fingers(0, 1.5, 2.5));
  await waitFor(() => a.events.length === 4, 'the new gesture to begin');
  gestures.unobserve(ids[0]);
  await pointer.send(...fingers(0, 3.5));
  await waitFor(() => b.phases().at(-1) === 'ended', 'the gesture to end');
  assert.deepEqual(a.phases(), ['began', 'changed', 'cancelled', 'began']);
  assert.deepEqual(b.phases(), ['began', 'changed', 'cancelled', 'began', 'changed', 'ended']);

  // Unmapping the window mid-gesture cancels too.
  await pointer.send(...fingers(0, 1.5));
  await waitFor(() => b.phases().at(-1) === 'began', 'another gesture');
  windows.unmapWindow(first);
  await waitFor(() => b.phases().at(-1) === 'cancelled', 'unmapping to cancel');
  for (const id of ids.slice(1)) gestures.unobserve(id);
});

test('modified: Shift or Control held counts, Caps Lock does not', async (t) => {
  const handle = await mappedWindow(t);
  const { events, callback } = recorder();
  const id = gestures.observe(handle, callback);
  await pointAt(handle, 50, 50);
  await pointer.send(...fingers(0, 1)); // the baseline
  const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: sway.display } });
  const rows = [
    ['Shift', ['keydown', 'shift'], ['keyup', 'shift'], true],
    ['Control', ['keydown', 'ctrl'], ['keyup', 'ctrl'], true],
    ['Caps Lock', ['key', 'Caps_Lock'], ['key', 'Caps_Lock'], false],
    ['nothing', [], [], false],
  ];
  for (const [label, press, release, modified] of rows) {
    events.length = 0;
    if (press.length) xdotool(...press);
    try {
      await pointer.send(...fingers(0, 1.5));
      await waitFor(() => events.length === 1, `${label}: the gesture to begin`);
    } finally {
      if (release.length) xdotool(...release);
    }
    assert.equal(events[0].modified, modified, label);
    await waitFor(() => events.at(-1).phase === 'ended', `${label}: the gesture to end`);
  }
  gestures.unobserve(id);
});

test('a window of another process on the same display is refused', async () => {
  const child = spawn(process.execPath, ['-e', `
    const w = require(${JSON.stringify(path.join(addons, 'GestureBridgeX11Windows.node'))});
    process.stdout.write(w.createWindow({}).toString('hex') + '\\n');
    process.stdin.resume();`], { stdio: ['pipe', 'pipe', 'inherit'] });
  let text = '';
  child.stdout.on('data', (chunk) => (text += chunk));
  try {
    await waitFor(() => text.includes('\n'), 'the other process to make its window');
    assert.throws(() => gestures.observe(Buffer.from(text.trim(), 'hex'), () => {}), {
      name: 'Error',
      message: 'Native window handle has no window',
    });
  } finally {
    await new Promise((resolve) => { child.once('exit', resolve); child.stdin.end(); });
  }
});

test('positions are in points: window pixels divided by the desktop scale, Xft.dpi / 96', async (t) => {
  const env = { ...process.env, DISPLAY: sway.display };
  execFileSync('xrdb', ['-nocpp', '-merge'], { input: 'Xft.dpi: 192\n', env });
  t.after(() => execFileSync('xrdb', ['-nocpp', '-remove'], { input: 'Xft.dpi\n', env }));
  const handle = await mappedWindow(t);
  const { events, callback } = recorder();
  // The connection opens (and reads the resources) with the first observation.
  const id = gestures.observe(handle, callback);
  await pointAt(handle, 80, 60);
  await pointer.send(...fingers(0, 1.5, 2.5));
  await waitFor(() => events.length === 1, 'the gesture to begin');
  assert.deepEqual([events[0].x, events[0].y], [40, 30]);
  gestures.unobserve(id);
});

// Last: it stops the compositor.
test('a lost X connection cancels the open gesture, and the process lives on', async (t) => {
  const handle = await mappedWindow(t);
  const { callback, phases } = recorder();
  const id = gestures.observe(handle, callback);
  await pointAt(handle, 60, 60);
  await pointer.send(...fingers(0, 1.5, 2.5));
  await waitFor(() => phases().length === 1, 'the gesture to begin');
  await sway.stop();
  await waitFor(() => phases().length === 2, 'the gesture to be cancelled');
  assert.deepEqual(phases(), ['began', 'cancelled']);
  assert.throws(() => gestures.observe(handle, () => {}), { message: 'Native window handle has no window' });
  assert.equal(gestures.unobserve(id), undefined);
});
