#pragma once
// Tells when the wall clock is set instead of running on: by the user, by time synchronisation
// stepping it, or when the machine wakes from sleep. Dates worked out before such a step can be
// far from the new time (a timeline whose first entry lies minutes ahead, a sleep that ends hours
// late), so whoever waits for a date works it out again.

#include "platform/clock/milliseconds.h"
#include "platform/container/file_descriptor.h"

#include <optional>

namespace vornic::clock {

// Steps smaller than this are not worth asking anyone again: dates are shown to the minute, and
// a sleep that ends a second early or late is corrected by the next one.
inline constexpr Duration smallestStepThatMatters = seconds(1);

inline bool stepMatters(Duration step) {
  return step >= smallestStepThatMatters || -step >= smallestStepThatMatters;
}

class WallClockSteps {
public:
  // A watch; where the system cannot tell, one whose descriptor is -1 and that never reports.
  static WallClockSteps open();

  // Readable once the clock has been set (for poll or a main loop). Non-blocking.
  int descriptor() const { return timer_.get(); }

  // How far the clock was set since the watch was armed, forwards or backwards (near zero when it
  // was set to about the time it showed), or nothing when it was not; re-arms the watch.
  std::optional<Duration> takeStep();

private:
  explicit WallClockSteps(container::FileDescriptor timer) : timer_(std::move(timer)) {}
  bool arm();

  container::FileDescriptor timer_;
  Duration wallAheadOfSteady_; // the wall clock's lead over the steady one when armed
};

} // namespace vornic::clock
