#include "widget/presentation/agenda_family_view.h"

#include "widget/presentation/row_components.h"
#include "widget/presentation/widget_link.h"

#include <algorithm>
#include <cmath>

using namespace platform::views;

double AgendaFamilyView::scaleProbe(double textSizeFactor) {
  const double factor = std::isfinite(textSizeFactor) && textSizeFactor > 0 ? textSizeFactor : 1;
  return 100 * factor;
}

double AgendaFamilyView::scale(double textSizeFactor) {
  return std::min(scaleProbe(textSizeFactor) / 100, maximumScale);
}

CalendarWidgetLayoutMetrics AgendaFamilyView::metrics(bool compact, double scale) {
  return (compact ? CalendarWidgetLayoutMetrics::compact : CalendarWidgetLayoutMetrics::regular)
      .scaled(scale);
}

double AgendaFamilyView::gutterColumnWidth(double scale) {
  return gutterWidth * std::min(scale, 1.25);
}

std::optional<CalendarWidgetEvent>
AgendaFamilyView::joinEvent(const CalendarWidgetAgenda &agenda) const {
  if (!showsJoin) {
    return std::nullopt;
  }
  auto headline = agenda.headline();
  if (headline && agenda.shouldOfferJoin(*headline)) {
    return headline;
  }
  return std::nullopt;
}

View AgendaFamilyView::body() const {
  return GeometryReader([view = *this](const GeometryProxy &proxy) {
    return view.content(proxy.size, proxy.textScale);
  });
}

View AgendaFamilyView::content(Size size, double textSizeFactor) const {
  const double s = scale(textSizeFactor);
  const CalendarWidgetLayoutMetrics m = metrics(compact, s);
  const CalendarWidgetAgenda agenda = entry.agenda();
  const auto join = joinEvent(agenda);
  const auto current = agenda.current();

  const double reserve = join ? m.joinHeight + m.spacing : 0;
  const CalendarWidgetAgendaPlan plan = agenda.plan(size.height - reserve, m);

  std::vector<View> area;
  if (plan.sections.empty()) {
    area.push_back(AgendaPlaceholder{agenda.state(), entry.date, s}.body());
  } else {
    for (const auto &section : plan.sections) {
      area.push_back(compact ? stacked(section, m, s, current) : gutter(section, m, s, current));
    }
  }

  std::vector<View> outer{
      VStack(HorizontalAlignment::leading, m.spacing, std::move(area))
          .frame(
              {.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading})};
  if (join) {
    outer.push_back(JoinButton{*join}.body().frame(std::nullopt, m.joinHeight));
  }
  return VStack(HorizontalAlignment::leading, m.spacing, std::move(outer))
      .frame(size.width, size.height, Alignment::topLeading)
      .clipped();
}

View AgendaFamilyView::stacked(const CalendarWidgetAgendaSection &section,
                               const CalendarWidgetLayoutMetrics &metrics, double scale,
                               const std::optional<CalendarWidgetEvent> &current) const {
  return VStack(HorizontalAlignment::leading, metrics.spacing,
                {DayLabel{section, true, scale}.body().frame(std::nullopt, metrics.dayLabelHeight),
                 sectionRows(section, metrics, scale, current)});
}

View AgendaFamilyView::gutter(const CalendarWidgetAgendaSection &section,
                              const CalendarWidgetLayoutMetrics &metrics, double scale,
                              const std::optional<CalendarWidgetEvent> &current) const {
  return HStack(VerticalAlignment::top, 8,
                {DayLabel{section, false, scale}.body().frame(gutterColumnWidth(scale),
                                                              std::nullopt, Alignment::leading),
                 sectionRows(section, metrics, scale, current)});
}

View AgendaFamilyView::sectionRows(const CalendarWidgetAgendaSection &section,
                                   const CalendarWidgetLayoutMetrics &metrics, double scale,
                                   const std::optional<CalendarWidgetEvent> &current) const {
  View listed =
      VStack(HorizontalAlignment::leading, metrics.spacing, rows(section, metrics, scale, current));
  if (!section.collapsedCount) {
    return listed;
  }
  const auto count = static_cast<std::int64_t>(*section.collapsedCount);
  if (section.events.empty()) {
    return DaySummary{count, false, compact, scale}.body().frame(std::nullopt,
                                                                 metrics.summaryHeight);
  }
  return VStack(HorizontalAlignment::leading, metrics.summarySpacing,
                {listed, DaySummary{count, true, compact, scale}.body().frame(
                             std::nullopt, metrics.summaryHeight)});
}

std::vector<View> AgendaFamilyView::rows(const CalendarWidgetAgendaSection &section,
                                         const CalendarWidgetLayoutMetrics &metrics, double scale,
                                         const std::optional<CalendarWidgetEvent> &current) const {
  std::vector<View> result;
  result.reserve(section.events.size());
  for (const auto &event : section.events) {
    const bool isCurrent = current && current->id() == event.id();
    result.push_back(widgetLinkStyle(Link(
        CalendarWidgetLink::event(event),
        EventRow{event, isCurrent, compact, scale}.body().frame(std::nullopt, metrics.rowHeight))));
  }
  return result;
}
