#include "widget/presentation/agenda_family_view.h"

#include "widget/presentation/row_components.h"
#include "widget/presentation/widget_format.h"
#include "widget/presentation/widget_link.h"

#include <algorithm>
#include <cmath>

namespace vornic::presentation {

using namespace views;

double AgendaFamilyView::scaleProbe(double textSizeFactor) {
  // Infinity counts as 1 too, rather than reaching the cap: 1.3 gives 130, infinity gives 100.
  const double factor = std::isfinite(textSizeFactor) && textSizeFactor > 0 ? textSizeFactor : 1;
  return 100 * factor;
}

double AgendaFamilyView::scale(double textSizeFactor) {
  // A factor of 2 probes 200 and is capped to 1.6; 0.8 stays 0.8.
  return std::min(scaleProbe(textSizeFactor) / 100, maximumScale);
}

agenda::CalendarWidgetLayoutMetrics AgendaFamilyView::metrics(bool compact, double scale) {
  return (compact ? agenda::CalendarWidgetLayoutMetrics::compact
                  : agenda::CalendarWidgetLayoutMetrics::regular)
      .scaled(scale);
}

double AgendaFamilyView::gutterColumnWidth(double scale) {
  // From scale 1.25 on this floor stays at 77.5 points while the texts grow on to 1.6; labels that
  // need more widen the column through columnWidth.
  return gutterWidth * std::min(scale, 1.25);
}

std::optional<snapshot::CalendarWidgetEvent>
AgendaFamilyView::joinCandidate(const agenda::CalendarWidgetAgenda &agenda) const {
  if (showsJoin) {
    for (const auto &event : agenda.upcoming()) {
      if (agenda.shouldOfferJoin(event)) {
        return event;
      }
    }
  }
  return std::nullopt;
}

std::optional<snapshot::CalendarWidgetEvent>
AgendaFamilyView::joinEvent(const agenda::CalendarWidgetAgenda &agenda,
                            const agenda::CalendarWidgetAgendaPlan &plan) const {
  if (!showsJoin) {
    return std::nullopt;
  }
  for (const auto &section : plan.sections) {
    for (const auto &event : section.events) {
      if (agenda.shouldOfferJoin(event)) {
        return event;
      }
    }
  }
  return std::nullopt;
}

AgendaFamilyView::JoinPlan
AgendaFamilyView::planWithJoin(const agenda::CalendarWidgetAgenda &agenda, double height,
                               const agenda::CalendarWidgetLayoutMetrics &m) const {
  if (auto candidate = joinCandidate(agenda)) {
    // The meeting that can be joined keeps a row too, while the summary still fits.
    auto plan = agenda.plan(height - m.joinHeight - m.spacing, m, candidate);
    const bool counted =
        plan.overflow == 0 || std::any_of(plan.sections.begin(), plan.sections.end(),
                                          [](const auto &s) { return s.collapsedCount; });
    if (auto join = joinEvent(agenda, plan); join && counted) {
      return {std::move(plan), std::move(join)};
    }
  }
  // No row that offers a join fits beside the button, or the summary would not: the rows and
  // the summary take its room.
  return {agenda.plan(height, m), std::nullopt};
}

AgendaFamilyView::DayLabelFit
AgendaFamilyView::fitDayLabels(const GeometryProxy &proxy, bool compact, double scale, double room,
                               const std::vector<std::string> *labels) {
  const std::vector<std::string> &all = labels ? *labels : VornicWidgetFormat::everyDayLabel();
  double tallest = 0;
  // Also resets and sets tallest, so after the last call both the width and the height belong to
  // the final fitted scale.
  auto widestAt = [&](double s) {
    double widest = 0;
    tallest = 0;
    for (const std::string &label : all) {
      const Size size = proxy.sizeThatFits(DayLabel::text(label, compact, s), {});
      widest = std::max(widest, size.width);
      tallest = std::max(tallest, size.height);
    }
    return widest;
  };
  double fitted = scale;
  double widest = widestAt(fitted);
  // Text widths follow the font size closely but not exactly: measure again after shrinking.
  for (int pass = 0; pass < 4 && widest > room && widest > 0 && fitted > 0; ++pass) {
    // With room 60 and a widest label of 80, scale 1 becomes 0.75. If that still measures 61, the
    // next pass multiplies by 60 / 61 * 0.99, giving about 0.73; the extra 1 % keeps the passes
    // from creeping towards the limit. A room of 0 makes the scale 0, which ends the loop.
    fitted *= room / widest * (pass == 0 ? 1 : 0.99);
    widest = widestAt(fitted);
  }
  // Whole points where they fit, for a column edge on the pixel grid.
  return {fitted, std::max(widest, std::min(std::ceil(widest), room)), tallest};
}

View AgendaFamilyView::body() const {
  // The closure owns a copy of the view: CalendarWidgetView::content calls body on a temporary, so
  // a captured pointer could dangle by the time the size is known.
  return GeometryReader([view = *this](const GeometryProxy &proxy) { return view.content(proxy); });
}

double AgendaFamilyView::columnWidth(double scale, const DayLabelFit &labels) {
  // At scale 1 a label width of 58 leaves the column at 62 points, while 71 widens it to 71.
  return std::max(gutterColumnWidth(scale), labels.width);
}

AgendaFamilyView::Arrangement AgendaFamilyView::arrange(const GeometryProxy &proxy) const {
  const Size size = proxy.size;
  Arrangement a;
  a.scale = scale(proxy.textScale);
  agenda::CalendarWidgetLayoutMetrics &m = a.metrics = metrics(compact, a.scale);
  const agenda::CalendarWidgetAgenda agenda = entry.agenda();
  const auto candidate = joinCandidate(agenda);
  const auto headline = agenda.headline();

  const double room = compact ? size.width : size.width * maximumColumnShare;
  a.labels = fitDayLabels(proxy, compact, a.scale, room);
  a.rowWidth =
      compact ? size.width : std::max(0.0, size.width - columnWidth(a.scale, a.labels) - 8);

  // The preset's heights follow the text size only roughly: line heights at a small text size
  // need more. Rows share one height, the tallest any event that can get a row needs; raising
  // heights only gives fewer rows, so those are among the first that fit at the preset's height
  // (measuring later events would load fonts for scripts never drawn).
  const auto &upcoming = agenda.upcoming();
  const std::size_t measured = std::min<std::size_t>(
      upcoming.size(),
      static_cast<std::size_t>(std::max(0.0, size.height) / (m.rowHeight + m.spacing)) + 1);
  const double textWidth = EventRow::textWidth(compact, a.rowWidth);
  auto measureRow = [&](const snapshot::CalendarWidgetEvent &event) {
    const EventRow row =
        EventRow{event, false, compact, a.scale, proxy.contrast}.fitted(proxy, textWidth);
    m.rowHeight = std::max(m.rowHeight, proxy.sizeThatFits(row.body(), {a.rowWidth, {}}).height);
  };
  for (std::size_t i = 0; i < measured; ++i) {
    measureRow(upcoming[i]);
  }
  // The featured row, and the row of the meeting the button may be for, are drawn wherever
  // they stand in the agenda.
  for (const auto &kept : {headline, candidate}) {
    if (kept) {
      measureRow(*kept);
    }
  }
  if (m.dayLabelHeight > 0) {
    m.dayLabelHeight = std::max(m.dayLabelHeight, a.labels.height);
  }
  for (const bool hasVisibleRows : {false, true}) {
    m.summaryHeight = std::max(
        m.summaryHeight,
        proxy
            .sizeThatFits(DaySummary{88, hasVisibleRows, compact, a.scale, proxy.contrast}.body(),
                          {a.rowWidth, {}})
            .height);
  }
  // The button keeps its size at every text size, and so does its slot: the preset's height at
  // the default size, or the button's own when taller. A slot that grew with the text would
  // only leave a gap above the button where the summary line belongs.
  if (candidate) {
    m.joinHeight = std::max(
        metrics(compact, 1).joinHeight,
        proxy.sizeThatFits(JoinButton{*candidate, proxy.contrast}.body(), {size.width, {}}).height);
  }
  JoinPlan planned = planWithJoin(agenda, size.height, m);
  a.plan = std::move(planned.plan);
  a.join = std::move(planned.join);
  return a;
}

View AgendaFamilyView::content(const GeometryProxy &proxy) const {
  const Size size = proxy.size;
  const Arrangement a = arrange(proxy);
  const agenda::CalendarWidgetLayoutMetrics &m = a.metrics;
  const agenda::CalendarWidgetAgenda agenda = entry.agenda();
  const Drawing drawing{proxy, a, agenda.current(), agenda.todayKey()};

  std::vector<View> area;
  if (a.plan.sections.empty()) {
    area.push_back(AgendaPlaceholder{agenda.state(), entry.date, a.scale, proxy.contrast}.body());
  } else {
    for (const auto &section : a.plan.sections) {
      area.push_back(compact ? stacked(section, drawing) : gutter(section, drawing));
    }
  }

  std::vector<View> outer{
      VStack(HorizontalAlignment::leading, m.spacing, std::move(area))
          .frame(
              {.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading})};
  if (a.join) {
    outer.push_back(JoinButton{*a.join, proxy.contrast}.body().frame(std::nullopt, m.joinHeight));
  }
  return VStack(HorizontalAlignment::leading, m.spacing, std::move(outer))
      .frame(size.width, size.height, Alignment::topLeading)
      .clipped();
}

View AgendaFamilyView::stacked(const agenda::CalendarWidgetAgendaSection &section,
                               const Drawing &drawing) const {
  const Arrangement &a = drawing.arrangement;
  // The label is drawn at its fitted scale, which can be smaller than the scale of the rows
  // beneath it.
  return VStack(
      HorizontalAlignment::leading, a.metrics.spacing,
      {DayLabel{section, true, a.labels.scale}.body().frame(std::nullopt, a.metrics.dayLabelHeight),
       sectionRows(section, drawing)});
}

View AgendaFamilyView::gutter(const agenda::CalendarWidgetAgendaSection &section,
                              const Drawing &drawing) const {
  const Arrangement &a = drawing.arrangement;
  // This spacing and column width are the ones arrange subtracted to get rowWidth.
  return HStack(VerticalAlignment::top, 8,
                {DayLabel{section, false, a.labels.scale}.body().frame(
                     columnWidth(a.scale, a.labels), std::nullopt, Alignment::leading),
                 sectionRows(section, drawing)});
}

View AgendaFamilyView::sectionRows(const agenda::CalendarWidgetAgendaSection &section,
                                   const Drawing &drawing) const {
  const Arrangement &a = drawing.arrangement;
  const agenda::CalendarWidgetLayoutMetrics &metrics = a.metrics;
  const ColorContrast contrast = drawing.proxy.contrast;
  View listed = VStack(HorizontalAlignment::leading, metrics.spacing, rows(section, drawing));
  // Tests whether a count is present, not its value: a present 0 would still draw a summary.
  if (!section.collapsedCount) {
    return listed;
  }
  const auto count = static_cast<std::int64_t>(*section.collapsedCount);
  // Without rows the summary stands in for the whole list; otherwise it follows the rows, with
  // summarySpacing between them.
  if (section.events.empty()) {
    return DaySummary{count, false, compact, a.scale, contrast}.body().frame(std::nullopt,
                                                                             metrics.summaryHeight);
  }
  return VStack(HorizontalAlignment::leading, metrics.summarySpacing,
                {listed, DaySummary{count, true, compact, a.scale, contrast}.body().frame(
                             std::nullopt, metrics.summaryHeight)});
}

std::vector<View> AgendaFamilyView::rows(const agenda::CalendarWidgetAgendaSection &section,
                                         const Drawing &drawing) const {
  const Arrangement &a = drawing.arrangement;
  const double textWidth = EventRow::textWidth(compact, a.rowWidth);
  std::vector<View> result;
  result.reserve(section.events.size());
  const auto date = section.date();
  const std::string day = section.dayKey == drawing.todayKey || !date
                              ? std::string()
                              : VornicWidgetFormat::spokenDayLabel(*date);
  for (const auto &event : section.events) {
    const bool isCurrent = drawing.current && drawing.current->id() == event.id();
    const EventRow row =
        EventRow{event, isCurrent, compact, a.scale, drawing.proxy.contrast}.fitted(drawing.proxy,
                                                                                    textWidth);
    result.push_back(widgetLinkStyle(Link(CalendarWidgetLink::event(event),
                                          row.body().frame(std::nullopt, a.metrics.rowHeight),
                                          row.accessibilityLabel(day))));
  }
  return result;
}

} // namespace vornic::presentation
