#pragma once
// The host's moments, in milliseconds as the timeline texts write them, and held as doubles exactly
// as they were read: the widget's Instant (seconds) could not carry every one of them exactly. A
// moment minus a moment is a Duration, a moment plus a Duration a moment.

#include "platform/clock/duration.h"
#include "platform/clock/instant.h"

#include <cmath>
#include <compare>

namespace vornic::clock {

// A moment as milliseconds since 1970-01-01 UTC. Infinity stands for "never".
class MsInstant {
public:
  constexpr MsInstant() = default;

  friend constexpr MsInstant atMilliseconds(double ms);
  constexpr double sinceEpochMilliseconds() const { return ms_; }

  constexpr MsInstant operator+(Duration d) const { return MsInstant(ms_ + d.inMilliseconds()); }
  constexpr MsInstant operator-(Duration d) const { return MsInstant(ms_ - d.inMilliseconds()); }
  constexpr Duration operator-(MsInstant other) const { return milliseconds(ms_ - other.ms_); }

  constexpr bool operator==(const MsInstant &) const = default;
  constexpr auto operator<=>(const MsInstant &) const = default;

private:
  explicit constexpr MsInstant(double ms) : ms_(ms) {}
  double ms_ = 0;
};

constexpr MsInstant atMilliseconds(double ms) {
  return MsInstant(ms);
}

// The moment after every other.
inline constexpr MsInstant never = atMilliseconds(HUGE_VAL);

// The millisecond an instant falls in, as the host counts its clock.
inline MsInstant msInstantOf(Instant t) {
  return atMilliseconds(wholeMilliseconds(t));
}

// The widget's instant for a moment the host or a command line gave in milliseconds.
constexpr Instant instantOf(MsInstant t) {
  return fromMilliseconds(t.sinceEpochMilliseconds());
}

} // namespace vornic::clock
