#include "widget/agenda/agenda_plan.h"

#include <gtest/gtest.h>

namespace vornic::agenda {

namespace {

std::vector<snapshot::CalendarWidgetEvent>
eventsOn(std::initializer_list<std::pair<const char *, int>> days) {
  std::vector<snapshot::CalendarWidgetEvent> events;
  for (auto [day, count] : days) {
    for (int i = 0; i < count; ++i) {
      snapshot::CalendarWidgetEvent e;
      e.day = day;
      e.eventId = std::string(day) + "#" + std::to_string(i);
      events.push_back(e);
    }
  }
  return events;
}

struct Section {
  std::string day;
  size_t rows;
  std::optional<size_t> collapsed;
  bool operator==(const Section &) const = default;
  friend void PrintTo(const Section &s, std::ostream *os) {
    *os << s.day << ":" << s.rows << "+" << (s.collapsed ? std::to_string(*s.collapsed) : "-");
  }
};

std::vector<Section> shape(const CalendarWidgetAgendaPlan &plan) {
  std::vector<Section> out;
  for (const auto &s : plan.sections) {
    out.push_back({s.dayKey, s.events.size(), s.collapsedCount});
  }
  return out;
}

TEST(AgendaPlan, Table) {
  const auto compact = CalendarWidgetLayoutMetrics::compact;
  const auto regular = CalendarWidgetLayoutMetrics::regular;
  struct Row {
    const char *name;
    std::vector<snapshot::CalendarWidgetEvent> events;
    double height;
    CalendarWidgetLayoutMetrics metrics;
    std::vector<Section> sections;
    size_t shown;
    size_t overflow;
  };
  const Row rows[] = {
      {"empty", {}, 100, compact, {}, 0, 0},
      {"all fit", eventsOn({{"A", 2}}), 100, compact, {{"A", 2, {}}}, 2, 0},
      {"a row gives way to the summary", eventsOn({{"A", 3}}), 100, compact, {{"A", 1, 2}}, 1, 2},
      {"one row traded for a summary of three",
       eventsOn({{"A", 4}}),
       100,
       compact,
       {{"A", 1, 3}},
       1,
       3},
      {"regular: five on one day", eventsOn({{"A", 5}}), 100, regular, {{"A", 1, 4}}, 1, 4},
      {"a section gives way to the summary",
       eventsOn({{"A", 2}, {"B", 2}}),
       120,
       regular,
       {{"A", 2, {}}, {"B", 0, 2}},
       2,
       2},
      {"summary alone counts every day",
       eventsOn({{"A", 3}, {"B", 1}}),
       40,
       compact,
       {{"A", 0, 4}},
       0,
       4},
      {"nothing fits", eventsOn({{"A", 3}}), 10, compact, {}, 0, 3},
      {"exact row fit", eventsOn({{"A", 1}}), 52, compact, {{"A", 1, {}}}, 1, 0},
      {"exact summary fit", eventsOn({{"A", 2}}), 37, compact, {{"A", 0, 2}}, 0, 2},
      {"summary just too tall", eventsOn({{"A", 2}}), 36.999, compact, {}, 0, 2},
      {"summary counts later days too",
       eventsOn({{"A", 1}, {"B", 2}, {"C", 5}}),
       120,
       regular,
       {{"A", 1, {}}, {"B", 1, 6}},
       2,
       6},
      {"summary in a new section",
       eventsOn({{"A", 1}, {"B", 9}}),
       80,
       regular,
       {{"A", 1, {}}, {"B", 0, 9}},
       1,
       9},
      {"the last row gives way when only it fits",
       eventsOn({{"A", 1}, {"B", 9}}),
       50,
       regular,
       {{"A", 0, 10}},
       0,
       10},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    auto plan = calendarWidgetPlan(row.events, row.height, row.metrics);
    EXPECT_EQ(shape(plan), row.sections);
    EXPECT_EQ(plan.shown, row.shown);
    EXPECT_EQ(plan.overflow, row.overflow);
    size_t rowsInSections = 0;
    for (const auto &s : plan.sections) {
      rowsInSections += s.events.size();
    }
    EXPECT_EQ(rowsInSections, plan.shown);
  }
}

TEST(AgendaPlan, TheFeaturedEventAlwaysKeepsItsRow) {
  const auto compact = CalendarWidgetLayoutMetrics::compact;
  // A: two all-day events, then the featured meeting and one more; B: one meeting.
  auto events = eventsOn({{"A", 4}, {"B", 1}});
  events[0].isAllDay = events[1].isAllDay = true;
  struct Row {
    const char *name;
    std::string featured;
    double height;
    std::vector<Section> sections;
    std::vector<std::string> rows;
  };
  const Row rows[] = {
      {"ahead of its day's all-day events when they do not all fit",
       "A#2",
       100,
       {{"A", 1, 4}},
       {"A#2"}},
      {"ahead of them when one of them fits too", "A#2", 140, {{"A", 2, 3}}, {"A#2", "A#0"}},
      {"after them when they all fit", "A#2", 200, {{"A", 3, 2}}, {"A#0", "A#1", "A#2"}},
      {"on a later day, the earlier day summed up",
       "B#0",
       100,
       {{"A", 0, 4}, {"B", 1, {}}},
       {"B#0"}},
      {"without a featured event rows stay in order", "", 100, {{"A", 1, 4}}, {"A#0"}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> featured;
    for (const auto &event : events) {
      if (event.eventId == row.featured) {
        featured.push_back(event.id());
      }
    }
    const auto plan = calendarWidgetPlan(events, row.height, compact, featured);
    EXPECT_EQ(shape(plan), row.sections);
    std::vector<std::string> drawn;
    for (const auto &section : plan.sections) {
      for (const auto &event : section.events) {
        drawn.push_back(event.eventId);
      }
    }
    EXPECT_EQ(drawn, row.rows);
    EXPECT_EQ(plan.shown + plan.overflow, events.size());
  }
}

TEST(AgendaPlan, RowsKeepAgendaOrder) {
  auto events = eventsOn({{"A", 2}, {"B", 1}});
  auto plan = calendarWidgetPlan(events, 1000, CalendarWidgetLayoutMetrics::compact);
  ASSERT_EQ(plan.sections.size(), 2u);
  EXPECT_EQ(plan.sections[0].events, (std::vector{events[0], events[1]}));
  EXPECT_EQ(plan.sections[1].events, std::vector{events[2]});
  EXPECT_EQ(plan.sections[0].id(), "A");
}

TEST(AgendaPlan, Scaling) {
  const auto regular = CalendarWidgetLayoutMetrics::regular;
  EXPECT_EQ(regular.scaled(1), regular);
  const auto big = regular.scaled(1.5);
  EXPECT_DOUBLE_EQ(big.rowHeight, 51);
  EXPECT_DOUBLE_EQ(big.dayLabelHeight, 0);
  EXPECT_DOUBLE_EQ(big.summaryHeight, 27);
  EXPECT_DOUBLE_EQ(big.summarySpacing, 12.15);
  EXPECT_DOUBLE_EQ(big.spacing, 12.15);
  EXPECT_DOUBLE_EQ(big.joinHeight, 42);
  const auto small = CalendarWidgetLayoutMetrics::compact.scaled(0.9);
  EXPECT_DOUBLE_EQ(small.rowHeight, 31 * 0.9);
  EXPECT_DOUBLE_EQ(small.spacing, 5 * 0.9);
  EXPECT_DOUBLE_EQ(small.summarySpacing, 0.9);
  EXPECT_DOUBLE_EQ(CalendarWidgetLayoutMetrics::compact.daySectionCost(), 21);
  EXPECT_DOUBLE_EQ(regular.daySectionCost(), 0);
}

} // namespace

} // namespace vornic::agenda
