'use strict';
// The shipped GestureBridge addon, loaded the way the desktop application loads it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { definedSymbols, registrationSymbols } = require('./native-symbols');

const repo = path.join(__dirname, '..', '..');
const addonFile = path.join(repo, 'build', 'addons', 'GestureBridge.node');

test('the package loads the built addon, which exports only observe, unobserve and haptic', () => {
  const gestures = require(path.join(repo, 'addons', 'gestures'));
  assert.deepEqual(Object.keys(gestures), ['observe', 'unobserve', 'haptic']);
  for (const name of Object.keys(gestures)) {
    assert.equal(typeof gestures[name], 'function', name);
  }
  assert.equal(require.cache[fs.realpathSync(addonFile)]?.exports, gestures);
});

test('the shared library exports only the two registration symbols', () => {
  assert.deepEqual(definedSymbols(addonFile), registrationSymbols);
});

test('handles naming no window of this process are refused, with or without a display', () => {
  const gestures = require(path.join(repo, 'addons', 'gestures'));
  for (const id of [0n, 1n, 2n, 0xffffffffffffffffn]) {
    const handle = Buffer.alloc(8);
    handle.writeBigUInt64LE(id);
    assert.throws(() => gestures.observe(handle, () => {}), {
      name: 'Error',
      message: 'Native window handle has no window',
    });
  }
  assert.equal(gestures.haptic(), undefined);
  assert.equal(gestures.unobserve(1), undefined);
});
