#include "platform/clock/duration.h"

#include "platform/clock/instant.h"
#include "platform/clock/milliseconds.h"
#include "platform/clock/steady.h"
#include "tests/support/arithmetic_concepts.h"
#include "tests/support/instant_printer.h"

#include <cmath>
#include <concepts>
#include <gtest/gtest.h>
#include <random>
#include <type_traits>

namespace vornic::clock {

namespace {

using testsupport::Addable;
using testsupport::Subtractable;

// The widget's instants move by lengths, never by bare numbers of seconds.
static_assert(!std::is_convertible_v<double, Instant>);
static_assert(!Addable<Instant, double>);
static_assert(!Addable<Instant, Instant>);
static_assert(!Subtractable<Instant, double>);
static_assert(std::same_as<decltype(Instant{} - Instant{}), Duration>);
static_assert(std::same_as<decltype(Instant{} + Duration{}), Instant>);
static_assert(std::same_as<decltype(2 * Duration{}), Duration>);
static_assert(std::same_as<decltype(Duration{} / Duration{}), double>);
// Deadlines are on the clock no one sets, and never meet a wall-clock date.
static_assert(std::same_as<decltype(SteadyInstant{} - SteadyInstant{}), Duration>);
static_assert(std::same_as<decltype(SteadyInstant{} + Duration{}), SteadyInstant>);
static_assert(!Subtractable<SteadyInstant, MsInstant>);
static_assert(!std::equality_comparable_with<SteadyInstant, MsInstant>);

} // namespace

TEST(Duration, UnitsAreMilliseconds) {
  EXPECT_EQ(seconds(1.5), milliseconds(1500));
  EXPECT_EQ(minutes(15), seconds(900));
  EXPECT_EQ(hours(12), minutes(720));
  EXPECT_EQ(hours(24) / hours(1), 24);
  EXPECT_EQ(milliseconds(1001).inMilliseconds(), 1001) << "the host's lengths keep every digit";
  EXPECT_EQ(milliseconds(250).inSeconds(), 0.25);
  EXPECT_EQ(3 * minutes(1), minutes(3));
  EXPECT_EQ(minutes(3) / 3, minutes(1));
  EXPECT_LT(-seconds(1), Duration{});
}

// The widget's arithmetic was in seconds: a whole number of seconds (or minutes, hours) moves an
// instant exactly as adding it to the seconds did, and the length between two instants a whole
// number of seconds apart is that number.
TEST(Duration, WholeSecondsMoveAnInstantExactly) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> instants(-1e10, 1e10);
  std::uniform_int_distribution<int> lengths(-1'000'000, 1'000'000);
  for (int i = 0; i < 100'000; ++i) {
    const double s = instants(random);
    const int k = lengths(random);
    const Instant t = fromSeconds(s);
    ASSERT_EQ((t + seconds(k)).seconds(), s + k) << s << " + " << k;
    ASSERT_EQ((t - seconds(k)).seconds(), s - k) << s << " - " << k;
    ASSERT_EQ(fromSeconds(std::round(s) + k) - fromSeconds(std::round(s)), seconds(k));
  }
  EXPECT_EQ((fromSeconds(1709629200) + minutes(15) + hours(2)).seconds(), 1709629200 + 900 + 7200);
}

} // namespace vornic::clock
