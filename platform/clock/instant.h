#pragma once
// Instants cross between milliseconds (the JSON texts, the host, ICU's calendars) and seconds (the
// widget's logic). Every crossing goes through these helpers so that both sides round alike: a
// plain division or multiplication by 1000.0, nothing else, so the shortest round-trip digits
// printed for an instant stay the ones that were read.

#include <cmath>

namespace vornic::clock {

// A point in time: seconds since 1970-01-01 UTC.
using Instant = double;

inline constexpr double millisecondsPerSecond = 1000.0;

constexpr Instant fromMilliseconds(double ms) {
  return ms / millisecondsPerSecond;
}

constexpr double toMilliseconds(Instant t) {
  return t * millisecondsPerSecond;
}

// The millisecond an instant falls in, as the host counts its clock.
inline double wholeMilliseconds(Instant t) {
  return std::floor(toMilliseconds(t));
}

} // namespace vornic::clock
