'use strict';
// Runs the AgendaPublisher addon the way the desktop application does: from an application folder
// that holds its own `node` executable (a hard link or a copy) and an Info.plist naming the group,
// with a private HOME and XDG folders per test.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync, spawn } = require('node:child_process');

const repo = path.join(__dirname, '..', '..');
const build = path.join(repo, 'build');
const packageFolder = path.join(repo, 'addons', 'publisher');
const addonFile = path.join(build, 'addons', 'AgendaPublisher.node');
const agendaWidget = path.join(build, 'bin', 'agenda-widget');
const widgetHost = path.join(build, 'bin', 'widget-host');
// The widget's bundle names the group; the application's must name the same one.
const widgetInfoPlist = path.join(build, 'bin', 'Info.plist');

function temporaryFolder(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// An application folder with its own node executable (this one's, unless another is named) and
// the given Info.plist text.
function makeApplication(infoPlist = fs.readFileSync(widgetInfoPlist, 'utf8'), executable = process.execPath) {
  const dir = temporaryFolder('vornic-app-');
  const node = path.join(dir, 'node');
  try {
    fs.linkSync(executable, node);
  } catch {
    fs.copyFileSync(executable, node);
    fs.chmodSync(node, 0o755);
  }
  fs.writeFileSync(path.join(dir, 'Info.plist'), infoPlist);
  return { dir, node, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

function plistWith(entries) {
  return `<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>${entries}</dict></plist>\n`;
}

function appGroup() {
  const match = /<key>AppGroupIdentifier<\/key>\s*<string>([^<]*)<\/string>/.exec(
    fs.readFileSync(widgetInfoPlist, 'utf8'),
  );
  return match[1];
}

// A private HOME with XDG folders, and where the snapshot and the registry live inside it.
function makeHome() {
  const root = temporaryFolder('vornic-home-');
  const env = {
    ...process.env,
    HOME: root,
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_STATE_HOME: path.join(root, 'state'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
  };
  const hostFolder = path.join(root, 'state', 'widget-host');
  return {
    root,
    env,
    snapshotFile: path.join(root, 'data', 'group-containers', appGroup(), 'calendar-widget-snapshot.json'),
    hostFolder,
    registryFile: path.join(hostFolder, 'widgets.json'),
    writeRegistry(widgets) {
      fs.mkdirSync(hostFolder, { recursive: true });
      fs.writeFileSync(path.join(hostFolder, 'widgets.json'), JSON.stringify(widgets));
    },
    remove: () => fs.rmSync(root, { recursive: true, force: true }),
  };
}

// The child's prelude: `publisher` is the package, `attempt(f)` reports a value or a thrown error.
function script(body) {
  return `'use strict';
const publisher = require(${JSON.stringify(packageFolder)});
const fs = require('node:fs');
const attempt = (f) => { try { return { value: f() }; } catch (e) { return { error: { name: e.name, message: e.message, code: e.code } }; } };
const settle = (p) => p.then((value) => ({ value }), (e) => ({ error: { name: e.name, message: e.message, code: e.code } }));
(async () => { ${body} })().then(
  (result) => process.stdout.write(JSON.stringify(result ?? null)),
  (error) => { process.stderr.write(String(error && error.stack)); process.exit(1); });`;
}

// Runs `body` (an async function body) in the application and returns what it returns.
function runInApplication(app, home, body) {
  // The script goes through stdin: a large snapshot would not fit in one argument.
  const run = spawnSync(app.node, ['-'], {
    input: script(body),
    env: home.env,
    encoding: 'utf8',
    maxBuffer: 64 << 20,
  });
  if (run.status !== 0) {
    throw new Error(`application exited with ${run.status}: ${run.error ?? run.stderr}`);
  }
  return JSON.parse(run.stdout);
}

function startInApplication(app, home, body) {
  // From a file: the caller may block its event loop, which would hold back a write to stdin.
  const file = path.join(home.root, `script-${process.hrtime.bigint()}.js`);
  fs.writeFileSync(file, script(body));
  return spawn(app.node, [file], { env: home.env, stdio: ['ignore', 'inherit', 'inherit'] });
}

// A version-1 snapshot whose window covers `nowMs`, with `count` timed events.
function snapshotText(nowMs, count, title = 'Meeting') {
  const hour = 3600000;
  const events = [];
  for (let i = 0; i < count; i += 1) {
    const start = nowMs + (i + 1) * 60000;
    events.push({ id: `e${i}`, inboxId: 'work', title: `${title} ${i}`, day: '2025-12-16', start, end: start + hour });
  }
  return JSON.stringify({
    version: 1,
    generatedAt: nowMs,
    windowStart: nowMs - hour,
    windowEnd: nowMs + 24 * hour,
    signedIn: true,
    events,
  });
}

module.exports = {
  repo,
  build,
  packageFolder,
  addonFile,
  agendaWidget,
  widgetHost,
  makeApplication,
  makeHome,
  plistWith,
  runInApplication,
  startInApplication,
  snapshotText,
};
