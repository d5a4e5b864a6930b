#include "widget/agenda/calendar_widget_agenda.h"

#include "widget/agenda/local_calendar.h"

#include <algorithm>

namespace vornic::agenda {

namespace {

bool isInProgress(const snapshot::CalendarWidgetEvent &event, clock::Instant now) {
  auto start = event.start();
  auto end = event.end();
  return start && end && *start <= now && now < *end;
}

} // namespace

CalendarWidgetAgenda::CalendarWidgetAgenda(const snapshot::CalendarWidgetSnapshot *snapshot,
                                           clock::Instant now)
    : now_(now), state_(State::ready), todayKey_(vornicLocalDayKey(now)),
      tomorrowKey_(vornicLocalDayKey(vornicAddingDays(now, 1))) {
  if (!snapshot) {
    state_ = State::awaitingFirstSync;
  } else if (!snapshot->signedIn) {
    state_ = State::signedOut;
  } else if (!snapshot->covers(now) || !snapshot->matchesCurrentTimeZone()) {
    state_ = State::needsRefresh;
  }
  if (state_ != State::ready) {
    return;
  }
  std::vector<const snapshot::CalendarWidgetEvent *> sorted;
  sorted.reserve(snapshot->events.size());
  for (const auto &event : snapshot->events) {
    sorted.push_back(&event);
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto *a, const auto *b) {
    if (a->day != b->day) {
      return a->day < b->day;
    }
    if (a->isAllDay != b->isAllDay) {
      return a->isAllDay;
    }
    return a->startMs.value_or(0) < b->startMs.value_or(0);
  });
  for (const auto *event : sorted) {
    // A timed event with an end is still to come until it ends; any other event for its whole day.
    const std::optional<clock::Instant> end = event->isAllDay ? std::nullopt : event->end();
    const bool stillToCome = end ? *end > now : event->day >= todayKey_;
    if (stillToCome) {
      upcoming_.push_back(*event);
    }
  }
  // A declined meeting is not the one the user is in, even while it runs.
  for (const auto &event : upcoming_) {
    if (!event.isAllDay && !event.isDeclined() && isInProgress(event, now)) {
      current_ = event;
      break;
    }
  }
}

std::optional<snapshot::CalendarWidgetEvent> CalendarWidgetAgenda::next() const {
  for (const auto &event : upcoming_) {
    if (auto start = event.start(); start && *start > now_) {
      return event;
    }
  }
  return std::nullopt;
}

clock::Instant CalendarWidgetAgenda::startOfTomorrow() const {
  // Recomputed, not today's start plus a day: after a day that began at 01:00 that would be
  // 01:00 tomorrow.
  return vornicStartOfNextDay(now_);
}

bool CalendarWidgetAgenda::allDayIsNearTerm(const snapshot::CalendarWidgetEvent &event,
                                            clock::Instant tomorrow) const {
  if (event.day <= todayKey_) {
    return true;
  }
  return event.day == tomorrowKey_ && now_ + nearTermLookahead >= tomorrow;
}

bool CalendarWidgetAgenda::isNearTerm(const snapshot::CalendarWidgetEvent &event) const {
  const clock::Instant tomorrow = startOfTomorrow();
  if (event.isAllDay) {
    return allDayIsNearTerm(event, tomorrow);
  }
  auto start = event.start();
  if (!start) {
    return false;
  }
  return *start < tomorrow || *start <= now_ + nearTermLookahead;
}

std::optional<clock::Instant>
CalendarWidgetAgenda::nearTermCrossing(const snapshot::CalendarWidgetEvent &event) {
  auto arrival = event.isAllDay ? vornicDate(event.day) : event.start();
  if (!arrival) {
    return std::nullopt;
  }
  return *arrival - nearTermLookahead;
}

std::optional<snapshot::CalendarWidgetEvent> CalendarWidgetAgenda::headline() const {
  if (current_) {
    return current_;
  }
  // Declined events keep their rows but are never featured.
  for (const auto &event : upcoming_) {
    if (auto start = event.start(); start && *start > now_ && !event.isDeclined()) {
      if (isNearTerm(event)) {
        return event;
      }
      break;
    }
  }
  const clock::Instant tomorrow = startOfTomorrow();
  for (const auto &event : upcoming_) {
    if (event.isAllDay && !event.isDeclined() && allDayIsNearTerm(event, tomorrow)) {
      return event;
    }
  }
  return std::nullopt;
}

bool CalendarWidgetAgenda::shouldOfferJoin(const snapshot::CalendarWidgetEvent &event) const {
  if (!event.conferenceUrl || event.isDeclined()) {
    return false;
  }
  auto start = event.start();
  if (!start) {
    return false;
  }
  if (auto end = event.end(); end && *start <= now_ && now_ < *end) {
    return true;
  }
  return *start > now_ && *start - now_ <= joinLead;
}

std::optional<clock::Instant>
CalendarWidgetAgenda::joinOfferStart(const snapshot::CalendarWidgetEvent &event) {
  auto start = event.start();
  if (!event.conferenceUrl || event.isDeclined() || !start) {
    return std::nullopt;
  }
  return *start - joinLead;
}

CalendarWidgetAgendaPlan
CalendarWidgetAgenda::plan(double availableHeight, const CalendarWidgetLayoutMetrics &metrics,
                           const std::optional<snapshot::CalendarWidgetEvent> &alsoShown) const {
  std::vector<std::string> featured;
  if (auto event = headline()) {
    featured.push_back(event->id());
  }
  if (alsoShown) {
    featured.push_back(alsoShown->id());
  }
  return calendarWidgetPlan(upcoming_, availableHeight, metrics, featured);
}

std::string_view calendarWidgetStateName(CalendarWidgetAgenda::State state) {
  switch (state) {
  case CalendarWidgetAgenda::State::awaitingFirstSync:
    return "awaitingFirstSync";
  case CalendarWidgetAgenda::State::signedOut:
    return "signedOut";
  case CalendarWidgetAgenda::State::needsRefresh:
    return "needsRefresh";
  case CalendarWidgetAgenda::State::ready:
    return "ready";
  }
  return "awaitingFirstSync";
}

} // namespace vornic::agenda
