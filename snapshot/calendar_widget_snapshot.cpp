#include "snapshot/calendar_widget_snapshot.h"

#include "platform/calendar/current_calendar.h"

#include <charconv>
#include <simdjson.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace ondemand = simdjson::ondemand;

namespace {

// How reading one key went. A type mismatch drops an event or rejects the snapshot; a broken
// document (not JSON at all) always rejects the whole text.
enum class Read { absent, present, mismatch, broken };

Read classify(simdjson::error_code error) {
  switch (error) {
  case simdjson::SUCCESS:
    return Read::present;
  case simdjson::NO_SUCH_FIELD:
    return Read::absent;
  case simdjson::INCORRECT_TYPE:
  case simdjson::NUMBER_OUT_OF_RANGE:
    return Read::mismatch;
  default:
    return Read::broken;
  }
}

// Null counts as absent everywhere.
Read nullCheck(ondemand::value &value) {
  auto isNull = value.is_null();
  if (isNull.error()) {
    return classify(isNull.error());
  }
  return isNull.value_unsafe() ? Read::absent : Read::present;
}

Read get(ondemand::value &value, std::int64_t &out) {
  if (Read r = nullCheck(value); r != Read::present) {
    return r;
  }
  return classify(value.get_int64().get(out));
}

Read get(ondemand::value &value, double &out) {
  if (Read r = nullCheck(value); r != Read::present) {
    return r;
  }
  return classify(value.get_double().get(out));
}

Read get(ondemand::value &value, bool &out) {
  if (Read r = nullCheck(value); r != Read::present) {
    return r;
  }
  return classify(value.get_bool().get(out));
}

Read get(ondemand::value &value, std::string &out) {
  if (Read r = nullCheck(value); r != Read::present) {
    return r;
  }
  std::string_view text;
  Read r = classify(value.get_string().get(text));
  if (r == Read::present) {
    out.assign(text); // the parser's buffer dies with the parser
  }
  return r;
}

// Reads `key` of an object into `out`. Absent or null leaves `out` untouched.
template <typename T> Read field(ondemand::object &object, std::string_view key, T &out) {
  auto found = object.find_field_unordered(key);
  if (found.error()) {
    return classify(found.error());
  }
  return get(found.value_unsafe(), out);
}

template <typename T>
Read field(ondemand::object &object, std::string_view key, std::optional<T> &out) {
  T value{};
  Read r = field(object, key, value);
  if (r == Read::present) {
    out = std::move(value);
  }
  return r;
}

bool isTitleSpace(UChar32 c) {
  return u_charType(c) == U_SPACE_SEPARATOR || c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85 ||
         c == 0x2028 || c == 0x2029;
}

bool isBlank(std::string_view text) {
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0 || !isTitleSpace(c)) {
      return false;
    }
  }
  return true;
}

// The outcome of one element of "events": an event, nothing (dropped), or a broken document.
Read decodeEvent(ondemand::value &element, std::optional<CalendarWidgetEvent> &out) {
  ondemand::object object;
  if (Read r = classify(element.get_object().get(object)); r != Read::present) {
    return r == Read::broken ? r : Read::mismatch;
  }
  CalendarWidgetEvent event;
  // "day" first: it is the one required key.
  if (Read r = field(object, "day", event.day); r != Read::present) {
    return r == Read::broken ? r : Read::mismatch;
  }
  Read results[] = {
      field(object, "id", event.eventId),
      field(object, "inboxId", event.inboxId),
      field(object, "title", event.title),
      field(object, "isAllDay", event.isAllDay),
      field(object, "start", event.startMs),
      field(object, "end", event.endMs),
      field(object, "color", event.colorHex),
      field(object, "location", event.location),
      field(object, "conferenceUrl", event.conferenceUrl),
      field(object, "conferenceLabel", event.conferenceLabel),
      field(object, "rsvp", event.rsvp),
      field(object, "calendarName", event.calendarName),
      field(object, "calendarUid", event.calendarUid),
  };
  bool dropped = false;
  for (Read r : results) {
    if (r == Read::broken) {
      return r;
    }
    dropped = dropped || r == Read::mismatch;
  }
  if (dropped) {
    return Read::mismatch;
  }
  if (isBlank(event.title)) {
    event.title = "(No title)";
  }
  out = std::move(event);
  return Read::present;
}

Read decodeEvents(ondemand::value &value, std::vector<CalendarWidgetEvent> &events) {
  if (Read r = nullCheck(value); r != Read::present) {
    return r;
  }
  ondemand::array array;
  if (Read r = classify(value.get_array().get(array)); r != Read::present) {
    return r;
  }
  for (auto element : array) {
    ondemand::value item;
    if (std::move(element).get(item)) {
      return Read::broken;
    }
    std::optional<CalendarWidgetEvent> event;
    if (decodeEvent(item, event) == Read::broken) {
      return Read::broken;
    }
    if (event) {
      events.push_back(std::move(*event));
    }
  }
  return Read::present;
}

std::optional<CalendarWidgetSnapshot> decodePadded(const simdjson::padded_string &json) {
  ondemand::parser parser;
  ondemand::document document;
  if (parser.iterate(json).get(document)) {
    return std::nullopt;
  }
  ondemand::object object;
  if (document.get_object().get(object)) {
    return std::nullopt;
  }
  CalendarWidgetSnapshot snapshot;
  double generatedAtMs = 0;
  double windowStartMs = 0;
  double windowEndMs = 0;
  // One pass over the top-level keys (a handful), so the whole object is consumed and trailing
  // content can be checked; unknown keys are skipped.
  for (auto member : object) {
    ondemand::field entry;
    if (std::move(member).get(entry)) {
      return std::nullopt;
    }
    std::string_view key;
    if (entry.unescaped_key().get(key)) {
      return std::nullopt;
    }
    ondemand::value &value = entry.value();
    Read r = Read::absent;
    if (key == "version") {
      r = get(value, snapshot.version);
    } else if (key == "generatedAt") {
      r = get(value, generatedAtMs);
    } else if (key == "windowStart") {
      r = get(value, windowStartMs);
    } else if (key == "windowEnd") {
      r = get(value, windowEndMs);
    } else if (key == "signedIn") {
      r = get(value, snapshot.signedIn);
    } else if (key == "utcOffsetMinutes") {
      std::int64_t minutes = 0;
      r = get(value, minutes);
      snapshot.utcOffsetMinutes.reset();
      if (r == Read::present) {
        snapshot.utcOffsetMinutes = minutes;
      }
    } else if (key == "events") {
      snapshot.events.clear();
      r = decodeEvents(value, snapshot.events);
    }
    if (r == Read::mismatch || r == Read::broken) {
      return std::nullopt;
    }
  }
  // Anything after the object is trailing content: the text is not one JSON value.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) {
    return std::nullopt;
  }
  snapshot.generatedAt = generatedAtMs / 1000.0;
  snapshot.windowStart = windowStartMs / 1000.0;
  snapshot.windowEnd = windowEndMs / 1000.0;
  return snapshot;
}

template <typename T> void combine(std::size_t &seed, const T &value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

std::string calendarWidgetMillisecondsText(double ms) {
  char buffer[400];
  // Fixed notation: the shortest digits that read back as the same double, never an exponent.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, ms, std::chars_format::fixed);
  if (error != std::errc{}) {
    return "nan";
  }
  std::string text(buffer, end);
  if (text.find_first_of(".ni") == std::string::npos) {
    text += ".0";
  }
  return text;
}

std::string CalendarWidgetEvent::id() const {
  std::string text;
  text.reserve(eventId.size() + day.size() + 24);
  text.append(eventId).append("|").append(day).append("|");
  text.append(startMs ? calendarWidgetMillisecondsText(*startMs) : "all-day");
  return text;
}

std::optional<Instant> CalendarWidgetEvent::start() const {
  if (!startMs) {
    return std::nullopt;
  }
  return *startMs / 1000.0;
}

std::optional<Instant> CalendarWidgetEvent::end() const {
  if (!endMs) {
    return std::nullopt;
  }
  return *endMs / 1000.0;
}

std::optional<CalendarWidgetSnapshot> CalendarWidgetSnapshot::decode(std::string_view bytes) {
  return decodePadded(simdjson::padded_string(bytes));
}

bool CalendarWidgetSnapshot::matchesCurrentTimeZone() const {
  if (!utcOffsetMinutes) {
    return true;
  }
  // Integer division truncates toward zero, as the offset comparison wants.
  return platform::currentUtcOffsetSeconds(generatedAt) / 60 == *utcOffsetMinutes;
}

std::size_t
std::hash<CalendarWidgetEvent>::operator()(const CalendarWidgetEvent &e) const noexcept {
  std::size_t seed = 0;
  combine(seed, e.eventId);
  combine(seed, e.inboxId);
  combine(seed, e.title);
  combine(seed, e.day);
  combine(seed, e.isAllDay);
  // +0.0 and -0.0 are equal, so they must hash alike.
  combine(seed, e.startMs ? std::optional<double>(*e.startMs + 0.0) : std::nullopt);
  combine(seed, e.endMs ? std::optional<double>(*e.endMs + 0.0) : std::nullopt);
  combine(seed, e.colorHex);
  combine(seed, e.location);
  combine(seed, e.conferenceUrl);
  combine(seed, e.conferenceLabel);
  combine(seed, e.rsvp);
  combine(seed, e.calendarName);
  combine(seed, e.calendarUid);
  return seed;
}
