'use strict';
// The publisher and the widget in separate processes, as on the desktop: what one publishes the
// other reads whole, and a running widget host is asked to reload.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const {
  agendaWidget,
  widgetHost,
  makeApplication,
  makeHome,
  runInApplication,
  startInApplication,
  snapshotText,
} = require('./publisher-app');

const nowMs = Date.UTC(2025, 11, 16, 9, 0, 0);

let app;
let home;
test.before(() => {
  app = makeApplication();
});
test.after(() => app.remove());
test.beforeEach(() => {
  home = makeHome();
});
test.afterEach(() => home.remove());

function timeline() {
  const run = spawnSync(agendaWidget, ['timeline', '--now', String(nowMs)], { env: home.env, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

test('a widget timeline read while snapshots are being published is never torn', async (t) => {
  // Two snapshots that give timelines of different lengths; a torn or half-written read would
  // decode to nothing and give a single entry without a snapshot.
  const small = snapshotText(nowMs, 1);
  const large = snapshotText(nowMs, 1200, 'A rather long meeting title to make the file large');
  assert.ok(Buffer.byteLength(large) > 150000 && Buffer.byteLength(large) <= 262144);
  runInApplication(app, home, `publisher.publish(${JSON.stringify(small)});`);
  const smallLength = timeline().entries.length;
  runInApplication(app, home, `publisher.publish(${JSON.stringify(large)});`);
  const largeLength = timeline().entries.length;
  assert.notEqual(smallLength, largeLength);

  const done = path.join(home.root, 'publisher-done');
  const publisher = startInApplication(app, home, `
    const texts = [${JSON.stringify(small)}, ${JSON.stringify(large)}];
    for (let i = 0; i < 300; i += 1) publisher.publish(texts[i % 2]);
    fs.writeFileSync(${JSON.stringify(done)}, '');`);
  const exited = new Promise((resolve) => publisher.on('exit', resolve));

  const seen = new Map();
  let reads = 0;
  while (!fs.existsSync(done) && publisher.exitCode === null && reads < 2000) {
    const answer = timeline();
    reads += 1;
    assert.ok(answer.entries.every((entry) => entry.hasSnapshot), `read ${reads} had no snapshot`);
    assert.ok([smallLength, largeLength].includes(answer.entries.length), `read ${reads}: ${answer.entries.length} entries`);
    seen.set(answer.entries.length, (seen.get(answer.entries.length) ?? 0) + 1);
  }
  assert.equal(await exited, 0);
  assert.ok(reads > 0);
  t.diagnostic(`${reads} reads during 300 publishes: ${JSON.stringify([...seen])}`);
});

test('a running widget host shows the new timeline after publish and reset', async () => {
  const add = spawnSync(widgetHost, ['add', 'medium'], { env: home.env, encoding: 'utf8' });
  assert.equal(add.status, 0, add.stderr);
  // The widget's limit is one a loaded machine never reaches: this test is about what it shows.
  const host = spawn(widgetHost, ['run', '--timeout', '60000'], { env: home.env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  host.stdout.on('data', (chunk) => { output += chunk; });
  host.stderr.on('data', (chunk) => { output += chunk; });
  const exited = new Promise((resolve) => host.on('exit', resolve));
  const waitFor = async (pattern, from) => {
    // The bound only catches a hang.
    for (const deadline = Date.now() + 60_000; !pattern.test(output.slice(from)) && Date.now() < deadline;) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.match(output.slice(from), pattern);
    return output.length;
  };
  try {
    let mark = await waitFor(/widget 1 \(systemMedium\) shows the entry from \d+ \(.*\): no snapshot/, 0);
    // A snapshot covering the present, so the widget builds a timeline from it.
    const now = Date.now();
    runInApplication(app, home, `publisher.publish(${JSON.stringify(snapshotText(now, 3))});`);
    mark = await waitFor(/reload requested for VornicCalendarWidget\ntimeline of VornicCalendarWidget from .*agenda-widget: \d+ entries[^]*widget 1 \(systemMedium\) shows the entry from \d+ \(.*\): snapshot/, mark);
    runInApplication(app, home, `publisher.reset();`);
    await waitFor(/reload requested for VornicCalendarWidget\ntimeline of VornicCalendarWidget from .*: 1 entry[^]*widget 1 \(systemMedium\) shows the entry from \d+ \(.*\): no snapshot/, mark);
  } finally {
    host.kill('SIGTERM');
    assert.equal(await exited, 0);
  }
});
