#include "platform/clock/wall_clock_steps.h"

#include <cerrno>
#include <ctime>
#include <gtest/gtest.h>
#include <poll.h>

namespace vornic::clock {
namespace {

bool readable(const WallClockSteps &watch) {
  pollfd wait{watch.descriptor(), POLLIN, 0};
  return ::poll(&wait, 1, 0) == 1;
}

// Setting the clock needs privilege; it is set to the time it shows, so nobody else notices more
// than a few microseconds (and hosts take such a step as none).
TEST(WallClockSteps, TellsOnceWhenTheClockIsSetAndNotOtherwise) {
  auto watch = WallClockSteps::open();
  ASSERT_GE(watch.descriptor(), 0);
  EXPECT_FALSE(readable(watch));
  EXPECT_EQ(watch.takeStep(), std::nullopt);

  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (::clock_settime(CLOCK_REALTIME, &now) != 0) {
    GTEST_SKIP() << "cannot set the clock here (errno " << errno << ")";
  }
  ASSERT_TRUE(readable(watch));
  const auto step = watch.takeStep();
  ASSERT_TRUE(step.has_value());
  EXPECT_FALSE(stepMatters(*step)) << step->inMilliseconds() << " ms";
  EXPECT_FALSE(readable(watch)) << "armed again";
  EXPECT_EQ(watch.takeStep(), std::nullopt);
}

TEST(WallClockSteps, OnlyStepsOfASecondOrMoreMatter) {
  for (const double ms : {-1000.0, 1000.0, 3'600'000.0, -86'400'000.0}) {
    EXPECT_TRUE(stepMatters(milliseconds(ms))) << ms;
  }
  for (const double ms : {0.0, 0.004, -999.0, 999.0}) {
    EXPECT_FALSE(stepMatters(milliseconds(ms))) << ms;
  }
}

} // namespace
} // namespace vornic::clock
