#pragma once
// The one clock seam: logic takes a Clock instead of reading the time, so tests and the command
// line can fix the moment.

#include <functional>

namespace platform {

// Seconds since 1970-01-01 UTC.
using Clock = std::function<double()>;

double systemNow();

inline Clock systemClock() {
  return systemNow;
}
inline Clock fixedClock(double seconds) {
  return [seconds] { return seconds; };
}

} // namespace platform
