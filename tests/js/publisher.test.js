'use strict';
// The AgendaPublisher addon from JavaScript, run inside an application folder as the desktop
// application runs it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { definedSymbols, registrationSymbols } = require('./native-symbols');
const {
  addonFile,
  packageFolder,
  makeApplication,
  makeHome,
  plistWith,
  runInApplication,
} = require('./publisher-app');

const invalidSnapshot = 'Invalid calendar widget snapshot';
const noAppGroup = 'No AppGroupIdentifier in Info.plist \u2014 the calendar widget plugin did not run.';

let app;
let home;
test.before(() => {
  app = makeApplication();
});
test.after(() => app.remove());
test.beforeEach(() => {
  home = makeHome();
});
test.afterEach(() => home.remove());

test('the package loads the built addon with status, publish and reset as fixed methods', () => {
  const result = runInApplication(app, home, `
    const names = Object.getOwnPropertyNames(publisher);
    return {
      names,
      loadedFromBuild: require.cache[fs.realpathSync(${JSON.stringify(addonFile)})]?.exports === publisher,
      attributes: names.map((n) => { const d = Object.getOwnPropertyDescriptor(publisher, n);
        return [typeof d.value, d.writable, d.enumerable, d.configurable]; }),
    };`);
  assert.deepEqual(result.names, ['status', 'publish', 'reset']);
  assert.equal(result.loadedFromBuild, true);
  for (const attributes of result.attributes) {
    assert.deepEqual(attributes, ['function', false, false, false]);
  }
  assert.ok(fs.existsSync(path.join(packageFolder, 'index.d.ts')));
});

test('the shared library exports only the two registration symbols', () => {
  assert.deepEqual(definedSymbols(addonFile), registrationSymbols);
});

test('publish checks its argument, the UTF-8 length and the snapshot', () => {
  // Each row: the argument list as JavaScript source, then what publish does with it.
  const rows = [
    ['', { error: { name: 'TypeError', message: 'Expected a widget snapshot string' } }],
    ['ok, ok', { error: { name: 'TypeError', message: 'Expected a widget snapshot string' } }],
    ['42', { error: { name: 'TypeError', message: 'Invalid widget snapshot string' } }],
    ['null', { error: { name: 'TypeError', message: 'Invalid widget snapshot string' } }],
    ['new String(ok)', { error: { name: 'TypeError', message: 'Invalid widget snapshot string' } }],
    ['padded(262145, "a")', { error: { name: 'TypeError', message: 'Invalid widget snapshot string' } }],
    // 87382 characters of three bytes each: far fewer characters than bytes, over the limit.
    ['"\u20ac".repeat(87382)', { error: { name: 'TypeError', message: 'Invalid widget snapshot string' } }],
    ['padded(262144, "\u20ac")', { value: true }],
    ['padded(262144, "\ud83d\ude00")', { value: true }],
    ['"{}"', { error: { name: 'Error', message: invalidSnapshot } }],
    ['\'{"version":2}\'', { error: { name: 'Error', message: invalidSnapshot } }],
    ['"[1]"', { error: { name: 'Error', message: invalidSnapshot } }],
    ['ok', { value: true }],
    // The C entry sees the text only up to an embedded NUL.
    ['ok + "\\u0000garbage"', { value: true, stored: '{"version":1}' }],
    ['\'{"version":1,"note":"a\\u0000"}\'', { error: { name: 'Error', message: invalidSnapshot } }],
  ];
  const results = runInApplication(app, home, `
    const ok = '{"version":1}';
    // A version-1 snapshot of exactly n UTF-8 bytes, padded with a string of one character.
    const padded = (n, c) => {
      const head = '{"version":1,"pad":"', tail = '"}';
      let pad = c.repeat(Math.floor((n - head.length - tail.length) / Buffer.byteLength(c)));
      pad += 'b'.repeat(n - head.length - tail.length - Buffer.byteLength(pad));
      return head + pad + tail;
    };
    const rows = ${JSON.stringify(rows.map(([args]) => args))};
    return rows.map((args) => {
      try { fs.rmSync(${JSON.stringify(home.snapshotFile)}, { force: true }); } catch {}
      const expectedText = (() => { try { return eval('[' + args + ']')[0]; } catch { return undefined; } })();
      const outcome = attempt(() => eval('publisher.publish(' + args + ')'));
      let stored = null;
      try { stored = fs.readFileSync(${JSON.stringify(home.snapshotFile)}, 'utf8'); } catch {}
      return { outcome, stored, sameAsArgument: stored === expectedText };
    });`);
  rows.forEach(([args, expected], i) => {
    const { outcome, stored, sameAsArgument } = results[i];
    const label = `publish(${args})`;
    if (expected.error) {
      assert.deepEqual(outcome, { error: expected.error }, label); // and no code
      assert.equal(stored, null, `${label} stores nothing`);
    } else {
      assert.deepEqual(outcome, { value: true }, label);
      if (expected.stored !== undefined) {
        assert.equal(stored, expected.stored, label);
      } else {
        assert.ok(sameAsArgument, `${label} is stored as given`);
      }
    }
  });
  // The publisher created the container, private to the user.
  assert.equal(fs.statSync(path.dirname(home.snapshotFile)).mode & 0o777, 0o700);
});

test('the stored file is the text byte for byte, mode 0600, also over a 0644 file', () => {
  const text = '{ "version": 1, "events": [ {"day": "2025-12-16", "title": "Caf\u00e9 \u2615"}, 5 ] }\n';
  fs.mkdirSync(path.dirname(home.snapshotFile), { recursive: true });
  fs.writeFileSync(home.snapshotFile, 'old', { mode: 0o644 });
  fs.chmodSync(home.snapshotFile, 0o644);
  const result = runInApplication(app, home, `return attempt(() => publisher.publish(${JSON.stringify(text)}));`);
  assert.deepEqual(result, { value: true });
  assert.deepEqual(fs.readFileSync(home.snapshotFile), Buffer.from(text, 'utf8'));
  assert.equal(fs.statSync(home.snapshotFile).mode & 0o777, 0o600);
});

test('reset removes the snapshot, and twice in a row is fine', () => {
  const results = runInApplication(app, home, `
    const first = attempt(() => publisher.publish('{"version":1}'));
    const stored = fs.existsSync(${JSON.stringify(home.snapshotFile)});
    return [first, stored, attempt(() => publisher.reset()), attempt(() => publisher.reset(1, 2)),
            fs.existsSync(${JSON.stringify(home.snapshotFile)})];`);
  assert.deepEqual(results, [{ value: true }, true, { value: true }, { value: true }, false]);
});

test('without an AppGroupIdentifier publish and reset throw the store message', () => {
  for (const entries of ['', '<key>AppGroupIdentifier</key><string></string>', '<key>AppGroupIdentifier</key><real>1</real>']) {
    const other = makeApplication(plistWith(entries));
    try {
      const results = runInApplication(other, home, `
        return [attempt(() => publisher.publish('{"version":1}')), attempt(() => publisher.reset())];`);
      for (const result of results) {
        // Naming the file it read.
        const message = `${noAppGroup} (read ${path.join(fs.realpathSync(other.dir), 'Info.plist')})`;
        assert.deepEqual(result, { error: { name: 'Error', message } }, entries);
      }
      assert.equal(fs.existsSync(path.join(home.root, 'data')), false);
    } finally {
      other.remove();
    }
  }
});

test('status counts the placed calendar widgets', () => {
  const calendar = (id, family) => ({ id, kind: 'VornicCalendarWidget', family, extension: '/w' });
  const query = `return settle(publisher.status('ignored'));`;
  assert.deepEqual(runInApplication(app, home, query), { value: 0 });
  home.writeRegistry([]);
  assert.deepEqual(runInApplication(app, home, query), { value: 0 });
  home.writeRegistry([
    calendar(1, 'systemSmall'),
    { id: 2, kind: 'OtherWidget', family: 'systemMedium', extension: '/w' },
    calendar(3, 'systemLarge'),
  ]);
  assert.deepEqual(runInApplication(app, home, query), { value: 2 });
});

test('status rejects with the host message when the registry cannot be read', () => {
  const rows = [
    ['malformed', () => fs.writeFileSync(home.registryFile, '[{"id": 1'), /^Malformed widget registry '.*widgets\.json': /],
    ['a folder in its place', () => fs.mkdirSync(home.registryFile), /^Cannot read widget registry '.*widgets\.json': Is a directory$/],
  ];
  for (const [name, prepare, message] of rows) {
    fs.rmSync(home.hostFolder, { recursive: true, force: true });
    fs.mkdirSync(home.hostFolder, { recursive: true });
    prepare();
    const result = runInApplication(app, home, `return settle(publisher.status());`);
    assert.equal(result.error?.name, 'Error', name);
    assert.equal('code' in result.error, false, name);
    assert.match(result.error.message, message, name);
  }
});

test('100 overlapping status calls all settle, each on its own', () => {
  home.writeRegistry([{ id: 1, kind: 'VornicCalendarWidget', family: 'systemSmall', extension: '/w' }]);
  const results = runInApplication(app, home, `
    const first = await Promise.all(Array.from({ length: 100 }, () => settle(publisher.status())));
    // Now the registry breaks: a new round rejects, each promise separately.
    fs.writeFileSync(${JSON.stringify(home.registryFile)}, 'nope');
    const second = await Promise.all(Array.from({ length: 100 }, () => settle(publisher.status())));
    return { first, second };`);
  assert.equal(results.first.length, 100);
  assert.ok(results.first.every((r) => r.value === 1));
  assert.equal(results.second.length, 100);
  assert.ok(results.second.every((r) => r.error?.name === 'Error' && r.error.message.startsWith('Malformed widget registry')));
});

test('Workers terminated, or a process exiting, while status() is pending do not crash', () => {
  // A registry large enough that each query is still reading it when its Worker goes away.
  home.writeRegistry(Array.from({ length: 5000 }, (_, i) => (
    { id: i + 1, kind: 'VornicCalendarWidget', family: 'systemSmall', extension: '/w' })));
  const run = (source) => spawnSync(app.node, ['-e', source], { env: home.env, encoding: 'utf8' });
  // Only the Workers load the addon, so the runtime would unload it with the last of them.
  const workers = run(`
    const { Worker } = require('node:worker_threads');
    const source = 'require(' + JSON.stringify(${JSON.stringify(packageFolder)}) + ').status();' +
      'require("node:worker_threads").parentPort.postMessage("asked");';
    // Fifty are plenty: a module that is unloaded under its query thread crashed every run.
    let left = 50;
    for (let i = 0; i < 50; i += 1) {
      const worker = new Worker(source, { eval: true });
      worker.once('message', () => worker.terminate().then(() => { if (--left === 0) process.stdout.write('done'); }));
    }`);
  assert.equal(workers.signal, null, workers.stderr);
  assert.equal(workers.status, 0, workers.stderr);
  assert.equal(workers.stdout, 'done');
  // Exit destroys static objects that a running query may be using; one run in fifteen crashed
  // when nothing waited for the queries, so a few runs catch it.
  for (let i = 0; i < 20; i += 1) {
    const exited = run(`
      const p = require(${JSON.stringify(packageFolder)});
      for (let i = 0; i < 100; i += 1) p.status();
      process.exit(7);`);
    assert.equal(exited.signal, null, exited.stderr);
    assert.equal(exited.status, 7, exited.stderr);
  }
});
