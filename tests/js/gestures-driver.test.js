'use strict';
// GestureBridge through its test-driver build: the same source unit, which can also make windows
// and views and send scroll events through the window system's stand-in. Tests run in order in one
// process and share its window system; the id test must stay first.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');

const driverFile = path.join(__dirname, '..', '..', 'build', 'addons', 'GestureBridgeTestDriver.node');
const driver = require(driverFile);

const phase = { none: 0, began: 1, stationary: 2, changed: 4, ended: 8, cancelled: 16, mayBegin: 32 };
const modifier = {
  capsLock: 0x10000,
  shift: 0x20000,
  control: 0x40000,
  option: 0x80000,
  command: 0x100000,
  numericPad: 0x200000,
  function: 0x800000,
};

// A window with a content view of the given frame; returns the window id and the view's handle.
function makeWindow(frame = {}) {
  const win = driver.createWindow();
  const handle = driver.createView({ x: 0, y: 0, width: 400, height: 300, flipped: false, ...frame });
  assert.equal(driver.setContentView(win, handle), true);
  return { win, handle };
}

function handleOf(id) {
  const handle = Buffer.alloc(8);
  handle.writeBigUInt64LE(BigInt(id));
  return handle;
}

function recorder() {
  const events = [];
  return { events, callback: (event) => events.push(event) };
}

// A trackpad scroll event of the window; fields override the defaults.
function scroll(win, fields = {}) {
  return { window: win, precise: true, phase: phase.changed, momentumPhase: 0, x: 10, y: 290, ...fields };
}

// Lets queued records reach JavaScript.
async function settle() {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve));
}

const noWindow = { name: 'Error', message: 'Native window handle has no window' };
const badArguments = { name: 'TypeError', message: 'Expected (nativeWindowHandle, callback)' };
const badId = { name: 'TypeError', message: 'Expected an observer id on the main thread' };

test('ids start at 1 and a failed observe in between takes none', () => {
  const { handle } = makeWindow();
  assert.equal(driver.observe(handle, () => {}), 1);
  assert.throws(() => driver.observe(Buffer.alloc(4), () => {}), TypeError);
  driver.refuseEventMonitors(true);
  try {
    assert.throws(() => driver.observe(handle, () => {}), {
      name: 'Error',
      message: 'Unable to observe scroll events',
    });
  } finally {
    driver.refuseEventMonitors(false);
  }
  assert.equal(driver.observe(handle, () => {}), 2);
  driver.unobserve(1);
  driver.unobserve(2);
});

test('observe refuses wrong arguments, short handles and handles without a window', () => {
  const { win, handle } = makeWindow();
  const fn = () => {};
  const cases = [
    ['no argument', [], badArguments],
    ['one argument', [handle], badArguments],
    ['three arguments', [handle, fn, fn], badArguments],
    ['a string handle', ['handle', fn], badArguments],
    ['a plain-object handle', [{}, fn], badArguments],
    ['an ArrayBuffer handle', [new ArrayBuffer(8), fn], badArguments],
    ['a non-function callback', [handle, {}], badArguments],
    ['an empty Buffer', [Buffer.alloc(0), fn], { name: 'TypeError', message: 'Invalid native window handle' }],
    ['a 4-byte Buffer', [Buffer.alloc(4), fn], { name: 'TypeError', message: 'Invalid native window handle' }],
    ['an id never issued', [handleOf(0xffffffffffffn), fn], noWindow],
    ['id 0', [handleOf(0), fn], noWindow],
    ['a window id in place of a view', [handleOf(win), fn], noWindow],
    ['a view never put in a window', [driver.createView({}), fn], noWindow],
  ];
  for (const [label, args, expected] of cases) {
    assert.throws(() => driver.observe(...args), (error) => {
      assert.equal(error.constructor.name, expected.name, label);
      assert.equal(error.message, expected.message, label);
      assert.equal(error.code, undefined, label);
      return true;
    }, label);
  }
});

test('a view taken out of its window, or whose window closed, is refused', () => {
  const removed = makeWindow();
  driver.removeFromWindow(removed.handle);
  assert.throws(() => driver.observe(removed.handle, () => {}), noWindow);

  const closed = makeWindow();
  driver.closeWindow(closed.win);
  assert.throws(() => driver.observe(closed.handle, () => {}), noWindow);

  // Only the first 8 bytes name the view.
  const { handle } = makeWindow();
  const id = driver.observe(Buffer.concat([handle, Buffer.from('trailing bytes')]), () => {});
  assert.equal(typeof id, 'number');
  driver.unobserve(id);
});

test('a swipe reports began, changed, ended in order, after the window system delivered it', async () => {
  const { win, handle } = makeWindow();
  const receivers = [];
  const events = [];
  const id = driver.observe(handle, function (event) {
    receivers.push(this);
    events.push(event);
  });
  const sent = [
    scroll(win, { phase: phase.began, deltaX: 0.5, deltaY: -1, x: 12, y: 280 }),
    scroll(win, { phase: phase.changed, deltaX: 3, deltaY: 0.25, x: 20, y: 281 }),
    scroll(win, { phase: phase.changed, deltaX: -7.5, deltaY: 2, x: 35, y: 282 }),
    scroll(win, { phase: phase.ended, deltaX: 1, deltaY: 1, x: 40, y: 283 }),
  ];
  for (const event of sent) {
    assert.equal(driver.sendScroll(event), true, 'the event reaches its window unchanged');
  }
  assert.equal(events.length, 0, 'nothing is called back from inside the event delivery');
  await settle();
  assert.deepEqual(events, [
    { phase: 'began', deltaX: -0.5, deltaY: 1, x: 12, y: 20, modified: false },
    { phase: 'changed', deltaX: -3, deltaY: -0.25, x: 20, y: 19, modified: false },
    { phase: 'changed', deltaX: 7.5, deltaY: -2, x: 35, y: 18, modified: false },
    { phase: 'ended', deltaX: -1, deltaY: -1, x: 40, y: 17, modified: false },
  ]);
  assert.deepEqual(Object.keys(events[0]), ['phase', 'deltaX', 'deltaY', 'x', 'y', 'modified']);
  assert.deepEqual(receivers, [undefined, undefined, undefined, undefined]);

  driver.sendScroll(scroll(win, { phase: phase.began }));
  driver.sendScroll(scroll(win, { phase: phase.cancelled }));
  await settle();
  assert.deepEqual(events.slice(4).map((event) => event.phase), ['began', 'cancelled']);
  driver.unobserve(id);
});

test('wheel, momentum, other phases and other windows are not reported but still dispatched', async () => {
  const { win, handle } = makeWindow();
  const other = makeWindow();
  const { events, callback } = recorder();
  const id = driver.observe(handle, callback);
  const ignored = [
    ['stepped wheel', scroll(win, { precise: false, phase: phase.none })],
    ['stepped wheel with a phase', scroll(win, { precise: false, phase: phase.changed })],
    ['momentum began', scroll(win, { phase: phase.none, momentumPhase: phase.began })],
    ['momentum changed', scroll(win, { phase: phase.none, momentumPhase: phase.changed })],
    ['momentum beside a gesture phase', scroll(win, { phase: phase.changed, momentumPhase: phase.changed })],
    ['phase none', scroll(win, { phase: phase.none })],
    ['phase stationary', scroll(win, { phase: phase.stationary })],
    ['phase may-begin', scroll(win, { phase: phase.mayBegin })],
    ['two phases at once', scroll(win, { phase: phase.began | phase.changed })],
    ['another window', scroll(other.win, { phase: phase.began })],
  ];
  for (const [label, event] of ignored) {
    assert.equal(driver.sendScroll(event), true, label);
  }
  // An event reported afterwards shows that nothing before it was queued.
  driver.sendScroll(scroll(win, { phase: phase.ended }));
  await settle();
  assert.deepEqual(events.map((event) => event.phase), ['ended']);
  driver.unobserve(id);
});

test('two observers of one window both receive every event; an observer of another window none', async () => {
  const { win, handle } = makeWindow();
  const other = makeWindow();
  const first = recorder();
  const second = recorder();
  const elsewhere = recorder();
  const ids = [
    driver.observe(handle, first.callback),
    driver.observe(handle, second.callback),
    driver.observe(other.handle, elsewhere.callback),
  ];
  for (const p of [phase.began, phase.changed, phase.ended]) driver.sendScroll(scroll(win, { phase: p }));
  await settle();
  assert.deepEqual(first.events.map((event) => event.phase), ['began', 'changed', 'ended']);
  assert.deepEqual(second.events, first.events);
  assert.deepEqual(elsewhere.events, []);
  ids.forEach((id) => driver.unobserve(id));
});

test('with swiping between pages switched off nothing is reported and the events still scroll', async () => {
  const { win, handle } = makeWindow();
  const { events, callback } = recorder();
  const id = driver.observe(handle, callback);
  driver.setSwipeTrackingEnabled(false);
  try {
    for (const p of [phase.began, phase.changed, phase.ended]) {
      assert.equal(driver.sendScroll(scroll(win, { phase: p })), true);
    }
    await settle();
    assert.deepEqual(events, []);
  } finally {
    driver.setSwipeTrackingEnabled(true);
  }
  driver.sendScroll(scroll(win, { phase: phase.began }));
  await settle();
  assert.deepEqual(events.map((event) => event.phase), ['began']);
  driver.unobserve(id);
});

test('modified counts Shift, Control, Option and Command only', async () => {
  const { win, handle } = makeWindow();
  const { events, callback } = recorder();
  const id = driver.observe(handle, callback);
  const cases = [
    ['none', 0, false],
    ['Shift', modifier.shift, true],
    ['Control', modifier.control, true],
    ['Option', modifier.option, true],
    ['Command', modifier.command, true],
    ['Caps Lock', modifier.capsLock, false],
    ['function key', modifier.function, false],
    ['numeric pad', modifier.numericPad, false],
    ['Caps Lock with Command', modifier.capsLock | modifier.command, true],
  ];
  for (const [, flags] of cases) driver.sendScroll(scroll(win, { modifierFlags: flags }));
  await settle();
  assert.deepEqual(
    events.map((event, i) => [cases[i][0], event.modified]),
    cases.map(([label, , modified]) => [label, modified]),
  );
  driver.unobserve(id);
});

test('the position is in the content view, y measured down from its top edge', async () => {
  const cases = [
    // label, content view frame (window coordinates, y up), location in window, reported x, y
    ['non-flipped content view filling the window', { width: 400, height: 300 }, [30, 290], [30, 10]],
    ['flipped content view', { width: 400, height: 300, flipped: true }, [30, 290], [30, 10]],
    ['content view placed inside the window', { x: 20, y: 50, width: 300, height: 200 }, [30, 240], [10, 10]],
    ['flipped content view placed inside the window', { x: 20, y: 50, width: 300, height: 200, flipped: true }, [30, 240], [10, 10]],
  ];
  for (const [label, frame, [x, y], expected] of cases) {
    const { win, handle } = makeWindow(frame);
    const { events, callback } = recorder();
    const id = driver.observe(handle, callback);
    driver.sendScroll(scroll(win, { x, y }));
    await settle();
    assert.deepEqual([events[0]?.x, events[0]?.y], expected, label);
    driver.unobserve(id);
  }

  // An observed view beside the content view still reports in the content view's coordinates.
  const { win } = makeWindow({ width: 400, height: 300 });
  const beside = driver.createView({ x: 100, y: 100, width: 50, height: 50 });
  driver.addView(win, beside);
  const besideEvents = recorder();
  let id = driver.observe(beside, besideEvents.callback);
  driver.sendScroll(scroll(win, { x: 30, y: 290 }));
  await settle();
  assert.deepEqual([besideEvents.events[0].x, besideEvents.events[0].y], [30, 10]);
  driver.unobserve(id);

  // Without a content view the location in the window is reported as it is (origin bottom left).
  driver.setContentView(win, null);
  const bare = recorder();
  id = driver.observe(beside, bare.callback);
  driver.sendScroll(scroll(win, { x: 30, y: 290 }));
  await settle();
  assert.deepEqual([bare.events[0].x, bare.events[0].y], [30, 290]);
  driver.unobserve(id);
});

test('unobserve: a second call does nothing, bad arguments throw', () => {
  const { handle } = makeWindow();
  const id = driver.observe(handle, () => {});
  assert.equal(driver.unobserve(id), undefined);
  assert.equal(driver.unobserve(id), undefined);
  assert.equal(driver.unobserve(0xfffffff), undefined);
  const cases = [['no argument', []], ['a string', [String(id)]], ['an object', [{}]], ['two arguments', [id, id]]];
  for (const [label, args] of cases) {
    assert.throws(() => driver.unobserve(...args), (error) => {
      assert.equal(error.constructor, TypeError, label);
      assert.equal(error.message, badId.message, label);
      return true;
    }, label);
  }
});

test('after unobserve nothing reaches the callback, not even events queued before it', async () => {
  const { win, handle } = makeWindow();
  const gone = recorder();
  const kept = recorder();
  const goneId = driver.observe(handle, gone.callback);
  const keptId = driver.observe(handle, kept.callback);
  driver.sendScroll(scroll(win, { phase: phase.began }));
  driver.sendScroll(scroll(win, { phase: phase.changed }));
  driver.unobserve(goneId);
  assert.equal(driver.sendScroll(scroll(win, { phase: phase.ended })), true);
  await settle();
  assert.deepEqual(gone.events, []);
  assert.deepEqual(kept.events.map((event) => event.phase), ['began', 'changed', 'ended']);
  driver.unobserve(keptId);
});

test('when the observed window goes away its observation stays but reports nothing', async () => {
  const { win, handle } = makeWindow();
  const { events, callback } = recorder();
  const id = driver.observe(handle, callback);
  driver.closeWindow(win);
  assert.equal(driver.sendScroll(scroll(win, { phase: phase.began })), false, 'no window to scroll');
  await settle();
  assert.deepEqual(events, []);
  assert.equal(driver.unobserve(id), undefined);
});

test('haptic plays one generic tap now, whatever the arguments', () => {
  const before = driver.hapticPerformances().length;
  assert.equal(driver.haptic(), undefined);
  assert.equal(driver.haptic(1, 2), undefined);
  const played = driver.hapticPerformances().slice(before);
  assert.deepEqual(played, [
    { pattern: 0, time: 1 },
    { pattern: 0, time: 1 },
  ]);
});

test('calls from a worker thread throw the main-thread errors', async () => {
  const { handle } = makeWindow();
  const id = driver.observe(handle, () => {});
  const hapticsBefore = driver.hapticPerformances();
  const code = `
    const { parentPort, workerData } = require('node:worker_threads');
    const driver = require(workerData.driverFile);
    const outcome = (call) => {
      try { return { returned: call() }; } catch (error) { return { name: error.constructor.name, message: error.message }; }
    };
    parentPort.postMessage({
      observe: outcome(() => driver.observe(workerData.handle, () => {})),
      unobserve: outcome(() => driver.unobserve(workerData.id)),
      haptic: outcome(() => driver.haptic()),
    });`;
  const worker = new Worker(code, { eval: true, workerData: { driverFile, handle, id } });
  const [outcomes] = await Promise.all([
    new Promise((resolve, reject) => worker.once('message', resolve).once('error', reject)),
    new Promise((resolve) => worker.once('exit', resolve)),
  ]);
  assert.deepEqual(outcomes, {
    observe: { name: 'Error', message: 'Swipe observation requires the main thread' },
    unobserve: { name: 'TypeError', message: 'Expected an observer id on the main thread' },
    haptic: { name: 'Error', message: 'Haptic feedback requires the main thread' },
  });
  assert.deepEqual(driver.hapticPerformances(), hapticsBefore);
  // The worker's unobserve left the observation in place.
  const { events, callback } = recorder();
  const probe = driver.observe(handle, callback);
  assert.equal(probe > id, true);
  driver.unobserve(probe);
  driver.unobserve(id);
  assert.deepEqual(events, []);
});

test('a pending observation does not keep the process alive', () => {
  const code = `
    const driver = require(${JSON.stringify(driverFile)});
    const win = driver.createWindow();
    const view = driver.createView({});
    driver.setContentView(win, view);
    driver.observe(view, () => {});
    driver.sendScroll({ window: win, precise: true, phase: 1 });
    console.log('observing');`;
  // The timeout only guards against a hang; a held event loop would never let the child exit.
  const child = spawnSync(process.execPath, ['-e', code], { encoding: 'utf8', timeout: 60_000 });
  assert.equal(child.error, undefined);
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout, 'observing\n');
});
