/*
 * Notices a set wall clock through a timer the kernel cancels, and measures the step as the change
 * in the wall clock's lead over the monotonic one. open() arms the timer, and each takeStep() that
 * finds a cancellation arms it again.
 */
#include "platform/clock/wall_clock_steps.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <sys/timerfd.h>
#include <unistd.h>

namespace vornic::clock {

namespace {

Duration sinceEpoch(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return durationOf(now);
}

Duration wallAheadOfSteady() {
  // Both clocks run on together, so this changes when the wall clock is set.
  return sinceEpoch(CLOCK_REALTIME) - sinceEpoch(CLOCK_MONOTONIC);
}

} // namespace

WallClockSteps WallClockSteps::open() {
  WallClockSteps watch(
      container::FileDescriptor(::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC)));
  if (watch.timer_.get() >= 0 && !watch.arm()) {
    watch.timer_.reset();
  }
  return watch;
}

bool WallClockSteps::arm() {
  // A timer at a date that never comes, cancelled by the kernel whenever the clock is set.
  itimerspec never{};
  never.it_value.tv_sec = std::numeric_limits<std::int32_t>::max();
  wallAheadOfSteady_ = wallAheadOfSteady();
  return ::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &never,
                           nullptr) == 0;
}

std::optional<Duration> WallClockSteps::takeStep() {
  if (timer_.get() < 0) {
    return std::nullopt;
  }
  std::uint64_t expirations = 0;
  if (::read(timer_.get(), &expirations, sizeof expirations) >= 0 || errno != ECANCELED) {
    return std::nullopt;
  }
  // Saved first because arm() overwrites it: a lead going from 1000 s to 4600 s is a step of 3600
  // s.
  const Duration before = wallAheadOfSteady_;
  if (!arm()) {
    timer_.reset();
  }
  return wallAheadOfSteady_ - before;
}

} // namespace vornic::clock
