'use strict';
// DocPreview: previews of mail attachments, rendered in sandboxed helper processes.
const native = require('./loader.js').loadAddon(__dirname, 'DocPreview');

module.exports = { thumbnail: native.thumbnail };
