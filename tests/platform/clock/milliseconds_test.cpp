/*
 * Checks the moment and length types in two ways. The static assertions stop the build if a
 * forbidden mix of types starts to compile or a result changes its type. The test then compares
 * computed values exactly, with no tolerance, including the conversion from an instant in seconds
 * and the special moment never.
 */
#include "platform/clock/milliseconds.h"

#include "tests/support/arithmetic_concepts.h"
#include "tests/support/instant_printer.h"

#include <concepts>
#include <gtest/gtest.h>
#include <type_traits>

namespace vornic::clock {

namespace {

using testsupport::Addable;
using testsupport::Subtractable;

// A bare number is neither a moment nor a length, and two moments do not add up.
static_assert(!std::is_convertible_v<double, MsInstant>);
static_assert(!std::is_convertible_v<double, Duration>);
static_assert(!std::is_convertible_v<Duration, MsInstant>);
// Addable and Subtractable turn an expression that does not compile into false, which is what lets
// a missing operator be asserted at all.
static_assert(!Addable<MsInstant, double>);
static_assert(!Addable<MsInstant, MsInstant>);
static_assert(!Subtractable<MsInstant, double>);
static_assert(std::same_as<decltype(MsInstant{} - MsInstant{}), Duration>);
static_assert(std::same_as<decltype(MsInstant{} + Duration{}), MsInstant>);
static_assert(std::same_as<decltype(MsInstant{} - Duration{}), MsInstant>);

} // namespace

TEST(Milliseconds, ArithmeticKeepsEveryDigit) {
  // A quarter is an exact binary fraction and still fits beside a number of this size in a double,
  // so the rows can ask for equality.
  const MsInstant noon = atMilliseconds(1'700'000'000'000.25);
  struct Row {
    const char *what;
    double got, expected;
  } rows[] = {
      {"a moment less a moment", (noon - atMilliseconds(1'700'000'000'000)).inMilliseconds(), 0.25},
      {"a moment after", (noon + milliseconds(1'000.5)).sinceEpochMilliseconds(),
       1'700'000'001'000.75},
      {"a moment before", (noon - seconds(1)).sinceEpochMilliseconds(), 1'699'999'999'000.25},
      {"backwards", (atMilliseconds(0) - noon).inMilliseconds(), -1'700'000'000'000.25},
      {"lengths add", (seconds(1.5) + milliseconds(2)).inMilliseconds(), 1'502},
      {"lengths subtract", (seconds(1) - milliseconds(2)).inMilliseconds(), 998},
      {"a length doubled", (milliseconds(750) * 2).inMilliseconds(), 1'500},
      {"a length negated", (-milliseconds(3)).inMilliseconds(), -3},
      {"the epoch", MsInstant{}.sinceEpochMilliseconds(), 0},
      {"the millisecond an instant falls in",
       msInstantOf(fromSeconds(1.0015)).sinceEpochMilliseconds(), 1'001},
      {"before the epoch, down", msInstantOf(fromSeconds(-0.0015)).sinceEpochMilliseconds(), -2},
  };
  // The two conversion rows show rounding down, not toward zero: 1.0015 s is 1001.5 ms and gives
  // 1001, while -0.0015 s is -1.5 ms and gives -2.
  for (const auto &row : rows) {
    EXPECT_EQ(row.got, row.expected) << row.what;
  }
  EXPECT_TRUE(noon < noon + milliseconds(0.25)) << "a quarter millisecond is kept";
  EXPECT_GT(never, atMilliseconds(8.64e15));
  // Adding a length leaves never unchanged, so a deadline computed from it stays never.
  EXPECT_EQ(never + seconds(1), never);
}

} // namespace vornic::clock
