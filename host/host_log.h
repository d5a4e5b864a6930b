#pragma once
// How the host's own lines start, so that they stand out from its widget programs' in a shared
// log: `err << hostLog << "stopped\n"`.

#include "platform/clock/milliseconds.h"

#include <cmath>
#include <ostream>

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

} // namespace vornic::host
