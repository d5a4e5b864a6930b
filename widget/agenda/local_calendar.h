#pragma once
// Local-calendar arithmetic on instants: the Gregorian calendar in the host's current time zone,
// with that zone's rules from the system's zone files, detected afresh on every call so that a
// change of TZ takes effect at once. No locale takes part.

#include "snapshot/calendar_widget_snapshot.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vornic::agenda {

// "%04d-%02d-%02d" of the local day holding t; text order of keys is day order for years 1000-9999.
// Years are astronomical, so those before 1 keep their sign ("-0001" is 2 BC); "0000-00-00"
// for an instant beyond the calendar.
std::string vornicLocalDayKey(clock::Instant t);

// The first instant of the local day holding t: local midnight; where a daylight-saving change
// skips midnight, the first instant that exists on that day; where midnight occurs twice, the
// first of the two.
clock::Instant vornicStartOfDay(clock::Instant t);

// The first instant of the local day after the one holding t (see vornicStartOfDay). Unlike
// vornicAddingDays(vornicStartOfDay(t), 1) it is a day's start even after a day that began at
// 01:00. Gives t when the calendar cannot advance.
clock::Instant vornicStartOfNextDay(clock::Instant t);

// The same local wall-clock time n days later (earlier when negative); 23 or 25 hours per day
// across a daylight-saving change. A result the calendar cannot give leaves t unchanged.
clock::Instant vornicAddingDays(clock::Instant t, std::int64_t n);

// The start of the local day named by a key: split at '-', drop empty pieces and pieces that are
// not an optionally '+'-signed run of digits fitting int64; exactly three must remain (year, month,
// day). No range test: out-of-range months or days carry over as the calendar does. Skipped and
// repeated midnights resolve as in vornicStartOfDay.
std::optional<clock::Instant> vornicDate(std::string_view dayKey);

} // namespace vornic::agenda
