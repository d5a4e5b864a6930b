'use strict';
// DocPreview: previews of mail attachments rendered off the JavaScript thread.
const native = require('./loader.js').loadAddon(__dirname, 'DocPreview');

module.exports = { thumbnail: native.thumbnail };
