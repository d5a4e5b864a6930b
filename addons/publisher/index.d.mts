// Types of the ESM entry (index.mjs): the functions of index.d.ts by name, and all of them as the
// default export.
import publisher from './index.js';

export * from './index.js';
export default publisher;
