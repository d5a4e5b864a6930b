#pragma once
// How the host's own lines start, so that they stand out from its widget programs' in a shared
// log: `err << hostLog << "stopped\n"`; and how its lines show an instant.

#include "platform/clock/milliseconds.h"

#include <cmath>
#include <ostream>
#include <string>

namespace vornic::host {

inline std::ostream &hostLog(std::ostream &stream) {
  return stream << "widget-host: ";
}

// The line both hosts write when the clock was set and every timeline is asked for again.
inline std::ostream &clockSetLine(std::ostream &stream, clock::Duration step) {
  const double ms = step.inMilliseconds();
  return stream << "the clock was set " << (ms > 0 ? "forward" : "back") << " by "
                << std::lround(std::abs(ms) / 1000) << " s: asking for every timeline again\n";
}

// An instant in a log line: its whole milliseconds and the local time they name:
// "1709629200000 (2024-03-05 10:00:00 +0100)".
std::string logInstant(clock::MsInstant instant);

} // namespace vornic::host
