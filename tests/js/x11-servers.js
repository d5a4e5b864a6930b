'use strict';
// Display servers for the GestureBridge tests: started by the test, on display numbers the server
// picks itself (so parallel runs never collide), and stopped when the test ends.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// Polls the condition until it holds; the bound only catches a hang.
async function waitFor(condition, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Xvfb on a free display: resolves to { display: ':N', stop() }.
async function startXvfb() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '800x600x24'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let errors = '';
  server.stderr.on('data', (chunk) => (errors += chunk));
  const exited = new Promise((resolve) => server.once('exit', resolve));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.once('exit', (code) => reject(new Error(`Xvfb exited (${code}): ${errors}`)));
  });
  return {
    display: `:${number}`,
    exited,
    async stop() {
      if (server.exitCode === null && server.signalCode === null) server.kill('SIGTERM');
      await exited;
    },
  };
}

// The account sway runs under when the tests run as root, which sway refuses.
function swayAccount() {
  if (process.getuid() !== 0) return null;
  const name = 'vornic-gesture-test';
  const lookup = () => spawnSync('id', ['-u', name], { encoding: 'utf8' });
  if (lookup().status !== 0) {
    spawnSync('useradd', ['--system', '--no-create-home', '--shell', '/usr/sbin/nologin', name]);
  }
  const uid = Number(lookup().stdout);
  const gid = Number(spawnSync('id', ['-g', name], { encoding: 'utf8' }).stdout);
  if (!(uid > 0)) throw new Error(`cannot make the account ${name}`);
  return { name, uid, gid };
}

// sway's headless backend with XWayland, in a private home and XDG_RUNTIME_DIR (so its Wayland and
// IPC sockets are its own), as an unprivileged account. Resolves to { display (XWayland's),
// wayland: { WAYLAND_DISPLAY, XDG_RUNTIME_DIR }, output: { width, height }, stop() }; this
// process's user may connect to the X display.
async function startSway() {
  const account = swayAccount();
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vornic-gestures-'));
  const runtime = path.join(root, 'runtime');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const displayFile = path.join(root, 'display');
  const output = { width: 1280, height: 800 };
  const me = os.userInfo().username;
  fs.writeFileSync(path.join(root, 'sway.conf'), [
    'xwayland enable',
    `output HEADLESS-1 resolution ${output.width}x${output.height}`,
    'default_border none',
    'focus_follows_mouse no',
    // The display's number once XWayland listens, after letting the tests' user in.
    `exec sh -c 'xhost +si:localuser:${me} >/dev/null && echo "$DISPLAY" > ${displayFile}.tmp && mv ${displayFile}.tmp ${displayFile}'`,
    '',
  ].join('\n'));
  if (account) {
    for (const entry of [root, runtime, path.join(root, 'sway.conf')]) fs.chownSync(entry, account.uid, account.gid);
  }
  const env = {
    PATH: process.env.PATH,
    HOME: root,
    XDG_RUNTIME_DIR: runtime,
    WLR_BACKENDS: 'headless',
    WLR_RENDERER: 'pixman',
    WLR_LIBINPUT_NO_DEVICES: '1',
  };
  const command = ['sway', '-c', path.join(root, 'sway.conf')];
  const argv = account
    ? ['setpriv', `--reuid=${account.uid}`, `--regid=${account.gid}`, '--clear-groups', '--', ...command]
    : command;
  const log = fs.openSync(path.join(root, 'sway.log'), 'a');
  const sway = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', log, log], detached: true });
  fs.closeSync(log);
  const exited = new Promise((resolve) => sway.once('exit', resolve));
  const stop = async () => {
    if (sway.exitCode === null && sway.signalCode === null) process.kill(-sway.pid, 'SIGTERM');
    await exited;
    fs.rmSync(root, { recursive: true, force: true });
  };
  try {
    const display = await waitFor(() => {
      if (sway.exitCode !== null) throw new Error(`sway exited: ${fs.readFileSync(path.join(root, 'sway.log'), 'utf8')}`);
      return fs.existsSync(displayFile) && fs.readFileSync(displayFile, 'utf8').trim();
    }, 'sway and XWayland to start');
    const socket = fs.readdirSync(runtime).find((name) => /^wayland-\d+$/.test(name));
    return { display, wayland: { WAYLAND_DISPLAY: socket, XDG_RUNTIME_DIR: runtime }, output, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

module.exports = { waitFor, startXvfb, startSway };
