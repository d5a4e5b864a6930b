#include "host/schedule.h"

#include "tests/support/instant_printer.h"

#include <gtest/gtest.h>

namespace vornic::host {

using clock::MsInstant;
using hostclient::PlacedWidget;

namespace {

constexpr MsInstant at(double ms) {
  return clock::atMilliseconds(ms);
}

const PlacedWidget small{1, "agenda", hostclient::WidgetFamily::systemSmall, "/bin/agenda"};
const PlacedWidget large{2, "agenda", hostclient::WidgetFamily::systemLarge, "/bin/agenda"};
const PlacedWidget other{3, "weather", hostclient::WidgetFamily::systemSmall, "/bin/weather"};

const SourceKey agenda{"/bin/agenda", "agenda"};
const SourceKey weather{"/bin/weather", "weather"};

// Entries at 1000 and 5000, to be asked again at 9000.
const HostTimeline twoEntries{{{at(1000), true}, {at(5000), false}}, at(9000)};

} // namespace

TEST(Schedule, SourcesFollowTheRegistry) {
  Sources known{{agenda, Source{twoEntries, at(9000), 3}},
                {weather, Source{std::nullopt, at(50), 0}}};
  // Two widgets share a source; the one no widget uses any more goes; a new one is due at once.
  const PlacedWidget fresh{4, "mail", hostclient::WidgetFamily::systemSmall, "/bin/mail"};
  auto sources = sourcesFor({small, large, fresh}, known, at(700));
  EXPECT_EQ(sources, (Sources{{agenda, Source{twoEntries, at(9000), 3}},
                              {{"/bin/mail", "mail"}, Source{std::nullopt, at(700), 0}}}));

  auto shown = shownFor({small}, {{1, Shown{3, 0}}, {2, Shown{3, 1}}});
  EXPECT_EQ(shown, (ShownByWidget{{1, Shown{3, 0}}}));
}

TEST(Schedule, FetchesWhatIsDueAndAsksAgainLater) {
  Sources sources{{agenda, Source{twoEntries, at(9000), 1}},
                  {weather, Source{std::nullopt, at(100), 0}}};
  EXPECT_EQ(dueFetches(sources, at(99)), std::vector<SourceKey>{});
  EXPECT_EQ(dueFetches(sources, at(100)), std::vector<SourceKey>{weather});
  EXPECT_EQ(dueFetches(sources, at(9000)), (std::vector<SourceKey>{agenda, weather}));

  struct Case {
    double reloadAfter, now, expected;
  } cases[] = {
      {9000, 1000, 9000}, // the timeline's own date
      {500, 1000, 2000},  // already past: not sooner than the minimum
      {1500, 1000, 2000}, // too soon: the minimum too
  };
  for (const auto &c : cases) {
    EXPECT_EQ(askAfterTimeline(HostTimeline{{{at(0), false}}, at(c.reloadAfter)}, at(c.now)),
              at(c.expected))
        << "reloadAfter " << c.reloadAfter;
  }
  EXPECT_EQ(askAfterFailure(at(1000)), at(61'000));
}

TEST(Schedule, ShowsAnEntryOnlyWhenItChanges) {
  const Sources sources{{agenda, Source{twoEntries, at(9000), 2}},
                        {weather, Source{std::nullopt, at(0), 0}}};
  struct Case {
    const char *what;
    double now;
    ShownByWidget shown;
    std::vector<std::pair<std::int64_t, Shown>> expected;
  } cases[] = {
      {"before the first entry: recorded, nothing to draw", 999, {}, {{1, {2, {}}}, {2, {2, {}}}}},
      {"first entry comes", 1000, {{1, {2, {}}}, {2, {2, {}}}}, {{1, {2, 0}}, {2, {2, 0}}}},
      {"unchanged", 4999, {{1, {2, 0}}, {2, {2, 0}}}, {}},
      {"next entry for one, the other already moved",
       5000,
       {{1, {2, 0}}, {2, {2, 1}}},
       {{1, {2, 1}}}},
      {"same entry from a newer timeline", 5000, {{1, {1, 1}}, {2, {2, 1}}}, {{1, {2, 1}}}},
  };
  for (const auto &c : cases) {
    std::vector<std::pair<std::int64_t, Shown>> got;
    for (const auto &showing : dueShowings({small, large, other}, sources, c.shown, at(c.now))) {
      got.emplace_back(showing.widget, showing.shown);
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(Schedule, SleepsUntilTheNextAskOrEntry) {
  struct Case {
    const char *what;
    Sources sources;
    double now;
    std::optional<clock::Duration> expected;
  } cases[] = {
      {"nothing placed: wait for a request", {}, 0, std::nullopt},
      {"the next entry comes first",
       {{agenda, Source{twoEntries, at(9000), 1}}},
       2000,
       clock::seconds(3)},
      {"the ask comes first", {{agenda, Source{twoEntries, at(9000), 1}}}, 6000, clock::seconds(3)},
      {"in whole milliseconds",
       {{agenda, Source{twoEntries, at(9000), 1}}},
       5999.75,
       clock::milliseconds(3000)},
      {"an ask overdue: at once",
       {{weather, Source{std::nullopt, at(10), 0}}},
       6000,
       clock::Duration{}},
      {"at most a day", {{weather, Source{std::nullopt, at(1e12), 0}}}, 0, clock::hours(24)},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(sleepFor(c.sources, at(c.now)), c.expected) << c.what;
  }
}

TEST(Schedule, FailedRendersAreRetriedSoonThenLessOften) {
  const std::pair<int, double> rows[] = {{1, 1000}, {2, 2000}, {3, 4000}, {7, 60000}, {50, 60000}};
  for (const auto &[failures, delay] : rows) {
    EXPECT_EQ(renderRetryDelay(failures), clock::milliseconds(delay)) << failures;
  }
}

} // namespace vornic::host
