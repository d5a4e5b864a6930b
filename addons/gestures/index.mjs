// ESM entry: node cannot see the native module's exports statically, so they are named here.
import { createRequire } from 'node:module';

const gestures = createRequire(import.meta.url)('./index.js');

export const { observe, unobserve, haptic } = gestures;
export default gestures;
