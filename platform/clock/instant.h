#pragma once
// Instants cross between milliseconds (the JSON texts, the host, ICU's calendars) and seconds (the
// widget's logic). Every crossing goes through the named conversions below so that both sides round
// alike: a plain division or multiplication by 1000.0, nothing else, so the shortest round-trip
// digits printed for an instant stay the ones that were read.

#include "platform/clock/duration.h"

#include <cmath>
#include <compare>
#include <cstddef>
#include <functional>

namespace vornic::clock {

// A point in time: seconds since 1970-01-01 UTC, held as a double. A distinct type, so that a
// count of milliseconds or a length cannot be passed where a moment is meant.
class Instant {
public:
  constexpr Instant() = default;

  friend constexpr Instant fromSeconds(double seconds);
  constexpr double seconds() const { return seconds_; }

  // Moving by a length, and the length from one instant to another. A whole number of seconds
  // moves an instant exactly as adding that number to its seconds would.
  constexpr Instant operator+(Duration d) const { return Instant(seconds_ + d.inSeconds()); }
  constexpr Instant operator-(Duration d) const { return Instant(seconds_ - d.inSeconds()); }
  constexpr Duration operator-(Instant other) const {
    return clock::seconds(seconds_ - other.seconds_);
  }

  // As doubles compare: +0 and -0 are equal, NaN is unordered.
  constexpr bool operator==(const Instant &) const = default;
  constexpr auto operator<=>(const Instant &) const = default;

private:
  explicit constexpr Instant(double seconds) : seconds_(seconds) {}
  double seconds_ = 0;
};

constexpr Instant fromSeconds(double seconds) {
  return Instant(seconds);
}

constexpr Instant fromMilliseconds(double ms) {
  return fromSeconds(ms / millisecondsPerSecond);
}

constexpr double toMilliseconds(Instant t) {
  return t.seconds() * millisecondsPerSecond;
}

// The millisecond an instant falls in, as the host counts its clock.
inline double wholeMilliseconds(Instant t) {
  return std::floor(toMilliseconds(t));
}

} // namespace vornic::clock

template <> struct std::hash<vornic::clock::Instant> {
  std::size_t operator()(vornic::clock::Instant t) const noexcept {
    // +0.0 and -0.0 are equal, so they must hash alike.
    return std::hash<double>{}(t.seconds() + 0.0);
  }
};
