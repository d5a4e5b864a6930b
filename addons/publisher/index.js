'use strict';
// AgendaPublisher: status(), publish(text), reset(), as the native module defines them.
module.exports = require('./loader.js').loadAddon(__dirname, 'AgendaPublisher');
