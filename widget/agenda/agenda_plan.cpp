#include "widget/agenda/agenda_plan.h"

#include "widget/agenda/local_calendar.h"

#include <algorithm>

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

CalendarWidgetAgendaPlan
calendarWidgetPlan(const std::vector<snapshot::CalendarWidgetEvent> &upcoming,
                   double availableHeight, const CalendarWidgetLayoutMetrics &m) {
  const std::size_t n = upcoming.size();
  double remaining = availableHeight;
  std::vector<CalendarWidgetAgendaSection> sections;
  std::vector<double> charged;

  // Rows, until one does not fit.
  for (const auto &event : upcoming) {
    const bool joins = !sections.empty() && sections.back().dayKey == event.day;
    double cost;
    if (joins) {
      cost = m.rowHeight + m.spacing;
    } else if (charged.empty()) {
      cost = m.daySectionCost() + m.rowHeight;
    } else {
      cost = m.daySectionCost() + (m.rowHeight + m.spacing);
    }
    if (cost > remaining) {
      break;
    }
    remaining -= cost;
    charged.push_back(cost);
    if (joins) {
      sections.back().events.push_back(event);
    } else {
      sections.push_back({event.day, {event}, std::nullopt});
    }
  }
  const std::size_t placed = charged.size();
  if (placed == n) {
    return {std::move(sections), n, 0};
  }
  auto fallback = sections;

  // The summary, giving back trailing rows while it does not fit.
  std::size_t e = placed;
  std::size_t givenBack = 0;
  for (;;) {
    const std::string &day = upcoming[e].day;
    const bool belongsToLast = !sections.empty() && sections.back().dayKey == day;
    std::size_t hidden = 0;
    while (e + hidden < n && upcoming[e + hidden].day == day) {
      ++hidden;
    }
    double needed = m.summaryHeight;
    if (belongsToLast) {
      needed += m.summarySpacing;
    } else if (!sections.empty()) {
      needed += m.daySectionCost() + m.spacing;
    } else {
      needed += m.daySectionCost();
    }
    if (remaining >= needed) {
      if (givenBack > 0 && hidden < givenBack + 2) {
        return {std::move(fallback), placed, n - placed};
      }
      if (belongsToLast) {
        sections.back().collapsedCount = hidden;
      } else {
        sections.push_back({day, {}, hidden});
      }
      return {std::move(sections), e, n - e};
    }
    if (e < 2) {
      return {std::move(fallback), placed, n - placed};
    }
    remaining += charged.back();
    charged.pop_back();
    sections.back().events.pop_back();
    if (sections.back().events.empty()) {
      sections.pop_back();
    }
    ++givenBack;
    --e;
  }
}

} // namespace vornic::agenda
