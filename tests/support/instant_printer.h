#pragma once
// Lets GoogleTest print an Instant in a failed check as its seconds, and the host's millisecond
// times as their milliseconds, not as raw bytes. Found by
// argument-dependent lookup, so including this header is all a test needs.

#include "platform/clock/instant.h"
#include "platform/clock/milliseconds.h"

#include <ostream>

namespace vornic::clock {

inline void PrintTo(Instant t, std::ostream *os) {
  const auto precision = os->precision(17);
  *os << t.seconds() << " s";
  os->precision(precision);
}

inline void PrintTo(MsInstant t, std::ostream *os) {
  const auto precision = os->precision(17);
  *os << "at " << t.sinceEpochMilliseconds() << " ms";
  os->precision(precision);
}

inline void PrintTo(Duration d, std::ostream *os) {
  const auto precision = os->precision(17);
  *os << d.inMilliseconds() << " ms";
  os->precision(precision);
}

} // namespace vornic::clock
