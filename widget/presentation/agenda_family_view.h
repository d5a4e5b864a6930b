#pragma once
// One widget entry at one widget size. The view takes the space the host offers, asks the
// entry's agenda which day sections and rows fit that height (the plan), with the same metrics
// that size the drawn rows, and draws them: day headings above their rows in the stacked layout
// of the small widget, or in a column beside them in the gutter layout of the larger ones (62
// points, wider when the locale's longest day label needs it; labels too long for the widget
// shrink rather than being cut), a summary counting whatever is left out, and, in the small
// widget, a join button for the first drawn meeting that can be joined at the bottom edge, in a
// slot never smaller than the button. Every height
// the plan counts is at least what the view it stands for measures, so the rows planned are the
// rows drawn, whole, at every text size. With nothing to list it shows the placeholder. Nothing is
// drawn outside the offered rectangle. The render's contrast setting picks the colours; its
// layout direction mirrors all of it (layout.h).

#include "platform/views/view.h"
#include "widget/agenda/agenda_plan.h"
#include "widget/timeline/calendar_widget_provider.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vornic::presentation {

struct AgendaFamilyView {
  timeline::CalendarWidgetEntry entry;
  bool compact = false;   // stacked layout, compact metrics; gutter layout and regular otherwise
  bool showsJoin = false; // a join button may be shown

  AgendaFamilyView(timeline::CalendarWidgetEntry entry, bool compact, bool showsJoin = false)
      : entry(std::move(entry)), compact(compact), showsJoin(showsJoin) {}

  // Unscaled width of the gutter layout's day column.
  static constexpr double gutterWidth = 62;
  // The text size above which the widget stops growing its texts and rows.
  static constexpr double maximumScale = 1.6;

  // A length of 100 points at the default text size, scaled with the user's text size: the
  // host's text size factor × 100. A factor that is not a positive number counts as 1.
  static double scaleProbe(double textSizeFactor);
  // scaleProbe / 100, capped at 1.6 (no lower bound).
  static double scale(double textSizeFactor);
  // The preset for the layout, scaled by `scale`.
  static agenda::CalendarWidgetLayoutMetrics metrics(bool compact, double scale);
  // The narrowest the gutter layout's day column gets: 62 × min(scale, 1.25).
  static double gutterColumnWidth(double scale);
  // The share of the widget's width the gutter's day column may take; labels longer than that
  // shrink instead, so the rows keep their room.
  static constexpr double maximumColumnShare = 0.4;

  // How day labels fit `room` points on one line.
  struct DayLabelFit {
    double scale = 1;  // the text scale the labels are drawn at: `scale`, or less when cramped
    double width = 0;  // holds every label at that scale, at most `room`
    double height = 0; // the tallest label at that scale
    bool operator==(const DayLabelFit &) const = default;
  };
  // Measures `labels` (by default every day label of the current locale) as `proxy` would lay them
  // out, at text scale `scale`; when the longest needs more than `room`, all of them are drawn
  // smaller, just enough for the longest to fit, so no day's label is ever cut and every section
  // keeps the same size and column.
  static DayLabelFit fitDayLabels(const views::GeometryProxy &proxy, bool compact, double scale,
                                  double room, const std::vector<std::string> *labels = nullptr);

  // Whether a join button may need room: with showsJoin, some upcoming event offers a join.
  std::optional<snapshot::CalendarWidgetEvent>
  joinCandidate(const agenda::CalendarWidgetAgenda &agenda) const;
  // The event the join button is for: with showsJoin, the first event drawn as a row in `plan`,
  // in display order, for which the agenda offers a join; nothing otherwise.
  std::optional<snapshot::CalendarWidgetEvent>
  joinEvent(const agenda::CalendarWidgetAgenda &agenda,
            const agenda::CalendarWidgetAgendaPlan &plan) const;
  // The plan for `height` and the event of its join button: room for the button is kept only
  // when a row it is for is drawn.
  struct JoinPlan {
    agenda::CalendarWidgetAgendaPlan plan;
    std::optional<snapshot::CalendarWidgetEvent> join;
  };
  JoinPlan planWithJoin(const agenda::CalendarWidgetAgenda &agenda, double height,
                        const agenda::CalendarWidgetLayoutMetrics &metrics) const;

  // Everything the content is built from, for one render's size, text size and contrast. The
  // metrics are the preset's, scaled, with each height raised to what the views measure at that
  // size (rows of these events, day labels, the summary line, the join button): the plan is
  // made with them and the views are framed with them, so every planned row is drawn whole.
  struct Arrangement {
    double scale = 1;
    agenda::CalendarWidgetLayoutMetrics metrics;
    agenda::CalendarWidgetAgendaPlan plan;
    std::optional<snapshot::CalendarWidgetEvent> join;
    DayLabelFit labels;
    double rowWidth = 0; // the width offered to each event row
  };
  Arrangement arrange(const views::GeometryProxy &proxy) const;

  // A geometry reader: the content is built for the size and text size factor of the render.
  views::View body() const;

private:
  // What the day sections are drawn with.
  struct Drawing {
    const views::GeometryProxy &proxy;
    const Arrangement &arrangement;
    std::optional<snapshot::CalendarWidgetEvent> current;
    std::string todayKey; // rows of other days say their day
  };
  views::View content(const views::GeometryProxy &proxy) const;
  views::View stacked(const agenda::CalendarWidgetAgendaSection &section,
                      const Drawing &drawing) const;
  views::View gutter(const agenda::CalendarWidgetAgendaSection &section,
                     const Drawing &drawing) const;
  views::View sectionRows(const agenda::CalendarWidgetAgendaSection &section,
                          const Drawing &drawing) const;
  std::vector<views::View> rows(const agenda::CalendarWidgetAgendaSection &section,
                                const Drawing &drawing) const;
  // The width of the gutter layout's day column for labels that fit `labels`.
  static double columnWidth(double scale, const DayLabelFit &labels);
};

} // namespace vornic::presentation
