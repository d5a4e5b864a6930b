#pragma once
// The links the widget attaches: the whole widget and each event row open the desktop application
// through its "vornicemail" scheme, and the join button opens the meeting's own web address.
//
// A desktop link is vornicemail://open?path=VALUE, where VALUE is an in-application path. An
// event's path is /calendar with these query items, in this order; the desktop application reads
// the same names:
//
//   widgetDay       the event's day key ("2024-06-10")
//   widgetEvent     the event's eventId
//   widgetInbox     the event's inboxId
//   widgetStart     startMs truncated toward zero, in decimal digits ("-" when negative); the day
//                   key again when startMs is absent, not finite or outside the signed 64-bit range
//   widgetCalendar  the event's calendarUid; left out when absent or empty
//
// Names and values are percent-encoded (upper-case hex) for every byte outside the unreserved set
// of RFC 3986 (A-Z a-z 0-9 - . _ ~), both in the path's own query and again as the "path" value,
// so that any standard query parser, including those that read '+' as a space, gives back each
// value byte for byte. Building a link never fails.

#include "snapshot/calendar_widget_snapshot.h"

#include <optional>
#include <string>
#include <string_view>

namespace vornic::presentation {

namespace CalendarWidgetLink {

inline constexpr std::string_view dayItem = "widgetDay";
inline constexpr std::string_view eventItem = "widgetEvent";
inline constexpr std::string_view inboxItem = "widgetInbox";
inline constexpr std::string_view startItem = "widgetStart";
inline constexpr std::string_view calendarItem = "widgetCalendar";

// The link of the whole widget: the desktop link for "/calendar". The same for every widget and
// every state.
const std::string &calendar();

// The desktop link for the event's path.
std::string event(const snapshot::CalendarWidgetEvent &event);

// The event's conferenceUrl, unchanged, when it parses as an RFC 3986 URI whose scheme is http or
// https in any case; nothing otherwise (no address, no scheme, any other scheme, or a text that is
// not a URI, such as one holding spaces or non-ASCII letters).
std::optional<std::string> join(const snapshot::CalendarWidgetEvent &event);

// The desktop link carrying `path` as its one "path" query item.
std::string desktopURL(std::string_view path);

// `text` with every byte outside RFC 3986's unreserved set percent-encoded.
std::string percentEncoded(std::string_view text);

} // namespace CalendarWidgetLink

} // namespace vornic::presentation
