/*
 * Checks the agenda's local-day arithmetic against fixed instants: turning an instant into a day
 * key, a key back into an instant, finding where a day starts and moving by whole days. The tests
 * choose a zone by setting TZ through a scoped guard, which has to be alive while the results are
 * computed. Expected values are absolute UTC seconds or distances from one shared midnight, so the
 * machine's own zone plays no part. The cases gather around clock changes, calendar limits and
 * malformed keys, where a day is not 24 hours long or does not exist.
 */
#include "widget/agenda/local_calendar.h"

#include "platform/calendar/current_zone.h"
#include "tests/support/instant_printer.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

namespace vornic::agenda {

namespace {

// 2024-03-05 00:00 UTC.
constexpr clock::Instant march5Utc = clock::fromSeconds(1709596800);

TEST(LocalCalendar, DayKeysFollowTheCurrentZone) {
  struct Row {
    const char *zone;
    clock::Instant t;
    const char *key;
  };
  // The pairs one second apart pin the exact local midnight. New York is five hours behind UTC on
  // this date, so its 5 March begins at 05:00 UTC; Kolkata is 5.5 hours ahead, so there it begins
  // at 18:30 UTC on 4 March.
  const Row rows[] = {
      {"UTC", march5Utc, "2024-03-05"},
      {"UTC", march5Utc - clock::seconds(1), "2024-03-04"},
      {"America/New_York", march5Utc, "2024-03-04"},
      {"America/New_York", march5Utc + clock::hours(5), "2024-03-05"},
      {"America/New_York", march5Utc + clock::hours(5) - clock::seconds(1), "2024-03-04"},
      {"Asia/Kolkata", march5Utc - clock::hours(5.5), "2024-03-05"},
      {"Asia/Kolkata", march5Utc - clock::hours(5.5) - clock::seconds(1), "2024-03-04"},
      {"Australia/Lord_Howe", march5Utc - clock::hours(11), "2024-03-05"},
      {"UTC", clock::fromSeconds(-30610310400.0), "0999-12-31"}, // year 999, proleptic Gregorian
      {"UTC", clock::fromSeconds(253402300800.0), "10000-01-01"},
      // Before year 1 the year keeps its sign: 1 BC is year 0, 2 BC year -1.
      {"UTC", clock::fromSeconds(-62167219200.0), "0000-01-01"},
      {"UTC", clock::fromSeconds(-62198755200.0), "-001-01-01"},
      {"UTC", clock::fromSeconds(-8.64e12), "-271821-04-20"}, // the earliest instant a date holds
      {"UTC", clock::fromSeconds(1e300), "0000-00-00"},       // beyond the calendar
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(std::string(row.zone) + " " + row.key);
    testsupport::ScopedEnv tz("TZ", row.zone);
    EXPECT_EQ(vornicLocalDayKey(row.t), row.key);
  }
}

TEST(LocalCalendar, ZoneChangeTakesEffectOnTheNextCall) {
  testsupport::ScopedEnv utc("TZ", "UTC");
  EXPECT_EQ(vornicLocalDayKey(march5Utc), "2024-03-05");
  // Set while the first guard is still alive and with no reset call in between, so a zone
  // remembered from the call above would give the wrong key here.
  testsupport::ScopedEnv ny("TZ", "America/New_York");
  EXPECT_EQ(vornicLocalDayKey(march5Utc), "2024-03-04");
}

TEST(LocalCalendar, AZoneGivenAsAPosixRuleInTzFollowsItsRule) {
  // Berlin's rule written out, against Berlin's zone file, every six hours of 2024.
  const clock::Instant first = clock::fromSeconds(1704067200); // 2024-01-01 00:00 UTC
  // A leap year is 366 * 24 hours, which at six-hour steps gives 1464 instants, on both sides of
  // the changes on 31 March and 27 October.
  for (clock::Instant t = first; t < first + clock::hours(366 * 24); t = t + clock::hours(6)) {
    std::int64_t named = 0;
    clock::Instant namedStart;
    {
      // The inner block ends this guard before the rule goes into TZ, so the named zone's two
      // results are kept in variables declared outside it.
      testsupport::ScopedEnv tz("TZ", "Europe/Berlin");
      named = calendar::currentUtcOffsetSeconds(t);
      namedStart = vornicStartOfDay(t);
    }
    // POSIX offsets count west of UTC as positive, so CET-1 is one hour ahead of UTC, and JST-9
    // below comes out as +32400 seconds.
    testsupport::ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    ASSERT_EQ(calendar::currentUtcOffsetSeconds(t), named) << t.seconds();
    ASSERT_EQ(vornicStartOfDay(t), namedStart) << t.seconds();
  }
  testsupport::ScopedEnv tokyo("TZ", "JST-9");
  EXPECT_EQ(calendar::currentUtcOffsetSeconds(first), 9 * 3600);
  testsupport::ScopedEnv nonsense("TZ", "no zone at all");
  EXPECT_EQ(calendar::currentUtcOffsetSeconds(first), 0) << "neither a zone nor a rule: UTC";
}

TEST(LocalCalendar, DayKeyParsing) {
  testsupport::ScopedEnv tz("TZ", "Europe/Berlin");
  const clock::Instant march5Berlin = march5Utc - clock::hours(1);
  // A key is cut at its hyphens, pieces that are not whole numbers are dropped, and exactly three
  // must remain. So a doubled hyphen or a trailing x does no harm, a fourth number is refused, and
  // a space spoils its piece and leaves two.
  const std::pair<const char *, std::optional<clock::Instant>> rows[] = {
      {"2024-03-05", march5Berlin},
      {"2024-3-5", march5Berlin},
      {"2024--03-05", march5Berlin},
      {"-2024-03-05-", march5Berlin},
      {"+2024-+03-05", march5Berlin},
      {"2024-03-05-x", march5Berlin},
      {"2024-03", std::nullopt},
      {"2024-03-05-07", std::nullopt},
      {" 2024-03-05", std::nullopt},
      {"2024-03-05 ", std::nullopt},
      {"", std::nullopt},
      {"2024-0x3-05", std::nullopt},
      {"2024-02-33", march5Berlin - clock::hours(24)}, // no range test: 33 February is 4 March
      {"2024-13-05", clock::fromSeconds(1736031600)},  // month 13 is January of the next year
      {"99999999999-01-01", std::nullopt},             // fits int64 but no calendar year
  };
  for (const auto &[key, expected] : rows) {
    SCOPED_TRACE(key);
    EXPECT_EQ(vornicDate(key), expected);
  }
  // A piece beyond int64 is dropped like any other bad piece, leaving 1-01-02.
  EXPECT_EQ(vornicDate("99999999999999999999-1-01-02"), vornicDate("0001-01-02"));
}

TEST(LocalCalendar, EveryDayOfAYearRoundTrips) {
  for (const char *zone : {"America/New_York", "Australia/Lord_Howe", "America/St_Johns"}) {
    SCOPED_TRACE(zone);
    testsupport::ScopedEnv tz("TZ", zone);
    clock::Instant day =
        vornicStartOfDay(clock::fromSeconds(1704067200 + 43200)); // 2024-01-01 midday UTC
    // The first day is 1 January 2024 in all three zones, so 367 rounds cover the leap year's 366
    // days and end on 1 January 2025.
    for (int i = 0; i < 367; ++i) {
      const auto key = vornicLocalDayKey(day);
      auto back = vornicDate(key);
      ASSERT_TRUE(back) << key;
      ASSERT_EQ(*back, day) << key;
      // Twelve hours on is still the same local day even when that day lasts 23 hours. This also
      // shows that the step at the end of the previous round landed on a day's start and not an
      // hour beside it.
      ASSERT_EQ(vornicStartOfDay(day + clock::hours(12)), day) << key;
      const clock::Instant next = vornicAddingDays(day, 1);
      const double hours = (next - day) / clock::hours(1);
      ASSERT_TRUE(hours == 24 || hours == 23 || hours == 25 || hours == 23.5 || hours == 24.5)
          << key << " " << hours;
      day = next;
    }
  }
}

TEST(LocalCalendar, AddingDaysKeepsWallClockTimeAcrossDaylightSaving) {
  struct Row {
    const char *zone;
    clock::Instant tenAm; // 10:00 local on the day before a change
    const char *key;
    double hours;
  };
  // Adding a day keeps 10:00 on the clock, so the elapsed time takes up the change: New York goes
  // from 15:00 UTC to 14:00 UTC on the next day, which is 23 hours.
  const Row rows[] = {
      {"America/New_York", clock::fromSeconds(1709996400), "2024-03-09", 23}, // skipped hour
      {"Europe/Berlin", clock::fromSeconds(1729929600), "2024-10-26", 25},    // repeated hour
      {"Australia/Lord_Howe", clock::fromSeconds(1712358000), "2024-04-06",
       24.5}, // 30-minute shift
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.zone);
    testsupport::ScopedEnv tz("TZ", row.zone);
    EXPECT_EQ(vornicLocalDayKey(row.tenAm), row.key);
    const clock::Instant next = vornicAddingDays(row.tenAm, 1);
    EXPECT_EQ(next - row.tenAm, clock::hours(row.hours));
    EXPECT_EQ(vornicAddingDays(next, -1), row.tenAm);
    EXPECT_EQ(vornicAddingDays(row.tenAm, 0), row.tenAm);
  }
  testsupport::ScopedEnv tz("TZ", "UTC");
  const clock::Instant jan31 = clock::fromSeconds(1706662800); // 2024-01-31 01:00
  EXPECT_EQ(vornicLocalDayKey(vornicAddingDays(jan31, 1)), "2024-02-01");
  EXPECT_EQ(vornicLocalDayKey(vornicAddingDays(jan31, 366)), "2025-01-31");
  EXPECT_EQ(vornicAddingDays(jan31, INT64_MAX), jan31) << "beyond the calendar: unchanged";
}

TEST(LocalCalendar, StartOfDayWhereMidnightIsSkipped) {
  // Havana springs forward at midnight: 2024-03-10 00:00 does not exist, the day starts at 01:00.
  testsupport::ScopedEnv tz("TZ", "America/Havana");
  const clock::Instant noon = clock::fromSeconds(1710090000); // 2024-03-10 13:00 CDT
  const clock::Instant start = vornicStartOfDay(noon);
  EXPECT_EQ(vornicLocalDayKey(start), "2024-03-10");
  // With the line above, this pins the day's first instant from both sides without writing it out.
  EXPECT_EQ(vornicLocalDayKey(start - clock::seconds(1)), "2024-03-09");
  EXPECT_EQ(vornicDate("2024-03-10"), start);
}

TEST(LocalCalendar, DaysThatSkipOrRepeatMidnightStartAtTheirFirstInstant) {
  struct Row {
    const char *zone;
    const char *key;
    clock::Instant start;
    clock::Instant tomorrow;
  };
  const Row rows[] = {
      // Midnight skipped: the day starts at 01:00, and the next day at 00:00 again.
      {"Asia/Beirut", "2024-03-31", clock::fromSeconds(1711836000), clock::fromSeconds(1711918800)},
      {"America/Santiago", "2024-09-08", clock::fromSeconds(1725768000),
       clock::fromSeconds(1725850800)},
      // Midnight twice (01:00 back to 00:00): the first of the two, a 25-hour day.
      {"America/Havana", "2024-11-03", clock::fromSeconds(1730606400),
       clock::fromSeconds(1730696400)},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.zone);
    testsupport::ScopedEnv tz("TZ", row.zone);
    EXPECT_EQ(vornicDate(row.key), row.start);
    // In Havana this is 01:00, past both midnights, and the search must still go back to the first
    // of them.
    EXPECT_EQ(vornicStartOfDay(row.start + clock::hours(2)), row.start);
    EXPECT_EQ(vornicStartOfNextDay(row.start), row.tomorrow);
    EXPECT_EQ(vornicStartOfNextDay(row.tomorrow - clock::seconds(1)), row.tomorrow);
  }
}

} // namespace

} // namespace vornic::agenda
