#pragma once
// What the widget makes of a snapshot at one moment: the state to show, the events still to come
// in display order, the meeting in progress, and the choices the views and the timeline need.
// An immutable value, rebuilt for every entry drawn; derived properties are computed per access.

#include "snapshot/calendar_widget_snapshot.h"
#include "widget/agenda/agenda_plan.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CalendarWidgetAgenda {
public:
  enum class State { awaitingFirstSync, signedOut, needsRefresh, ready };

  // Horizon within which an event of a later day counts as imminent: 12 hours.
  static constexpr double nearTermLookahead = 43200;

  CalendarWidgetAgenda(const CalendarWidgetSnapshot *snapshot, Instant now);
  CalendarWidgetAgenda(const std::optional<CalendarWidgetSnapshot> &snapshot, Instant now)
      : CalendarWidgetAgenda(snapshot ? &*snapshot : nullptr, now) {}

  Instant now() const { return now_; }
  State state() const { return state_; }
  const std::vector<CalendarWidgetEvent> &upcoming() const { return upcoming_; }
  const std::optional<CalendarWidgetEvent> &current() const { return current_; }
  const std::string &todayKey() const { return todayKey_; }
  const std::string &tomorrowKey() const { return tomorrowKey_; }

  // First upcoming event starting strictly after now (all-day events included).
  std::optional<CalendarWidgetEvent> next() const;
  bool isNearTerm(const CalendarWidgetEvent &event) const;
  // The event's arrival (its local day's start when all-day, else its start) minus the lookahead.
  static std::optional<Instant> nearTermCrossing(const CalendarWidgetEvent &event);
  // The event to feature: current, else a near-term next, else the first near-term all-day event.
  std::optional<CalendarWidgetEvent> headline() const;
  // A conference link, not declined, and in progress or starting within 15 minutes.
  bool shouldOfferJoin(const CalendarWidgetEvent &event) const;

  CalendarWidgetAgendaPlan plan(double availableHeight,
                                const CalendarWidgetLayoutMetrics &metrics) const {
    return calendarWidgetPlan(upcoming_, availableHeight, metrics);
  }

  bool operator==(const CalendarWidgetAgenda &) const = default;

private:
  Instant startOfTomorrow() const;
  bool allDayIsNearTerm(const CalendarWidgetEvent &event, Instant startOfTomorrow) const;

  Instant now_;
  State state_;
  std::vector<CalendarWidgetEvent> upcoming_;
  std::optional<CalendarWidgetEvent> current_;
  std::string todayKey_;
  std::string tomorrowKey_;
};

std::string_view calendarWidgetStateName(CalendarWidgetAgenda::State state);
