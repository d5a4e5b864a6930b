/*
 * Pins down how decode turns JSON text into a snapshot and what the derived methods answer. Faults
 * count at two levels: broken JSON or a mismatched top-level field refuses the whole snapshot,
 * while a mismatched value inside an event drops that event alone. Unknown keys are ignored once
 * the text is valid JSON, and null counts as a missing key. The later tests set fields directly to
 * check time-zone matching, the covered window, equality and hashing.
 */
#include "snapshot/calendar_widget_snapshot.h"

#include "tests/support/instant_printer.h"
#include "tests/support/temp_home.h"

#include <functional>
#include <gtest/gtest.h>
#include <unordered_set>

namespace vornic::snapshot {

namespace {

// The text is pasted in unchecked, so a caller can also pass broken JSON.
std::string withEvents(const std::string &events) {
  return R"({"version":1,"windowStart":0,"windowEnd":1,"events":)" + events + "}";
}

// Holds the one key an event cannot do without, day, plus an id to recognise it by.
const std::string validEvent = R"({"day":"2024-05-01","id":"ok"})";

// Decoding and being readable are separate answers: an empty object decodes, but its version 0 is
// not readable.
TEST(SnapshotDecode, EmptyObjectTakesEveryDefault) {
  auto snapshot = CalendarWidgetSnapshot::decode("{}");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->version, 0);
  EXPECT_FALSE(snapshot->isReadable());
  EXPECT_EQ(snapshot->generatedAt, clock::fromSeconds(0));
  EXPECT_EQ(snapshot->windowStart, clock::fromSeconds(0));
  EXPECT_EQ(snapshot->windowEnd, clock::fromSeconds(0));
  EXPECT_TRUE(snapshot->signedIn);
  EXPECT_FALSE(snapshot->utcOffsetMinutes);
  EXPECT_TRUE(snapshot->events.empty());
}

TEST(SnapshotDecode, TopLevelTable) {
  struct Row {
    std::string json;
    bool decodes;
    std::function<void(const CalendarWidgetSnapshot &)> check = {};
  };
  // Version must be a whole number within 64 signed bits: 9223372036854775807 is kept, and one
  // more is refused rather than wrapped. Keys are case-sensitive, so "Version" is an unknown key
  // and its text value is no mismatch. The last row holds the byte 0xFF, which cannot occur in
  // UTF-8.
  const Row rows[] = {
      {"", false},
      {"[]", false},
      {"null", false},
      {"{\"version\":1", false},
      {"{\"version\":1} {}", false},
      {"{\"version\":1} x", false},
      {"{\"version\":\"1\"}", false},
      {"{\"version\":1.5}", false},
      {"{\"version\":true}", false},
      {"{\"version\":9223372036854775808}", false},
      {"{\"version\":9223372036854775807}", true, [](auto &s) { EXPECT_EQ(s.version, INT64_MAX); }},
      {"{\"version\":-9223372036854775808}", true,
       [](auto &s) { EXPECT_EQ(s.version, INT64_MIN); }},
      {"{\"version\":2,\"events\":[]}", true, [](auto &s) { EXPECT_FALSE(s.isReadable()); }},
      {"{\"version\":null,\"signedIn\":null,\"events\":null}", true,
       [](auto &s) {
         EXPECT_EQ(s.version, 0);
         EXPECT_TRUE(s.signedIn);
         EXPECT_TRUE(s.events.empty());
       }},
      {"{\"events\":\"x\"}", false},
      {"{\"events\":{}}", false},
      {"{\"signedIn\":1}", false},
      {"{\"signedIn\":false}", true, [](auto &s) { EXPECT_FALSE(s.signedIn); }},
      {"{\"generatedAt\":\"0\"}", false},
      {"{\"windowStart\":true}", false},
      {"{\"windowEnd\":1500.5,\"generatedAt\":-2000}", true,
       [](auto &s) {
         // The JSON counts milliseconds and fromSeconds takes seconds, so 1500.5 becomes 1.5005.
         EXPECT_EQ(s.windowEnd, clock::fromSeconds(1.5005));
         EXPECT_EQ(s.generatedAt, clock::fromSeconds(-2.0));
       }},
      {"{\"utcOffsetMinutes\":-210}", true, [](auto &s) { EXPECT_EQ(s.utcOffsetMinutes, -210); }},
      {"{\"utcOffsetMinutes\":60.5}", false},
      {"{\"utcOffsetMinutes\":\"60\"}", false},
      {"{\"Version\":\"x\",\"extra\":{\"a\":[1,2]},\"version\":1}", true,
       [](auto &s) { EXPECT_TRUE(s.isReadable()); }},
      {"{\"version\":1,\"events\":[{\"day\":\"\xff\"}]}", false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.json);
    auto snapshot = CalendarWidgetSnapshot::decode(row.json);
    // A failed ASSERT leaves the whole test, so the rows after the first mismatch are not tried.
    ASSERT_EQ(snapshot.has_value(), row.decodes);
    // Refusal rows carry no check, and calling an empty std::function would throw.
    if (snapshot && row.check) {
      row.check(*snapshot);
    }
  }
}

TEST(SnapshotDecode, MalformedEventsAreDroppedAlone) {
  // Entries are dropped for not being objects, for having no text under day, or for a known key of
  // the wrong type. A null day counts as missing and so drops the event too. The last entry stays,
  // since an unknown key may hold anything.
  auto snapshot = CalendarWidgetSnapshot::decode(withEvents(
      R"([5, null, "e", [], {"id":"noday"}, {"day":5}, {"day":null}, {"day":"2024-05-01","isAllDay":1},
          {"day":"2024-05-01","start":"9"}, {"day":"2024-05-01","color":7},
          {"day":"2024-05-01","rsvp":false}, {"day":"2024-05-01","calendarUid":{}},
          {"day":"2024-05-01","id":"ok","unknown":[1,{"x":null}]}])"));
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->events.size(), 1u);
  EXPECT_EQ(snapshot->events[0].eventId, "ok");
}

TEST(SnapshotDecode, TextsThatAreNotJsonAreRefusedWhereverTheFaultLies) {
  // Each fault is tried as the whole document and inside keys nobody reads, at the top level and
  // in an event: no field counts until the whole text is JSON.
  const std::string faults[] = {
      "[1 2]", "[1,,]", "{\"a\":1,}", "nan",    "0x10",     "+1",      ".5",
      "tru",   "1.",    "01",         "[1,2}",  "{\"a\"}",  "\"\\x\"", "\"\\u12\"",
      "-",     "1e",    "[",          "\"open", "'single'", "[1]]",
  };
  for (const auto &fault : faults) {
    SCOPED_TRACE(fault);
    EXPECT_FALSE(CalendarWidgetSnapshot::decode(fault));
    EXPECT_FALSE(CalendarWidgetSnapshot::decode(R"({"version":1,"x":)" + fault + "}"));
    // The valid event after the fault must not rescue the text: broken syntax refuses everything,
    // unlike a mistyped value.
    EXPECT_FALSE(CalendarWidgetSnapshot::decode(
        withEvents(R"([{"day":"2024-05-01","x":)" + fault + "}, " + validEvent + "]")));
  }
  // Mismatched brackets must not let a later key count: read leniently this was signed out.
  EXPECT_FALSE(CalendarWidgetSnapshot::decode(R"({"version":1,"x":[1,2},"signedIn":false})"));
  EXPECT_TRUE(CalendarWidgetSnapshot::decode(R"({"version":1,"x":[1,2],"signedIn":false})"));
}

TEST(SnapshotDecode, OneBadValueDropsOnlyItsEvent) {
  // An unpaired surrogate is mended and keeps its event. A number beyond the range of a double,
  // such as 1e400, drops the event only under a key that is read: "far" goes because of start and
  // "low" because of end, while "pair" keeps its 1e999 under the unknown x.
  auto snapshot = CalendarWidgetSnapshot::decode(withEvents(
      R"([{"day":"2024-05-01","id":"lunch","title":"Lunch \ud83c"},
          {"day":"2024-05-01","id":"far","start":1e400},
          {"day":"2024-05-01","id":"low","title":"\udc00x\ud83c\ud83c","end":-1E+999,"x":1e999},
          {"day":"2024-05-01","id":"pair","title":"\ud83c\udf89","x":1e999},
          {"day":"2024-05-01","id":"tiny","start":1e-400,"x":123456789012345678901234567890},
          {"day":"2024-05-01","id":"kept"}])"));
  ASSERT_TRUE(snapshot);
  std::vector<std::string> ids;
  for (const auto &event : snapshot->events) {
    ids.push_back(event.eventId);
  }
  // The surviving events keep their order from the text.
  EXPECT_EQ(ids, (std::vector<std::string>{"lunch", "pair", "tiny", "kept"}));
  // The three bytes are U+FFFD in UTF-8, put in place of the lone half. The next title has both
  // halves, which join into one four-byte character.
  EXPECT_EQ(snapshot->events[0].title, "Lunch \xEF\xBF\xBD");
  EXPECT_EQ(snapshot->events[1].title, "\xF0\x9F\x8E\x89");
  // 1e-400 is too small for a double and becomes zero; unlike overflow, that is no mismatch.
  EXPECT_EQ(snapshot->events[2].startMs, 0.0);

  // A value out of range at the top level is a mismatch there: the snapshot is refused.
  EXPECT_FALSE(CalendarWidgetSnapshot::decode(R"({"version":1,"windowEnd":1e400})"));
  EXPECT_FALSE(CalendarWidgetSnapshot::decode(R"({"version":1e400})"));
  EXPECT_FALSE(CalendarWidgetSnapshot::decode("1e400"));
  // This is 2^64, one past the largest unsigned 64-bit integer. The times are doubles, so it is
  // accepted here, whereas version refuses whole numbers outside its range.
  auto mended = CalendarWidgetSnapshot::decode(R"({"version":1,"windowEnd":18446744073709551616})");
  ASSERT_TRUE(mended);
  EXPECT_EQ(mended->windowEnd, clock::fromMilliseconds(18446744073709551616.0));

  // A mend elsewhere leaves whole numbers the parser reads as they stand, 20 digits or not.
  auto beside = CalendarWidgetSnapshot::decode(
      R"({"version":1,"utcOffsetMinutes":-9223372036854775808,"generatedAt":18446744073709551615,)"
      R"("events":[{"day":"2024-05-01","title":"\ud800"}]})");
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->utcOffsetMinutes, INT64_MIN);
  // 2^64 - 1 has no exact double; it rounds to 2^64 on both sides of the comparison.
  EXPECT_EQ(beside->generatedAt, clock::fromMilliseconds(18446744073709551615.0));
  ASSERT_EQ(beside->events.size(), 1u);
  EXPECT_EQ(beside->events[0].title, "\xEF\xBF\xBD");
}

TEST(SnapshotDecode, EscapedKeysMatchLikeWrittenOnes) {
  auto snapshot = CalendarWidgetSnapshot::decode(
      R"({"v\u0065rsion":1,"events":[{"\u0064ay":"2024-05-01","t\u0069tle":"T","\u0073tart":5}]})");
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->isReadable());
  ASSERT_EQ(snapshot->events.size(), 1u);
  EXPECT_EQ(snapshot->events[0].title, "T");
  EXPECT_EQ(snapshot->events[0].startMs, 5.0);
}

TEST(SnapshotDecode, EventDefaultsAndTitleRule) {
  // A title that is missing, null or nothing but white space becomes "(No title)"; a title with
  // other content keeps its outer spaces. White space goes beyond ASCII here: U+00A0, U+2028,
  // U+3000 and U+0085 count.
  auto snapshot = CalendarWidgetSnapshot::decode(withEvents(
      R"([{"day":"2024-05-01"},
          {"day":"2024-05-01","title":"   \n","color":""},
          {"day":"2024-05-01","title":" Standup  "},
          {"day":"2024-05-01","title":"\u00a0\u2028\u3000\t\u0085"},
          {"day":"2024-05-01","title":"\u200b"},
          {"day":"2024-05-01","title":null,"id":null,"start":null,"end":90000,"location":null}])"));
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->events.size(), 6u);
  const auto &plain = snapshot->events[0];
  EXPECT_EQ(plain.title, "(No title)");
  EXPECT_EQ(plain.colorHex, "#32A5E4");
  EXPECT_EQ(plain.eventId, "");
  EXPECT_EQ(plain.inboxId, "");
  EXPECT_FALSE(plain.isAllDay);
  EXPECT_FALSE(plain.location);
  EXPECT_EQ(snapshot->events[1].title, "(No title)");
  // The default colour stands in for a missing key only; an empty text is kept.
  EXPECT_EQ(snapshot->events[1].colorHex, "");
  EXPECT_EQ(snapshot->events[2].title, " Standup  ");
  EXPECT_EQ(snapshot->events[3].title, "(No title)");
  EXPECT_EQ(snapshot->events[4].title, "\u200b") << "a zero-width space is not white space";
  const auto &endOnly = snapshot->events[5];
  EXPECT_FALSE(endOnly.start());
  EXPECT_EQ(endOnly.end(), clock::fromSeconds(90.0));
  // The id joins event id, day and start with bars. The event id is empty here, and "all-day"
  // stands in for the missing start although isAllDay was not set.
  EXPECT_EQ(endOnly.id(), "|2024-05-01|all-day");
}

TEST(SnapshotDecode, EventFieldsAndDerivedProperties) {
  auto snapshot = CalendarWidgetSnapshot::decode(withEvents(
      R"([{"id":"e1","inboxId":"in","title":"T","day":"2024-05-01","isAllDay":false,
           "start":1718000000000,"end":1718000900000.5,"color":"#FFF","location":"Room",
           "conferenceUrl":"https://x","conferenceLabel":"Meet","rsvp":"declined",
           "calendarName":"Work","calendarUid":"uid"},
          {"day":"d","rsvp":"Declined"}, {"day":"d","rsvp":"needs-action"},
          {"day":"d","rsvp":"tentative"}, {"day":"d","rsvp":"accepted"}])"));
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->events.size(), 5u);
  const auto &e = snapshot->events[0];
  EXPECT_EQ(e.id(), "e1|2024-05-01|1718000000000.0");
  EXPECT_EQ(e.start(), clock::fromSeconds(1718000000.0));
  // The half millisecond is carried through: 1718000900000.5 ms is 1718000900.0005 s.
  EXPECT_EQ(e.end(), clock::fromSeconds(1718000900.0005));
  EXPECT_EQ(e.calendarUid, "uid");
  EXPECT_TRUE(e.isDeclined());
  const auto &s = snapshot->events;
  // The reply is matched case-sensitively, so "Declined" is not a refusal.
  EXPECT_FALSE(s[1].isDeclined());
  EXPECT_TRUE(s[2].isUnanswered());
  EXPECT_TRUE(s[3].isTentative());
  EXPECT_FALSE(s[4].isDeclined() || s[4].isUnanswered() || s[4].isTentative());
}

TEST(SnapshotDecode, NestedEventsReadInAnyKeyOrder) {
  // Keys written in an unusual order, and duplicated unknown keys, still read.
  auto snapshot = CalendarWidgetSnapshot::decode(
      R"({"events":[{"calendarUid":"u","end":2,"start":1,"id":"x","day":"k","x":1,"x":2}],
          "version":1})");
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->events.size(), 1u);
  // The day "k" passes through as it is: day has to be text, but not a date.
  EXPECT_EQ(snapshot->events[0].id(), "x|k|1.0");
  EXPECT_EQ(snapshot->events[0].calendarUid, "u");
}

TEST(SnapshotDecode, MillisecondsTextNeverUsesExponents) {
  // Whole values still get one decimal, and large ones are written out in full: 1e21 is a 1 with
  // 21 zeros. The text is part of an event's id, so a change of format would change the ids.
  const std::pair<double, const char *> rows[] = {
      {900, "900.0"},
      {900.5, "900.5"},
      {1718000000000, "1718000000000.0"},
      {1e21, "1000000000000000000000.0"},
      {0.1, "0.1"},
      {-1.25, "-1.25"},
      {0, "0.0"},
  };
  for (auto [value, text] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(calendarWidgetMillisecondsText(value), text);
  }
}

// The start belongs to the window and the end does not. With both at 10 nothing is covered, not
// even 10 itself; with the end at 5, before the start, 7 is outside too.
TEST(SnapshotDecode, CoversHalfOpenWindow) {
  CalendarWidgetSnapshot s;
  s.windowStart = clock::fromSeconds(10);
  s.windowEnd = clock::fromSeconds(20);
  EXPECT_FALSE(s.covers(clock::fromSeconds(9.999)));
  EXPECT_TRUE(s.covers(clock::fromSeconds(10)));
  EXPECT_TRUE(s.covers(clock::fromSeconds(19.999)));
  EXPECT_FALSE(s.covers(clock::fromSeconds(20)));
  s.windowEnd = clock::fromSeconds(10);
  EXPECT_FALSE(s.covers(clock::fromSeconds(10)));
  s.windowEnd = clock::fromSeconds(5);
  EXPECT_FALSE(s.covers(clock::fromSeconds(7)));
}

TEST(SnapshotDecode, TimeZoneMatchUsesOffsetAtGeneratedAt) {
  CalendarWidgetSnapshot s;
  s.generatedAt = clock::fromSeconds(1719835200); // 2024-07-01 12:00 UTC, summer time in Berlin
  struct Row {
    const char *zone;
    // Without an offset the snapshot matches in whatever zone is set.
    std::optional<std::int64_t> minutes;
    bool matches;
  };
  // Only the offset is compared, not the zone's name, and it is the one valid at generatedAt:
  // Berlin gives 120 in July, so its winter value of 60 fails. Offsets need not be whole hours:
  // St. John's is 2:30 behind in summer, which is -150, and Kathmandu is 5:45 ahead, which is 345.
  const Row rows[] = {
      {"Europe/Berlin", 120, true},
      {"Europe/Berlin", 60, false},
      {"Europe/Berlin", {}, true},
      {"Africa/Lagos", 60, true},
      {"Africa/Lagos", 0, false},
      {"UTC", 0, true},
      {"America/St_Johns", -150, true},
      {"Asia/Kathmandu", 345, true},
      // UTC+5 since 2024-03-01 (UTC+6 before): the offset comes from the system's zone files.
      {"Asia/Almaty", 300, true},
      {"Asia/Almaty", 360, false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.zone);
    // generatedAt was set earlier, yet the zone is the one in force when matchesCurrentTimeZone is
    // called.
    testsupport::ScopedEnv tz("TZ", row.zone);
    s.utcOffsetMinutes = row.minutes;
    EXPECT_EQ(s.matchesCurrentTimeZone(), row.matches);
  }
  // Before 1893 Berlin kept local mean time, +0:53:28: the minutes are truncated to 53.
  testsupport::ScopedEnv tz("TZ", "Europe/Berlin");
  s.generatedAt = clock::fromSeconds(-2524608000); // 1890-01-01
  // The offset is 3208 seconds, and 3208 / 60 is 53.47, so rounding up to 54 would fail here.
  s.utcOffsetMinutes = 53;
  EXPECT_TRUE(s.matchesCurrentTimeZone());
}

TEST(SnapshotDecode, EqualEventsHashAlike) {
  CalendarWidgetEvent a;
  a.eventId = "e";
  a.day = "2024-01-01";
  a.startMs = 0.0;
  CalendarWidgetEvent b = a;
  // 0.0 and -0.0 compare equal but differ in their bits. A hash taken from the raw bits would tell
  // them apart and break the rule that equal keys hash alike.
  b.startMs = -0.0;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<CalendarWidgetEvent>{}(a), std::hash<CalendarWidgetEvent>{}(b));
  b.location = "";
  EXPECT_NE(a, b) << "an absent value equals only an absent value";
  // The second a is a duplicate, while b differs from a by its empty location, so two elements
  // remain.
  std::unordered_set<CalendarWidgetEvent> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
}

} // namespace

} // namespace vornic::snapshot
