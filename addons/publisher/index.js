'use strict';
// The AgendaPublisher addon as the CMake build leaves it in the checkout's build folder.
const path = require('node:path');

module.exports = require(path.join(__dirname, '..', '..', 'build', 'addons', 'AgendaPublisher.node'));
