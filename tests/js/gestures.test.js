'use strict';
// The shipped GestureBridge addon, loaded the way the desktop application loads it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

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
  const listing = execFileSync('nm', ['-D', '--defined-only', addonFile], { encoding: 'utf8' });
  const symbols = listing
    .split('\n')
    .filter(Boolean)
    .map((line) => line.trim().split(/\s+/).pop())
    .sort();
  assert.deepEqual(symbols, ['napi_register_module_v1', 'node_api_module_get_api_version_v1']);
});

test('outside the test driver no window is known, so every handle is refused', () => {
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
