#pragma once
// The leaf views of the agenda: an event's coloured stripe, the two-line event row, the day
// heading, the per-day count line, the join button, the placeholder message, and the link style
// of every clickable row. Each is a plain value whose body() builds its view tree afresh; none
// reads anything but its own fields and the shared theme.
//
// Sizes written "n × scale" below follow the user's text size (AgendaFamilyView computes the
// scale: 1.0 at the default size, at most 1.6); the paddings, the stripe and the join button keep
// their sizes.

#include "platform/views/view.h"
#include "snapshot/calendar_widget_snapshot.h"
#include "widget/agenda/agenda_plan.h"
#include "widget/agenda/calendar_widget_agenda.h"
#include "widget/presentation/widget_theme.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vornic::presentation {

// The bar at a row's leading edge, 3.5 points wide and as tall as offered, in the event's colour:
// filled; only outlined (1-point border inside its bounds) while the invitation is unanswered;
// invisible, though still taking its width, when the answer is tentative.
struct EventStripe {
  snapshot::CalendarWidgetEvent event;

  views::View body() const;
};

// Title (13 × scale compact, else 14 × scale) over a detail line (11.5 / 12.5 × scale) of the time
// and the place, each cut to one line; text inset 9 (compact) or 10 points from the leading edge
// where the stripe sits. A declined event's row is drawn at 0.55 opacity with its title struck
// through in the muted colour (at full opacity in high contrast, where the strike line alone
// marks it, so its texts keep their contrast).
//
// The detail line's parts (time, separator, place) are texts of their own, side by side from the
// leading edge: each reads in the direction of its own script, so a Hebrew place never turns a
// range "14:00 – 15:00" around, and only the place is ever cut.
struct EventRow {
  snapshot::CalendarWidgetEvent event;
  bool isCurrent = false; // the agenda's current event: its time reads "Now" in the `now` colour
  bool compact = false;   // small-widget sizes
  double scale = 1;
  views::ColorContrast contrast = views::ColorContrast::standard;
  // How the detail line fits its width (see fitted): the time's size factor, and whether the
  // place is shown.
  double timeFit = 1;
  bool showsPlace = true;

  // "All day", else "Now" for the current event, else the event's time range; empty without a
  // start.
  std::string timeText() const;
  // The conference label when present (even empty), else the location; nothing when empty.
  std::optional<std::string> place() const;
  // Width left for the title and the detail line in a row `rowWidth` points wide.
  static double textWidth(bool compact, double rowWidth);
  // This row with its detail line fitted to `width` points: the time is never cut. The place
  // yields first: it is cut, or left out when not even its first letter and an ellipsis fit
  // beside the time; a time wider than the line on its own is drawn just small enough to fit.
  EventRow fitted(const views::GeometryProxy &proxy, double width) const;
  // The sentence a screen reader says for the row: title, "now", "all day" or the range, `day`
  // (given for rows not on today) and the whole place.
  std::string accessibilityLabel(const std::string &day = {}) const;
  views::View body() const;
};

// The section's day ("Tue 5") in semibold, 13 × scale compact, else 14 × scale; the raw day key
// when the key names no day.
struct DayLabel {
  agenda::CalendarWidgetAgendaSection section;
  bool compact = false;
  double scale = 1;

  // `label` drawn as a day heading: what body() shows, also for measuring other days' labels.
  static views::View text(std::string label, bool compact, double scale);
  views::View body() const;
};

// The count of events left out: "2 more" under a day's rows (inset like their text), else
// "1 event" or "3 events" alone.
struct DaySummary {
  std::int64_t count = 0;
  bool hasVisibleRows = false;
  bool compact = false;
  double scale = 1;
  views::ColorContrast contrast = views::ColorContrast::standard;

  views::View body() const;
};

// A full-width outlined "Join" button with a camera symbol, opening the event's web conference
// address; empty (no size, nothing drawn) when the event has no http(s) address. Never scaled.
// In high contrast the label takes the stronger accent and the outline is drawn at full strength.
struct JoinButton {
  snapshot::CalendarWidgetEvent event;
  views::ColorContrast contrast = views::ColorContrast::standard;
  // The accessible name says whose meeting it is ("Join Design review"): the button stands apart
  // from its row, and may be for another meeting than the featured one.
  std::string accessibilityLabel() const;

  views::View body() const;
};

// The day of `date` over the message for a state that lists nothing, pushed to the top.
struct AgendaPlaceholder {
  agenda::CalendarWidgetAgenda::State state =
      agenda::CalendarWidgetAgenda::State::awaitingFirstSync;
  clock::Instant date;
  double scale = 1;
  views::ColorContrast contrast = views::ColorContrast::standard;

  // "Open Vornic to set up your calendar", "Connect an account in Vornic", "Open Vornic to refresh
  // your calendar" or "No upcoming events".
  static std::string message(agenda::CalendarWidgetAgenda::State state);
  // The day and the message, as a link to the calendar read "Open calendar".
  views::View body() const;
};

// A link inside the widget drawn as its label alone, with no button frame or highlight.
views::View widgetLinkStyle(const views::View &view);

} // namespace vornic::presentation
