'use strict';
// The dynamic symbols a shared library defines, as `nm -D --defined-only` lists them, sorted.
const { execFileSync } = require('node:child_process');

function definedSymbols(file) {
  return execFileSync('nm', ['-D', '--defined-only', file], { encoding: 'utf8' })
    .split('\n')
    .filter(Boolean)
    .map((line) => line.trim().split(/\s+/).pop())
    .sort();
}

// What every addon may export: its Node-API registration functions and nothing else.
const registrationSymbols = ['napi_register_module_v1', 'node_api_module_get_api_version_v1'];

module.exports = { definedSymbols, registrationSymbols };
