// Local dates, day starts, refresh midnights and offsets in every zone the system's zone files
// name, against Node's own time-zone data for the years 2024 to 2027. One node run computes the
// expectations for all zones; this process checks them, switching TZ per zone. No zone is left
// out: the local calendar must read the system's current rules, not data frozen into a library.

#include "platform/calendar/current_zone.h"
#include "platform/clock/instant.h"
#include "tests/support/instant_printer.h"
#include "tests/support/temp_home.h"
#include "widget/agenda/local_calendar.h"
#include "widget/timeline/calendar_widget_provider.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace vornic::timeline {

namespace {

struct DayStart {
  std::string key;
  clock::Instant start;
  double offsetMs; // from UTC at the start
};

struct OffsetAt {
  clock::Instant t;
  double offsetMs;
};

struct ZoneFacts {
  std::vector<DayStart> days;
  std::vector<OffsetAt> offsets; // including both sides of every change
};

// Every zone and link name of the system's zone data, as its compiler's input lists them.
std::vector<std::string> systemZones() {
  std::ifstream in("/usr/share/zoneinfo/tzdata.zi");
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, first, second;
    words >> kind >> first >> second;
    if (kind == "Z") {
      names.insert(first);
    } else if (kind == "L") {
      names.insert(second);
    }
  }
  return {names.begin(), names.end()};
}

std::map<std::string, ZoneFacts> nodeFacts(const std::vector<std::string> &zones,
                                           std::set<std::string> &unknown) {
  testsupport::TempHome home;
  const auto list = home.root() / "zones.txt";
  {
    std::ofstream out(list);
    for (const auto &zone : zones) {
      out << zone << '\n';
    }
  }
  const std::string command =
      std::string("node '") + SYSTEM_ZONES_SCRIPT + "' '" + list.string() + "' 2024 2027";
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string text;
  char buffer[65536];
  for (size_t got; pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
    text.append(buffer, got);
  }
  std::map<std::string, ZoneFacts> facts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, zone;
    words >> kind >> zone;
    double ms = 0;
    double offset = 0;
    if (kind == "D") {
      std::string key;
      words >> key >> ms >> offset;
      facts[zone].days.push_back({key, clock::fromMilliseconds(ms), offset});
    } else if (kind == "T") {
      double after = 0;
      words >> ms >> offset >> after;
      facts[zone].offsets.push_back({clock::fromMilliseconds(ms) - clock::milliseconds(1), offset});
      facts[zone].offsets.push_back({clock::fromMilliseconds(ms), after});
    } else if (kind == "O") {
      words >> ms >> offset;
      facts[zone].offsets.push_back({clock::fromMilliseconds(ms), offset});
    } else if (zone == "-") {
      unknown.insert(kind);
    }
  }
  return facts;
}

double offsetMs(clock::Instant t) {
  return static_cast<double>(calendar::currentUtcOffsetSeconds(t)) * 1000.0;
}

TEST(SystemZones, AgreeWithNodeInEveryZone) {
  const auto zones = systemZones();
  ASSERT_GT(zones.size(), 500u) << "the system's zone list /usr/share/zoneinfo/tzdata.zi";
  std::set<std::string> unknown;
  const auto expected = nodeFacts(zones, unknown);
  EXPECT_TRUE(unknown.empty()) << "zones Node does not know: " << ::testing::PrintToString(unknown);
  ASSERT_EQ(expected.size() + unknown.size(), zones.size()) << "node did not answer for every zone";
  for (const auto &[zone, facts] : expected) {
    testsupport::ScopedEnv tz("TZ", zone.c_str());
    for (const auto &[t, offset] : facts.offsets) {
      EXPECT_EQ(offsetMs(t), offset) << zone << " at " << clock::toMilliseconds(t);
    }
    const auto &days = facts.days;
    for (size_t i = 0; i < days.size(); ++i) {
      const auto &[key, start, offset] = days[i];
      SCOPED_TRACE(zone + " " + key);
      EXPECT_EQ(offsetMs(start), offset);
      EXPECT_EQ(agenda::vornicDate(key), start);
      EXPECT_EQ(agenda::vornicStartOfDay(start), start);
      EXPECT_EQ(agenda::vornicLocalDayKey(start), key);
      EXPECT_NE(agenda::vornicLocalDayKey(start - clock::milliseconds(1)), key);
      if (i + 1 == days.size() || days[i + 1].start - start > clock::hours(26)) {
        continue;
      }
      const clock::Instant next = days[i + 1].start;
      EXPECT_EQ(agenda::vornicLocalDayKey(next - clock::milliseconds(1)), key);
      EXPECT_EQ(agenda::vornicStartOfDay(next - clock::milliseconds(1)), start);
      EXPECT_EQ(agenda::vornicStartOfNextDay(start), next);
    }
    // Runs of five days around each change: the refresh midnights of a window over the run are
    // exactly its later day starts.
    for (size_t i = 0; i + 4 < days.size(); ++i) {
      if (days[i + 4].start - days[i].start > clock::hours(4 * 26)) {
        continue;
      }
      SCOPED_TRACE(zone + " from " + days[i].key);
      snapshot::CalendarWidgetSnapshot snapshot;
      snapshot.windowStart = days[i].start;
      snapshot.windowEnd = days[i + 4].start + clock::seconds(1);
      const clock::Instant now = days[i].start + clock::minutes(30);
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
}

} // namespace

} // namespace vornic::timeline
