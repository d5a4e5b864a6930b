#include "widget/presentation/calendar_widget.h"

#include "widget/presentation/agenda_family_view.h"
#include "widget/presentation/row_components.h"
#include "widget/presentation/widget_link.h"
#include "widget/presentation/widget_strings.h"

#include <array>
#include <utility>

using namespace platform::views;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> familyNames{{
    {"systemSmall", "small"},
    {"systemMedium", "medium"},
    {"systemLarge", "large"},
    {"systemExtraLarge", "extraLarge"},
}};

} // namespace

std::string_view widgetFamilyName(WidgetFamily family) {
  return familyNames[static_cast<std::size_t>(family)].first;
}

std::optional<WidgetFamily> widgetFamilyNamed(std::string_view name) {
  for (std::size_t i = 0; i < familyNames.size(); ++i) {
    if (name == familyNames[i].first || name == familyNames[i].second) {
      return static_cast<WidgetFamily>(i);
    }
  }
  return std::nullopt;
}

View widgetContainerBackground(const View &view, const VornicThemeColor &color) {
  return view.containerBackground(viewColor(color));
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
