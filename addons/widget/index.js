'use strict';
// The widget's two programs and what an application does with them: name its group in the widget's
// Info.plist (where the widget finds the snapshots the publisher writes), then place and remove
// widgets through the host. The host runs with execFile, never through a shell.
//
// Nothing is written into the install folder, which a packaged application installs read-only:
// the Info.plist goes under the user's configuration folder, where the widget looks first.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile } = require('node:child_process');

// A packaged desktop application keeps its files in an archive only its own node reads
// (`app.asar`) and native programs unpacked beside it (`app.asar.unpacked`): they start from there.
const unpacked = (dir) => dir.replace(/\.asar(?=[\\/]|$)/g, '.asar.unpacked');
const folder = path.join(unpacked(__dirname), 'prebuilds', 'linux-x64');
const widgetHost = path.join(folder, 'widget-host');
const agendaWidget = path.join(folder, 'agenda-widget');
const families = ['small', 'medium', 'large', 'extraLarge'];

// A group names a folder of the user's data folder, so it holds ASCII letters, digits, '.', '-'
// and '_' only and does not start with '.': no separator, no '..', nothing XML would read.
function checkGroup(group) {
  if (typeof group !== 'string' || !/^[A-Za-z0-9_-][A-Za-z0-9._-]*$/.test(group)) {
    throw new TypeError(
      `the group must be ASCII letters, digits, '.', '-' or '_', not starting with '.': ${JSON.stringify(group)}`,
    );
  }
}

// Where the widget reads its Info.plist: the user's own for the programs' folder (as the kernel
// names it, links resolved), $XDG_CONFIG_HOME/vornic/bundles/<folder>/Info.plist.
function infoPlistPath() {
  const config = process.env.XDG_CONFIG_HOME;
  const base = config && path.isAbsolute(config) ? config : path.join(os.homedir(), '.config');
  return path.join(base, 'vornic', 'bundles', fs.realpathSync(folder), 'Info.plist');
}

function writeInfoPlist(group) {
  checkGroup(group);
  const template = fs.readFileSync(path.join(__dirname, 'Info.plist.in'), 'utf8');
  const file = infoPlistPath();
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  // Whole or not at all: a widget reading it meanwhile sees the old file or the new one.
  const partial = `${file}.${process.pid}.partial`;
  try {
    fs.writeFileSync(partial, template.replace('@VORNIC_APP_GROUP@', group), { mode: 0o600, flag: 'wx' });
    fs.renameSync(partial, file);
  } catch (error) {
    fs.rmSync(partial, { force: true });
    throw error;
  }
  return file;
}

// The environment the programs start with: the application's own loader settings are not theirs
// (a glib preloaded for the application would meet the widget's own and stop it with status 127).
function programEnvironment(env = process.env) {
  const clean = { ...env };
  for (const name of ['LD_PRELOAD', 'LD_LIBRARY_PATH', 'LD_AUDIT']) delete clean[name];
  return clean;
}

function host(args) {
  return new Promise((resolve, reject) => {
    const options = { encoding: 'utf8', timeout: 60000, env: programEnvironment() };
    execFile(widgetHost, args, options, (error, stdout, stderr) => {
      if (error) {
        reject(new Error(`widget-host ${args[0]} failed: ${stderr.trim() || error.message}`));
      } else {
        resolve(stdout);
      }
    });
  });
}

async function place(group, family) {
  if (!families.includes(family)) {
    throw new TypeError(`the family is one of ${families.join(', ')}: ${JSON.stringify(family)}`);
  }
  writeInfoPlist(group);
  return Number((await host(['add', family])).trim());
}

async function remove(id) {
  if (!Number.isSafeInteger(id) || id < 1) {
    throw new TypeError(`a widget id is a positive integer: ${String(id)}`);
  }
  await host(['remove', String(id)]);
}

module.exports = { widgetHost, agendaWidget, writeInfoPlist, programEnvironment, place, remove };
