'use strict';
// GestureBridge: observe(nativeWindowHandle, callback), unobserve(id), haptic().
module.exports = require('./loader.js').loadAddon(__dirname, 'GestureBridge');
