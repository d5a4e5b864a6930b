// ESM entry: node cannot see the native module's exports statically, so they are named here.
import { createRequire } from 'node:module';

const docPreview = createRequire(import.meta.url)('./index.js');

export const { thumbnail } = docPreview;
export default docPreview;
