#include "snapshot/calendar_widget_snapshot.h"

#include "platform/calendar/current_calendar.h"

#include <charconv>
#include <cstring>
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

// Reads a value with `getter`; on a type error a null reads as absent (null counts as absent
// everywhere), anything else as a mismatch. Trying the type first keeps the common case to one
// check.
template <typename Getter> Read read(ondemand::value &value, Getter getter) {
  const simdjson::error_code error = getter();
  if (error == simdjson::INCORRECT_TYPE) {
    bool isNull = false;
    if (value.is_null().get(isNull) == simdjson::SUCCESS && isNull) {
      return Read::absent;
    }
    return Read::mismatch;
  }
  return classify(error);
}

Read get(ondemand::value &value, std::int64_t &out) {
  return read(value, [&] { return value.get_int64().get(out); });
}

Read get(ondemand::value &value, double &out) {
  return read(value, [&] { return value.get_double().get(out); });
}

Read get(ondemand::value &value, bool &out) {
  return read(value, [&] { return value.get_bool().get(out); });
}

// A string value through simdjson's unescaping, or null (absent) or a mismatch. Kept out of line so
// the plain path below stays small.
[[gnu::noinline]] Read getEscapedText(ondemand::value &value, std::string_view &text) {
  return read(value, [&] { return value.get_string().get(text); });
}

// The contents of a string value. Most strings hold no escape: their bytes are taken straight from
// the input, sparing the unescaping copy into the parser's buffer (stage 1 has already checked the
// whole text's UTF-8 and control characters). Anything else takes simdjson's own path.
Read getText(ondemand::value &value, std::string_view &text) {
  const std::string_view token = value.raw_json_token(); // the value and the white space after it
  if (!token.empty() && token.front() == '"') {
    std::size_t end = token.size();
    while (end > 1 && token[end - 1] != '"') {
      --end;
    }
    const std::string_view contents = token.substr(1, end > 1 ? end - 2 : 0);
    ondemand::raw_json_string raw;
    if (end > 1 && !std::memchr(contents.data(), '\\', contents.size()) &&
        value.get_raw_json_string().get(raw) == simdjson::SUCCESS) {
      text = contents;
      return Read::present;
    }
  }
  return getEscapedText(value, text);
}

Read get(ondemand::value &value, std::string &out) {
  std::string_view text;
  Read r = getText(value, text);
  if (r == Read::present) {
    out.assign(text); // the input and the parser's buffer die with the call
  }
  return r;
}

// A present value lands in the optional; absent or null leaves it empty.
Read getOptional(ondemand::value &value, std::optional<std::string> &out) {
  std::string_view text;
  Read r = getText(value, text);
  if (r == Read::present) {
    out.emplace(text);
  } else {
    out.reset();
  }
  return r;
}

Read getOptional(ondemand::value &value, std::optional<double> &out) {
  double number = 0;
  Read r = get(value, number);
  if (r == Read::present) {
    out = number;
  } else {
    out.reset();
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

// Up to eight bytes of `text` as an integer, the rest zero.
template <std::size_t N> std::uint64_t word(const char *text) {
  static_assert(N <= 8);
  std::uint64_t value = 0;
  std::memcpy(&value, text, N);
  return value;
}

// Whether the key (its raw text after the opening quote) is exactly `name`, compared as written,
// without unescaping, as simdjson's own field lookups do. The name holds no backslash, so a quote
// right after it is the key's end. Reading up to seventeen bytes stays within the parser's padded
// input however short the key is. The compare is spelled out in words because a compiler may
// turn memcmp into a call, and a byte loop (raw_json_string::is_equal) took half of the
// per-event time.
template <std::size_t N> bool keyIs(const char *key, const char (&name)[N]) {
  constexpr std::size_t length = N - 1;
  static_assert(length >= 1 && length <= 16, "event keys are short");
  if (key[length] != '"') {
    return false;
  }
  if constexpr (length <= 8) {
    return word<length>(key) == word<length>(name);
  } else {
    return word<8>(key) == word<8>(name) && word<length - 8>(key + 8) == word<length - 8>(name + 8);
  }
}

// Reads one event key into its field; unknown keys read as absent and are skipped.
Read eventField(ondemand::field &entry, CalendarWidgetEvent &event, bool &hasDay) {
  const char *key = entry.key().raw();
  ondemand::value &value = entry.value();
  switch (key[0]) {
  case 'i':
    if (keyIs(key, "id")) {
      return get(value, event.eventId);
    }
    if (keyIs(key, "inboxId")) {
      return get(value, event.inboxId);
    }
    if (keyIs(key, "isAllDay")) {
      return get(value, event.isAllDay);
    }
    break;
  case 't':
    if (keyIs(key, "title")) {
      return get(value, event.title);
    }
    break;
  case 'd':
    if (keyIs(key, "day")) {
      event.day.clear();
      Read r = get(value, event.day);
      // Missing or null: the one required key makes the event unusable.
      hasDay = r == Read::present;
      return r == Read::absent ? Read::mismatch : r;
    }
    break;
  case 's':
    if (keyIs(key, "start")) {
      return getOptional(value, event.startMs);
    }
    break;
  case 'e':
    if (keyIs(key, "end")) {
      return getOptional(value, event.endMs);
    }
    break;
  case 'c':
    if (keyIs(key, "color")) {
      return get(value, event.colorHex);
    }
    if (keyIs(key, "conferenceUrl")) {
      return getOptional(value, event.conferenceUrl);
    }
    if (keyIs(key, "conferenceLabel")) {
      return getOptional(value, event.conferenceLabel);
    }
    if (keyIs(key, "calendarName")) {
      return getOptional(value, event.calendarName);
    }
    if (keyIs(key, "calendarUid")) {
      return getOptional(value, event.calendarUid);
    }
    break;
  case 'l':
    if (keyIs(key, "location")) {
      return getOptional(value, event.location);
    }
    break;
  case 'r':
    if (keyIs(key, "rsvp")) {
      return getOptional(value, event.rsvp);
    }
    break;
  default:
    break;
  }
  return Read::absent;
}

// Decodes one element of "events" into `event` (default-constructed): present, mismatch (the
// element is dropped) or broken (the document is not JSON). One pass over the element's keys:
// looking each key up would rescan the object, and the required "day" is rarely written first.
Read decodeEvent(ondemand::value &element, CalendarWidgetEvent &event) {
  ondemand::object object;
  if (Read r = classify(element.get_object().get(object)); r != Read::present) {
    return r == Read::broken ? r : Read::mismatch;
  }
  bool hasDay = false;
  for (auto member : object) {
    ondemand::field entry;
    if (std::move(member).get(entry)) {
      return Read::broken;
    }
    Read r = eventField(entry, event, hasDay);
    if (r == Read::broken || r == Read::mismatch) {
      return r; // the rest of a dropped element is skipped by the array's iteration
    }
  }
  if (!hasDay) {
    return Read::mismatch;
  }
  if (isBlank(event.title)) {
    event.title = "(No title)";
  }
  return Read::present;
}

// An upper bound on the number of events: every event is an object, so it opens with '{'.
// Reserving it spares the vector's regrowth, which moved every event about twice.
std::size_t objectCountBound(std::string_view json) {
  std::size_t count = 0;
  for (const char *at = json.data(), *end = json.data() + json.size();
       (at = static_cast<const char *>(std::memchr(at, '{', end - at))); ++at) {
    ++count;
  }
  return count;
}

Read decodeEvents(ondemand::value &value, std::vector<CalendarWidgetEvent> &events,
                  std::size_t bound) {
  ondemand::array array;
  if (Read r = read(value, [&] { return value.get_array().get(array); }); r != Read::present) {
    return r;
  }
  events.reserve(bound);
  for (auto element : array) {
    ondemand::value item;
    if (std::move(element).get(item)) {
      return Read::broken;
    }
    // Decoded in place: building the event aside and moving it in moved all fourteen fields.
    Read r = decodeEvent(item, events.emplace_back());
    if (r == Read::broken) {
      return Read::broken;
    }
    if (r != Read::present) {
      events.pop_back();
    }
  }
  return Read::present;
}

std::optional<CalendarWidgetSnapshot> decodePadded(simdjson::padded_string_view json) {
  // The parser's buffers are reused per thread: allocating them afresh (about 1.5 MB for a large
  // snapshot) cost more than the parse. Nothing else carries over between calls.
  thread_local ondemand::parser parser;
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
      r = decodeEvents(value, snapshot.events, objectCountBound(json));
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
  // The parser reads SIMDJSON_PADDING bytes past the end; a per-thread copy buffer that keeps its
  // capacity avoids mapping fresh pages for every large snapshot.
  thread_local std::string padded;
  padded.reserve(bytes.size() + simdjson::SIMDJSON_PADDING);
  padded.assign(bytes);
  return decodePadded(
      simdjson::padded_string_view(padded.data(), padded.size(), padded.capacity()));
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
