#include "host/host_timeline.h"

#include "tests/host/host_test_support.h"
#include "tests/support/instant_printer.h"

#include <gtest/gtest.h>
#include <optional>

namespace vornic::host {

TEST(HostTimeline, DecodesTheWidgetsAnswer) {
  auto decoded = decodeHostTimeline(goodTimeline);
  ASSERT_TRUE(decoded);
  using clock::atMilliseconds;
  const HostTimeline expected{{{atMilliseconds(1000), false}, {atMilliseconds(2000), true}},
                              atMilliseconds(9000)};
  EXPECT_EQ(*decoded, expected); // put in date order

  for (const char *bad : {"", "[]", R"({"entries": [], "reloadAfter": 1})",
                          R"({"entries": [{"date": 1, "hasSnapshot": true}]})",
                          R"({"entries": [{"date": "1", "hasSnapshot": true}], "reloadAfter": 1})",
                          R"({"entries": [{"date": 1, "hasSnapshot": 1}], "reloadAfter": 1})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decodeHostTimeline(bad));
  }
}

TEST(HostTimeline, ShowsTheLastEntryWhoseDateHasCome) {
  using clock::atMilliseconds;
  const HostTimeline timeline{
      {{atMilliseconds(1000), false}, {atMilliseconds(2000), true}, {atMilliseconds(3000), true}},
      atMilliseconds(9000)};
  struct Row {
    double now;
    std::optional<size_t> shown;
    std::optional<double> next;
  };
  auto nextMs = [&](double now) -> std::optional<double> {
    auto next = nextEntryDate(timeline, atMilliseconds(now));
    return next ? std::optional(next->sinceEpochMilliseconds()) : std::nullopt;
  };
  for (const Row &row :
       {Row{999, std::nullopt, 1000}, Row{1000, 0, 2000}, Row{1999, 0, 2000}, Row{2000, 1, 3000},
        Row{3000, 2, std::nullopt}, Row{1e9, 2, std::nullopt}}) {
    SCOPED_TRACE(row.now);
    EXPECT_EQ(entryShownAt(timeline, atMilliseconds(row.now)), row.shown);
    EXPECT_EQ(nextMs(row.now), row.next);
  }
}

} // namespace vornic::host
