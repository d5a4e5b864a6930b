'use strict';
// DocPreview: previews of mail attachments rendered on the runtime's worker threads.
// The native module is built by CMake into build/addons at the repository's root.
const path = require('path');

const native = require(path.join(__dirname, '..', '..', 'build', 'addons', 'DocPreview.node'));

module.exports = { thumbnail: native.thumbnail };
