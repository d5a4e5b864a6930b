#include "widget/agenda/calendar_widget_agenda.h"

#include "platform/clock/instant.h"
#include "tests/support/instant_printer.h"
#include "tests/support/temp_home.h"
#include "widget/agenda/local_calendar.h"

#include <gtest/gtest.h>

namespace vornic::agenda {

namespace {

using State = CalendarWidgetAgenda::State;

constexpr clock::Instant day0 = clock::fromSeconds(1709596800); // 2024-03-05 00:00 UTC
constexpr clock::Duration hour = clock::hours(1);

snapshot::CalendarWidgetEvent timed(std::string id, clock::Instant start,
                                    std::optional<clock::Instant> end = {},
                                    std::string day = "2024-03-05") {
  snapshot::CalendarWidgetEvent e;
  e.eventId = std::move(id);
  e.day = std::move(day);
  e.startMs = clock::toMilliseconds(start);
  if (end) {
    e.endMs = clock::toMilliseconds(*end);
  }
  return e;
}

snapshot::CalendarWidgetEvent allDay(std::string id, std::string day) {
  snapshot::CalendarWidgetEvent e;
  e.eventId = std::move(id);
  e.day = std::move(day);
  e.isAllDay = true;
  return e;
}

snapshot::CalendarWidgetSnapshot snapshotWith(std::vector<snapshot::CalendarWidgetEvent> events) {
  snapshot::CalendarWidgetSnapshot s;
  s.version = 1;
  s.windowStart = day0 - clock::hours(24);
  s.windowEnd = day0 + clock::hours(7 * 24);
  s.events = std::move(events);
  return s;
}

std::vector<std::string> ids(const std::vector<snapshot::CalendarWidgetEvent> &events) {
  std::vector<std::string> out;
  for (const auto &e : events) {
    out.push_back(e.eventId);
  }
  return out;
}

std::string idOf(const std::optional<snapshot::CalendarWidgetEvent> &e) {
  return e ? e->eventId : "-";
}

class Agenda : public ::testing::Test {
protected:
  testsupport::ScopedEnv tz{"TZ", "UTC"};
};

TEST_F(Agenda, StateRulesInOrder) {
  auto base = snapshotWith({timed("a", day0 + 10 * hour, day0 + 11 * hour)});
  struct Row {
    const char *name;
    std::optional<snapshot::CalendarWidgetSnapshot> snapshot;
    clock::Instant now;
    State state;
  };
  auto signedOutStale = base;
  signedOutStale.signedIn = false;
  auto otherZone = base;
  otherZone.utcOffsetMinutes = 60;
  auto sameZone = base;
  sameZone.utcOffsetMinutes = 0;
  const Row rows[] = {
      {"no snapshot", std::nullopt, day0, State::awaitingFirstSync},
      {"signed out beats a stale window", signedOutStale, base.windowEnd + clock::seconds(5),
       State::signedOut},
      {"now at window end", base, base.windowEnd, State::needsRefresh},
      {"now at window start", base, base.windowStart, State::ready},
      {"other zone", otherZone, day0, State::needsRefresh},
      {"same zone", sameZone, day0, State::ready},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    CalendarWidgetAgenda agenda(row.snapshot, row.now);
    EXPECT_EQ(agenda.state(), row.state);
    EXPECT_EQ(agenda.todayKey(), vornicLocalDayKey(row.now));
    EXPECT_EQ(agenda.tomorrowKey(), vornicLocalDayKey(row.now + clock::hours(24)));
    if (row.state != State::ready) {
      EXPECT_TRUE(agenda.upcoming().empty());
      EXPECT_FALSE(agenda.current());
    }
  }
}

TEST_F(Agenda, SortsStablyAndKeepsWhatIsStillToCome) {
  const clock::Instant now = day0 + 12 * hour;
  auto snapshot = snapshotWith({
      timed("tomorrow", day0 + 33 * hour, day0 + 34 * hour, "2024-03-06"),
      timed("late", day0 + 15 * hour, day0 + 16 * hour),
      timed("endsNow", day0 + 11 * hour, now),
      timed("startsNow", now, now + hour),
      allDay("yesterday", "2024-03-04"),
      timed("tie1", day0 + 14 * hour, day0 + 15 * hour),
      allDay("today", "2024-03-05"),
      timed("tie2", day0 + 14 * hour, day0 + 15 * hour),
      timed("noEndPast", day0 + 9 * hour),
      timed("noEndYesterday", day0 - 3 * hour, std::nullopt, "2024-03-04"),
      timed("noStart", clock::fromSeconds(0), day0 + 20 * hour),
  });
  snapshot.events.back().startMs.reset();
  CalendarWidgetAgenda agenda(snapshot, now);
  ASSERT_EQ(agenda.state(), State::ready);
  EXPECT_EQ(ids(agenda.upcoming()),
            (std::vector<std::string>{"today", "noStart", "noEndPast", "startsNow", "tie1", "tie2",
                                      "late", "tomorrow"}));
  EXPECT_EQ(idOf(agenda.current()), "startsNow");
  EXPECT_EQ(idOf(agenda.next()), "tie1");
}

TEST_F(Agenda, EventWithoutEndIsNeverCurrent) {
  auto snapshot = snapshotWith({timed("open", day0 + 9 * hour)});
  CalendarWidgetAgenda before(snapshot, day0 + 8 * hour);
  EXPECT_EQ(idOf(before.next()), "open");
  CalendarWidgetAgenda after(snapshot, day0 + 23 * hour);
  EXPECT_EQ(ids(after.upcoming()), std::vector<std::string>{"open"});
  EXPECT_FALSE(after.current());
  EXPECT_FALSE(after.next());
}

TEST_F(Agenda, AllDayEventsCountAsNext) {
  auto snapshot = snapshotWith({allDay("tomorrowAllDay", "2024-03-06")});
  snapshot.events[0].startMs = clock::toMilliseconds(day0 + 24 * hour);
  CalendarWidgetAgenda agenda(snapshot, day0 + 10 * hour);
  EXPECT_EQ(idOf(agenda.next()), "tomorrowAllDay");
}

TEST_F(Agenda, HeadlineForTomorrowsAllDayEventFromNoon) {
  auto snapshot = snapshotWith({allDay("offsite", "2024-03-06")});
  const clock::Instant noon = day0 + 12 * hour;
  EXPECT_FALSE(CalendarWidgetAgenda(snapshot, noon - clock::seconds(1)).headline());
  EXPECT_EQ(idOf(CalendarWidgetAgenda(snapshot, noon).headline()), "offsite");
  EXPECT_EQ(CalendarWidgetAgenda::nearTermCrossing(snapshot.events[0]), noon);
}

TEST_F(Agenda, HeadlineForTomorrowsMeetingFromEightPm) {
  const clock::Instant eightAm = day0 + 32 * hour;
  auto snapshot = snapshotWith({timed("early", eightAm, eightAm + hour, "2024-03-06")});
  const clock::Instant eightPm = day0 + 20 * hour;
  EXPECT_FALSE(CalendarWidgetAgenda(snapshot, eightPm - clock::seconds(1)).headline());
  EXPECT_EQ(idOf(CalendarWidgetAgenda(snapshot, eightPm).headline()), "early");
  EXPECT_EQ(CalendarWidgetAgenda::nearTermCrossing(snapshot.events[0]), eightPm);
}

TEST_F(Agenda, NearTermRules) {
  const clock::Instant now = day0 + 13 * hour;
  CalendarWidgetAgenda agenda(snapshotWith({}), now);
  auto noStart = timed("noStart", clock::fromSeconds(0));
  noStart.startMs.reset();
  const std::pair<snapshot::CalendarWidgetEvent, bool> rows[] = {
      {allDay("past", "2024-03-01"), true},
      {allDay("today", "2024-03-05"), true},
      {allDay("tomorrow", "2024-03-06"), true}, // 13:00 + 12 h is past midnight
      {allDay("later", "2024-03-07"), false},
      {timed("earlierToday", day0 + 1 * hour), true},
      {timed("tonight", day0 + 23 * hour), true},
      {timed("withinLookahead", now + clock::hours(12), std::nullopt, "2024-03-06"), true},
      {timed("beyondLookahead", now + clock::seconds(43201), std::nullopt, "2024-03-06"), false},
      {noStart, false},
  };
  for (const auto &[event, nearTerm] : rows) {
    SCOPED_TRACE(event.eventId);
    EXPECT_EQ(agenda.isNearTerm(event), nearTerm);
  }
  EXPECT_FALSE(CalendarWidgetAgenda::nearTermCrossing(allDay("bad", "tomorrow")));
  EXPECT_FALSE(CalendarWidgetAgenda::nearTermCrossing(noStart));
}

TEST_F(Agenda, HeadlinePrefersCurrentThenNearTermNext) {
  const clock::Instant now = day0 + 10 * hour;
  auto snapshot =
      snapshotWith({allDay("today", "2024-03-05"), timed("running", now - hour, now + hour),
                    timed("soon", now + 2 * hour, now + 3 * hour)});
  EXPECT_EQ(idOf(CalendarWidgetAgenda(snapshot, now).headline()), "running");
  snapshot.events.erase(snapshot.events.begin() + 1);
  EXPECT_EQ(idOf(CalendarWidgetAgenda(snapshot, now).headline()), "soon");
  snapshot.events.pop_back();
  EXPECT_EQ(idOf(CalendarWidgetAgenda(snapshot, now).headline()), "today");
}

TEST_F(Agenda, ADeclinedEventIsNeverFeatured) {
  auto declined = [](snapshot::CalendarWidgetEvent e) {
    e.rsvp = "declined";
    return e;
  };
  const auto review = timed("review", day0 + 14 * hour, day0 + 15 * hour);
  const auto interview = timed("interview", day0 + 14.5 * hour, day0 + 15.5 * hour);
  const auto later = timed("later", day0 + 17 * hour, day0 + 18 * hour);
  const auto holiday = allDay("holiday", "2024-03-05");
  struct Row {
    const char *name;
    std::vector<snapshot::CalendarWidgetEvent> events;
    double at; // hours into the day
    const char *current;
    const char *headline;
  };
  const Row rows[] = {
      {"declined overlaps an accepted one",
       {declined(review), interview},
       14.6,
       "interview",
       "interview"},
      {"only declined in progress", {declined(review), later}, 14.6, "-", "later"},
      {"declined next is passed over", {declined(review), later}, 13, "-", "later"},
      {"declined all-day is passed over",
       {declined(holiday), allDay("trip", "2024-03-05")},
       20,
       "-",
       "trip"},
      {"nothing but declined", {declined(review), declined(holiday)}, 14.6, "-", "-"},
      {"accepted in progress", {review, interview}, 14.6, "review", "review"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    CalendarWidgetAgenda agenda(snapshotWith(row.events), day0 + row.at * hour);
    EXPECT_EQ(idOf(agenda.current()), row.current);
    EXPECT_EQ(idOf(agenda.headline()), row.headline);
    // A declined event keeps its row.
    EXPECT_EQ(agenda.upcoming().size(), row.events.size());
  }
}

TEST_F(Agenda, JoinOfferedFor15MinutesBeforeAndDuring) {
  const clock::Instant start = day0 + 10 * hour;
  auto meeting = timed("m", start, start + hour);
  meeting.conferenceUrl = "https://meet.example/x";
  auto declined = meeting;
  declined.rsvp = "declined";
  auto noLink = meeting;
  noLink.conferenceUrl.reset();
  auto openEnded = timed("o", start);
  openEnded.conferenceUrl = "https://meet.example/y";
  auto allDayLinked = meeting;
  allDayLinked.isAllDay = true;
  struct Row {
    const char *name;
    snapshot::CalendarWidgetEvent event;
    clock::Instant now;
    bool offered;
  };
  const Row rows[] = {
      {"900 s before", meeting, start - clock::minutes(15), true},
      {"901 s before", meeting, start - clock::seconds(901), false},
      {"at start", meeting, start, true},
      {"in progress", meeting, start + clock::minutes(30), true},
      {"at end", meeting, start + hour, false},
      {"declined", declined, start, false},
      {"no link", noLink, start - clock::minutes(1), false},
      {"started, no end", openEnded, start + clock::minutes(1), false},
      {"all-day with times", allDayLinked, start, true},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    CalendarWidgetAgenda agenda(snapshotWith({}), row.now);
    EXPECT_EQ(agenda.shouldOfferJoin(row.event), row.offered);
  }
}

} // namespace

} // namespace vornic::agenda
