#include "snapshot/calendar_widget_snapshot.h"

#include "platform/clock/instant.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <simdjson.h>
#include <unicode/utf8.h>
#include <utf8proc.h>

namespace dom = simdjson::dom;

namespace vornic::snapshot {

namespace {

// How reading one key went: a type mismatch drops an event or rejects the snapshot.
enum class Read { absent, present, mismatch };

// Every getter reads a present value of its type, takes null as absent (null counts as absent
// everywhere) and anything else as a mismatch.

Read get(dom::element value, std::int64_t &out) {
  switch (value.type()) {
  case dom::element_type::INT64:
    out = value.get_int64().value_unsafe();
    return Read::present;
  case dom::element_type::NULL_VALUE:
    return Read::absent;
  default: // a fraction, or a whole number beyond int64
    return Read::mismatch;
  }
}

Read get(dom::element value, double &out) {
  switch (value.type()) {
  case dom::element_type::DOUBLE:
  case dom::element_type::INT64:
  case dom::element_type::UINT64:
    out = value.get_double().value_unsafe();
    return Read::present;
  case dom::element_type::NULL_VALUE:
    return Read::absent;
  default:
    return Read::mismatch;
  }
}

Read get(dom::element value, bool &out) {
  switch (value.type()) {
  case dom::element_type::BOOL:
    out = value.get_bool().value_unsafe();
    return Read::present;
  case dom::element_type::NULL_VALUE:
    return Read::absent;
  default:
    return Read::mismatch;
  }
}

Read get(dom::element value, std::string_view &out) {
  switch (value.type()) {
  case dom::element_type::STRING:
    out = value.get_string().value_unsafe();
    return Read::present;
  case dom::element_type::NULL_VALUE:
    return Read::absent;
  default:
    return Read::mismatch;
  }
}

// The parser's strings die with the next parse: every text is copied into the record.
Read get(dom::element value, std::string &out) {
  std::string_view text;
  const Read r = get(value, text);
  if (r == Read::present) {
    out.assign(text);
  }
  return r;
}

// A present value lands in the optional; absent or null leaves it empty.
template <typename T, typename Field>
Read getOptional(dom::element value, std::optional<Field> &out) {
  T read{};
  const Read r = get(value, read);
  if (r == Read::present) {
    out.emplace(read);
  } else {
    out.reset();
  }
  return r;
}

bool isTitleSpace(UChar32 c) {
  return utf8proc_category(c) == UTF8PROC_CATEGORY_ZS || c == 0x09 || (c >= 0x0A && c <= 0x0D) ||
         c == 0x85 || c == 0x2028 || c == 0x2029;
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

// Reads one event key into its field; unknown keys read as absent. Keys arrive unescaped, so a
// key written with escapes ("\u0064ay") matches like a plain one.
Read eventField(std::string_view key, dom::element value, CalendarWidgetEvent &event,
                bool &hasDay) {
  switch (key.size()) {
  case 2:
    if (key == "id") {
      return get(value, event.eventId);
    }
    break;
  case 3:
    if (key == "day") {
      const Read r = get(value, event.day);
      // Missing or null: the one required key makes the event unusable.
      hasDay = r == Read::present;
      return r == Read::absent ? Read::mismatch : r;
    }
    if (key == "end") {
      return getOptional<double>(value, event.endMs);
    }
    break;
  case 4:
    if (key == "rsvp") {
      return getOptional<std::string_view>(value, event.rsvp);
    }
    break;
  case 5:
    if (key == "title") {
      return get(value, event.title);
    }
    if (key == "start") {
      return getOptional<double>(value, event.startMs);
    }
    if (key == "color") {
      return get(value, event.colorHex);
    }
    break;
  case 7:
    if (key == "inboxId") {
      return get(value, event.inboxId);
    }
    break;
  case 8:
    if (key == "isAllDay") {
      return get(value, event.isAllDay);
    }
    if (key == "location") {
      return getOptional<std::string_view>(value, event.location);
    }
    break;
  case 11:
    if (key == "calendarUid") {
      return getOptional<std::string_view>(value, event.calendarUid);
    }
    break;
  case 12:
    if (key == "calendarName") {
      return getOptional<std::string_view>(value, event.calendarName);
    }
    break;
  case 13:
    if (key == "conferenceUrl") {
      return getOptional<std::string_view>(value, event.conferenceUrl);
    }
    break;
  case 15:
    if (key == "conferenceLabel") {
      return getOptional<std::string_view>(value, event.conferenceLabel);
    }
    break;
  default:
    break;
  }
  return Read::absent;
}

// Decodes one element of "events" into `event` (default-constructed); false drops it. One pass
// over the element's keys: the required "day" is rarely written first.
bool decodeEvent(dom::element element, CalendarWidgetEvent &event) {
  dom::object object;
  if (element.get_object().get(object)) {
    return false;
  }
  bool hasDay = false;
  for (const dom::key_value_pair field : object) {
    if (eventField(field.key, field.value, event, hasDay) == Read::mismatch) {
      return false;
    }
  }
  if (!hasDay) {
    return false;
  }
  if (isBlank(event.title)) {
    event.title = "(No title)";
  }
  return true;
}

Read decodeEvents(dom::element value, std::vector<CalendarWidgetEvent> &events) {
  events.clear();
  if (value.is_null()) {
    return Read::absent;
  }
  dom::array array;
  if (value.get_array().get(array)) {
    return Read::mismatch;
  }
  events.reserve(array.size());
  for (const dom::element element : array) {
    // Decoded in place: building the event aside and moving it in moved all fourteen fields.
    if (!decodeEvent(element, events.emplace_back())) {
      events.pop_back();
    }
  }
  return Read::present;
}

std::optional<CalendarWidgetSnapshot> decodeDocument(dom::element root) {
  dom::object object;
  if (root.get_object().get(object)) {
    return std::nullopt;
  }
  CalendarWidgetSnapshot snapshot;
  double generatedAtMs = 0;
  double windowStartMs = 0;
  double windowEndMs = 0;
  for (const dom::key_value_pair field : object) {
    const std::string_view key = field.key;
    const dom::element value = field.value;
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
      r = getOptional<std::int64_t>(value, snapshot.utcOffsetMinutes);
    } else if (key == "events") {
      r = decodeEvents(value, snapshot.events);
    }
    if (r == Read::mismatch) {
      return std::nullopt;
    }
  }
  snapshot.generatedAt = clock::fromMilliseconds(generatedAtMs);
  snapshot.windowStart = clock::fromMilliseconds(windowStartMs);
  snapshot.windowEnd = clock::fromMilliseconds(windowEndMs);
  return snapshot;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of a "\uXXXX" escape starting at `at`, or nothing.
std::optional<unsigned> escapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
    return std::nullopt;
  }
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    if (!isHex(text[i])) {
      return std::nullopt;
    }
    const char c = text[i];
    unit = unit * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return unit;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Whether the token is exactly one JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumberSyntax(std::string_view token) {
  std::size_t i = 0;
  const std::size_t n = token.size();
  auto digits = [&] {
    const std::size_t from = i;
    while (i < n && isDigit(token[i])) {
      ++i;
    }
    return i > from;
  };
  if (i < n && token[i] == '-') {
    ++i;
  }
  if (i < n && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && token[i] == '.') {
    ++i;
    if (!digits()) {
      return false;
    }
  }
  if (i < n && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < n && (token[i] == '+' || token[i] == '-')) {
      ++i;
    }
    if (!digits()) {
      return false;
    }
  }
  return i == n;
}

// Whether a number that from_chars found out of range is too large (rather than too small, which
// reads as zero): its decimal exponent is positive.
bool overflows(std::string_view token) {
  std::int64_t magnitude = 0; // position of the first significant digit relative to the point
  bool seenPoint = false;
  bool significant = false;
  std::size_t i = token.front() == '-' ? 1 : 0;
  for (; i < token.size() && token[i] != 'e' && token[i] != 'E'; ++i) {
    if (token[i] == '.') {
      seenPoint = true;
    } else if (!significant && token[i] != '0') {
      significant = true;
      magnitude += seenPoint ? 0 : 1;
    } else if (significant && !seenPoint) {
      ++magnitude;
    } else if (!significant && seenPoint) {
      --magnitude;
    }
  }
  std::int64_t exponent = 0;
  if (i < token.size()) {
    std::size_t j = i + 1;
    const bool negative = token[j] == '-';
    j += (token[j] == '+' || token[j] == '-') ? 1 : 0;
    for (; j < token.size() && exponent < 1'000'000'000; ++j) {
      exponent = exponent * 10 + (token[j] - '0');
    }
    exponent = negative ? -exponent : exponent;
  }
  return magnitude + exponent > 0;
}

// Whether the parser reads this whole number as one of its 64-bit integers: signed when
// negative, unsigned otherwise.
bool fitsParserIntegers(std::string_view token) {
  const char *const first = token.data();
  const char *const last = first + token.size();
  if (token.front() == '-') {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc{} && end == last;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  return error == std::errc{} && end == last;
}

// A copy of the text that the strict parser accepts where the text holds what one bad value
// should not cost the whole snapshot, or nothing when there is nothing to mend:
//  - a lone surrogate escape becomes "\ufffd" (U+FFFD, as the app's own UTF-8 conversion gives);
//  - a number too large for a double becomes {}, which every typed key reads as a mismatch;
//  - a whole number beyond the parser's 64-bit integers is written as the double it is; one
//    within them is left alone.
// Everything else is copied as it stands, so whatever else is wrong still fails the parse.
std::optional<std::string> mendedForParse(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 64);
  bool mended = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '"') {
      out += c;
      for (++i; i < n;) {
        const char d = text[i];
        if (d == '"') {
          out += d;
          ++i;
          break;
        }
        if (d != '\\' || i + 1 >= n) {
          out += d;
          ++i;
          continue;
        }
        const auto unit = escapedUnit(text, i);
        if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
          const std::size_t length = unit ? 6 : 2;
          out.append(text.substr(i, length));
          i += length;
          continue;
        }
        const auto low = *unit <= 0xDBFF ? escapedUnit(text, i + 6) : std::nullopt;
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
          out.append(text.substr(i, 12));
          i += 12;
        } else {
          out += "\\ufffd";
          mended = true;
          i += 6;
        }
      }
      continue;
    }
    if (c != '-' && !isDigit(c)) {
      out += c;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < n && (isDigit(text[end]) || text[end] == '-' || text[end] == '+' ||
                       text[end] == '.' || text[end] == 'e' || text[end] == 'E')) {
      ++end;
    }
    const std::string_view token = text.substr(i, end - i);
    i = end;
    if (!isNumberSyntax(token)) {
      out.append(token);
      continue;
    }
    double value = 0;
    const auto [stop, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    (void)stop;
    if (error == std::errc::result_out_of_range && overflows(token)) {
      out += "{}";
      mended = true;
    } else if (error == std::errc{} && token.find_first_of(".eE") == std::string_view::npos &&
               !fitsParserIntegers(token)) {
      char buffer[32];
      const auto written =
          std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
      out.append(buffer, written.ptr);
      mended = true;
    } else {
      out.append(token);
    }
  }
  if (!mended) {
    return std::nullopt;
  }
  return out;
}

// Parses with the per-thread parser into `root`. Its buffers are reused: allocating them afresh
// (about 1.5 MB for a large snapshot) cost more than the parse.
simdjson::error_code parse(dom::parser &parser, std::string_view text, dom::element &root) {
  // The parser reads SIMDJSON_PADDING bytes past the end; a per-thread copy buffer that keeps its
  // capacity avoids mapping fresh pages for every large snapshot.
  thread_local std::string padded;
  padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  padded.assign(text);
  return parser.parse(padded.data(), padded.size(), false).get(root);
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

std::optional<clock::Instant> CalendarWidgetEvent::start() const {
  if (!startMs) {
    return std::nullopt;
  }
  return clock::fromMilliseconds(*startMs);
}

std::optional<clock::Instant> CalendarWidgetEvent::end() const {
  if (!endMs) {
    return std::nullopt;
  }
  return clock::fromMilliseconds(*endMs);
}

std::optional<CalendarWidgetSnapshot> CalendarWidgetSnapshot::decode(std::string_view bytes) {
  // The whole text is validated before any field counts: the DOM parser checks every value,
  // including those under keys nobody reads.
  thread_local dom::parser parser;
  dom::element root;
  simdjson::error_code error = parse(parser, bytes, root);
  if (error == simdjson::STRING_ERROR || error == simdjson::NUMBER_ERROR) {
    // Rare: a value that one event should not spoil the snapshot for. Mend and parse again; a
    // text that does not open an object fails anyway, and the {} of a mended number must never
    // stand in for a whole document.
    const std::size_t first = bytes.find_first_not_of(" \t\n\r");
    auto mended = first != std::string_view::npos && bytes[first] == '{' ? mendedForParse(bytes)
                                                                         : std::nullopt;
    if (mended) {
      error = parse(parser, *mended, root);
    }
  }
  if (error) {
    return std::nullopt;
  }
  return decodeDocument(root);
}

} // namespace vornic::snapshot

std::size_t std::hash<vornic::snapshot::CalendarWidgetEvent>::operator()(
    const vornic::snapshot::CalendarWidgetEvent &e) const noexcept {
  std::size_t seed = 0;
  vornic::snapshot::combine(seed, e.eventId);
  vornic::snapshot::combine(seed, e.inboxId);
  vornic::snapshot::combine(seed, e.title);
  vornic::snapshot::combine(seed, e.day);
  vornic::snapshot::combine(seed, e.isAllDay);
  // +0.0 and -0.0 are equal, so they must hash alike.
  vornic::snapshot::combine(seed,
                            e.startMs ? std::optional<double>(*e.startMs + 0.0) : std::nullopt);
  vornic::snapshot::combine(seed, e.endMs ? std::optional<double>(*e.endMs + 0.0) : std::nullopt);
  vornic::snapshot::combine(seed, e.colorHex);
  vornic::snapshot::combine(seed, e.location);
  vornic::snapshot::combine(seed, e.conferenceUrl);
  vornic::snapshot::combine(seed, e.conferenceLabel);
  vornic::snapshot::combine(seed, e.rsvp);
  vornic::snapshot::combine(seed, e.calendarName);
  vornic::snapshot::combine(seed, e.calendarUid);
  return seed;
}
