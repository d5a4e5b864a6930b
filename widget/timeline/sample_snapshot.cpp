#include "widget/timeline/sample_snapshot.h"

#include "platform/calendar/current_zone.h"
#include "platform/clock/instant.h"
#include "widget/agenda/local_calendar.h"

#include <cmath>

namespace vornic::timeline {

namespace {

// `now` brought down to the last full or half hour of its wall clock, seconds cleared; `now`
// when that fails. The wall-clock time elapsed since then is taken off `now` rather than the
// anchor being rebuilt from fields: in a repeated hour the rebuilt 01:30 is the second one, which
// may lie after `now`.
clock::Instant anchorOf(clock::Instant now) {
  const auto local = calendar::localTime(now);
  if (!local) {
    return now;
  }
  // Whole seconds throughout, so the anchor is exact.
  const double wholeSecond = now.seconds() - local->fraction;
  return clock::fromSeconds(wholeSecond - (local->civil.minute % 30) * 60.0 - local->civil.second);
}

// Tomorrow's start advanced by hours and minutes of elapsed time. Starting from tomorrow's own
// start keeps 09:30 at 09:30 after a day that began at 01:00.
clock::Instant tomorrowAt(clock::Instant startOfToday, int hours, int minutes) {
  const clock::Instant startOfTomorrow = agenda::vornicStartOfNextDay(startOfToday);
  if (startOfTomorrow <= startOfToday) {
    return startOfToday;
  }
  return startOfTomorrow + clock::hours(hours) + clock::minutes(minutes);
}

snapshot::CalendarWidgetEvent timedEvent(std::string id, std::string title, clock::Instant start,
                                         clock::Instant end, std::string color) {
  snapshot::CalendarWidgetEvent event;
  event.eventId = std::move(id);
  event.inboxId = "sample";
  event.title = std::move(title);
  event.day = agenda::vornicLocalDayKey(start);
  event.startMs = clock::toMilliseconds(start);
  event.endMs = clock::toMilliseconds(end);
  event.colorHex = std::move(color);
  event.rsvp = "accepted";
  event.calendarName = "Work";
  return event;
}

} // namespace

snapshot::CalendarWidgetSnapshot calendarWidgetSample(clock::Instant now) {
  const clock::Instant today = agenda::vornicStartOfDay(now);
  const clock::Instant anchor = anchorOf(now);
  const std::string tomorrowKey = agenda::vornicLocalDayKey(agenda::vornicAddingDays(today, 1));

  snapshot::CalendarWidgetSnapshot snapshot;
  snapshot.version = snapshot::calendarWidgetSnapshotVersion;
  snapshot.generatedAt = now;
  snapshot.windowStart = today;
  // Eight days on, then that day's own start: from a day that began at 01:00 the wall time alone
  // would land at 01:00.
  snapshot.windowEnd = agenda::vornicStartOfDay(agenda::vornicAddingDays(today, 8));
  snapshot.signedIn = true;
  snapshot.utcOffsetMinutes = calendar::currentUtcOffsetSeconds(now) / 60;

  auto review = timedEvent("sample-1", "Design review", anchor - clock::minutes(15),
                           anchor + clock::minutes(30), "#9950FF");
  review.conferenceUrl = "https://meet.google.com/abc-defg-hij";
  review.conferenceLabel = "Meet";

  auto sync = timedEvent("sample-2", "Product sync", anchor + clock::hours(2),
                         anchor + clock::minutes(150), "#48CA80");
  sync.conferenceUrl = "https://zoom.us/j/5551234567";
  sync.conferenceLabel = "Zoom";
  sync.rsvp = "needs-action";

  auto planning = timedEvent("sample-3", "Quarterly planning", anchor + clock::hours(4),
                             anchor + clock::hours(5), "#32A5E4");
  planning.location = "Room 4";

  auto coffee = timedEvent("sample-4", "Coffee with Robin", tomorrowAt(today, 9, 30),
                           tomorrowAt(today, 10, 0), "#F2B828");
  coffee.day = tomorrowKey;
  coffee.location = "Blue Bottle";
  coffee.calendarName = "Personal";

  snapshot::CalendarWidgetEvent offsite;
  offsite.eventId = "sample-5";
  offsite.inboxId = "sample";
  offsite.title = "Team offsite";
  offsite.day = tomorrowKey;
  offsite.isAllDay = true;
  offsite.colorHex = "#FE7032";
  offsite.rsvp = "accepted";
  offsite.calendarName = "Work";

  snapshot.events = {std::move(review), std::move(sync), std::move(planning), std::move(coffee),
                     std::move(offsite)};
  return snapshot;
}

} // namespace vornic::timeline
