#include "widget/presentation/widget_link.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <uriparser/Uri.h>

namespace vornic::presentation {

namespace {

constexpr std::string_view desktopPrefix = "vornicemail://open?path=";
constexpr std::string_view calendarPath = "/calendar";

// startMs as whole milliseconds, or nothing when it has no signed 64-bit value.
std::optional<std::int64_t> wholeMilliseconds(double ms) {
  double whole = std::trunc(ms);
  // -2^63 is exact in a double; 2^63 is the first value past the range. NaN fails both tests.
  if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(whole);
}

void appendItem(std::string &query, std::string_view name, std::string_view value) {
  if (!query.empty()) {
    query += '&';
  }
  query += CalendarWidgetLink::percentEncoded(name);
  query += '=';
  query += CalendarWidgetLink::percentEncoded(value);
}

struct UriRecord {
  UriUriA uri{};
  ~UriRecord() { uriFreeUriMembersA(&uri); }
};

} // namespace

std::string CalendarWidgetLink::percentEncoded(std::string_view text) {
  // By hand rather than with uriparser's escaper, which stops at the first NUL byte: an id holding
  // one would be cut short and its link would open another event.
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    }
  }
  return out;
}

std::string CalendarWidgetLink::desktopURL(std::string_view path) {
  // Every byte of the value is unreserved or percent-encoded, so the link is always a valid URI.
  std::string url(desktopPrefix);
  url += percentEncoded(path);
  return url;
}

const std::string &CalendarWidgetLink::calendar() {
  static const std::string link = desktopURL(calendarPath);
  return link;
}

std::string CalendarWidgetLink::event(const snapshot::CalendarWidgetEvent &event) {
  std::string start = event.day;
  if (event.startMs) {
    if (std::optional<std::int64_t> ms = wholeMilliseconds(*event.startMs)) {
      start = std::to_string(*ms);
    }
  }
  std::string query;
  appendItem(query, dayItem, event.day);
  appendItem(query, eventItem, event.eventId);
  appendItem(query, inboxItem, event.inboxId);
  appendItem(query, startItem, start);
  if (event.calendarUid && !event.calendarUid->empty()) {
    appendItem(query, calendarItem, *event.calendarUid);
  }
  std::string path(calendarPath);
  path += '?';
  path += query;
  return desktopURL(path);
}

std::optional<std::string> CalendarWidgetLink::join(const snapshot::CalendarWidgetEvent &event) {
  if (!event.conferenceUrl) {
    return std::nullopt;
  }
  const std::string &text = *event.conferenceUrl;
  UriRecord parsed;
  const char *errorPos = nullptr;
  if (uriParseSingleUriExA(&parsed.uri, text.data(), text.data() + text.size(), &errorPos) !=
      URI_SUCCESS) {
    return std::nullopt;
  }
  if (parsed.uri.scheme.first == nullptr) {
    return std::nullopt;
  }
  std::string scheme(parsed.uri.scheme.first, parsed.uri.scheme.afterLast);
  // Schemes are ASCII; lower-case them without consulting the C locale.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (scheme != "https" && scheme != "http") {
    return std::nullopt;
  }
  return text;
}

} // namespace vornic::presentation
