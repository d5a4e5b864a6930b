'use strict';
// Expected starts of local days, from Node's own time-zone data (Intl.DateTimeFormat), for the
// day-start check of the local calendar. Usage: node day_starts.js ZONES_FILE YEAR
// Prints "zone day-key start-ms offset-ms" (the offset from UTC at the start) for days around every
// offset change of YEAR in each zone, and for two ordinary days; "zone -" for a zone Node does not
// know.
const fs = require('node:fs');

const [zonesFile, yearText] = process.argv.slice(2);
const year = Number(yearText);
const hour = 3600 * 1000;
const day = 24 * hour;

function zoneTools(timeZone) {
  const dateFormat = new Intl.DateTimeFormat('en-CA', {
    timeZone, year: 'numeric', month: '2-digit', day: '2-digit',
  });
  const wallFormat = new Intl.DateTimeFormat('en-US', {
    timeZone, hourCycle: 'h23', year: 'numeric', month: 'numeric', day: 'numeric',
    hour: 'numeric', minute: 'numeric', second: 'numeric',
  });
  const dateKey = (t) => dateFormat.format(t);
  // Offset from UTC at t in ms: the wall clock read as if it were UTC, minus t.
  const offset = (t) => {
    const parts = {};
    for (const { type, value } of wallFormat.formatToParts(t)) parts[type] = Number(value);
    const whole = Math.floor(t / 1000) * 1000;
    return Date.UTC(parts.year, parts.month - 1, parts.day, parts.hour, parts.minute, parts.second) - whole;
  };
  // The first instant (ms) whose local date is the key of UTC date `utcMidnight`.
  const startOf = (utcMidnight) => {
    const key = new Date(utcMidnight).toISOString().slice(0, 10);
    const guess = utcMidnight - offset(utcMidnight - 12 * hour);
    if (dateKey(guess) >= key && dateKey(guess - 1) < key) return [key, guess];
    // Local dates only grow with time around a day's start: search the first one at or after.
    let low = utcMidnight - 15 * hour; // local date before the key in every zone
    let high = utcMidnight + 15 * hour; // local date at or after it in every zone
    while (high - low > 1) {
      const middle = Math.floor((low + high) / 2);
      if (dateKey(middle) >= key) high = middle; else low = middle;
    }
    return [key, high];
  };
  return { offset, startOf };
}

const out = [];
for (const zone of fs.readFileSync(zonesFile, 'utf8').split('\n').filter(Boolean)) {
  let tools;
  try {
    tools = zoneTools(zone);
  } catch {
    out.push(`${zone} -`);
    continue;
  }
  const first = Date.UTC(year, 0, 1);
  const days = new Set([Date.UTC(year, 0, 14), Date.UTC(year, 6, 14)]);
  let previous = tools.offset(first - day + 12 * hour);
  for (let d = first; d < Date.UTC(year + 1, 0, 1); d += day) {
    const noon = tools.offset(d + 12 * hour);
    if (noon !== previous) {
      for (let k = -2; k <= 2; ++k) days.add(d + k * day);
    }
    previous = noon;
  }
  for (const d of [...days].sort((a, b) => a - b)) {
    const [key, start] = tools.startOf(d);
    out.push(`${zone} ${key} ${start} ${tools.offset(start)}`);
  }
}
process.stdout.write(out.join('\n') + '\n');
