'use strict';
// Loads an addon's native module: the prebuilt copy an installed package carries under
// prebuilds/<platform>-<arch>/, or, in a checkout (no prebuilds folder), the one the CMake build
// leaves in build/addons/. A failure names the file, the reason and how to build it, because
// node's own message ("Cannot find module ...") says none of that.
const fs = require('node:fs');
const path = require('node:path');

// The glibc a package's binaries need, as its package.json names it (">=2.28"), else "newer".
function glibcFloor(packageFolder) {
  try {
    return JSON.parse(fs.readFileSync(path.join(packageFolder, 'package.json'), 'utf8')).config.glibc ?? 'newer';
  } catch {
    return 'newer';
  }
}

function loadAddon(packageFolder, name) {
  const prebuilds = path.join(packageFolder, 'prebuilds');
  const packaged = fs.existsSync(prebuilds);
  const checkout = path.resolve(packageFolder, '..', '..');
  const file = packaged
    ? path.join(prebuilds, `${process.platform}-${process.arch}`, `${name}.node`)
    : path.join(checkout, 'build', 'addons', `${name}.node`);
  try {
    return require(file);
  } catch (error) {
    let why = error.message;
    if (packaged && !fs.existsSync(path.dirname(file))) {
      why = `this package has no build for ${process.platform}-${process.arch} (it has: ${
        fs.readdirSync(prebuilds).join(', ') || 'none'
      })`;
    } else if (!fs.existsSync(file)) {
      why = 'the file does not exist';
    } else if (/GLIBC_[0-9.]+' not found/.test(error.message)) {
      why += `; this package needs glibc ${glibcFloor(packageFolder)}, this system has glibc ${
        process.report?.getReport().header.glibcVersionRuntime ?? 'of another version'
      }`;
    }
    const build = packaged
      ? "run 'make package' in a Vornic checkout on Linux x64 and install the tarball it writes to dist/"
      : `run 'make build' in ${checkout}`;
    throw new Error(`Cannot load the ${name} addon from ${file}: ${why}. To build it, ${build}.`, {
      cause: error,
    });
  }
}

module.exports = { loadAddon };
