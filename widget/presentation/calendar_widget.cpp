/*
 * Connects the agenda view to the host. The bundle returns one configuration, whose content
 * closure builds a CalendarWidgetView for each entry and family it is called with; that view turns
 * the family into AgendaFamilyView's flags, then adds the background and the link. The closure
 * captures nothing, so a render depends only on its arguments.
 */
#include "widget/presentation/calendar_widget.h"

#include "widget/presentation/agenda_family_view.h"
#include "widget/presentation/row_components.h"
#include "widget/presentation/widget_link.h"
#include "widget/presentation/widget_strings.h"

namespace vornic::presentation {

using namespace views;

View widgetContainerBackground(const View &view, const color::DynamicColor &color) {
  return view.containerBackground(color);
}

View CalendarWidgetView::content() const {
  const bool small = family == hostclient::WidgetFamily::systemSmall;
  // The first flag selects the stacked layout, the second allows the join button; both hold for
  // the small family alone.
  return AgendaFamilyView(entry, small, small).body();
}

View CalendarWidgetView::body() const {
  // Rows and the join button carry links of their own inside this one.
  return widgetContainerBackground(content(), VornicWidgetTheme::background)
      .widgetURL(CalendarWidgetLink::calendar());
}

StaticConfiguration VornicCalendarWidget::body() const {
  return StaticConfiguration{
      .kind = std::string(kind),
      .provider = timeline::CalendarWidgetProvider(),
      .content =
          [](const timeline::CalendarWidgetEntry &entry, hostclient::WidgetFamily family) {
            return CalendarWidgetView{entry, family}.body();
          },
      .displayName = strings::localized(strings::displayName),
      .description = strings::localized(strings::description),
      .supportedFamilies = {hostclient::WidgetFamily::systemSmall,
                            hostclient::WidgetFamily::systemMedium,
                            hostclient::WidgetFamily::systemLarge,
                            hostclient::WidgetFamily::systemExtraLarge},
  };
}

std::vector<StaticConfiguration> VornicWidgetBundle::body() const {
  return {VornicCalendarWidget().body()};
}

} // namespace vornic::presentation
