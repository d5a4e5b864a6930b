// ESM entry: node cannot see the native module's exports statically, so they are named here.
import { createRequire } from 'node:module';

const publisher = createRequire(import.meta.url)('./index.js');

export const { status, publish, reset } = publisher;
export default publisher;
