'use strict';
// publish() of a 256 KiB snapshot against a plain-Node baseline doing the same job: the length
// limit, JSON.parse, the version test, a temporary file written, fsynced and renamed over the
// target. Interleaved rounds, medians, ratio ours / baseline. Invoked by ./run; see there.
//   node bench.js ADDON BASELINE_DIR
const fs = require('fs');
const path = require('path');

const [addonPath, baselineDir] = process.argv.slice(2);
const publisher = require(addonPath);
const limit = 262144;

// A snapshot of exactly `limit` bytes: many timed events, as a week of a busy calendar, with
// `title(i)` giving each event's title.
function snapshot(title) {
  const start = Date.UTC(2025, 11, 16, 7, 0, 0);
  const head = { version: 1, generatedAt: start, windowStart: start, windowEnd: start + 7 * 86400000, signedIn: true, utcOffsetMinutes: 60 };
  const events = [];
  let text = '';
  for (let i = 0; ; i += 1) {
    const at = start + i * 900000;
    events.push({
      id: `evt-${i.toString(36)}-${(i * 7919).toString(16)}`, inboxId: 'work', title: title(i),
      day: new Date(at).toISOString().slice(0, 10), start: at, end: at + 1800000,
      color: '#32A5E4', location: `Room ${i % 40}`, calendarName: 'Work', rsvp: 'accepted',
      conferenceUrl: `https://meet.example.com/${i.toString(36)}-room`, conferenceLabel: 'Meet',
    });
    const next = JSON.stringify({ ...head, events });
    if (Buffer.byteLength(next) > limit - 64) break;
    text = next;
  }
  // Pad with spaces (JSON white space) to exactly the limit.
  return text + ' '.repeat(limit - Buffer.byteLength(text));
}

const inputs = [
  ['ASCII titles', snapshot((i) => `Planning session ${i} with the platform team`)],
  ['titles with accents and emoji', snapshot((i) => `Caf\u00e9 sync ${i} \u2014 r\u00e9sum\u00e9 review \u{1F4C5}`)],
];

fs.mkdirSync(baselineDir, { recursive: true });
const target = path.join(baselineDir, 'calendar-widget-snapshot.json');
let serial = 0;
function baseline(text, syncFolder = false) {
  if (Buffer.byteLength(text) > limit) throw new TypeError('Invalid widget snapshot string');
  const snapshot = JSON.parse(text);
  if (snapshot === null || typeof snapshot !== 'object' || snapshot.version !== 1) {
    throw new Error('Invalid calendar widget snapshot');
  }
  const temporary = path.join(baselineDir, `.calendar-widget-snapshot.json.${process.pid}.${serial++}`);
  const fd = fs.openSync(temporary, 'wx', 0o600);
  try {
    fs.writeSync(fd, text);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(temporary, target);
  if (syncFolder) {
    const folder = fs.openSync(baselineDir, 'r');
    fs.fsyncSync(folder);
    fs.closeSync(folder);
  }
  return true;
}

// Validation alone: the same text with version 2 is refused by both before any file work.
function refused(f) {
  try {
    f();
  } catch {
    return;
  }
  throw new Error('expected a refusal');
}

function time(f) {
  const start = process.hrtime.bigint();
  f();
  return Number(process.hrtime.bigint() - start) / 1000;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Interleaved rounds of two jobs; the medians in microseconds.
function compare(ours, theirs, rounds) {
  for (let i = 0; i < 20; i += 1) {
    ours();
    theirs();
  }
  const a = [];
  const b = [];
  for (let i = 0; i < rounds; i += 1) {
    if (i % 2 === 0) {
      a.push(time(ours));
      b.push(time(theirs));
    } else {
      b.push(time(theirs));
      a.push(time(ours));
    }
  }
  return [median(a), median(b)];
}

function line(label, [a, b], target) {
  const ratio = `ratio ${(a / b).toFixed(2)}${target ? ' (target <= 1.00)' : ''}`;
  console.log(`  ${label.padEnd(44)} ours ${a.toFixed(0).padStart(6)} us   plain Node ${b.toFixed(0).padStart(6)} us   ${ratio}`);
}

const rounds = Number(process.env.PUBLISHER_BENCH_ROUNDS || 300);
console.log(`AgendaPublisher publish() of a ${limit}-byte snapshot against plain Node; ${rounds} interleaved rounds, medians`);
for (const [name, text] of inputs) {
  if (Buffer.byteLength(text) !== limit) throw new Error('bad input size');
  const wrongVersion = text.replace('"version":1', '"version":2');
  console.log(`${name}:`);
  line('publish vs parse, version test, write, fsync, rename',
       compare(() => publisher.publish(text), () => baseline(text), rounds), true);
  line('  the same, plain Node also fsyncing the folder',
       compare(() => publisher.publish(text), () => baseline(text, true), rounds), false);
  line('  validation only (a version-2 text, refused)',
       compare(() => refused(() => publisher.publish(wrongVersion)), () => refused(() => baseline(wrongVersion)), rounds * 3), false);
}
