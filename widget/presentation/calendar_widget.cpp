#include "widget/presentation/calendar_widget.h"

#include "widget/presentation/agenda_family_view.h"
#include "widget/presentation/row_components.h"
#include "widget/presentation/widget_link.h"
#include "widget/presentation/widget_strings.h"

using namespace platform::views;

View widgetContainerBackground(const View &view, const DynamicColor &color) {
  return view.containerBackground(color);
}

View CalendarWidgetView::content() const {
  const bool small = family == WidgetFamily::systemSmall;
  return AgendaFamilyView(entry, small, small).body();
}

View CalendarWidgetView::body() const {
  return widgetContainerBackground(content(), VornicWidgetTheme::background)
      .widgetURL(CalendarWidgetLink::calendar());
}

StaticConfiguration VornicCalendarWidget::body() const {
  return StaticConfiguration{
      .kind = std::string(kind),
      .provider = CalendarWidgetProvider(),
      .content =
          [](const CalendarWidgetEntry &entry, WidgetFamily family) {
            return CalendarWidgetView{entry, family}.body();
          },
      .displayName = VornicWidgetStrings::localized(VornicWidgetStrings::displayName),
      .description = VornicWidgetStrings::localized(VornicWidgetStrings::description),
      .supportedFamilies = {WidgetFamily::systemSmall, WidgetFamily::systemMedium,
                            WidgetFamily::systemLarge, WidgetFamily::systemExtraLarge},
  };
}

std::vector<StaticConfiguration> VornicWidgetBundle::body() const {
  return {VornicCalendarWidget().body()};
}
