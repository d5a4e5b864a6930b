#include "widget/presentation/agenda_family_view.h"

#include "widget/presentation/row_components.h"
#include "widget/presentation/widget_format.h"
#include "widget/presentation/widget_link.h"

#include <algorithm>
#include <cmath>

namespace vornic::presentation {

using namespace views;

double AgendaFamilyView::scaleProbe(double textSizeFactor) {
  const double factor = std::isfinite(textSizeFactor) && textSizeFactor > 0 ? textSizeFactor : 1;
  return 100 * factor;
}

double AgendaFamilyView::scale(double textSizeFactor) {
  return std::min(scaleProbe(textSizeFactor) / 100, maximumScale);
}

agenda::CalendarWidgetLayoutMetrics AgendaFamilyView::metrics(bool compact, double scale) {
  return (compact ? agenda::CalendarWidgetLayoutMetrics::compact
                  : agenda::CalendarWidgetLayoutMetrics::regular)
      .scaled(scale);
}

double AgendaFamilyView::gutterColumnWidth(double scale) {
  return gutterWidth * std::min(scale, 1.25);
}

std::optional<snapshot::CalendarWidgetEvent>
AgendaFamilyView::joinEvent(const agenda::CalendarWidgetAgenda &agenda) const {
  if (!showsJoin) {
    return std::nullopt;
  }
  auto headline = agenda.headline();
  if (headline && agenda.shouldOfferJoin(*headline)) {
    return headline;
  }
  return std::nullopt;
}

AgendaFamilyView::DayLabelFit
AgendaFamilyView::fitDayLabels(const GeometryProxy &proxy, bool compact, double scale, double room,
                               const std::vector<std::string> *labels) {
  const std::vector<std::string> &all = labels ? *labels : VornicWidgetFormat::everyDayLabel();
  auto widestAt = [&](double s) {
    double widest = 0;
    for (const std::string &label : all) {
      widest = std::max(widest, proxy.sizeThatFits(DayLabel::text(label, compact, s), {}).width);
    }
    return widest;
  };
  double fitted = scale;
  double widest = widestAt(fitted);
  // Text widths follow the font size closely but not exactly: measure again after shrinking.
  for (int pass = 0; pass < 4 && widest > room && widest > 0 && fitted > 0; ++pass) {
    fitted *= room / widest * (pass == 0 ? 1 : 0.99);
    widest = widestAt(fitted);
  }
  // Whole points where they fit, for a column edge on the pixel grid.
  return {fitted, std::max(widest, std::min(std::ceil(widest), room))};
}

View AgendaFamilyView::body() const {
  return GeometryReader([view = *this](const GeometryProxy &proxy) { return view.content(proxy); });
}

View AgendaFamilyView::content(const GeometryProxy &proxy) const {
  const Size size = proxy.size;
  const double s = scale(proxy.textScale);
  const agenda::CalendarWidgetLayoutMetrics m = metrics(compact, s);
  const agenda::CalendarWidgetAgenda agenda = entry.agenda();
  const auto join = joinEvent(agenda);
  const auto current = agenda.current();

  // The button keeps its size at every text size while the metrics' join height follows the
  // text: below the default size the slot would clip the button.
  const View button = join ? JoinButton{*join}.body() : View();
  const double joinSlot =
      join ? std::max(m.joinHeight, proxy.sizeThatFits(button, {size.width, std::nullopt}).height)
           : 0;
  const double reserve = join ? joinSlot + m.spacing : 0;
  const agenda::CalendarWidgetAgendaPlan plan = agenda.plan(size.height - reserve, m);

  std::vector<View> area;
  if (plan.sections.empty()) {
    area.push_back(AgendaPlaceholder{agenda.state(), entry.date, s}.body());
  } else {
    const double room = compact ? size.width : size.width * maximumColumnShare;
    const DayLabelFit labels = fitDayLabels(proxy, compact, s, room);
    for (const auto &section : plan.sections) {
      area.push_back(compact ? stacked(section, m, s, labels, current)
                             : gutter(section, m, s, labels, current));
    }
  }

  std::vector<View> outer{
      VStack(HorizontalAlignment::leading, m.spacing, std::move(area))
          .frame(
              {.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading})};
  if (join) {
    outer.push_back(button.frame(std::nullopt, joinSlot));
  }
  return VStack(HorizontalAlignment::leading, m.spacing, std::move(outer))
      .frame(size.width, size.height, Alignment::topLeading)
      .clipped();
}

View AgendaFamilyView::stacked(const agenda::CalendarWidgetAgendaSection &section,
                               const agenda::CalendarWidgetLayoutMetrics &metrics, double scale,
                               const DayLabelFit &labels,
                               const std::optional<snapshot::CalendarWidgetEvent> &current) const {
  return VStack(
      HorizontalAlignment::leading, metrics.spacing,
      {DayLabel{section, true, labels.scale}.body().frame(std::nullopt, metrics.dayLabelHeight),
       sectionRows(section, metrics, scale, current)});
}

View AgendaFamilyView::gutter(const agenda::CalendarWidgetAgendaSection &section,
                              const agenda::CalendarWidgetLayoutMetrics &metrics, double scale,
                              const DayLabelFit &labels,
                              const std::optional<snapshot::CalendarWidgetEvent> &current) const {
  const double column = std::max(gutterColumnWidth(scale), labels.width);
  return HStack(VerticalAlignment::top, 8,
                {DayLabel{section, false, labels.scale}.body().frame(column, std::nullopt,
                                                                     Alignment::leading),
                 sectionRows(section, metrics, scale, current)});
}

View AgendaFamilyView::sectionRows(
    const agenda::CalendarWidgetAgendaSection &section,
    const agenda::CalendarWidgetLayoutMetrics &metrics, double scale,
    const std::optional<snapshot::CalendarWidgetEvent> &current) const {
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

std::vector<View>
AgendaFamilyView::rows(const agenda::CalendarWidgetAgendaSection &section,
                       const agenda::CalendarWidgetLayoutMetrics &metrics, double scale,
                       const std::optional<snapshot::CalendarWidgetEvent> &current) const {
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

} // namespace vornic::presentation
