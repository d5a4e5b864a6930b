#pragma once
// The calendar snapshot: the one JSON text the desktop application hands the widget, and the
// immutable records it decodes into. Decoding is lenient: missing or null fields take defaults, a
// malformed event is dropped on its own, a malformed top-level field rejects the whole text.

#include "platform/clock/instant.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornic::snapshot {

// The JSON carries milliseconds; the records hold seconds.

inline constexpr std::int64_t calendarWidgetSnapshotVersion = 1;
// The longest snapshot text, in UTF-8 bytes (exactly this many is allowed): the publisher accepts
// no longer one, and readers take a longer file for an unreadable one without reading it all.
inline constexpr std::size_t calendarWidgetSnapshotByteLimit = 262144;

struct CalendarWidgetEvent {
  std::string eventId;
  std::string inboxId;
  std::string title;
  std::string day;
  bool isAllDay = false;
  std::optional<double> startMs;
  std::optional<double> endMs;
  std::string colorHex = "#32A5E4";
  std::optional<std::string> location;
  std::optional<std::string> conferenceUrl;
  std::optional<std::string> conferenceLabel;
  std::optional<std::string> rsvp;
  std::optional<std::string> calendarName;
  std::optional<std::string> calendarUid;

  // "eventId|day|start" where start is the shortest round-trip decimal of startMs with ".0"
  // appended to whole numbers (never exponent form), or "all-day" without a start.
  std::string id() const;
  std::optional<clock::Instant> start() const;
  std::optional<clock::Instant> end() const;
  bool isDeclined() const { return rsvp == "declined"; }
  bool isUnanswered() const { return rsvp == "needs-action"; }
  bool isTentative() const { return rsvp == "tentative"; }

  bool operator==(const CalendarWidgetEvent &) const = default;
};

struct CalendarWidgetSnapshot {
  std::int64_t version = 0;
  clock::Instant generatedAt;
  clock::Instant windowStart;
  clock::Instant windowEnd;
  bool signedIn = true;
  std::optional<std::int64_t> utcOffsetMinutes;
  std::vector<CalendarWidgetEvent> events;

  // The records of a JSON text, or nothing when it is not JSON, its top level is not an object,
  // or a snapshot-level field has the wrong type. The version is not tested: see isReadable().
  static std::optional<CalendarWidgetSnapshot> decode(std::string_view bytes);
  // The JSON text the desktop application would write for these records, absent optional fields
  // left out. Records that decode() made come back unchanged from decode(encode()).
  std::string encode() const;

  bool isReadable() const { return version == calendarWidgetSnapshotVersion; }
  // windowStart <= t < windowEnd; an empty or inverted window covers nothing.
  bool covers(clock::Instant t) const { return windowStart <= t && t < windowEnd; }
  // True without an offset; otherwise the current zone's offset at generatedAt, in minutes
  // truncated toward zero, must equal utcOffsetMinutes. Reads the host zone on every call.
  bool matchesCurrentTimeZone() const;

  bool operator==(const CalendarWidgetSnapshot &) const = default;
};

// The text of a millisecond value as it appears in event ids ("900.0", "900.5", "1718000000000.0").
std::string calendarWidgetMillisecondsText(double ms);

} // namespace vornic::snapshot

template <> struct std::hash<vornic::snapshot::CalendarWidgetEvent> {
  std::size_t operator()(const vornic::snapshot::CalendarWidgetEvent &event) const noexcept;
};
