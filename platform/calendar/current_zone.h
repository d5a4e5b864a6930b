#pragma once
// The host's current time zone, read from the system's zone files at run time (/usr/share/zoneinfo,
// kept current by the OS): offsets, local wall-clock readings and local midnights. The zone is
// detected afresh on every call (TZ, then /etc/localtime), so a change of zone takes effect on the
// next call. Everything in the project that needs a local date or an offset asks here, so that all
// of it reads one set of data. Calendar arithmetic is proleptic Gregorian with astronomical years
// (year 0 is 1 BC).

#include "platform/clock/instant.h"

#include <cstdint>
#include <optional>

namespace vornic::calendar {

// A wall-clock reading: whole seconds, the fraction of the instant kept aside.
struct CivilTime {
  std::int64_t year = 0;
  int month = 1; // 1-12
  int day = 1;   // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const CivilTime &) const = default;
};

struct LocalTime {
  CivilTime civil;
  double fraction = 0;               // of a second, in [0, 1)
  std::int64_t utcOffsetSeconds = 0; // daylight saving included
  bool operator==(const LocalTime &) const = default;
};

// Instants the calendar places: finite and within about 31 million years of 1970.
inline constexpr double calendarLimitSeconds = 1e15;

// The local reading of t in the current zone; absent when t is beyond the calendar.
std::optional<LocalTime> localTime(clock::Instant t);

// Offset of the current zone from UTC at t, in seconds; 0 when t is beyond the calendar.
std::int64_t currentUtcOffsetSeconds(clock::Instant t);

// The first instant of the local day with these components, normalised as the calendar carries
// them (month 13 is January of the next year, 33 February is early March). Where a change of
// offset skips midnight, the first instant that exists on that day; where midnight occurs twice,
// the first of the two. Absent when the result is beyond the calendar.
std::optional<clock::Instant> startOfLocalDay(std::int64_t year, std::int64_t month,
                                              std::int64_t day);

// The same local wall-clock time n days later (earlier when n is negative): calendar arithmetic on
// the day, so 23 or 25 hours a day across a change of offset. A reading skipped by a change is
// pushed on by the length of the gap (02:30 on a spring-forward night is 03:30); a repeated one is
// the occurrence at t's own offset when there is one, else the first. Absent when t or the result
// is beyond the calendar.
std::optional<clock::Instant> addingLocalDays(clock::Instant t, std::int64_t n);

} // namespace vornic::calendar
