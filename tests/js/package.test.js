'use strict';
// The addons as an application gets them: packed tarballs installed with `npm install --offline`
// into a folder outside the checkout, used from CommonJS, ESM and TypeScript under this machine's
// node and under each official Node.js build an application may embed, with nothing loaded from
// outside the packages but glibc, whatever LD_LIBRARY_PATH says.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { repo, build, makeApplication, makeHome, snapshotText } = require('./publisher-app');
const { makePdf, makePng } = require('./thumbnail-fixtures.js');
const { officialVersions, officialNode } = require('./official-node.js');

const packages = {
  publisher: '@vornic/publisher',
  gestures: '@vornic/gestures',
  thumbnail: '@vornic/doc-preview',
  widget: '@vornic/widget',
};
const desktopToolkit = /^lib(gtk-3|gdk-3|gtk-layer-shell)\.so/;
// [name, path, line] of each library ldd finds for FILE, LD_LIBRARY_PATH aside.
const lddLines = (file) =>
  execFileSync('ldd', [file], { encoding: 'utf8', env: { ...process.env, LD_LIBRARY_PATH: '' } })
    .split('\n')
    .map((line) => /^\s*(\S+) => (.*?)(?: \(0x[0-9a-f]+\))?$/.exec(line))
    .filter(Boolean)
    .map(([line, name, target]) => [name, target, line.trim()]);
// The newest glibc (2.N) each package's binaries may ask for: the oldest the official Node builds
// run on (scripts/package lowers what the carried libraries ask for to it).
const achievedFloor = {
  '@vornic/publisher': 28,
  '@vornic/gestures': 28,
  '@vornic/doc-preview': 28,
  '@vornic/widget': 28,
};
const glibcOwn = /^(ld-linux-x86-64\.so\.2|libc\.so\.6|libm\.so\.6|libmvec\.so\.1|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|libresolv\.so\.2|libutil\.so\.1|libanl\.so\.1)$/;

let consumer;
let home;
let junk; // a folder of same-named non-libraries, for LD_LIBRARY_PATH
// This machine's node, then the official builds: [label, application folder].
const applications = [];

test.before(() => {
  consumer = fs.mkdtempSync(path.join(os.tmpdir(), 'vornic-consumer-'));
  const dist = path.join(consumer, 'dist');
  execFileSync(path.join(repo, 'scripts', 'package'), ['--build', build, '--out', dist], { stdio: 'pipe' });
  const tarballs = fs.readdirSync(dist).filter((f) => f.endsWith('.tgz')).map((f) => path.join(dist, f));
  fs.writeFileSync(path.join(consumer, 'package.json'), '{ "name": "consumer", "private": true }\n');
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', ...tarballs], {
    cwd: consumer,
    stdio: 'pipe',
  });
  fs.writeFileSync(path.join(consumer, 'letter.pdf'), makePdf({ content: '1 0 0 rg 0 0 306 396 re f' }));
  fs.writeFileSync(path.join(consumer, 'photo.png'), makePng(300, 200, (x, y) => [x & 255, y & 255, 128, 255]));
  applications.push([`this machine's node ${process.version}`, makeApplication()]);
  for (const version of officialVersions) {
    applications.push([`official node ${version}`, makeApplication(undefined, officialNode(version))]);
  }
  home = makeHome();
  // One calendar widget placed, so that status() reads the host's registry.
  home.writeRegistry([{ id: 1, kind: 'VornicCalendarWidget', family: 'systemSmall', extension: '/w' }]);
  junk = path.join(consumer, 'junk');
  fs.mkdirSync(junk);
  const needs = (file) => execFileSync('readelf', ['-d', file], { encoding: 'utf8' });
  const nodeNeeds = applications.map(([, app]) => needs(app.node)).join('\n');
  for (const name of Object.values(packages)) {
    const lib = path.join(consumer, 'node_modules', name, 'prebuilds', 'linux-x64', 'lib');
    const carried = fs.existsSync(lib) ? fs.readdirSync(lib) : [];
    for (const file of carried) {
      // Also the usual name of a library carried under a private one.
      for (const junkName of [file, file.replace('-vornic.so', '.so')]) {
        if (!nodeNeeds.includes(`[${junkName}]`)) fs.writeFileSync(path.join(junk, junkName), 'not a library');
      }
    }
  }
});
test.after(() => {
  for (const [, app] of applications) app.remove();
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

// Runs a consumer script with the application's node, LD_LIBRARY_PATH naming the junk folder.
function runConsumer(app, file, source, env = {}) {
  fs.writeFileSync(path.join(consumer, file), source);
  const run = spawnSync(app.node, [file], {
    cwd: consumer,
    env: { ...home.env, LD_LIBRARY_PATH: junk, ...env },
    encoding: 'utf8',
  });
  assert.equal(run.status, 0, `${run.stderr} (signal ${run.signal})`);
  return run;
}

test('CommonJS and ESM consumers call every export under each node, LD_LIBRARY_PATH notwithstanding', () => {
  const snapshot = snapshotText(Date.now(), 2);
  const expected = {
    publish: true,
    status: 1,
    reset: true,
    pdf: ['Buffer', [0x89, 0x50, 0x4e]],
    jpeg: ['Buffer', [0xff, 0xd8, 0xff]],
    refused: 'Native window handle has no window',
    unobserve: undefined,
    haptic: undefined,
  };
  const cjs = `const load = async (name) => require(name);
     (async () => { ${useEveryExport(snapshot)} })().then((r) => process.stdout.write(JSON.stringify(r)));`;
  const esm = `import { publish, status, reset } from '@vornic/publisher';
     import { thumbnail } from '@vornic/doc-preview';
     import { observe, unobserve, haptic } from '@vornic/gestures';
     const named = { '@vornic/publisher': { publish, status, reset }, '@vornic/doc-preview': { thumbnail },
                     '@vornic/gestures': { observe, unobserve, haptic } };
     const load = async (name) => named[name] ?? import(name);
     const result = await (async () => { ${useEveryExport(snapshot)} })();
     process.stdout.write(JSON.stringify(result));`;
  for (const [label, app] of applications) {
    for (const [file, source] of [['consumer.cjs', cjs], ['consumer.mjs', esm]]) {
      const result = JSON.parse(runConsumer(app, file, source).stdout);
      assert.deepEqual(result, JSON.parse(JSON.stringify(expected)), `${label}, ${file}`);
      assert.ok(!fs.existsSync(home.snapshotFile), `${label}, ${file}: reset removed the published snapshot`);
    }
  }
});

test('under each node, what the packages import binds inside them, to glibc, or to node only for Node-API', () => {
  const ours = path.join(consumer, 'node_modules', '@vornic') + path.sep;
  const runtime = /\/(ld-linux-x86-64\.so\.2|lib(c|m|mvec|pthread|dl|rt|gcc_s|stdc\+\+)\.so\.[0-9]+)$/;
  for (const [label, app] of applications) {
    const log = path.join(consumer, 'bindings');
    // Every symbol bound when the packages load (LD_BIND_NOW), each binding written to the log.
    runConsumer(
      app,
      'bind.cjs',
      `for (const name of ${JSON.stringify(Object.values(packages))}) require(name);`,
      { LD_DEBUG: 'bindings', LD_DEBUG_OUTPUT: log, LD_BIND_NOW: '1' },
    );
    const logs = fs.readdirSync(consumer).filter((f) => f.startsWith('bindings.'));
    const lines = logs.flatMap((f) => fs.readFileSync(path.join(consumer, f), 'utf8').split('\n'));
    for (const f of logs) fs.rmSync(path.join(consumer, f));
    let checked = 0;
    for (const line of lines) {
      const match = /binding file (\S+) \[\d+\] to (\S+) \[\d+\]: \S+ symbol `([^']+)'(?: \[(\S+)\])?/.exec(line);
      if (!match || !match[1].startsWith(ours)) continue;
      const [, from, to, symbol, version = ''] = match;
      const where = `${label}: ${path.relative(consumer, from)} binds ${symbol} to ${to}`;
      checked += 1;
      if (to.startsWith(ours)) {
        assert.equal(to.split(path.sep)[to.split(path.sep).indexOf('@vornic') + 1], from.split(path.sep)[from.split(path.sep).indexOf('@vornic') + 1], where);
      } else if (to === app.node) {
        // Or a C runtime function whose address node takes (its PLT entry stands for it). The
        // gestures addon also watches its X connection on node's own event loop (libuv).
        const loop = /^uv_/.test(symbol) && from.includes(`${path.sep}gestures${path.sep}`);
        assert.ok(/^(napi_|node_api_)/.test(symbol) || loop || /^(GLIBC|GCC)_/.test(version), where);
      } else if (/^uv_/.test(symbol) && from.includes(`${path.sep}gestures${path.sep}`)) {
        // A node linked against the system's libuv has it there.
        assert.match(to, /\/libuv\.so\.1$/, where);
      } else {
        assert.match(to, runtime, where);
      }
    }
    assert.ok(checked > 100, `${label}: the bindings of the packages were logged (${checked})`);
  }
});

test('a thumbnail helper that cannot start gives null and one warning with the loader\'s words', () => {
  const copy = path.join(consumer, 'no-helper-library');
  fs.cpSync(path.join(consumer, 'node_modules', packages.thumbnail), copy, { recursive: true, dereference: true });
  const lib = path.join(copy, 'prebuilds', 'linux-x64', 'lib');
  const vips = fs.readdirSync(lib).find((f) => f.startsWith('libvips-cpp.so'));
  fs.rmSync(path.join(lib, vips));
  const run = runConsumer(
    applications[0][1],
    'no-helper.cjs',
    `const { thumbnail } = require(${JSON.stringify(copy)});
     (async () => [await thumbnail(0, Buffer.from('%PDF-'), 64), await thumbnail(1, Buffer.from('x'), 64)])()
       .then((r) => process.stdout.write(JSON.stringify(r)));`,
  );
  assert.deepEqual(JSON.parse(run.stdout), [null, null]);
  const warnings = run.stderr.split('\n').filter((l) => l.includes('Warning:'));
  assert.equal(warnings.length, 1, run.stderr);
  assert.match(warnings[0], new RegExp(`cannot start.*${vips.replace(/\./g, '\\.')}: cannot open shared object file`));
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
      import { observe, unobserve, haptic } from '@vornic/gestures';
      import docPreview from '@vornic/doc-preview';
      const sameThumbnail: typeof thumbnail = docPreview.thumbnail;
      void sameThumbnail;${calls}`,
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
    assert.ok(elves.length > 0, `${name} has binaries`);
    // Declared as package managers read it, and no higher than what the build achieves today.
    const declared = Number(/^>=2\.([0-9]+)$/.exec(require(path.join(root, 'package.json')).config.glibc)[1]);
    assert.ok(declared <= achievedFloor[name], `${name} declares glibc 2.${declared}, more than 2.${achievedFloor[name]}`);
    for (const file of elves) {
      const where = path.relative(consumer, file);
      const loads = lddLines(file);
      // A program on the desktop's toolkit takes it from the system, with everything it loads.
      const toolkit = new Set(
        loads.filter(([name]) => desktopToolkit.test(name)).flatMap(([name, where]) => [name, ...lddLines(where).map(([n]) => n)]),
      );
      assert.ok(!file.endsWith('.node') || toolkit.size === 0, `${where} loads no toolkit into node`);
      for (const [name, target, line] of loads) {
        const inside = target.startsWith(root + path.sep);
        // Every system has a GCC runtime (node has loaded it before any addon).
        const systemHasIt = name === 'libgcc_s.so.1';
        assert.ok(inside || glibcOwn.test(name) || systemHasIt || toolkit.has(name), `${where}: ${line}`);
      }
      const dynamic = execFileSync('readelf', ['-d', '-S', '-W', file], { encoding: 'utf8' });
      for (const [, runPath] of dynamic.matchAll(/\((?:RPATH|RUNPATH)\).*\[(.*)\]/g)) {
        for (const entry of runPath.split(':')) assert.match(entry, /^\$ORIGIN(\/|$)/, `${where} run path`);
      }
      assert.doesNotMatch(dynamic, /\.debug_info|\.symtab/, `${where} is stripped`);
      if (file.endsWith('.node')) {
        // node may have an older C++ library loaded already: the addon carries its own inside.
        assert.doesNotMatch(dynamic, /NEEDED.*libstdc\+\+/, `${where} links the C++ library statically`);
      }
      // The package's declared floor holds for everything that is loaded (a package of addons
      // only carries the GCC runtime's libraries for ldd: node has its own loaded).
      const nodeOnly = !elves.some((f) => !f.endsWith('.node') && !f.includes(`${path.sep}lib${path.sep}`));
      if (!(nodeOnly && /\/lib(stdc\+\+\.so\.6|gcc_s\.so\.1)$/.test(file))) {
        const versions = execFileSync('objdump', ['-T', file], { encoding: 'utf8', maxBuffer: 1 << 28 }).match(/GLIBC_[0-9.]+/g) ?? [];
        const newest = Math.max(0, ...versions.map((v) => Number(v.slice(6).split('.')[1] ?? 0)));
        assert.ok(newest <= declared, `${where} needs glibc 2.${newest}, more than its package declares (2.${declared})`);
        // Not even a weak need of a newer glibc: an older loader would print a warning for it.
        const needs = execFileSync('readelf', ['-V', '-W', file], { encoding: 'utf8', maxBuffer: 1 << 26 });
        for (const [, minor] of needs.matchAll(/Name: GLIBC_2\.([0-9]+)/g)) {
          assert.ok(Number(minor) <= declared, `${where} names GLIBC_2.${minor}`);
        }
        // What node loads into itself runs wherever node does (glibc 2.28 for the official builds).
        if (file.endsWith('.node')) assert.ok(newest <= 28, `${where} needs glibc 2.${newest}, more than 2.28`);
      }
    }
  }
});

test('the manifests carry the project\'s one version and nothing that only building needs', () => {
  const version = /^project\(Vornic VERSION ([0-9.]+)/m.exec(fs.readFileSync(path.join(repo, 'CMakeLists.txt'), 'utf8'))[1];
  for (const [folder, name] of Object.entries(packages)) {
    const manifest = require(path.join(consumer, 'node_modules', name, 'package.json'));
    assert.equal(manifest.version, version, name);
    assert.equal(manifest.devDependencies, undefined, name);
    assert.equal(manifest.scripts, undefined, name);
    if (manifest.repository) assert.equal(manifest.repository.directory, `addons/${folder}`, name);
  }
});

test('each package names its licence in SPDX and every library it carries, and doc-preview offers the helper\'s source', () => {
  const parse = require(path.join(execFileSync('npm', ['root', '-g'], { encoding: 'utf8' }).trim(), 'npm', 'node_modules', 'spdx-expression-parse'));
  for (const name of Object.values(packages)) {
    const root = path.join(consumer, 'node_modules', name);
    const manifest = require(path.join(root, 'package.json'));
    assert.doesNotThrow(() => parse(manifest.license), `${name}: ${manifest.license}`);
    assert.ok(fs.existsSync(path.join(root, 'LICENSE')), `${name} carries LICENSE`);
    // A licence reference means the text of LICENSE, which must say it is the one.
    const licence = fs.readFileSync(path.join(root, 'LICENSE'), 'utf8');
    for (const [reference] of manifest.license.matchAll(/LicenseRef-[A-Za-z0-9.-]+/g)) {
      assert.ok(licence.includes(reference), `${name}: LICENSE names ${reference}`);
    }
    const notice = fs.readFileSync(path.join(root, 'THIRD-PARTY-NOTICES.md'), 'utf8');
    const arch = path.join(root, 'prebuilds', 'linux-x64');
    const lib = path.join(arch, 'lib');
    const carried = fs.existsSync(lib)
      ? fs.readdirSync(lib, { recursive: true }).map((f) => path.join(lib, f)).filter((f) => fs.statSync(f).isFile())
      : [];
    for (const file of carried) {
      const row = notice.split('\n').find((line) => line.includes(`\`${path.relative(arch, file)}\``));
      assert.ok(row, `${name}: ${path.relative(arch, file)} is in THIRD-PARTY-NOTICES.md`);
      // Each row names a licence text the package holds.
      for (const [, text] of row.matchAll(/`((?:licenses\/|LICENSE)[^`]*)`/g)) {
        assert.ok(fs.existsSync(path.join(root, text)), `${name}: ${text}`);
      }
    }
  }
  const docPreview = path.join(consumer, 'node_modules', packages.thumbnail);
  const offer = fs.readFileSync(path.join(docPreview, 'SOURCE-OFFER.md'), 'utf8');
  const [, archive, digest] = /(vornic-doc-preview-helper-source-\S+\.tar\.gz)\s+\(SHA-256 ([0-9a-f]{64})\)/.exec(offer);
  // An offer, not only a notice: for how long, and whom to ask.
  assert.match(offer, /## Written offer\n[\s\S]*at least three years[\s\S]*\nAsk the Vornic authors/);
  const bytes = fs.readFileSync(path.join(consumer, 'dist', archive));
  assert.equal(crypto.createHash('sha256').update(bytes).digest('hex'), digest);
  const listing = execFileSync('tar', ['-tzf', path.join(consumer, 'dist', archive)], { encoding: 'utf8', maxBuffer: 1 << 26 });
  const top = archive.replace(/\.tar\.gz$/, '');
  for (const member of ['README.md', 'project/addons/thumbnail/thumbnailer.cpp', 'project/LICENSE', 'project/scripts/glibc-floor',
    'project/tools/glibc-shim/glibc-shim.c', 'npm/versions.json']) {
    assert.ok(listing.includes(`${top}/${member}\n`), `${archive} holds ${member}`);
  }
  assert.match(listing, /\/debian-sources\/poppler\/poppler_[^/]*\.dsc\n/);
});

// The packages are a function of the sources alone: a copy of the checkout at another path (and
// another length of path), built from nothing (no compiler cache, which would hand back the
// objects built here) and packed, gives the same bytes, the helper's source archive included.
test('a checkout at another path builds and packs the same bytes, and no binary holds a path of this machine', () => {
  const elsewhere = fs.mkdtempSync(path.join(os.tmpdir(), 'vornic-elsewhere-'));
  try {
    const copy = path.join(elsewhere, 'a', 'checkout-at-another-path');
    const files = execFileSync('git', ['ls-files', '-z', '--cached', '--others', '--exclude-standard'], { cwd: repo, encoding: 'utf8', maxBuffer: 1 << 26 })
      .split('\0')
      .filter((f) => f && fs.existsSync(path.join(repo, f)));
    for (const file of files) fs.cpSync(path.join(repo, file), path.join(copy, file), { verbatimSymlinks: true });
    // The pinned npm packages the build reads (libvips' headers and library), as installed here.
    for (const folder of fs.readdirSync(path.join(repo, 'addons')).map((f) => path.join('addons', f)).concat(['tools'])) {
      if (fs.existsSync(path.join(repo, folder, 'node_modules'))) fs.symlinkSync(path.join(repo, folder, 'node_modules'), path.join(copy, folder, 'node_modules'));
    }
    const cache = fs.readFileSync(path.join(build, 'CMakeCache.txt'), 'utf8');
    const buildType = /^CMAKE_BUILD_TYPE:\w+=(.*)$/m.exec(cache)?.[1] ?? '';
    const env = { ...process.env, CCACHE_DISABLE: '1', VORNIC_REPOSITORY: execFileSync('bash', ['-c', 'echo "${VORNIC_REPOSITORY:-$(git remote get-url origin 2>/dev/null)}"'], { cwd: repo, encoding: 'utf8' }).trim() };
    const otherBuild = path.join(copy, 'build');
    execFileSync('cmake', ['-S', copy, '-B', otherBuild, '-G', 'Ninja', `-DCMAKE_BUILD_TYPE=${buildType}`], { env, stdio: 'pipe' });
    // What the packages hold (cmake/Packages.cmake), as `make package` builds it.
    execFileSync('cmake', ['--build', otherBuild, '-j', String(os.availableParallelism()), '--target', 'packaged'], { env, stdio: 'pipe', maxBuffer: 1 << 28 });
    const again = path.join(elsewhere, 'dist');
    execFileSync(path.join(copy, 'scripts', 'package'), ['--build', otherBuild, '--out', again], { env, stdio: 'pipe' });
    const hashes = (dir) =>
      Object.fromEntries(
        fs.readdirSync(dir).map((f) => [f, crypto.createHash('sha256').update(fs.readFileSync(path.join(dir, f))).digest('hex')]),
      );
    assert.deepEqual(hashes(again), hashes(path.join(consumer, 'dist')));
  } finally {
    fs.rmSync(elsewhere, { recursive: true, force: true });
  }
  // What would make a checkout elsewhere give other bytes.
  const places = [repo, build, path.join(os.homedir(), '.cache')].map((p) => Buffer.from(fs.realpathSync(p)));
  for (const name of Object.values(packages)) {
    const root = path.join(consumer, 'node_modules', name, 'prebuilds');
    for (const file of fs.readdirSync(root, { recursive: true }).map((f) => path.join(root, f))) {
      if (!fs.statSync(file).isFile()) continue;
      const bytes = fs.readFileSync(file);
      for (const place of places) assert.equal(bytes.indexOf(place), -1, `${file} holds ${place}`);
    }
  }
});

test('a missing or unloadable binary is reported with its path, the cause and how to build it', () => {
  const installed = path.join(consumer, 'node_modules', packages.gestures);
  const cases = [
    ['missing', (file) => fs.rmSync(file), /the file does not exist/],
    ['unloadable', (file) => fs.writeFileSync(file, 'not an ELF file'), /invalid ELF header|file too short/],
    [
      'built for a newer glibc',
      (file) => {
        const bytes = fs.readFileSync(file);
        const at = bytes.indexOf('GLIBC_2.2.5\0');
        bytes.write('GLIBC_9', at, 'latin1');
        fs.writeFileSync(file, bytes);
      },
      /version `GLIBC_9\.2\.5' not found.*this package needs glibc >=2\.[0-9]+, this system has glibc 2\.[0-9]+/,
    ],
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

test('the packaged widget renders as the build does, with its own Inter, and the host places and removes it', () => {
  const installed = path.join(consumer, 'node_modules', packages.widget);
  const snapshot = path.join(consumer, 'widget-snapshot.json');
  const now = Date.parse('2025-12-16T09:00:00Z');
  fs.writeFileSync(snapshot, snapshotText(now, 3));
  // The packaged program under LD_LIBRARY_PATH naming the junk; the build's finds its libraries
  // through a run path that LD_LIBRARY_PATH precedes.
  const render = (program, out, env = { LD_LIBRARY_PATH: junk }) => {
    const run = spawnSync(program, ['render', '--family', 'medium', '--snapshot', snapshot, '--now', String(now), '--out', out], {
      env: { ...home.env, ...env },
      encoding: 'utf8',
    });
    assert.equal(run.status, 0, `${program}: ${run.stderr}`);
    return fs.readFileSync(`${out}.png`);
  };
  const widget = require(installed);
  assert.equal(widget.agendaWidget, path.join(installed, 'prebuilds', 'linux-x64', 'agenda-widget'));
  const packaged = render(widget.agendaWidget, path.join(consumer, 'packaged'));
  assert.ok(packaged.equals(render(path.join(build, 'bin', 'agenda-widget'), path.join(consumer, 'built'), {})));

  // The package carries ICU's data less what the widget never reads; the build reads the system's
  // whole data. In each locale the tests use, in two zones, both draw and lay out the same bytes.
  const locales = ['en_US', 'en_GB', 'de_DE', 'fr_FR', 'ru_RU', 'ja_JP', 'ko_KR', 'zh_CN', 'ar_EG', 'he_IL', 'hi_IN', 'th_TH', 'sr_RS@latin'];
  for (const locale of locales) {
    for (const TZ of ['UTC', 'America/New_York']) {
      const LC_ALL = locale.includes('@') ? locale.replace('@', '.UTF-8@') : `${locale}.UTF-8`;
      const drawn = (program, label) => {
        const out = path.join(consumer, `${label}-${locale}-${TZ.replace('/', '-')}`);
        render(program, out, { LC_ALL, TZ });
        return Buffer.concat([fs.readFileSync(`${out}.png`), fs.readFileSync(`${out}.json`)]);
      };
      assert.ok(drawn(widget.agendaWidget, 'packaged').equals(drawn(path.join(build, 'bin', 'agenda-widget'), 'built')), `${locale} ${TZ}`);
    }
  }

  // Inter comes from the package even where fontconfig knows no Inter: the render is the same.
  const noFonts = path.join(consumer, 'no-fonts.conf');
  fs.writeFileSync(noFonts, '<?xml version="1.0"?>\n<fontconfig><dir>/nonexistent</dir></fontconfig>\n');
  const alone = spawnSync(widget.agendaWidget, ['render', '--family', 'medium', '--snapshot', snapshot, '--now', String(now), '--out', path.join(consumer, 'alone')], {
    env: { ...home.env, FONTCONFIG_FILE: noFonts },
    encoding: 'utf8',
  });
  assert.equal(alone.status, 0, alone.stderr);
  assert.ok(fs.readFileSync(path.join(consumer, 'alone.png')).equals(packaged), 'rendered with the carried Inter only');

  const group = 'group.app.vornic.calendar';
  const loaderLog = path.join(consumer, 'ld-place');
  const run = runConsumer(
    applications[0][1],
    'place.cjs',
    `const widget = require('@vornic/widget');
     const fs = require('node:fs');
     const registry = () => JSON.parse(fs.readFileSync(${JSON.stringify(home.registryFile)}, 'utf8')).map((w) => [w.id, w.family, w.extension]);
     const refused = (f) => { try { f(); return null; } catch (e) { return e.constructor.name; } };
     (async () => {
       const id = await widget.place(${JSON.stringify(group)}, 'small');
       const placed = registry();
       await widget.remove(id);
       const removed = registry();
       const again = await widget.remove(id).then(() => null, (e) => e.message);
       const groups = ['../escape', '.hidden', 'a/b', '', 'a b', 'a<b>', 'x\\n', 42].map((g) => refused(() => widget.writeInfoPlist(g)));
       const family = await widget.place(${JSON.stringify(group)}, 'huge; rm -rf /').then(() => null, (e) => e.constructor.name);
       process.stdout.write(JSON.stringify({ id, placed, removed, again, groups, family }));
     })();`,
    // What the loader opens for the host, each process to a file of its own: editing the registry
    // must work where the desktop's stack is missing, so nothing of it may be loaded.
    { LD_DEBUG: 'files', LD_DEBUG_OUTPUT: loaderLog },
  );
  const result = JSON.parse(run.stdout);
  const opened = (prefix) =>
    fs
      .readdirSync(consumer)
      .filter((f) => f.startsWith(`${path.basename(prefix)}.`))
      .map((f) => fs.readFileSync(path.join(consumer, f), 'utf8'));
  const gtk = /file=\S*lib(gtk-3|gdk-3|gtk-layer-shell|wayland-client)\.so/;
  assert.ok(opened(loaderLog).some((log) => /prebuilds\/linux-x64\/lib\/\S*libpango-1\.0\.so\.0/.test(log)), 'the loader log names the host\'s libraries');
  for (const log of opened(loaderLog)) assert.doesNotMatch(log, gtk);
  // The control: the desktop's own program does load GTK, so the log would have shown it.
  const desktopLog = path.join(consumer, 'ld-desktop');
  spawnSync(path.join(installed, 'prebuilds', 'linux-x64', 'widget-host-desktop'), ['--help'], {
    env: { ...home.env, LD_DEBUG: 'files', LD_DEBUG_OUTPUT: desktopLog },
  });
  assert.match(opened(desktopLog).join('\n'), gtk);
  assert.deepEqual(result.placed.at(-1), [result.id, 'systemSmall', widget.agendaWidget]);
  assert.deepEqual(result.removed, result.placed.slice(0, -1));
  assert.match(result.again, /widget-host remove failed: .*no widget with id/);
  assert.deepEqual(result.groups, Array(8).fill('TypeError'));
  assert.equal(result.family, 'TypeError');
  // The Info.plist is the user's, never the install's.
  const folder = fs.realpathSync(path.join(installed, 'prebuilds', 'linux-x64'));
  const plist = fs.readFileSync(path.join(home.root, 'config', 'vornic', 'bundles', folder, 'Info.plist'), 'utf8');
  assert.match(plist, new RegExp(`<string>${group.replace(/\./g, '\\.')}</string>`));
  assert.ok(!fs.existsSync(path.join(folder, 'Info.plist')));
});

// Packaged desktop applications install read-only (root ignores the mode, so the run is an
// ordinary user's) and keep native files outside their archive: `app.asar` holds the JavaScript,
// `app.asar.unpacked` beside it the programs.
test('the widget places, shows its group and removes from a read-only install and from an archive layout, as an ordinary user', (t) => {
  const installed = path.join(consumer, 'node_modules', packages.widget);
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'vornic-readonly-'));
  t.after(() => {
    execFileSync('chmod', ['-R', 'u+w', base]);
    fs.rmSync(base, { recursive: true, force: true });
  });
  fs.chmodSync(base, 0o755);
  const readOnly = path.join(base, 'opt', 'node_modules', '@vornic', 'widget');
  fs.cpSync(installed, readOnly, { recursive: true });
  const archive = path.join(base, 'app', 'resources', 'app.asar', 'node_modules', '@vornic', 'widget');
  const unpackedFolder = path.join(base, 'app', 'resources', 'app.asar.unpacked', 'node_modules', '@vornic', 'widget');
  fs.cpSync(installed, archive, { recursive: true, filter: (f) => !f.includes(`${path.sep}prebuilds`) });
  fs.cpSync(path.join(installed, 'prebuilds'), path.join(unpackedFolder, 'prebuilds'), { recursive: true });
  execFileSync('chmod', ['-R', 'a-w', path.join(base, 'opt'), path.join(base, 'app')]);
  const listing = (dir) => fs.readdirSync(dir, { recursive: true }).sort();
  const before = [listing(path.join(base, 'opt')), listing(path.join(base, 'app'))];

  // As root, a user of its own (made once, as the desktop tests do); otherwise this user.
  const userHome = path.join(base, 'home');
  fs.mkdirSync(userHome);
  let run = (args, options) => spawnSync(process.execPath, args, options);
  if (process.getuid() === 0) {
    const name = 'vornic-package-test';
    if (spawnSync('id', ['-u', name]).status !== 0) {
      execFileSync('useradd', ['--system', '--no-create-home', '--shell', '/usr/sbin/nologin', name]);
    }
    const [uid, gid] = ['-u', '-g'].map((flag) => execFileSync('id', [flag, name], { encoding: 'utf8' }).trim());
    fs.chownSync(userHome, Number(uid), Number(gid));
    const setpriv = ['setpriv', `--reuid=${uid}`, `--regid=${gid}`, '--clear-groups', '--', process.execPath];
    run = (args, options) => spawnSync(setpriv[0], [...setpriv.slice(1), ...args], options);
  }
  const env = {
    PATH: process.env.PATH,
    HOME: userHome,
    XDG_CONFIG_HOME: path.join(userHome, 'config'),
    XDG_DATA_HOME: path.join(userHome, 'data'),
    XDG_STATE_HOME: path.join(userHome, 'state'),
  };
  const group = 'group.app.readonly';
  const now = Date.parse('2025-12-16T09:00:00Z');
  for (const [label, entry, programs] of [
    ['read-only', readOnly, path.join(readOnly, 'prebuilds', 'linux-x64')],
    ['archive', archive, path.join(unpackedFolder, 'prebuilds', 'linux-x64')],
  ]) {
    const script = `
      const widget = require(${JSON.stringify(entry)});
      const fs = require('node:fs');
      const path = require('node:path');
      const { execFileSync } = require('node:child_process');
      (async () => {
        const id = await widget.place(${JSON.stringify(group)}, 'medium');
        const registry = JSON.parse(fs.readFileSync(path.join(process.env.XDG_STATE_HOME, 'widget-host', 'widgets.json'), 'utf8'));
        // The widget finds the group's snapshot through the user's Info.plist.
        const container = path.join(process.env.XDG_DATA_HOME, 'group-containers', ${JSON.stringify(group)});
        fs.mkdirSync(container, { recursive: true });
        fs.writeFileSync(path.join(container, 'calendar-widget-snapshot.json'), ${JSON.stringify(snapshotText(now, 2))});
        const timeline = JSON.parse(execFileSync(widget.agendaWidget, ['timeline', '--now', '${now}'], { encoding: 'utf8' }));
        await widget.remove(id);
        process.stdout.write(JSON.stringify({ widgetHost: widget.widgetHost, agendaWidget: widget.agendaWidget,
          extension: registry.find((w) => w.id === id).extension, shown: timeline.entries.some((e) => e.hasSnapshot) }));
      })().catch((e) => { process.stderr.write(e.stack); process.exit(1); });`;
    const ran = run(['-e', script], { env, encoding: 'utf8' });
    assert.equal(ran.status, 0, `${label}: ${ran.stderr}`);
    const result = JSON.parse(ran.stdout);
    assert.deepEqual(result, {
      widgetHost: path.join(programs, 'widget-host'),
      agendaWidget: path.join(programs, 'agenda-widget'),
      extension: path.join(programs, 'agenda-widget'),
      shown: true,
    }, label);
  }
  assert.deepEqual([listing(path.join(base, 'opt')), listing(path.join(base, 'app'))], before, 'nothing was written into the installs');
});
