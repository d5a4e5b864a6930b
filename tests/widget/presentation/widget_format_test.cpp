/*
 * Checks the texts that the widget shows for hours, time ranges and day labels, in several locales
 * and time zones. Instants are built as offsets from one fixed UTC Tuesday and compared with exact
 * strings, so both locale and zone must be pinned: a Styles object carries the locale, and the TZ
 * variable supplies the zone. A scoped guard sets such variables and puts them back, which keeps
 * tests in one process independent. The shared environment styles are the exception and are
 * checked in child processes.
 */
#include "widget/presentation/widget_format.h"

#include "tests/support/instant_printer.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vornic::presentation {

namespace {

// 2024-06-11 00:00 UTC, a Tuesday.
constexpr clock::Instant tuesday = clock::fromSeconds(1718064000);

// Plain arithmetic on UTC seconds, independent of TZ: at(1, 0, 1) is 86400 + 3600 = 90000 seconds
// after the base, 01:00 UTC on Wednesday.
clock::Instant at(int hour, int minute, int dayOffset = 0) {
  return tuesday + dayOffset * 86400.0 + hour * 3600.0 + minute * 60.0;
}

// Restores an environment variable when the test ends.
class ScopedEnv {
public:
  // A null value unsets the variable, which differs from setting it to an empty string.
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) {
      // Copied, because the storage getenv returns may change once setenv or unsetenv runs.
      old_ = old;
    }
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // A variable that was absent before is removed again, not left empty. Nested guards on one name
  // unwind correctly because C++ destroys them in reverse order.
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  // Only the pointer is kept, so the name must outlive the guard; string literals do.
  const char *name_;
  std::optional<std::string> old_;
};

class FormatTest : public testing::Test {
protected:
  // Built before each test body and destroyed after it. A test may nest another TZ guard, which
  // falls back to UTC when its block ends.
  ScopedEnv zone_{"TZ", "UTC"};
};

struct RangeCase {
  clock::Instant start;
  std::optional<clock::Instant> end;
  const char *expected;
};

// Each row is formatted independently and a mismatch doesn't stop the rest; the trace names the
// failing row by its expected text.
void expectRanges(const VornicWidgetFormat::Styles &styles, std::initializer_list<RangeCase> rows) {
  for (const RangeCase &row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(VornicWidgetFormat::timeRange(row.start, row.end, styles), row.expected);
  }
}

TEST_F(FormatTest, TwelveHourLocaleNamesTheMarkerOncePerHalfDay) {
  const VornicWidgetFormat::Styles styles("en_US");
  // A full hour drops its minutes, while 9:05 keeps them.
  EXPECT_EQ(VornicWidgetFormat::hourMinute(at(9, 0), styles), "9\u202FAM");
  EXPECT_EQ(VornicWidgetFormat::hourMinute(at(9, 5), styles), "9:05\u202FAM");
  EXPECT_EQ(VornicWidgetFormat::hourMinute(at(12, 0), styles), "12\u202FPM");
  // Half past midnight is 12:30 on a 12-hour clock, not 0:30.
  EXPECT_EQ(VornicWidgetFormat::hourMinute(at(0, 30), styles), "12:30\u202FAM");
  // The narrow no-break space before the marker goes with it.
  EXPECT_EQ(VornicWidgetFormat::withoutMeridiem(at(9, 5), styles), "9:05");
  EXPECT_EQ(VornicWidgetFormat::withoutMeridiem(at(21, 0), styles), "9");
  // The start loses its marker when both ends fall in the same half of the day: 9:00 to 10:30
  // names AM once, but 11:30 to 12:30 crosses noon and names both. A missing, equal or earlier end
  // leaves the start alone, with its marker.
  expectRanges(styles, {
                           {at(9, 0), at(10, 30), "9 \u2013 10:30\u202FAM"},
                           {at(11, 30), at(12, 30), "11:30\u202FAM \u2013 12:30\u202FPM"},
                           {at(23, 0), at(1, 0, 1), "11\u202FPM \u2013 1\u202FAM"},
                           {at(13, 15), at(17, 0), "1:15 \u2013 5\u202FPM"},
                           // Only hours count: the next morning is the same half of the day.
                           {at(9, 0), at(10, 0, 1), "9 \u2013 10\u202FAM"},
                           {at(9, 0), std::nullopt, "9\u202FAM"},
                           {at(9, 0), at(9, 0), "9\u202FAM"},
                           {at(9, 0), at(8, 0), "9\u202FAM"},
                       });
  EXPECT_EQ(VornicWidgetFormat::dayLabel(at(15, 0), styles), "11 Tue");
}

TEST_F(FormatTest, TwentyFourHourLocalesPassThroughUnchanged) {
  const VornicWidgetFormat::Styles british("en_GB");
  EXPECT_EQ(VornicWidgetFormat::withoutMeridiem(at(9, 15), british), "09:15");
  // Minutes are dropped for each end separately, so 23:00 to 01:00 reads "23 – 01". With no marker
  // in the text, there is nothing to remove from the start.
  expectRanges(british, {
                            {at(9, 15), at(10, 30), "09:15 \u2013 10:30"},
                            {at(11, 30), at(12, 30), "11:30 \u2013 12:30"},
                            {at(23, 0), at(1, 0, 1), "23 \u2013 01"},
                            {at(9, 0), std::nullopt, "09"},
                        });
  EXPECT_EQ(VornicWidgetFormat::dayLabel(at(15, 0), british), "Tue 11");

  const VornicWidgetFormat::Styles german("de_DE");
  // On full hours the German pattern adds a word, which stays on both ends because it isn't a
  // half-day marker.
  expectRanges(german, {
                           {at(9, 15), at(10, 30), "09:15 \u2013 10:30"},
                           {at(9, 0), at(10, 0), "09 Uhr \u2013 10 Uhr"},
                       });
  EXPECT_EQ(VornicWidgetFormat::dayLabel(at(15, 0), german), "Di., 11.");
}

TEST_F(FormatTest, LeadingMarkersOfAnotherScriptAreRemovedToo) {
  const VornicWidgetFormat::Styles korean("ko_KR");
  EXPECT_EQ(VornicWidgetFormat::hourMinute(at(9, 5), korean), "오전 9:05");
  // The marker stands before the hour here, yet it is still the start that loses it: 9:00 to 10:30
  // keeps it only in front of 10:30.
  expectRanges(korean, {
                           {at(9, 0), at(10, 30), "9시 \u2013 오전 10:30"},
                           {at(11, 30), at(12, 30), "오전 11:30 \u2013 오후 12:30"},
                           {at(23, 0), at(1, 0, 1), "오후 11시 \u2013 오전 1시"},
                       });
  EXPECT_EQ(VornicWidgetFormat::dayLabel(at(15, 0), korean), "11일 (화)");

  // Japanese keeps a 24-hour clock: its markers never appear, so nothing is removed.
  const VornicWidgetFormat::Styles japanese("ja_JP");
  expectRanges(japanese, {{at(9, 15), at(10, 30), "9:15 \u2013 10:30"},
                          {at(9, 0), at(13, 0), "9時 \u2013 13時"}});
}

TEST_F(FormatTest, FollowsTheZoneOfEachCall) {
  // One Styles object serves every zone below, so the zone has to be read when formatting and not
  // stored when the object is made.
  const VornicWidgetFormat::Styles styles("en_US");
  EXPECT_EQ(VornicWidgetFormat::timeRange(at(13, 0), at(14, 30), styles), "1 \u2013 2:30\u202FPM");
  {
    ScopedEnv newYork("TZ", "America/New_York"); // UTC-4 in June
    EXPECT_EQ(VornicWidgetFormat::timeRange(at(13, 0), at(14, 30), styles),
              "9 \u2013 10:30\u202FAM");
    // 02:00 UTC on Tuesday is 22:00 on Monday in New York, so the day label must move back too.
    EXPECT_EQ(VornicWidgetFormat::dayLabel(at(2, 0), styles), "10 Mon");
  }
  {
    ScopedEnv lordHowe("TZ", "Australia/Lord_Howe"); // UTC+10:30 in June
    // The half-hour offset turns 13:00 UTC into 23:30, which shows minutes although the UTC hour
    // is full.
    EXPECT_EQ(VornicWidgetFormat::hourMinute(at(13, 0), styles), "11:30\u202FPM");
  }
  {
    // Almaty moved from UTC+6 to UTC+5 on 2024-03-01; the system's zone files know it, data
    // frozen into a library before then does not.
    ScopedEnv almaty("TZ", "Asia/Almaty");
    // With UTC+5, 04:00 UTC is 9:00; the older offset would give 10:00.
    EXPECT_EQ(VornicWidgetFormat::timeRange(at(4, 0), at(4, 30), styles), "9 \u2013 9:30\u202FAM");
  }
}

TEST_F(FormatTest, InstantsNoCalendarCanPlaceGiveEmptyTexts) {
  const VornicWidgetFormat::Styles styles("en_US");
  const clock::Instant nan = clock::fromSeconds(std::numeric_limits<double>::quiet_NaN());
  const clock::Instant inf = clock::fromSeconds(std::numeric_limits<double>::infinity());
  EXPECT_EQ(VornicWidgetFormat::hourMinute(nan, styles), "");
  EXPECT_EQ(VornicWidgetFormat::dayLabel(clock::fromSeconds(-inf.seconds()), styles), "");
  // A range hangs on its start: without one the result is empty, even though the end is valid.
  EXPECT_EQ(VornicWidgetFormat::timeRange(nan, at(9, 0), styles), "");
  // An end that cannot be placed is no end.
  EXPECT_EQ(VornicWidgetFormat::timeRange(at(9, 0), inf, styles), "9\u202FAM");
  EXPECT_EQ(VornicWidgetFormat::timeRange(at(9, 0), nan, styles), "9\u202FAM");
  // Far beyond the calendar's range ICU pins the date; a text still comes out.
  EXPECT_FALSE(VornicWidgetFormat::hourMinute(clock::fromSeconds(1e300), styles).empty());
}

// The styles' formatters are shared, not copied: threads formatting at once must not disturb
// each other (ASan sees a torn formatter that this comparison might miss).
TEST_F(FormatTest, OneStylesServesManyThreadsAtOnce) {
  const VornicWidgetFormat::Styles styles("en_US");
  std::vector<std::thread> threads;
  // One int per thread, so no two threads write the same element and no lock is needed.
  std::vector<int> wrong(4, 0);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&styles, &wrong, i] {
      // Hours 7 to 10 keep every range before noon, so the start never shows a marker: thread 0
      // expects "7 – 8:30" and thread 3 "10 – 11:30", both AM.
      const int hour = 7 + i;
      const std::string expected =
          std::to_string(hour) + " \u2013 " + std::to_string(hour + 1) + ":30\u202FAM";
      for (int n = 0; n < 300; ++n) {
        wrong[i] +=
            VornicWidgetFormat::timeRange(at(hour, 0), at(hour + 1, 30), styles) != expected;
      }
    });
  }
  for (std::thread &thread : threads) {
    // The counts may be read only after every join, and a std::thread destroyed while still
    // joinable would terminate the process.
    thread.join();
  }
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// The order is LC_ALL, LC_TIME, LANG, and an empty value counts as unset. C and POSIX do count as
// set: "C" in LC_ALL beats a German LC_TIME and gives en_US_POSIX, which is also the result when
// nothing is set.
TEST(EnvironmentLocale, FirstSetVariableWinsWithoutCodesetOrModifier) {
  struct Case {
    const char *all, *time, *lang, *expected;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "en_US.UTF-8", "fr_FR.UTF-8", "de_DE"},
      {nullptr, "en_GB.UTF-8", "fr_FR.UTF-8", "en_GB"},
      {"", "", "ja_JP.eucJP", "ja_JP"},
      {nullptr, nullptr, "de_DE.UTF-8@euro", "de_DE"},
      {nullptr, nullptr, "sr_RS@latin", "sr_RS"},
      {"C", "de_DE.UTF-8", nullptr, "en_US_POSIX"},
      {"C.UTF-8", nullptr, nullptr, "en_US_POSIX"},
      {nullptr, "POSIX", nullptr, "en_US_POSIX"},
      {nullptr, nullptr, nullptr, "en_US_POSIX"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    // All three are set or unset on every pass, so the locale of the machine running the test
    // can't leak in.
    ScopedEnv all("LC_ALL", c.all), time("LC_TIME", c.time), lang("LANG", c.lang);
    EXPECT_EQ(VornicWidgetFormat::environmentLocaleId(), c.expected);
  }
}

// The environment's styles are made once per process, so each locale runs in a fresh process.
TEST(EnvironmentLocale, SharedStylesFollowTheEnvironment) {
  // This style runs the test binary anew for each child instead of continuing from a fork, so
  // styles already made in the parent aren't inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto formatsIn = [](const char *locale, const char *expected) {
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", locale, 1);
    // The exit code carries the verdict, since an EXPECT failing inside the child wouldn't be
    // reported by the parent. The variables need no restoring because the process ends here.
    std::exit(VornicWidgetFormat::timeRange(at(9, 0), at(10, 30)) == expected ? 0 : 1);
  };
  EXPECT_EXIT(formatsIn("de_DE.UTF-8", "09 Uhr \u2013 10:30"), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(formatsIn("en_US.UTF-8", "9 \u2013 10:30\u202FAM"), testing::ExitedWithCode(0), "");
}

} // namespace

} // namespace vornic::presentation
