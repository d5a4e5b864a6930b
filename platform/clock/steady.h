#pragma once
// The clock no one sets (CLOCK_MONOTONIC): what time limits and deadlines are measured on, so that
// the wall clock set forward or back neither cuts a limit short nor stretches it.

#include "platform/clock/duration.h"

#include <compare>
#include <ctime>

namespace vornic::clock {

// A moment on that clock, in milliseconds from its own start (boot). Its count means nothing by
// itself: it is compared with and taken from another of its kind, never with a wall-clock date.
class SteadyInstant {
public:
  constexpr SteadyInstant() = default; // the clock's start

  constexpr SteadyInstant operator+(Duration d) const {
    return SteadyInstant(ms_ + d.inMilliseconds());
  }
  constexpr SteadyInstant operator-(Duration d) const {
    return SteadyInstant(ms_ - d.inMilliseconds());
  }
  constexpr Duration operator-(SteadyInstant other) const { return milliseconds(ms_ - other.ms_); }

  constexpr bool operator==(const SteadyInstant &) const = default;
  constexpr auto operator<=>(const SteadyInstant &) const = default;

private:
  explicit constexpr SteadyInstant(double ms) : ms_(ms) {}
  double ms_ = 0;
};

inline SteadyInstant steadyNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return SteadyInstant{} + durationOf(now);
}

} // namespace vornic::clock
