'use strict';
// Expected local dates and offsets from Node's own time-zone data (Intl.DateTimeFormat), for the
// check of the local calendar against the system's zone files. Usage:
//   node system_zones.js ZONES_FILE FIRST_YEAR LAST_YEAR
// Prints, per zone and year, one line per fact:
//   "D zone day-key start-ms offset-ms"  a day's start and the offset from UTC at it, for the
//                                        (UTC) days around every offset change and two ordinary
//                                        days;
//   "T zone ms offset-before offset-after"  the first millisecond of each offset change;
//   "O zone ms offset-ms"                the offset at noon UTC on the 1st of each month;
// and "zone -" for a zone Node does not know.
const fs = require('node:fs');

const [zonesFile, firstText, lastText] = process.argv.slice(2);
const hour = 3600 * 1000;
const day = 24 * hour;

// tzdata's "Factory" (the zone of machines whose zone was never set) is UTC with the abbreviation
// "-00"; Node's data does not carry the name.
const aliases = { Factory: 'UTC' };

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
  // The first ms in (low, high] whose offset differs from the one at low.
  const changeBetween = (low, high) => {
    const before = offset(low);
    while (high - low > 1) {
      const middle = Math.floor((low + high) / 2);
      if (offset(middle) !== before) high = middle; else low = middle;
    }
    return high;
  };
  return { offset, startOf, changeBetween };
}

const out = [];
for (const zone of fs.readFileSync(zonesFile, 'utf8').split('\n').filter(Boolean)) {
  let tools;
  try {
    tools = zoneTools(aliases[zone] ?? zone);
  } catch {
    out.push(`${zone} -`);
    continue;
  }
  for (let year = Number(firstText); year <= Number(lastText); ++year) {
    const first = Date.UTC(year, 0, 1);
    const end = Date.UTC(year + 1, 0, 1);
    const days = new Set([Date.UTC(year, 0, 14), Date.UTC(year, 6, 14)]);
    // A week apart: zones change their offset at most a few times a year, weeks or more apart.
    for (let w = first; w < end; w += 7 * day) {
      if (tools.offset(w) === tools.offset(w + 7 * day)) continue;
      const change = tools.changeBetween(w, w + 7 * day);
      if (change >= end) continue;
      out.push(`T ${zone} ${change} ${tools.offset(change - 1)} ${tools.offset(change)}`);
      const changeDay = Math.floor(change / day) * day;
      for (let k = -2; k <= 2; ++k) days.add(changeDay + k * day);
    }
    for (const d of [...days].sort((a, b) => a - b)) {
      const [key, start] = tools.startOf(d);
      out.push(`D ${zone} ${key} ${start} ${tools.offset(start)}`);
    }
    for (let month = 0; month < 12; ++month) {
      const t = Date.UTC(year, month, 1, 12);
      out.push(`O ${zone} ${t} ${tools.offset(t)}`);
    }
  }
}
process.stdout.write(out.join('\n') + '\n');
