#pragma once
// The host's time: moments and lengths in milliseconds, as the timeline texts write them. A moment
// minus a moment is a length, a moment plus a length a moment, and a bare number is neither, so a
// date cannot be slept on nor a delay taken for a date. Milliseconds are held as doubles, exactly
// as they were read: the widget's Instant (seconds) could not carry every one of them exactly.

#include "platform/clock/instant.h"

#include <cmath>
#include <compare>

namespace vornic::clock {

// A length of time in milliseconds; negative when it runs backwards.
class Duration {
public:
  constexpr Duration() = default;

  friend constexpr Duration milliseconds(double ms);
  constexpr double inMilliseconds() const { return ms_; }

  constexpr Duration operator+(Duration other) const { return Duration(ms_ + other.ms_); }
  constexpr Duration operator-(Duration other) const { return Duration(ms_ - other.ms_); }
  constexpr Duration operator-() const { return Duration(-ms_); }
  constexpr Duration operator*(double factor) const { return Duration(ms_ * factor); }

  constexpr bool operator==(const Duration &) const = default;
  constexpr auto operator<=>(const Duration &) const = default;

private:
  explicit constexpr Duration(double ms) : ms_(ms) {}
  double ms_ = 0;
};

constexpr Duration milliseconds(double ms) {
  return Duration(ms);
}
constexpr Duration seconds(double s) {
  return milliseconds(s * millisecondsPerSecond);
}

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

} // namespace vornic::clock
