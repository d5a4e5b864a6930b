#pragma once
// Which rows fit a height: day sections of rows in agenda order and, whenever any event is left
// out, one summary line counting every left-out event (trailing rows give way to it). The
// featured meeting always keeps its row, ahead of its day's all-day events when they do not all
// fit. Decided from block heights alone; no text is measured.

#include "snapshot/calendar_widget_snapshot.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vornic::agenda {

struct CalendarWidgetLayoutMetrics {
  double rowHeight = 0;
  double dayLabelHeight = 0; // 0: day headings take no vertical room
  double summaryHeight = 0;
  double summarySpacing = 0;
  double spacing = 0;
  double joinHeight = 0; // not used by the plan; the view takes it off the height it passes in

  static const CalendarWidgetLayoutMetrics regular;
  static const CalendarWidgetLayoutMetrics compact;

  // Height a new day section adds for its heading.
  double daySectionCost() const { return dayLabelHeight != 0 ? dayLabelHeight + spacing : 0; }

  // Blocks scale by s, gaps by min(s, 1.35); s == 1 returns the metrics unchanged.
  CalendarWidgetLayoutMetrics scaled(double s) const;

  bool operator==(const CalendarWidgetLayoutMetrics &) const = default;
};

inline const CalendarWidgetLayoutMetrics CalendarWidgetLayoutMetrics::regular{34, 0, 18, 9, 9, 28};
inline const CalendarWidgetLayoutMetrics CalendarWidgetLayoutMetrics::compact{31, 16, 16, 1, 5, 26};

struct CalendarWidgetAgendaSection {
  std::string dayKey;
  std::vector<snapshot::CalendarWidgetEvent> events;
  // Left-out events counted by the summary under this day: this day's, or every left-out event
  // when they span days.
  std::optional<std::size_t> collapsedCount;

  const std::string &id() const { return dayKey; }
  // Start of the section's local day; nothing when the key does not parse.
  std::optional<clock::Instant> date() const;

  bool operator==(const CalendarWidgetAgendaSection &) const = default;
};

struct CalendarWidgetAgendaPlan {
  std::vector<CalendarWidgetAgendaSection> sections;
  std::size_t shown = 0;    // events with a row
  std::size_t overflow = 0; // upcoming events without a row, all counted by the summary

  bool operator==(const CalendarWidgetAgendaPlan &) const = default;
};

// The plan for a list of events already in agenda order. `featuredIds` name the events that keep
// their rows, most important first: the first always (the agenda's headline), the others while
// the summary still fits beside them.
CalendarWidgetAgendaPlan
calendarWidgetPlan(const std::vector<snapshot::CalendarWidgetEvent> &upcoming,
                   double availableHeight, const CalendarWidgetLayoutMetrics &metrics,
                   const std::vector<std::string> &featuredIds = {});

} // namespace vornic::agenda
