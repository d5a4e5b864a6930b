#include "widget/agenda/agenda_plan.h"

#include "widget/agenda/local_calendar.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace vornic::agenda {

CalendarWidgetLayoutMetrics CalendarWidgetLayoutMetrics::scaled(double s) const {
  if (s == 1) {
    return *this;
  }
  const double gap = std::min(s, 1.35);
  return {rowHeight * s,        dayLabelHeight * s, summaryHeight * s,
          summarySpacing * gap, spacing * gap,      joinHeight * s};
}

std::optional<clock::Instant> CalendarWidgetAgendaSection::date() const {
  return vornicDate(dayKey);
}

namespace {

using Events = std::vector<snapshot::CalendarWidgetEvent>;

// Sections of consecutive same-day rows, in the order given.
std::vector<CalendarWidgetAgendaSection> sectionsOf(const Events &rows) {
  std::vector<CalendarWidgetAgendaSection> sections;
  for (const auto &event : rows) {
    if (sections.empty() || sections.back().dayKey != event.day) {
      sections.push_back({event.day, {}, std::nullopt});
    }
    sections.back().events.push_back(event);
  }
  return sections;
}

// Places one summary counting every hidden event: under the rows of their day when they share
// one that has rows, in a section of its own when that day has none, and under the last rows when
// they span days.
void addSummary(std::vector<CalendarWidgetAgendaSection> &sections, const Events &hidden) {
  if (hidden.empty()) {
    return;
  }
  const std::string &day = hidden.front().day;
  const bool oneDay = std::all_of(hidden.begin(), hidden.end(),
                                  [&](const auto &event) { return event.day == day; });
  if (!oneDay && !sections.empty()) {
    sections.back().collapsedCount = hidden.size();
    return;
  }
  auto at = std::find_if(sections.begin(), sections.end(),
                         [&](const auto &section) { return section.dayKey >= day; });
  if (at != sections.end() && at->dayKey == day) {
    at->collapsedCount = hidden.size();
    return;
  }
  sections.insert(at, {day, {}, hidden.size()});
}

// The height the sections take: a heading per section where headings take room, rows and
// sections apart by the spacing, a summary under its day's rows by the summary spacing.
double heightOf(const std::vector<CalendarWidgetAgendaSection> &sections,
                const CalendarWidgetLayoutMetrics &m) {
  double height = 0;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto &section = sections[i];
    height += (i > 0 ? m.spacing : 0) + m.daySectionCost();
    const auto rows = static_cast<double>(section.events.size());
    if (rows > 0) {
      height += rows * m.rowHeight + (rows - 1) * m.spacing;
    }
    if (section.collapsedCount) {
      height += (rows > 0 ? m.summarySpacing : 0) + m.summaryHeight;
    }
  }
  return height;
}

struct Choice {
  Events rows;
  Events hidden;
};

Choice split(const Events &order, const std::vector<bool> &drawn) {
  Choice choice;
  for (std::size_t i = 0; i < order.size(); ++i) {
    (drawn[i] ? choice.rows : choice.hidden).push_back(order[i]);
  }
  return choice;
}

// heightOf(the sections of the drawn rows with their summary), without copying any event: the
// greedy choice asks this once per candidate row.
double heightWith(const Events &order, const std::vector<bool> &drawn,
                  const CalendarWidgetLayoutMetrics &m) {
  struct Section {
    std::string_view day;
    std::size_t rows = 0;
    bool summary = false;
  };
  std::vector<Section> sections;
  std::size_t hidden = 0;
  std::string_view hiddenDay;
  bool oneDay = true;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string_view day = order[i].day;
    if (drawn[i]) {
      if (sections.empty() || sections.back().day != day) {
        sections.push_back({day});
      }
      ++sections.back().rows;
    } else {
      oneDay = oneDay && (hidden == 0 || day == hiddenDay);
      hiddenDay = hidden == 0 ? day : hiddenDay;
      ++hidden;
    }
  }
  if (hidden > 0) {
    // As addSummary places it; only whether it shares a section matters for the height.
    auto shared = std::find_if(sections.begin(), sections.end(),
                               [&](const Section &s) { return s.day == hiddenDay; });
    if (!oneDay && !sections.empty()) {
      sections.back().summary = true;
    } else if (shared != sections.end()) {
      shared->summary = true;
    } else {
      sections.push_back({hiddenDay, 0, true});
    }
  }
  double height = 0;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto rows = static_cast<double>(sections[i].rows);
    height += (i > 0 ? m.spacing : 0) + m.daySectionCost();
    if (rows > 0) {
      height += rows * m.rowHeight + (rows - 1) * m.spacing;
    }
    if (sections[i].summary) {
      height += (rows > 0 ? m.summarySpacing : 0) + m.summaryHeight;
    }
  }
  return height;
}

// Rows in `order` while they fit beside the pinned rows and the summary; pinned rows always
// have theirs. When the summary still does not fit, the last other rows give way to it.
std::vector<bool> choose(const Events &order, const std::vector<bool> &pinned,
                         double availableHeight, const CalendarWidgetLayoutMetrics &m) {
  std::vector<bool> drawn = pinned;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (drawn[i]) {
      continue;
    }
    drawn[i] = true;
    if (heightWith(order, drawn, m) > availableHeight) {
      drawn[i] = false;
      break;
    }
  }
  for (std::size_t i = order.size(); i-- > 0 && heightWith(order, drawn, m) > availableHeight;) {
    if (drawn[i] && !pinned[i]) {
      drawn[i] = false;
    }
  }
  return drawn;
}

// The rows for the pinned events (ids, most important first), in agenda order, except that when
// one of a pinned event's all-day events before it would go without a row, the pinned events of
// that day go ahead of them, and the all-day events count in the summary instead.
Choice choosePinned(const Events &upcoming, const std::vector<std::string> &pinnedIds,
                    double availableHeight, const CalendarWidgetLayoutMetrics &m) {
  auto isPinned = [&](const snapshot::CalendarWidgetEvent &event) {
    return std::find(pinnedIds.begin(), pinnedIds.end(), event.id()) != pinnedIds.end();
  };
  auto pinsOf = [&](const Events &order) {
    std::vector<bool> pins(order.size());
    std::transform(order.begin(), order.end(), pins.begin(), isPinned);
    return pins;
  };
  Events order = upcoming;
  std::vector<bool> drawn = choose(order, pinsOf(order), availableHeight, m);
  std::set<std::string> movedDays;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (isPinned(order[i])) {
      for (std::size_t j = i; j-- > 0 && order[j].day == order[i].day;) {
        if (order[j].isAllDay && !drawn[j]) {
          movedDays.insert(order[i].day);
        }
      }
    }
  }
  if (!movedDays.empty()) {
    // Within each such day: its pinned events first, then the rest in agenda order.
    Events reordered;
    for (std::size_t i = 0; i < order.size();) {
      std::size_t end = i;
      while (end < order.size() && order[end].day == order[i].day) {
        ++end;
      }
      const auto first = order.begin() + static_cast<std::ptrdiff_t>(i);
      const auto last = order.begin() + static_cast<std::ptrdiff_t>(end);
      const std::size_t at = reordered.size();
      reordered.insert(reordered.end(), first, last);
      if (movedDays.count(order[i].day) != 0) {
        std::stable_partition(reordered.begin() + static_cast<std::ptrdiff_t>(at), reordered.end(),
                              isPinned);
      }
      i = end;
    }
    order = std::move(reordered);
    drawn = choose(order, pinsOf(order), availableHeight, m);
  }
  return split(order, drawn);
}

} // namespace

CalendarWidgetAgendaPlan calendarWidgetPlan(const Events &upcoming, double availableHeight,
                                            const CalendarWidgetLayoutMetrics &m,
                                            const std::vector<std::string> &featuredIds) {
  const std::size_t n = upcoming.size();
  {
    auto sections = sectionsOf(upcoming);
    if (heightOf(sections, m) <= availableHeight) {
      return {std::move(sections), n, 0};
    }
  }
  // The first featured event outranks the summary; the summary outranks the others.
  std::vector<std::string> pinned = featuredIds;
  for (;;) {
    const Choice choice = choosePinned(upcoming, pinned, availableHeight, m);
    auto sections = sectionsOf(choice.rows);
    auto withSummary = sections;
    addSummary(withSummary, choice.hidden);
    if (heightOf(withSummary, m) <= availableHeight) {
      return {std::move(withSummary), choice.rows.size(), choice.hidden.size()};
    }
    if (pinned.size() <= 1) {
      // Too small for the summary beside the first featured row, or for the summary alone.
      return {std::move(sections), choice.rows.size(), choice.hidden.size()};
    }
    pinned.pop_back();
  }
}

} // namespace vornic::agenda
