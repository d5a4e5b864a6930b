#pragma once
// The kind text the widget host knows the calendar widget by. The widget declares it and the
// publisher asks for reloads and counts placed widgets with it, so both include this one constant.

#include <string_view>

namespace vornic::hostclient {

inline constexpr std::string_view calendarWidgetKind = "VornicCalendarWidget";

} // namespace vornic::hostclient
