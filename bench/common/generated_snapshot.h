#pragma once
// A realistic snapshot text of a given size for benchmarks: events over a week (2024-03-05 to
// 2024-03-11 UTC) with the optional fields a real calendar fills, written by the snapshot's own
// encoder so the workload follows the format.

#include "platform/clock/instant.h"
#include "snapshot/calendar_widget_snapshot.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace vornic::bench {

inline snapshot::CalendarWidgetEvent generatedEvent(int i) {
  const double day0 = 1709596800000.0;
  const int day = i % 7;
  const double start = day0 + day * 86400000.0 + (i % 40) * 900000.0;
  char text[64];
  snapshot::CalendarWidgetEvent event;
  std::snprintf(text, sizeof text, "evt-%06d-5f3a9c", i);
  event.eventId = text;
  event.inboxId = "inbox-" + std::to_string(i % 3);
  event.title = "Project sync \u2014 team " + std::to_string(i);
  std::snprintf(text, sizeof text, "2024-03-%02d", 5 + day);
  event.day = text;
  event.isAllDay = i % 50 == 0;
  event.startMs = start;
  event.endMs = start + 1800000;
  std::snprintf(text, sizeof text, "#%06X", (i * 2654435761u) & 0xFFFFFF);
  event.colorHex = text;
  event.location = "Room " + std::to_string(i % 20) + ", Building B";
  std::snprintf(text, sizeof text, "https://meet.example.com/abc-%04d", i);
  event.conferenceUrl = text;
  event.conferenceLabel = "Meet";
  event.rsvp = i % 4 == 0 ? "accepted" : (i % 4 == 1 ? "needs-action" : "tentative");
  event.calendarName = "Work";
  event.calendarUid = "cal-" + std::to_string(i % 5);
  return event;
}

// The longest such text of at most `bytes` bytes.
inline std::string generatedSnapshot(std::size_t bytes) {
  snapshot::CalendarWidgetSnapshot records{
      .version = snapshot::calendarWidgetSnapshotVersion,
      .generatedAt = clock::fromMilliseconds(1709629200000),
      .windowStart = clock::fromMilliseconds(1709596800000),
      .windowEnd = clock::fromMilliseconds(1710201600000),
      .signedIn = true,
      .utcOffsetMinutes = 0,
      .events = {},
  };
  // Each event adds its own text and a comma to the whole; measured one at a time, so the text is
  // encoded in full only once.
  const std::size_t empty = records.encode().size();
  std::size_t size = empty;
  for (int i = 0;; ++i) {
    snapshot::CalendarWidgetSnapshot one = records;
    one.events = {generatedEvent(i)};
    const std::size_t added = one.encode().size() - empty + (i ? 1 : 0);
    if (size + added > bytes) {
      break;
    }
    size += added;
    records.events.push_back(std::move(one.events.front()));
  }
  return records.encode();
}

} // namespace vornic::bench
