#pragma once
// The widget as the host knows it. VornicWidgetBundle holds one widget, VornicCalendarWidget: a
// static configuration (the user configures nothing) of kind "VornicCalendarWidget", fed by the
// timeline provider, offered in four sizes and drawn by CalendarWidgetView, which picks the
// agenda layout by size, puts the theme's background behind it and makes the whole widget a link
// to the desktop application's calendar.

#include "platform/hostclient/widget_family.h"
#include "platform/hostclient/widget_kind.h"
#include "platform/views/view.h"
#include "widget/presentation/widget_theme.h"
#include "widget/timeline/calendar_widget_provider.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornic::presentation {

// The view placed on the widget's container background, filled with `color` in every appearance
// of it: the whole widget, content margins included.
views::View widgetContainerBackground(const views::View &view, const color::DynamicColor &color);

// The view for one entry at the size the host renders (the host supplies the family).
struct CalendarWidgetView {
  timeline::CalendarWidgetEntry entry;
  hostclient::WidgetFamily family = hostclient::WidgetFamily::systemSmall;

  // The small widget: stacked layout, compact metrics and a join button for the featured meeting;
  // every other size: gutter layout, regular metrics, no join button.
  views::View content() const;
  // content on the theme's background, the calendar link as the widget's own link.
  views::View body() const;
};

// What a static configuration declares to the host.
struct StaticConfiguration {
  std::string kind;
  timeline::CalendarWidgetProvider provider;
  std::function<views::View(const timeline::CalendarWidgetEntry &, hostclient::WidgetFamily)>
      content;
  std::string displayName; // looked up in the string tables
  std::string description; // looked up in the string tables
  std::vector<hostclient::WidgetFamily> supportedFamilies;
  // Nothing else is set: the host's default content margins apply, and the background stays.
};

struct VornicCalendarWidget {
  // Shared with the publisher, which asks the host to reload timelines of this kind.
  static constexpr std::string_view kind = hostclient::calendarWidgetKind; // "VornicCalendarWidget"

  // Kind, CalendarWidgetProvider(), CalendarWidgetView for each entry, display name "Calendar",
  // description "Your next meetings, straight from Vornic.", and the families small, medium,
  // large and extra large, in that order.
  StaticConfiguration body() const;
};

// The widget program's principal type: the widgets it offers.
struct VornicWidgetBundle {
  // Exactly VornicCalendarWidget.
  std::vector<StaticConfiguration> body() const;
};

} // namespace vornic::presentation
