// Day starts and refresh midnights in every zone ICU knows, against local dates computed by Node
// from its own time-zone data. One node run computes the expectations for all zones; this
// process checks them, switching TZ per zone.

#include "platform/calendar/current_calendar.h"
#include "platform/clock/instant.h"
#include "tests/support/instant_printer.h"
#include "tests/support/temp_home.h"
#include "widget/agenda/local_calendar.h"
#include "widget/timeline/calendar_widget_provider.h"

#include <gtest/gtest.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace vornic::timeline {

namespace {

struct DayStart {
  std::string key;
  clock::Instant start;
  double offsetMs; // from UTC at the start, in Node's data
};

std::vector<std::string> icuZones() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::StringEnumeration> zones(icu::TimeZone::createTimeZoneIDEnumeration(
      UCAL_ZONE_TYPE_CANONICAL_LOCATION, nullptr, nullptr, status));
  std::vector<std::string> names;
  while (const char *name = zones->next(nullptr, status)) {
    names.emplace_back(name);
  }
  return names;
}

// Node's day starts per zone; zones Node does not know are left out.
std::map<std::string, std::vector<DayStart>> nodeDayStarts(const std::vector<std::string> &zones,
                                                           int year) {
  testsupport::TempHome home;
  const auto list = home.root() / "zones.txt";
  {
    std::ofstream out(list);
    for (const auto &zone : zones) {
      out << zone << '\n';
    }
  }
  const std::string command = std::string("node '") + DAY_STARTS_SCRIPT + "' '" + list.string() +
                              "' " + std::to_string(year);
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string text;
  char buffer[65536];
  for (size_t got; pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
    text.append(buffer, got);
  }
  std::map<std::string, std::vector<DayStart>> starts;
  std::istringstream lines(text);
  std::string zone, key;
  double ms = 0;
  double offsetMs = 0;
  while (lines >> zone >> key) {
    if (key == "-") {
      continue;
    }
    lines >> ms >> offsetMs;
    starts[zone].push_back({key, clock::fromMilliseconds(ms), offsetMs});
  }
  return starts;
}

TEST(DayStarts, MatchAnIndependentSourceInEveryZone) {
  const auto zones = icuZones();
  ASSERT_GT(zones.size(), 300u);
  // A year whose rules both time-zone databases agree on; it crosses both changes everywhere.
  const auto expected = nodeDayStarts(zones, 2021);
  ASSERT_GT(expected.size(), zones.size() * 9 / 10) << "node did not answer for most zones";
  std::vector<std::string> disagreeing;
  for (const auto &[zone, days] : expected) {
    testsupport::ScopedEnv tz("TZ", zone.c_str());
    // Where the two databases disagree on the zone's offsets (a later correction of its history),
    // there is nothing to compare.
    if (std::any_of(days.begin(), days.end(), [](const DayStart &day) {
          return static_cast<double>(calendar::currentUtcOffsetSeconds(day.start)) * 1000.0 !=
                 day.offsetMs;
        })) {
      disagreeing.push_back(zone);
      continue;
    }
    for (size_t i = 0; i < days.size(); ++i) {
      const auto &[key, start, offset] = days[i];
      SCOPED_TRACE(zone + " " + key);
      EXPECT_EQ(agenda::vornicDate(key), start);
      EXPECT_EQ(agenda::vornicStartOfDay(start), start);
      EXPECT_EQ(agenda::vornicLocalDayKey(start), key);
      if (i + 1 == days.size() || days[i + 1].start - start > 26 * 3600) {
        continue;
      }
      const clock::Instant next = days[i + 1].start;
      EXPECT_EQ(agenda::vornicLocalDayKey(next - 0.001), key);
      EXPECT_EQ(agenda::vornicStartOfDay(next - 0.001), start);
      EXPECT_EQ(agenda::vornicStartOfNextDay(start), next);
    }
    // Runs of five days around each change: the refresh midnights of a window over the run are
    // exactly its later day starts.
    for (size_t i = 0; i + 4 < days.size(); ++i) {
      if (days[i + 4].start - days[i].start > 4 * 26 * 3600) {
        continue;
      }
      SCOPED_TRACE(zone + " from " + days[i].key);
      snapshot::CalendarWidgetSnapshot snapshot;
      snapshot.windowStart = days[i].start;
      snapshot.windowEnd = days[i + 4].start + 1;
      const clock::Instant now = days[i].start + 1800;
      const std::vector<clock::Instant> want = {now,
                                                days[i + 1].start,
                                                days[i + 2].start,
                                                days[i + 3].start,
                                                days[i + 4].start,
                                                snapshot.windowEnd};
      EXPECT_EQ(CalendarWidgetProvider::refreshInstants(snapshot, now), want);
      i += 4;
    }
  }
  EXPECT_LE(disagreeing.size(), 5u) << "zones whose offsets differ between ICU and Node: "
                                    << ::testing::PrintToString(disagreeing);
}

} // namespace

} // namespace vornic::timeline
