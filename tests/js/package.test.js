'use strict';
// The addons as an application gets them: packed tarballs installed with `npm install --offline`
// into a folder outside the checkout, used from CommonJS, ESM and TypeScript, with nothing loaded
// from outside the packages but glibc.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { repo, build, makeApplication, makeHome, snapshotText } = require('./publisher-app');
const { makePdf, makePng } = require('./thumbnail-fixtures.js');

const packages = {
  publisher: '@vornic/publisher',
  gestures: '@vornic/gestures',
  thumbnail: '@vornic/doc-preview',
};
const glibcOwn = /^(ld-linux-x86-64\.so\.2|libc\.so\.6|libm\.so\.6|libmvec\.so\.1|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|libresolv\.so\.2|libutil\.so\.1|libanl\.so\.1)$/;

let consumer;
let app;
let home;

test.before(() => {
  consumer = fs.mkdtempSync(path.join(os.tmpdir(), 'vornic-consumer-'));
  const dist = path.join(consumer, 'dist');
  execFileSync(path.join(repo, 'scripts', 'package'), ['--build', build, '--out', dist], { stdio: 'pipe' });
  const tarballs = fs.readdirSync(dist).map((f) => path.join(dist, f));
  fs.writeFileSync(path.join(consumer, 'package.json'), '{ "name": "consumer", "private": true }\n');
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', ...tarballs], {
    cwd: consumer,
    stdio: 'pipe',
  });
  fs.writeFileSync(path.join(consumer, 'letter.pdf'), makePdf({ content: '1 0 0 rg 0 0 306 396 re f' }));
  fs.writeFileSync(path.join(consumer, 'photo.png'), makePng(300, 200, (x, y) => [x & 255, y & 255, 128, 255]));
  app = makeApplication();
  home = makeHome();
});
test.after(() => {
  app?.remove();
  home?.remove();
  if (consumer) fs.rmSync(consumer, { recursive: true, force: true });
});

// Calls every export once; `load(name)` is the consumer's require or import of a package.
const useEveryExport = (snapshot) => `
  const publisher = await load('@vornic/publisher');
  const { thumbnail } = await load('@vornic/doc-preview');
  const gestures = await load('@vornic/gestures');
  const fs = await load('node:fs');
  const head = (b) => b && [b.constructor.name, Array.from(b.subarray(0, 3))];
  const refused = (() => { try { gestures.observe(Buffer.alloc(8), () => {}); return null; } catch (e) { return e.message; } })();
  return {
    publish: publisher.publish(${JSON.stringify(snapshot)}),
    status: await publisher.status(),
    reset: publisher.reset(),
    pdf: head(await thumbnail(0, fs.readFileSync('letter.pdf'), 64)),
    jpeg: head(await thumbnail(2, fs.readFileSync('photo.png'), 64)),
    refused,
    unobserve: gestures.unobserve(1),
    haptic: gestures.haptic(),
  };`;

function runConsumer(file, source) {
  fs.writeFileSync(path.join(consumer, file), source);
  const run = spawnSync(app.node, [file], {
    cwd: consumer,
    env: { ...home.env, LD_LIBRARY_PATH: '' },
    encoding: 'utf8',
  });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

test('CommonJS and ESM consumers load the installed packages and call every export', () => {
  const snapshot = snapshotText(Date.now(), 2);
  const expected = {
    publish: true,
    status: 0,
    reset: true,
    pdf: ['Buffer', [0x89, 0x50, 0x4e]],
    jpeg: ['Buffer', [0xff, 0xd8, 0xff]],
    refused: 'Native window handle has no window',
    unobserve: undefined,
    haptic: undefined,
  };
  const cjs = runConsumer(
    'consumer.cjs',
    `const load = async (name) => require(name);
     (async () => { ${useEveryExport(snapshot)} })().then((r) => process.stdout.write(JSON.stringify(r)));`,
  );
  const esm = runConsumer(
    'consumer.mjs',
    `import { publish, status, reset } from '@vornic/publisher';
     import { thumbnail } from '@vornic/doc-preview';
     import { observe, unobserve, haptic } from '@vornic/gestures';
     const named = { '@vornic/publisher': { publish, status, reset }, '@vornic/doc-preview': { thumbnail },
                     '@vornic/gestures': { observe, unobserve, haptic } };
     const load = async (name) => named[name] ?? import(name);
     const result = await (async () => { ${useEveryExport(snapshot)} })();
     process.stdout.write(JSON.stringify(result));`,
  );
  for (const result of [cjs, esm]) {
    assert.deepEqual(result, JSON.parse(JSON.stringify(expected)));
  }
  assert.ok(!fs.existsSync(home.snapshotFile), 'reset removed the published snapshot');
});

test('the typings check under tsc --strict for a CommonJS and an ESM consumer without Node types', () => {
  const tsc = path.join(repo, 'tools', 'node_modules', '.bin', 'tsc');
  assert.ok(fs.existsSync(tsc), `${tsc} is missing; run scripts/install-deps`);
  const calls = `
    const ok: true = publish('{}') && reset();
    const count: Promise<number> = status();
    const preview: Promise<Uint8Array | null> = thumbnail(0, new Uint8Array(4), 64);
    const id: number = observe(new Uint8Array(8), (event) => { const dx: number = event.deltaX; void dx; void event.phase; });
    unobserve(id);
    haptic();
    // @ts-expect-error a snapshot is a string
    publish(42);
    // @ts-expect-error kinds are 0, 1 and 2
    thumbnail(3, new Uint8Array(4), 64);
    export { ok, count, preview };`;
  const files = {
    'typed-cjs.cts': `import publisher = require('@vornic/publisher');
      import docPreview = require('@vornic/doc-preview');
      import gestures = require('@vornic/gestures');
      const { publish, reset, status } = publisher;
      const { thumbnail } = docPreview;
      const { observe, unobserve, haptic } = gestures;${calls}`,
    'typed-esm.mts': `import { publish, reset, status } from '@vornic/publisher';
      import { thumbnail } from '@vornic/doc-preview';
      import { observe, unobserve, haptic } from '@vornic/gestures';${calls}`,
    'tsconfig.json': JSON.stringify({
      compilerOptions: { strict: true, noEmit: true, module: 'nodenext', target: 'es2022', lib: ['es2022'], types: [] },
      files: ['typed-cjs.cts', 'typed-esm.mts'],
    }),
  };
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(consumer, name), text);
  const run = spawnSync(tsc, ['-p', consumer], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stdout + run.stderr);
});

test('every binary in the packages is stripped and finds its libraries inside its package or in glibc', () => {
  for (const name of Object.values(packages)) {
    const root = path.join(consumer, 'node_modules', name);
    const elves = fs
      .readdirSync(path.join(root, 'prebuilds'), { recursive: true })
      .map((f) => path.join(root, 'prebuilds', f))
      .filter((f) => fs.statSync(f).isFile() && fs.readFileSync(f).subarray(0, 4).toString('latin1') === '\x7fELF');
    assert.ok(elves.some((f) => f.endsWith('.node')), `${name} has a .node`);
    for (const file of elves) {
      const where = path.relative(consumer, file);
      const ldd = execFileSync('ldd', [file], { encoding: 'utf8', env: { ...process.env, LD_LIBRARY_PATH: '' } });
      for (const line of ldd.split('\n')) {
        const match = /^\s*(\S+) => (.*?)(?: \(0x[0-9a-f]+\))?$/.exec(line);
        if (!match) continue;
        const inside = match[2].startsWith(root + path.sep);
        assert.ok(inside || glibcOwn.test(match[1]), `${where}: ${line.trim()}`);
      }
      const dynamic = execFileSync('readelf', ['-d', '-S', '-W', file], { encoding: 'utf8' });
      for (const [, runPath] of dynamic.matchAll(/\((?:RPATH|RUNPATH)\).*\[(.*)\]/g)) {
        for (const entry of runPath.split(':')) assert.match(entry, /^\$ORIGIN(\/|$)/, `${where} run path`);
      }
      assert.doesNotMatch(dynamic, /\.debug_info|\.symtab/, `${where} is stripped`);
      if (file.endsWith('.node')) {
        // node may have an older C++ library loaded already: the addon carries its own inside.
        assert.doesNotMatch(dynamic, /NEEDED.*libstdc\+\+/, `${where} links the C++ library statically`);
        const versions = execFileSync('objdump', ['-T', file], { encoding: 'utf8' }).match(/GLIBC_[0-9.]+/g) ?? [];
        const newest = versions.map((v) => v.slice(6).split('.').map(Number)).sort((a, b) => b[1] - a[1])[0];
        assert.ok(newest[1] <= 34, `${where} needs glibc ${newest.join('.')}, more than 2.34`);
      }
    }
  }
});

test('a missing or unloadable binary is reported with its path, the cause and how to build it', () => {
  const installed = path.join(consumer, 'node_modules', packages.gestures);
  const cases = [
    ['missing', (file) => fs.rmSync(file), /the file does not exist/],
    ['unloadable', (file) => fs.writeFileSync(file, 'not an ELF file'), /invalid ELF header|file too short/],
  ];
  for (const [label, damage, cause] of cases) {
    const copy = path.join(consumer, `broken-${label}`);
    fs.cpSync(installed, copy, { recursive: true, dereference: true });
    const file = path.join(copy, 'prebuilds', 'linux-x64', 'GestureBridge.node');
    damage(file);
    assert.throws(
      () => require(copy),
      (error) => {
        assert.ok(error.message.includes(file), error.message);
        assert.match(error.message, cause);
        assert.match(error.message, /make package/);
        return true;
      },
      label,
    );
  }
});
