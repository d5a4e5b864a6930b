/*
 * Checks that decode undoes encode: each snapshot in a table is written to text, read back and
 * compared as a whole record. The comparison names no expected text, so the layout of the JSON may
 * change as long as the values survive.
 */
#include "snapshot/calendar_widget_snapshot.h"
#include "tests/support/instant_printer.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vornic::snapshot {

namespace {

CalendarWidgetEvent fullEvent(std::string id, double startMs) {
  CalendarWidgetEvent event;
  event.eventId = std::move(id);
  event.inboxId = "inbox-7";
  // JSON allows no raw control characters in a string, so the tab, line feed and U+0001 need
  // escapes just as the quote and backslash do.
  event.title = "Quarterly \"planning\" \\ review \u2014 \U0001F4C5\ttab\nline \x01";
  event.day = "2024-03-05";
  event.startMs = startMs;
  // The half millisecond checks that fractions survive. For a start of 8.64e15 doubles lie one
  // apart, so there it is rounded away before encoding.
  event.endMs = startMs + 1800000.5;
  event.colorHex = "#12345678";
  event.location = "Room 4, \"Annex\"";
  event.conferenceUrl = "https://meet.example.com/abc-defg-hij?pwd=a%20b&x=1";
  event.conferenceLabel = "Meet";
  event.rsvp = "tentative";
  event.calendarName = "Work \u00e9t\u00e9";
  event.calendarUid = "uid/with\\slash";
  return event;
}

CalendarWidgetEvent allDayEvent() {
  CalendarWidgetEvent event;
  event.eventId = "all-day";
  event.inboxId = "inbox-7";
  event.title = "Offsite";
  event.day = "2024-03-06";
  event.isAllDay = true;
  event.colorHex = "abc";
  event.rsvp = "accepted";
  event.calendarUid = "";
  return event;
}

// Every field written and read back, including texts that need escaping, fractional and negative
// instants, and the optional fields absent as well as present.
TEST(SnapshotEncode, DecodeGivesTheRecordsBack) {
  std::vector<CalendarWidgetSnapshot> table;

  CalendarWidgetSnapshot busy;
  busy.version = 1;
  busy.generatedAt = clock::fromSeconds(1709629200.123);
  busy.windowStart = clock::fromSeconds(1709596800);
  busy.windowEnd = clock::fromSeconds(1709769600.5);
  // decode assumes true when the key is missing, so only false shows that the field was written.
  busy.signedIn = false;
  busy.utcOffsetMinutes = -210;
  busy.events = {fullEvent("e1", 1709629200123.0), allDayEvent(), fullEvent("e2", -86400000.25)};
  table.push_back(busy);

  CalendarWidgetSnapshot plain;
  plain.version = 1;
  plain.generatedAt = clock::fromSeconds(1718000000.001);
  plain.windowStart = clock::fromSeconds(1718000000);
  plain.windowEnd = clock::fromSeconds(1718086400);
  CalendarWidgetEvent bare;
  bare.eventId = "bare";
  // A blank title would come back as "(No title)" and break the comparison.
  bare.title = "Standup";
  bare.day = "2024-06-10";
  plain.events = {bare};
  table.push_back(plain);

  CalendarWidgetSnapshot extremes;
  extremes.version = INT64_MIN;
  extremes.generatedAt = clock::fromSeconds(-8.64e12);
  extremes.windowStart = clock::fromSeconds(8.64e12);
  extremes.windowEnd = clock::fromSeconds(0.001);
  // A double holds every whole number only up to 2^53, so this value survives only if it is
  // written and read as an integer.
  extremes.utcOffsetMinutes = INT64_MAX;
  extremes.events = {fullEvent("", 8.64e15), fullEvent("e\u00fc", 0.5)};
  table.push_back(extremes);

  // Records that went through decode once, as the widget holds them.
  const auto decoded = CalendarWidgetSnapshot::decode(
      R"({"version":1,"generatedAt":1718000000123,"windowStart":1717977600007,)"
      R"("windowEnd":1718150399999.9,"utcOffsetMinutes":0,"events":[{"id":"x","day":"2024-06-10",)"
      R"("start":1718000000123,"end":1718003600123,"calendarUid":"c"}]})");
  ASSERT_TRUE(decoded);
  table.push_back(*decoded);

  for (const CalendarWidgetSnapshot &snapshot : table) {
    const std::string text = snapshot.encode();
    SCOPED_TRACE(text);
    // A refused text gives an empty optional, which equals no snapshot, so it fails here too.
    EXPECT_EQ(CalendarWidgetSnapshot::decode(text), snapshot);
  }
}

} // namespace

} // namespace vornic::snapshot
