'use strict';
// DocPreview loaded beside a stand-in helper (tests/addons/thumbnail/hostile_helper.cpp) that
// plays the mode written beside it, in a folder of the caller's; and what reached that helper.
const path = require('path');
const fs = require('fs');

const build = path.resolve(__dirname, '..', '..', 'build');

// The addon, loaded from `folder`/`name` beside a helper playing `mode`, with limits from `env`
// (read when it loads). Returns the addon's exports and its folder.
function addonWithStandIn(folder, mode, env = {}, name = mode) {
  const place = path.join(folder, name);
  fs.mkdirSync(place);
  fs.copyFileSync(path.join(build, 'addons', 'DocPreview.node'), path.join(place, 'DocPreview.node'));
  fs.copyFileSync(path.join(build, 'tests', 'thumbnail_hostile_helper'), path.join(place, 'vornic-thumbnailer'));
  fs.chmodSync(path.join(place, 'vornic-thumbnailer'), 0o755);
  fs.writeFileSync(path.join(place, 'mode'), mode);
  const saved = { ...process.env };
  Object.assign(process.env, env);
  try {
    return { ...require(path.join(place, 'DocPreview.node')), place };
  } finally {
    for (const key of Object.keys(env)) {
      if (key in saved) process.env[key] = saved[key];
      else delete process.env[key];
    }
  }
}

// What reached the helpers of an addon in `place`, in order: { kind, width, size, pid }.
function requests(place) {
  const log = path.join(place, 'mode.log');
  if (!fs.existsSync(log)) return [];
  return fs.readFileSync(log, 'utf8').trim().split('\n').map((line) => {
    const [kind, width, size, pid] = line.split(' ').map(Number);
    return { kind, width, size, pid };
  });
}

// Waits for `condition`; the bound only catches a hang.
async function until(condition, what = 'the condition', bound = 60000) {
  const end = Date.now() + bound;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

module.exports = { addonWithStandIn, requests, until };
