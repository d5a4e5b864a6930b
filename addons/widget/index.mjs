// ESM entry: the same functions and paths as index.js, by name and as the default export.
import { createRequire } from 'node:module';

const widget = createRequire(import.meta.url)('./index.js');

export const { widgetHost, agendaWidget, writeInfoPlist, programEnvironment, place, remove } = widget;
export default widget;
