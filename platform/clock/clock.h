#pragma once
// The one clock seam: logic takes a Clock instead of reading the time, so tests and the command
// line can fix the moment.

#include "platform/clock/instant.h"

#include <functional>

namespace vornic::clock {

using Clock = std::function<Instant()>;

Instant systemNow();

inline Clock systemClock() {
  return systemNow;
}
inline Clock fixedClock(Instant seconds) {
  return [seconds] { return seconds; };
}

} // namespace vornic::clock
