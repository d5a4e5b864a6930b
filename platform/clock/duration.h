#pragma once
// A length of time: the one type every span has, a timeout, a delay, a lead or how far apart two
// instants are. As in abseil's split of Time and Duration, an instant plus a length is an instant,
// an instant less an instant a length, and a bare number is neither, so a date cannot be slept on
// nor a delay taken for a date. A std::chrono value is made from one only where a system call or
// the standard library's waits need it.

#include <compare>
#include <ctime>

namespace vornic::clock {

inline constexpr double millisecondsPerSecond = 1000.0;

// Held as a double count of milliseconds, the unit the timeline texts and the host count in, so
// the host's lengths keep every digit they were read or worked out with. A whole number of
// seconds, minutes or hours converts both ways exactly, as the widget's lengths are.
class Duration {
public:
  constexpr Duration() = default;

  friend constexpr Duration milliseconds(double ms);
  constexpr double inMilliseconds() const { return ms_; }
  constexpr double inSeconds() const { return ms_ / millisecondsPerSecond; }

  constexpr Duration operator+(Duration other) const { return Duration(ms_ + other.ms_); }
  constexpr Duration operator-(Duration other) const { return Duration(ms_ - other.ms_); }
  constexpr Duration operator-() const { return Duration(-ms_); }
  constexpr Duration operator*(double factor) const { return Duration(ms_ * factor); }
  friend constexpr Duration operator*(double factor, Duration d) { return d * factor; }
  constexpr Duration operator/(double divisor) const { return Duration(ms_ / divisor); }
  // How many of `other` this is (hours in a day: 24).
  constexpr double operator/(Duration other) const { return ms_ / other.ms_; }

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
constexpr Duration minutes(double m) {
  return milliseconds(m * 60'000);
}
constexpr Duration hours(double h) {
  return milliseconds(h * 3'600'000);
}

// A timespec as the kernel gives one: a clock's reading since its start, or a CPU time.
inline Duration durationOf(const timespec &t) {
  return seconds(static_cast<double>(t.tv_sec)) +
         milliseconds(static_cast<double>(t.tv_nsec) / 1e6);
}

} // namespace vornic::clock
