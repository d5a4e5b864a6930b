// Types of the ESM entry (index.mjs): the declarations of index.d.ts by name, and all of them as
// the default export.
import widget from './index.js';

export * from './index.js';
export default widget;
