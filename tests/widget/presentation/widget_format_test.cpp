#include "widget/presentation/widget_format.h"

#include "tests/support/instant_printer.h"

#include <algorithm>
#include <array>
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

clock::Instant at(int hour, int minute, int dayOffset = 0) {
  return tuesday + clock::hours(24.0 * dayOffset) + clock::hours(hour) + clock::minutes(minute);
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
  EXPECT_EQ(VornicWidgetFormat::hourMinute(at(9, 0), styles), "9\u202FAM");
  EXPECT_EQ(VornicWidgetFormat::hourMinute(at(9, 5), styles), "9:05\u202FAM");
  EXPECT_EQ(VornicWidgetFormat::hourMinute(at(12, 0), styles), "12\u202FPM");
  EXPECT_EQ(VornicWidgetFormat::hourMinute(at(0, 30), styles), "12:30\u202FAM");
  // The narrow no-break space before the marker goes with it.
  EXPECT_EQ(VornicWidgetFormat::withoutMeridiem(at(9, 5), styles), "9:05");
  EXPECT_EQ(VornicWidgetFormat::withoutMeridiem(at(21, 0), styles), "9");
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
  EXPECT_EQ(VornicWidgetFormat::dayLabel(at(15, 0), styles), "Tue 11");
}

// Where the clock is 12-hour with the marker after the time, the widget's own rules (a full hour
// drops its minutes, a shared marker is named once); elsewhere the locale's interval format, so
// no time reads as a bare number, no hour-only word ("Uhr", "時") stands beside a clock time,
// and a leading marker stays where the locale puts it. Checked by eye against Node's
// Intl.DateTimeFormat formatRange; spaces are ICU 72's.
TEST_F(FormatTest, RangesReadAsRangesInEveryLocale) {
  struct Row {
    const char *locale;
    // 09:15-10:30, 11:30-12:30 (crossing noon), 09:00-10:00 and 13:00-14:00 (full hours),
    // 23:00-01:00 (overnight), 09:00 without an end.
    std::array<const char *, 6> ranges;
  };
  const Row rows[] = {
      {"en_US",
       {"9:15 \u2013 10:30\u202FAM", "11:30\u202FAM \u2013 12:30\u202FPM", "9 \u2013 10\u202FAM",
        "1 \u2013 2\u202FPM", "11\u202FPM \u2013 1\u202FAM", "9\u202FAM"}},
      {"hi_IN",
       {"9:15 \u2013 10:30 am", "11:30 am \u2013 12:30 pm", "9 \u2013 10 am", "1 \u2013 2 pm",
        "11 pm \u2013 1 am", "9 am"}},
      {"ar_EG",
       {"٩:١٥ \u2013 ١٠:٣٠ ص", "١١:٣٠ ص \u2013 ١٢:٣٠ م", "٩ \u2013 ١٠ ص", "١ \u2013 ٢ م",
        "١١ م \u2013 ١ ص", "٩ ص"}},
      {"en_GB",
       {"09:15\u201310:30", "11:30\u201312:30", "09:00\u201310:00", "13:00\u201314:00",
        "23:00\u201301:00", "09:00"}},
      {"de_DE",
       {"09:15\u201310:30 Uhr", "11:30\u201312:30 Uhr", "09:00\u201310:00 Uhr",
        "13:00\u201314:00 Uhr", "23:00\u201301:00 Uhr", "09:00"}},
      {"fr_FR",
       {"09:15\u2009\u2013\u200910:30", "11:30\u2009\u2013\u200912:30",
        "09:00\u2009\u2013\u200910:00", "13:00\u2009\u2013\u200914:00",
        "23:00\u2009\u2013\u200901:00", "09:00"}},
      {"ru_RU",
       {"09:15\u201310:30", "11:30\u201312:30", "09:00\u201310:00", "13:00\u201314:00",
        "23:00\u201301:00", "09:00"}},
      {"th_TH",
       {"9:15\u201310:30", "11:30\u201312:30", "9:00\u201310:00", "13:00\u201314:00",
        "23:00\u20131:00", "09:00"}},
      {"he_IL",
       {"9:15\u201310:30", "11:30\u201312:30", "9:00\u201310:00", "13:00\u201314:00",
        "23:00\u20131:00", "9:00"}},
      {"ja_JP",
       {"9時15分～10時30分", "11時30分～12時30分", "9時00分～10時00分", "13時00分～14時00分",
        "23時00分～1時00分", "9:00"}},
      {"ko_KR",
       {"오전 9:15~10:30", "오전 11:30 ~ 오후 12:30", "오전 9:00~10:00", "오후 1:00~2:00",
        "오후 11:00 ~ 오전 1:00", "오전 9:00"}},
      {"zh_CN",
       {"09:15\u201310:30", "11:30\u201312:30", "09:00\u201310:00", "13:00\u201314:00",
        "23:00\u201301:00", "09:00"}},
  };
  const std::pair<clock::Instant, std::optional<clock::Instant>> spans[] = {
      {at(9, 15), at(10, 30)}, {at(11, 30), at(12, 30)}, {at(9, 0), at(10, 0)},
      {at(13, 0), at(14, 0)},  {at(23, 0), at(1, 0, 1)}, {at(9, 0), std::nullopt}};
  for (const Row &row : rows) {
    const VornicWidgetFormat::Styles styles(row.locale);
    for (std::size_t i = 0; i < row.ranges.size(); ++i) {
      SCOPED_TRACE(std::string(row.locale) + " " + row.ranges[i]);
      EXPECT_EQ(VornicWidgetFormat::timeRange(spans[i].first, spans[i].second, styles),
                row.ranges[i]);
    }
  }
  // Korean's leading marker is no longer cut from the wrong end; a 24-hour time alone keeps its
  // minutes.
  EXPECT_EQ(VornicWidgetFormat::withoutMeridiem(at(9, 15), VornicWidgetFormat::Styles("en_GB")),
            "09:15");
  EXPECT_EQ(VornicWidgetFormat::hourMinute(at(9, 5), VornicWidgetFormat::Styles("ko_KR")),
            "오전 9:05");
}

TEST_F(FormatTest, DayLabelPutsTheWeekdayFirstInAmericanEnglish) {
  const std::pair<const char *, const char *> rows[] = {
      {"en_US", "Tue 11"},   {"en_US_POSIX", "Tue 11"}, {"en_GB", "Tue 11"},
      {"de_DE", "Di., 11."}, {"ja_JP", "11日(火)"},     {"ko_KR", "11일 (화)"}};
  for (const auto &[locale, label] : rows) {
    SCOPED_TRACE(locale);
    const VornicWidgetFormat::Styles styles(locale);
    EXPECT_EQ(VornicWidgetFormat::dayLabel(at(15, 0), styles), label);
    const auto &every = VornicWidgetFormat::everyDayLabel(styles);
    EXPECT_NE(std::find(every.begin(), every.end(), label), every.end());
  }
}

TEST_F(FormatTest, FollowsTheZoneOfEachCall) {
  const VornicWidgetFormat::Styles styles("en_US");
  EXPECT_EQ(VornicWidgetFormat::timeRange(at(13, 0), at(14, 30), styles), "1 \u2013 2:30\u202FPM");
  {
    ScopedEnv newYork("TZ", "America/New_York"); // UTC-4 in June
    EXPECT_EQ(VornicWidgetFormat::timeRange(at(13, 0), at(14, 30), styles),
              "9 \u2013 10:30\u202FAM");
    EXPECT_EQ(VornicWidgetFormat::dayLabel(at(2, 0), styles), "Mon 10");
  }
  {
    ScopedEnv lordHowe("TZ", "Australia/Lord_Howe"); // UTC+10:30 in June
    EXPECT_EQ(VornicWidgetFormat::hourMinute(at(13, 0), styles), "11:30\u202FPM");
  }
  {
    // Almaty moved from UTC+6 to UTC+5 on 2024-03-01; the system's zone files know it, data
    // frozen into a library before then does not.
    ScopedEnv almaty("TZ", "Asia/Almaty");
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
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto formatsIn = [](const char *locale, const char *expected) {
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", locale, 1);
    std::exit(VornicWidgetFormat::timeRange(at(9, 0), at(10, 30)) == expected ? 0 : 1);
  };
  EXPECT_EXIT(formatsIn("de_DE.UTF-8", "09:00\u201310:30 Uhr"), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(formatsIn("en_US.UTF-8", "9 \u2013 10:30\u202FAM"), testing::ExitedWithCode(0), "");
}

} // namespace

} // namespace vornic::presentation
