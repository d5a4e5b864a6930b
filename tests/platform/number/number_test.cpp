/*
 * Pins down which texts the number parsers accept: the whole text must be a number, with no spaces
 * or plus sign around it, or the result is nullopt. The held variant moves an integer outside its
 * range to the nearer limit instead.
 */
#include "platform/number/number.h"

#include <gtest/gtest.h>

namespace vornic::number {

TEST(Number, AWholeNumberIsTheWholeTextInDecimal) {
  EXPECT_EQ(parseInteger("42"), 42);
  EXPECT_EQ(parseInteger("-7"), -7);
  EXPECT_EQ(parseInteger("-9223372036854775808"), INT64_MIN);
  for (const char *bad : {"", "-", "4x", "1.5", " 1", "1 ", "+1", "0x10", "1\n",
                          "99999999999999999999", "-9223372036854775809"}) {
    EXPECT_EQ(parseInteger(bad), std::nullopt) << bad;
  }
}

TEST(Number, AHeldNumberStopsAtTheNearerEndOfItsRange) {
  const std::pair<const char *, std::optional<std::int64_t>> rows[] = {
      {"500", 500},
      {"100", 100},
      {"99", 100},
      {"60001", 60000},
      {"-3", 100},
      {"99999999999999999999", 60000},
      {"-99999999999999999999", 100},
      {"", std::nullopt},
      {"5e3", std::nullopt},
      {" 500", std::nullopt},
  };
  // Overflow is held too: -99999999999999999999 does not fit in 64 bits, yet its sign still picks
  // the lower limit, 100.
  for (const auto &[text, expected] : rows) {
    EXPECT_EQ(parseIntegerHeld(text, 100, 60000), expected) << text;
  }
}

TEST(Number, ANumberIsFinite) {
  EXPECT_EQ(parseNumber("-8.64e15"), -8.64e15);
  EXPECT_EQ(parseNumber("0.25"), 0.25);
  // 1e999 is well formed but exceeds the largest double, so it gives nullopt, not infinity.
  for (const char *bad : {"", "nan", "inf", "1e999", "2 ", " 2", "+2", "0x1p3"}) {
    EXPECT_EQ(parseNumber(bad), std::nullopt) << bad;
  }
}

} // namespace vornic::number
