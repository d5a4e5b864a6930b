'use strict';
// The widget's two programs and what an application does with them: name its group in the widget's
// Info.plist (where the widget finds the snapshots the publisher writes), then place and remove
// widgets through the host. The host runs with execFile, never through a shell.
const fs = require('node:fs');
const path = require('node:path');
const { execFile } = require('node:child_process');

const folder = path.join(__dirname, 'prebuilds', 'linux-x64');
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

function writeInfoPlist(group) {
  checkGroup(group);
  const template = fs.readFileSync(path.join(__dirname, 'Info.plist.in'), 'utf8');
  const file = path.join(folder, 'Info.plist');
  // Whole or not at all: a widget reading it meanwhile sees the old file or the new one.
  const partial = `${file}.${process.pid}.partial`;
  fs.writeFileSync(partial, template.replace('@VORNIC_APP_GROUP@', group));
  fs.renameSync(partial, file);
  return file;
}

function host(args) {
  return new Promise((resolve, reject) => {
    execFile(widgetHost, args, { encoding: 'utf8', timeout: 60000 }, (error, stdout, stderr) => {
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

module.exports = { widgetHost, agendaWidget, writeInfoPlist, place, remove };
