/*
 * Checks when the calendar widget redraws, what it shows at those moments and what its sample
 * snapshot holds. Hand-built snapshots go either straight to refreshInstants, which turns a window
 * and its events into sorted redraw times, or through a provider with a fixed clock, whose entries
 * then build the agenda that the assertions query. The sample tests instead generate a snapshot
 * for a chosen instant and inspect its local times. Local midnights depend on the process-wide TZ
 * variable, so each test sets it before computing dates or calling the code under test.
 */
#include "widget/timeline/calendar_widget_provider.h"

#include "platform/clock/instant.h"
#include "tests/support/instant_printer.h"
#include "tests/support/temp_home.h"
#include "widget/agenda/local_calendar.h"
#include "widget/timeline/sample_snapshot.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace vornic::timeline {

namespace {

constexpr clock::Instant day0 = clock::fromSeconds(1709596800); // 2024-03-05 00:00 UTC
constexpr clock::Duration hour = clock::hours(1);

// The day key is not derived from the start: an event on another date must pass its own day, or it
// would claim to be on 2024-03-05. Leaving out start or end leaves the matching millisecond field
// unset, which is how the tables describe open-ended and all-day events.
snapshot::CalendarWidgetEvent timed(std::string id, std::optional<clock::Instant> start,
                                    std::optional<clock::Instant> end = {},
                                    std::string day = "2024-03-05") {
  snapshot::CalendarWidgetEvent e;
  e.eventId = std::move(id);
  e.day = std::move(day);
  if (start) {
    e.startMs = clock::toMilliseconds(*start);
  }
  if (end) {
    e.endMs = clock::toMilliseconds(*end);
  }
  return e;
}

// Fields not set here, such as signedIn and utcOffsetMinutes, keep their defaults. The provider
// accepts those under TZ=UTC, so a test that needs an unusable snapshot changes just one field of
// a copy.
snapshot::CalendarWidgetSnapshot window(clock::Instant start, clock::Instant end,
                                        std::vector<snapshot::CalendarWidgetEvent> events) {
  snapshot::CalendarWidgetSnapshot s;
  s.version = 1;
  s.windowStart = start;
  s.windowEnd = end;
  s.events = std::move(events);
  return s;
}

// Dividing one duration by another gives a plain number, so 11:45 on the origin's day reads as
// 11.75. The quarter hours used in the table are exact in binary, which lets the vectors be
// compared with ==.
std::vector<double> hoursFrom(const std::vector<clock::Instant> &instants, clock::Instant origin) {
  std::vector<double> out;
  for (clock::Instant i : instants) {
    out.push_back((i - origin) / hour);
  }
  return out;
}

TEST(RefreshInstants, Table) {
  testsupport::ScopedEnv tz("TZ", "UTC");
  const clock::Instant now = day0 + 10 * hour;
  struct Row {
    const char *name;
    snapshot::CalendarWidgetSnapshot snapshot;
    std::vector<double> hours; // relative to day0
  };
  // Each list starts with now and ends with the window end, with midnights and event times
  // strictly between them. An event also adds a crossing twelve hours before it begins: the
  // meeting at hour 32 gives 32 - 12 = 20. Crossings that fall before now vanish, as for same-day
  // events here, and the one for the midnight event, 24 - 12 = 12, merges with the two noon
  // starts.
  const Row rows[] = {
      {"empty: now, midnights, window end", window(day0, day0 + 72 * hour, {}), {10, 24, 48, 72}},
      {"window ends before midnight", window(day0, day0 + 20 * hour, {}), {10, 20}},
      {"start at now adds nothing; end at window end appended once",
       window(day0, day0 + 20 * hour, {timed("a", now, day0 + 20 * hour)}),
       {10, 20}},
      {"same starts and a start at midnight collapse",
       window(day0, day0 + 30 * hour,
              {timed("a", day0 + 12 * hour), timed("b", day0 + 12 * hour),
               timed("c", day0 + 24 * hour, std::nullopt, "2024-03-06")}),
       {10, 12, 24, 30}},
      {"crossing of tomorrow's meeting at 20:00",
       window(day0, day0 + 23 * hour, {timed("a", day0 + 32 * hour, std::nullopt, "2024-03-06")}),
       {10, 20, 23}},
      {"neither start nor end: only the all-day crossing",
       window(day0, day0 + 23 * hour, {[] {
                // With no start time the crossing is counted from the beginning of the event's
                // day: 2024-03-06 begins at hour 24, so the redraw comes at 24 - 12 = 12.
                auto e = timed("a", std::nullopt, std::nullopt, "2024-03-06");
                e.isAllDay = true;
                return e;
              }()}),
       {10, 12, 23}},
      {"a linked meeting offers Join 15 minutes ahead; unlinked and declined ones do not",
       window(day0, day0 + 20 * hour,
              {[&] {
                 // The link adds a redraw a quarter of an hour before the start: 12 - 0.25 =
                 // 11.75.
                 auto e = timed("a", day0 + 12 * hour);
                 e.conferenceUrl = "https://meet.example/a";
                 return e;
               }(),
               timed("b", day0 + 14 * hour),
               [&] {
                 auto e = timed("c", day0 + 16 * hour);
                 e.conferenceUrl = "https://meet.example/c";
                 // Declining removes only the Join instant, so 15.75 is absent although the event
                 // has a link; its start at 16 still causes a redraw.
                 e.rsvp = "declined";
                 return e;
               }()}),
       {10, 11.75, 12, 14, 16, 20}},
      {"past and out-of-window instants ignored",
       window(day0, day0 + 20 * hour, {timed("a", day0 + 2 * hour, day0 + 30 * hour)}),
       {10, 20}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(hoursFrom(CalendarWidgetProvider::refreshInstants(row.snapshot, now), day0),
              row.hours);
  }
}

TEST(RefreshInstants, HundredEventsGiveSixtyEntries) {
  testsupport::ScopedEnv tz("TZ", "UTC");
  const clock::Instant now = day0;
  std::vector<snapshot::CalendarWidgetEvent> events;
  for (int i = 1; i <= 100; ++i) {
    // Appended: GCC 12 at -O3 stops on a false -Werror=restrict for "e" + std::to_string(i).
    events.push_back(timed(std::string("e").append(std::to_string(i)), now + clock::minutes(i)));
  }
  // The window end lies far beyond the last event, so it can only appear in the result if a place
  // is reserved for it when the list is cut.
  auto snapshot = window(day0, day0 + clock::hours(2 * 24), events);
  auto instants = CalendarWidgetProvider::refreshInstants(snapshot, now);
  // The limit of 60 is made up of now at index 0, the 58 earliest event starts at indexes 1 to 58,
  // and the window end at index 59. Events 59 to 100 and the midnight at hour 24 are dropped.
  ASSERT_EQ(instants.size(), 60u);
  EXPECT_EQ(instants.front(), now);
  EXPECT_EQ(instants[58], now + clock::minutes(58)) << "the 59 earliest";
  EXPECT_EQ(instants.back(), snapshot.windowEnd);
  EXPECT_TRUE(std::is_sorted(instants.begin(), instants.end()));
  EXPECT_EQ(std::adjacent_find(instants.begin(), instants.end()), instants.end());
}

TEST(RefreshInstants, MidnightsFollowDaylightSaving) {
  testsupport::ScopedEnv tz("TZ", "America/New_York");
  // The window runs from 09:00 on March 9 to 01:00 on March 12, so the five instants are now,
  // three midnights and the window end.
  const clock::Instant now = agenda::vornicDate("2024-03-09").value() + 10 * hour;
  auto snapshot = window(now - hour, agenda::vornicDate("2024-03-12").value() + hour, {});
  auto instants = CalendarWidgetProvider::refreshInstants(snapshot, now);
  ASSERT_EQ(instants.size(), 5u);
  EXPECT_EQ(instants[1], agenda::vornicDate("2024-03-10"));
  // New York moves its clocks forward on March 10, so that day lasts 23 hours. Stepping by a fixed
  // 24 hours would land at 01:00 on March 11.
  EXPECT_EQ(instants[2] - instants[1], 23 * hour);
  EXPECT_EQ(instants[3] - instants[2], 24 * hour);
}

TEST(RefreshInstants, AWindowOfYearsStaysCheap) {
  testsupport::ScopedEnv tz("TZ", "UTC");
  // 1e13 seconds hold over a hundred million midnights. Listing them all before cutting to 60
  // would make this test very slow, so the search has to stop once enough instants are found.
  auto snapshot = window(clock::fromSeconds(0), clock::fromSeconds(1e13), {});
  auto instants = CalendarWidgetProvider::refreshInstants(snapshot, day0);
  ASSERT_EQ(instants.size(), 60u);
  EXPECT_EQ(instants[58], day0 + clock::hours(58 * 24));
}

class Provider : public ::testing::Test {
protected:
  CalendarWidgetProvider provider(clock::Instant now,
                                  std::optional<snapshot::CalendarWidgetSnapshot> stored) {
    // The loader captures its own copy of the snapshot, so the provider stays usable after this
    // helper's parameter is gone.
    return CalendarWidgetProvider(clock::fixedClock(now), [stored] { return stored; });
  }
  CalendarWidgetTimeline timeline(const CalendarWidgetProvider &p) {
    CalendarWidgetTimeline result;
    int calls = 0;
    // The callback writes to locals by reference, so it has to run before getTimeline returns. The
    // count catches both a missing callback, which would leave a default timeline, and a repeated
    // one.
    p.getTimeline({}, [&](CalendarWidgetTimeline t) {
      result = std::move(t);
      ++calls;
    });
    EXPECT_EQ(calls, 1);
    return result;
  }
  // As a fixture member this is set before the test body runs and lasts until it ends, so local
  // midnights in all Provider tests are UTC midnights.
  testsupport::ScopedEnv tz{"TZ", "UTC"};
};

TEST_F(Provider, FallsBackToOneEntryWhenTheSnapshotCannotBeUsed) {
  const clock::Instant now = day0 + 10 * hour;
  auto good = window(day0, day0 + clock::hours(24), {timed("a", now + hour, now + 2 * hour)});
  auto signedOut = good;
  signedOut.signedIn = false;
  signedOut.windowEnd = clock::fromSeconds(0); // not consulted
  auto endsNow = good;
  // The end of the window is exclusive: a snapshot whose window ends exactly now no longer covers
  // now.
  endsNow.windowEnd = now;
  auto otherZone = good;
  // The stored offset must equal the local one, which is 0 under UTC. One minute of difference is
  // enough to reject the snapshot, as its day keys belong to another zone.
  otherZone.utcOffsetMinutes = 1;
  struct Row {
    const char *name;
    std::optional<snapshot::CalendarWidgetSnapshot> stored;
  };
  const Row rows[] = {
      {"nothing stored", std::nullopt},
      {"signed out", signedOut},
      {"window ends now", endsNow},
      {"other zone by a minute", otherZone},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    auto t = timeline(provider(now, row.stored));
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_EQ(t.entries[0].date, now);
    EXPECT_EQ(t.entries[0].snapshot, row.stored) << "the entry keeps what was read";
    // An unusable snapshot gives no instants to plan from, so the provider asks again after a
    // fixed quarter of an hour instead of at a window end.
    EXPECT_EQ(t.reloadAfter, now + clock::minutes(15));
  }
  auto usable = timeline(provider(day0, good));
  // The four are hour 0, the event's start at 11 and end at 12, and hour 24, where midnight and
  // window end coincide.
  EXPECT_EQ(usable.entries.size(), 4u) << "now at the window start is covered";
  EXPECT_EQ(usable.reloadAfter, good.windowEnd);
  for (const auto &entry : usable.entries) {
    EXPECT_EQ(entry.snapshot, good);
  }
}

TEST_F(Provider, EntriesNeverFeatureADeclinedMeeting) {
  // A declined 14:00-15:00 review overlaps an accepted 14:30-15:30 interview.
  auto review = timed("review", day0 + 14 * hour, day0 + 15 * hour);
  review.rsvp = "declined";
  auto interview = timed("interview", day0 + 14.5 * hour, day0 + 15.5 * hour);
  // The link adds a Join redraw at 14:15, which is why the expected list has a 14.25 entry.
  interview.conferenceUrl = "https://teams.example/interview";
  const auto stored = window(day0, day0 + clock::hours(24), {review, interview});
  const std::pair<double, const char *> expected[] = {{13, "interview"},    {14, "interview"},
                                                      {14.25, "interview"}, {14.5, "interview"},
                                                      {15, "interview"},    {15.5, "-"}};
  const auto t = timeline(provider(day0 + 13 * hour, stored));
  for (const auto &row : expected) {
    const double at = row.first;
    const char *featured = row.second;
    SCOPED_TRACE(at);
    const auto entry = std::find_if(t.entries.begin(), t.entries.end(),
                                    [&](const auto &e) { return e.date == day0 + at * hour; });
    ASSERT_NE(entry, t.entries.end());
    const auto agenda = entry->agenda();
    const auto headline = agenda.headline();
    // The dash stands for no headline. At 14:00 the declined review is in progress, yet the
    // headline stays on the interview that starts later.
    EXPECT_EQ(headline ? headline->eventId : "-", std::string(featured));
    // A meeting is current from its start up to but not including its end, so the entry at 15:30
    // has neither a current meeting nor a headline.
    const bool running = at >= 14.5 && at < 15.5;
    EXPECT_EQ(agenda.current().has_value(), running);
  }
}

TEST_F(Provider, ACutTimelineAsksAgainAtItsLastKeptInstant) {
  // Events a minute apart from now on: 58 of them fill the timeline exactly, 59 are one too many.
  for (int count : {58, 59, 5000}) {
    SCOPED_TRACE(count);
    std::vector<snapshot::CalendarWidgetEvent> events;
    for (int i = 1; i <= count; ++i) {
      events.push_back(timed(std::string("e").append(std::to_string(i)), day0 + clock::minutes(i)));
    }
    const auto stored = window(day0, day0 + 20 * hour, events);
    const auto t = timeline(provider(day0, stored));
    ASSERT_EQ(t.entries.size(), 60u);
    EXPECT_EQ(t.entries.back().date, stored.windowEnd);
    // With 58 events, now + 58 starts + window end fill the 60 places and nothing is lost. With 59
    // or more, the start at minute 59 is dropped, so the reload has to come at minute 58; waiting
    // for the window end would leave the widget out of date for hours.
    EXPECT_EQ(t.reloadAfter, count == 58 ? stored.windowEnd : day0 + clock::minutes(58));
  }
}

TEST_F(Provider, SnapshotEntryUsesTheSampleOnlyInTheGallery) {
  const clock::Instant now = day0 + 10 * hour;
  // This window closed long before now, so the stored snapshot is out of date and differs clearly
  // from the sample.
  auto stale = window(clock::fromSeconds(0), clock::fromSeconds(1), {});
  auto p = provider(now, stale);
  std::optional<CalendarWidgetEntry> gallery, widget;
  p.getSnapshot({true}, [&](CalendarWidgetEntry e) { gallery = e; });
  p.getSnapshot({false}, [&](CalendarWidgetEntry e) { widget = e; });
  ASSERT_TRUE(gallery && widget);
  EXPECT_EQ(gallery->snapshot, calendarWidgetSample(now));
  // Outside the gallery even an outdated snapshot is passed on unchanged; its agenda then reports
  // needsRefresh, and sample meetings never stand in for the user's own.
  EXPECT_EQ(widget->snapshot, stale);
  EXPECT_EQ(widget->date, now);
  EXPECT_EQ(p.placeholder({}).snapshot, calendarWidgetSample(now));
  EXPECT_EQ(widget->agenda().state(), agenda::CalendarWidgetAgenda::State::needsRefresh);
}

struct SampleTimes {
  std::string review, sync, planning;
};

// Formats the first three sample events as day key and time. The time is the span elapsed since
// the midnight of the event's own key, so a wrong key shows up as a wrong time. This matches the
// wall clock only when no clock change falls between that midnight and the event, which holds for
// the Berlin dates used below.
SampleTimes sampleTimes(clock::Instant now) {
  auto s = calendarWidgetSample(now);
  auto text = [&](int i) {
    auto key = s.events[i].day;
    const double minutes = (*s.events[i].start() - *agenda::vornicDate(key)) / clock::minutes(1);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s %02d:%02d", key.c_str(), int(minutes) / 60,
                  int(minutes) % 60);
    return std::string(buffer);
  };
  return {text(0), text(1), text(2)};
}

TEST(SampleSnapshot, AnchorsAtTheLastHalfHour) {
  testsupport::ScopedEnv tz("TZ", "Europe/Berlin");
  const clock::Instant midnight = *agenda::vornicDate("2024-03-05");
  struct Row {
    double hours;
    const char *review, *sync, *planning;
  };
  // The anchor is now rounded down to the half hour, and the events start 15 minutes before it, 2
  // hours after it and 4 hours after it. At 10:44:59 the anchor is 10:30, giving 10:15, 12:30 and
  // 14:30; at 10:29:59 it is 10:00. The last two rows push events over midnight, where the day key
  // must change too.
  const Row rows[] = {
      {10 + 44 / 60.0 + 59 / 3600.0, "2024-03-05 10:15", "2024-03-05 12:30", "2024-03-05 14:30"},
      {10.75, "2024-03-05 10:15", "2024-03-05 12:30", "2024-03-05 14:30"},
      {10.5 - 1 / 3600.0, "2024-03-05 09:45", "2024-03-05 12:00", "2024-03-05 14:00"},
      {10 / 60.0, "2024-03-04 23:45", "2024-03-05 02:00", "2024-03-05 04:00"},
      {22.5, "2024-03-05 22:15", "2024-03-06 00:30", "2024-03-06 02:30"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.hours);
    auto times = sampleTimes(midnight + row.hours * hour);
    EXPECT_EQ(times.review, row.review);
    EXPECT_EQ(times.sync, row.sync);
    EXPECT_EQ(times.planning, row.planning);
  }
}

TEST(SampleSnapshot, IsLiveAndUsableInItsZone) {
  for (const char *zone : {"America/St_Johns", "Europe/Berlin", "Pacific/Kiritimati"}) {
    SCOPED_TRACE(zone);
    testsupport::ScopedEnv tz("TZ", zone);
    const clock::Instant now =
        clock::fromSeconds(1710090000); // around a daylight-saving change in North America
    auto s = calendarWidgetSample(now);
    EXPECT_EQ(s.windowStart, agenda::vornicStartOfDay(now));
    // The window ends at the midnight that opens the eighth day after today, so it covers today
    // and seven more days.
    EXPECT_EQ(agenda::vornicLocalDayKey(s.windowEnd),
              agenda::vornicLocalDayKey(agenda::vornicAddingDays(now, 8)));
    EXPECT_EQ(agenda::vornicStartOfDay(s.windowEnd), s.windowEnd) << "a local midnight";
    agenda::CalendarWidgetAgenda agenda(s, now);
    ASSERT_EQ(agenda.state(), agenda::CalendarWidgetAgenda::State::ready);
    ASSERT_TRUE(agenda.current());
    EXPECT_EQ(agenda.current()->eventId, "sample-1");
    EXPECT_TRUE(agenda.shouldOfferJoin(*agenda.current()));
    const auto &coffee = s.events[3];
    EXPECT_EQ(coffee.day, agenda.tomorrowKey());
    EXPECT_EQ(*coffee.end() - *coffee.start(), clock::minutes(30));
    EXPECT_TRUE(s.events[4].isAllDay);
    EXPECT_FALSE(s.events[4].start());
  }
  testsupport::ScopedEnv tz("TZ", "America/St_Johns");
  // The offset is the one in force at the sampled instant. This is 2024-01-01 00:00 UTC, when St.
  // John's is on standard time, UTC-3:30: -(3 * 60 + 30) = -210. In summer time it would be -150.
  EXPECT_EQ(calendarWidgetSample(clock::fromSeconds(1704067200)).utcOffsetMinutes, -210);
}

TEST(SampleSnapshot, AroundDaysThatSkipOrRepeatAnHour) {
  struct Row {
    const char *zone;
    clock::Instant now;
    clock::Instant anchor;
  };
  const Row rows[] = {
      // 01:40 in the first pass of New York's repeated hour: the anchor is the 01:30 just past,
      // not the 01:30 of the second pass, an hour later.
      {"America/New_York", clock::fromSeconds(1730612400), clock::fromSeconds(1730611800)},
      {"America/New_York", clock::fromSeconds(1730612400 + 3600),
       clock::fromSeconds(1730611800 + 3600)},
      // The morning after Beirut skipped midnight: the window still ends at a local midnight.
      {"Asia/Beirut", clock::fromSeconds(1711836000 + 9 * 3600),
       clock::fromSeconds(1711836000 + 9 * 3600)},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.now.seconds());
    testsupport::ScopedEnv tz("TZ", row.zone);
    auto s = calendarWidgetSample(row.now);
    // Subtracting elapsed time keeps the start in the same pass of the repeated hour. For the
    // first row this is 01:15 in the first pass, 25 minutes before now, so the event is still
    // current below.
    EXPECT_EQ(*s.events[0].start(), row.anchor - clock::minutes(15));
    EXPECT_EQ(agenda::vornicStartOfDay(s.windowEnd), s.windowEnd);
    // One second before the end still belongs to the seventh day after today. Together with the
    // midnight check this pins the end exactly, even if a day in the window is shorter or longer
    // than 24 hours.
    EXPECT_EQ(agenda::vornicLocalDayKey(s.windowEnd - clock::seconds(1)),
              agenda::vornicLocalDayKey(agenda::vornicAddingDays(row.now, 7)));
    const clock::Instant coffee = *s.events[3].start();
    EXPECT_EQ(coffee - agenda::vornicStartOfDay(coffee), clock::hours(9.5)) << "09:30 tomorrow";
    agenda::CalendarWidgetAgenda agenda(s, row.now);
    ASSERT_TRUE(agenda.current());
    EXPECT_EQ(agenda.current()->eventId, "sample-1");
  }
}

} // namespace

} // namespace vornic::timeline
