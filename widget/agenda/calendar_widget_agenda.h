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

namespace vornic::agenda {

class CalendarWidgetAgenda {
public:
  enum class State { awaitingFirstSync, signedOut, needsRefresh, ready };

  // Horizon within which an event of a later day counts as imminent.
  static constexpr clock::Duration nearTermLookahead = clock::hours(12);
  // How long before its start a meeting offers its join button.
  static constexpr clock::Duration joinLead = clock::minutes(15);

  CalendarWidgetAgenda(const snapshot::CalendarWidgetSnapshot *snapshot, clock::Instant now);
  CalendarWidgetAgenda(const std::optional<snapshot::CalendarWidgetSnapshot> &snapshot,
                       clock::Instant now)
      : CalendarWidgetAgenda(snapshot ? &*snapshot : nullptr, now) {}

  clock::Instant now() const { return now_; }
  State state() const { return state_; }
  const std::vector<snapshot::CalendarWidgetEvent> &upcoming() const { return upcoming_; }
  // The first timed event in progress that is not declined.
  const std::optional<snapshot::CalendarWidgetEvent> &current() const { return current_; }
  const std::string &todayKey() const { return todayKey_; }
  const std::string &tomorrowKey() const { return tomorrowKey_; }

  // First upcoming event starting strictly after now (all-day events included).
  std::optional<snapshot::CalendarWidgetEvent> next() const;
  bool isNearTerm(const snapshot::CalendarWidgetEvent &event) const;
  // The event's arrival (its local day's start when all-day, else its start) minus the lookahead.
  static std::optional<clock::Instant> nearTermCrossing(const snapshot::CalendarWidgetEvent &event);
  // The event to feature, never a declined one: current, else the first near-term event starting
  // after now, else the first near-term all-day event.
  std::optional<snapshot::CalendarWidgetEvent> headline() const;
  // A conference link, not declined, and in progress or starting within 15 minutes.
  bool shouldOfferJoin(const snapshot::CalendarWidgetEvent &event) const;
  // The first moment shouldOfferJoin can hold for the event (its start minus joinLead); absent
  // for an event that never offers one (no link, declined, no start).
  static std::optional<clock::Instant> joinOfferStart(const snapshot::CalendarWidgetEvent &event);

  // The rows that fit: the headline always keeps its row; `alsoShown` keeps one while the
  // summary still fits beside it.
  CalendarWidgetAgendaPlan
  plan(double availableHeight, const CalendarWidgetLayoutMetrics &metrics,
       const std::optional<snapshot::CalendarWidgetEvent> &alsoShown = std::nullopt) const;

  bool operator==(const CalendarWidgetAgenda &) const = default;

private:
  clock::Instant startOfTomorrow() const;
  bool allDayIsNearTerm(const snapshot::CalendarWidgetEvent &event,
                        clock::Instant startOfTomorrow) const;

  clock::Instant now_;
  State state_;
  std::vector<snapshot::CalendarWidgetEvent> upcoming_;
  std::optional<snapshot::CalendarWidgetEvent> current_;
  std::string todayKey_;
  std::string tomorrowKey_;
};

std::string_view calendarWidgetStateName(CalendarWidgetAgenda::State state);

} // namespace vornic::agenda
