/*
 * Turns plain values into the view trees of the agenda's rows, headings, counts, join button and
 * placeholder, with no state kept between calls. An event row is prepared in two steps: fitted()
 * measures the detail line and returns a copy with timeFit and showsPlace set, and body() draws
 * from those two fields. Without the first step body() draws the time at full size and the place
 * whenever there is one. Measuring and drawing share the same text, size and inset helpers, so a
 * change to one of them reaches both. Colours that depend on contrast are picked at each build.
 */
#include "widget/presentation/row_components.h"

#include "widget/presentation/spoken_labels.h"
#include "widget/presentation/widget_format.h"
#include "widget/presentation/widget_link.h"
#include "widget/presentation/widget_strings.h"

#include <algorithm>
#include <glib.h>

namespace vornic::presentation {

using namespace views;

namespace {

constexpr color::DynamicColor foreground = VornicWidgetTheme::foreground;

color::DynamicColor muted(ColorContrast contrast) {
  return contrast == ColorContrast::high ? VornicWidgetTheme::highContrast::foregroundMuted
                                         : VornicWidgetTheme::foregroundMuted;
}
color::DynamicColor accent(ColorContrast contrast) {
  return contrast == ColorContrast::high ? VornicWidgetTheme::highContrast::accent
                                         : VornicWidgetTheme::accent;
}
color::DynamicColor now(ColorContrast contrast) {
  return contrast == ColorContrast::high ? VornicWidgetTheme::highContrast::now
                                         : VornicWidgetTheme::now;
}

// Used by fitted() to measure and by body() to draw; with different sizes in the two, a line found
// to fit could overflow.
double detailSize(bool compact, double scale) {
  return (compact ? 11.5 : 12.5) * scale;
}

// A text as the detail line draws it, on one line at its full width.
View detailText(std::string text, double size, const color::DynamicColor &color) {
  return Text(std::move(text))
      .font(Font{size, FontWeight::regular})
      .foregroundColor(color)
      .lineLimit(1)
      .fixedSize(true, false);
}

constexpr const char *separator = "  \u00B7  ";

// The leading inset of a row's text, where the stripe sits; summaries under rows share it.
double rowInset(bool compact) {
  // textWidth() subtracts this inset and body() pads by it, so both must take it from here for the
  // measured width to match the drawn one.
  return compact ? 9 : 10;
}

} // namespace

View EventStripe::body() const {
  const color::DynamicColor color = VornicWidgetTheme::eventColor(event.colorHex);
  View shape;
  if (event.isTentative()) {
    shape = View(color::Color::clear);
  } else if (event.isUnanswered()) {
    shape = RoundedRectangle(2, CornerStyle::continuous).strokeBorder(color, 1);
  } else {
    shape = RoundedRectangle(2, CornerStyle::continuous).fill(color);
  }
  // Only the width is fixed. EventRow lays the stripe over the finished row, so the height offered
  // to it is the row's own.
  return shape.frame(3.5);
}

std::string EventRow::timeText() const {
  // All-day is tested first, so an all-day event that is also current reads "All day"; body()
  // chooses the colour by isCurrent alone.
  if (event.isAllDay) {
    return "All day";
  }
  if (isCurrent) {
    return "Now";
  }
  const auto start = event.start();
  if (!start) {
    return "";
  }
  // An end that is missing or not after the start makes timeRange give the start time alone.
  return VornicWidgetFormat::timeRange(*start, event.end());
}

std::optional<std::string> EventRow::place() const {
  // An empty conference label is still the place: it hides the location.
  const std::optional<std::string> &place =
      event.conferenceLabel ? event.conferenceLabel : event.location;
  if (place && !place->empty()) {
    return place;
  }
  return std::nullopt;
}

double EventRow::textWidth(bool compact, double rowWidth) {
  // A regular row 200 points wide leaves 190 for text; a row narrower than its inset gives 0,
  // never a negative width.
  return std::max(0.0, rowWidth - rowInset(compact));
}

EventRow EventRow::fitted(const GeometryProxy &proxy, double width) const {
  // Both fit fields are reset on the copy, so fitting an already fitted row to a new width starts
  // afresh.
  EventRow row = *this;
  row.timeFit = 1;
  row.showsPlace = true;
  const std::string time = timeText();
  // With no time there is nothing to share the line with: the place keeps all of it and is cut by
  // its own line limit.
  if (time.empty()) {
    return row;
  }
  const double size = detailSize(compact, scale);
  auto widthOf = [&](const std::string &text, double fontSize) {
    return proxy.sizeThatFits(detailText(text, fontSize, foreground), {}).width;
  };
  double timeWidth = widthOf(time, size);
  // The test for a positive width keeps the division below from dividing by zero on entry.
  if (timeWidth > width && timeWidth > 0) {
    row.showsPlace = false;
    // Text widths follow the font size closely but not exactly: measure again after shrinking.
    for (int pass = 0; pass < 4 && timeWidth > width && row.timeFit > 0; ++pass) {
      // For a 100-point time in 80 points the first pass gives 0.8. If that measures 81, the next
      // multiplies by 80/81 × 0.99, giving about 0.782; the extra 1% helps the passes settle below
      // the limit. A width of 0 makes timeFit 0, which ends the loop.
      row.timeFit *= width / timeWidth * (pass == 0 ? 1 : 0.99);
      timeWidth = widthOf(time, size * row.timeFit);
    }
    return row;
  }
  if (const auto shown = place()) {
    // Steps over one whole UTF-8 character, since cutting after one byte could split a letter such
    // as "É". place() never returns an empty string, so there is a character to step over.
    const gchar *second = g_utf8_find_next_char(shown->c_str(), nullptr);
    const std::string first =
        second ? shown->substr(0, static_cast<size_t>(second - shown->c_str())) : *shown;
    // With a time of 70 points, a separator of 12 and a first letter with ellipsis of 18, the
    // place stays at a width of 100 or more and is dropped at 99.
    row.showsPlace =
        timeWidth + widthOf(separator, size) + widthOf(first + "\u2026", size) <= width;
  }
  return row;
}

std::string EventRow::accessibilityLabel(const std::string &day) const {
  std::string time;
  if (event.isAllDay) {
    time = strings::localized(strings::spokenAllDay);
  } else if (isCurrent) {
    time = strings::localized(strings::spokenNow);
  } else {
    time = timeText();
  }
  // Uses place() and not showsPlace, so a place left out of the drawn line for lack of room is
  // still spoken.
  return spoken::rowSentence({event.title, time, day, place().value_or("")});
}

View EventRow::body() const {
  Text title = Text(event.title)
                   .font(Font{(compact ? 13 : 14) * scale, FontWeight::regular})
                   .foregroundColor(foreground);
  if (event.isDeclined()) {
    title = title.strikethrough(true, muted(contrast));
  }

  const std::optional<std::string> shownPlace = showsPlace ? place() : std::nullopt;
  const std::string time = timeText();
  const double size = detailSize(compact, scale);
  std::vector<View> parts;
  // With neither time nor place an empty text is still added, so the detail line always has at
  // least one part.
  if (!time.empty() || !shownPlace) {
    parts.push_back(detailText(time, size * (time.empty() ? 1 : timeFit),
                               isCurrent ? now(contrast) : muted(contrast)));
  }
  if (shownPlace) {
    if (!time.empty()) {
      parts.push_back(detailText(separator, size, muted(contrast)));
    }
    // The place takes what the time leaves and is cut there.
    parts.push_back(Text(*shownPlace)
                        .font(Font{size, FontWeight::regular})
                        .foregroundColor(muted(contrast))
                        .lineLimit(1));
  }

  // The order of modifiers matters: the padding opens the leading inset and the overlay then
  // covers the padded row, so the stripe lies in the inset. Overlaid before the padding, it would
  // sit on the text. A compact inset of 9 leaves 5.5 points between the stripe and the text.
  View row = VStack(HorizontalAlignment::leading, 1,
                    {title.lineLimit(1), HStack(VerticalAlignment::center, 0, std::move(parts))})
                 .frame({.maxWidth = infinity, .alignment = Alignment::leading})
                 .padding(Edges::leading, rowInset(compact))
                 .overlay(EventStripe{event}.body(), Alignment::leading);
  // Opacity 1 changes nothing, so only a declined row becomes a drawing group of its own.
  return event.isDeclined() && contrast != ColorContrast::high ? row.opacity(0.55) : row;
}

View DayLabel::text(std::string label, bool compact, double scale) {
  return Text(std::move(label))
      .font(Font{(compact ? 13 : 14) * scale, FontWeight::semibold})
      .foregroundColor(foreground)
      .lineLimit(1);
}

View DayLabel::body() const {
  const auto date = section.date();
  return text(date ? VornicWidgetFormat::dayLabel(*date) : section.dayKey, compact, scale);
}

View DaySummary::body() const {
  std::string text;
  if (hasVisibleRows) {
    // Tested before the singular, so one event left out under drawn rows uses the "more" string
    // with a count of 1.
    text = strings::localized(strings::moreEvents, count);
  } else if (count == 1) {
    text = strings::localized(strings::oneEvent);
  } else {
    text = strings::localized(strings::events, count);
  }
  return Text(text)
      .font(Font{(compact ? 12 : 13) * scale, FontWeight::regular})
      .foregroundColor(muted(contrast))
      .lineLimit(1)
      .padding(Edges::leading, hasVisibleRows ? rowInset(compact) : 0);
}

View JoinButton::body() const {
  const auto url = CalendarWidgetLink::join(event);
  if (!url) {
    return EmptyView();
  }
  // The frame and padding come before the background, so the outline runs around the full width
  // and the padded height, not tightly around the symbol and text.
  View label =
      HStack(VerticalAlignment::center, 5,
             {SystemImage("video.fill").font(10, FontWeight::semibold),
              Text(strings::localized(strings::join)).font(12, FontWeight::semibold).lineLimit(1)})
          .foregroundColor(accent(contrast))
          .frame({.maxWidth = infinity})
          .padding(Edges::vertical, 5)
          .background(RoundedRectangle(8, CornerStyle::continuous)
                          .strokeBorder(contrast == ColorContrast::high
                                            ? accent(contrast)
                                            : accent(contrast).opacity(0.45),
                                        1));
  return Link(*url, label, accessibilityLabel()).buttonStyle(ButtonStyle::plain);
}

std::string JoinButton::accessibilityLabel() const {
  return strings::localized(strings::join) + " " + event.title;
}

std::string AgendaPlaceholder::message(agenda::CalendarWidgetAgenda::State state) {
  switch (state) {
  case agenda::CalendarWidgetAgenda::State::awaitingFirstSync:
    return "Open Vornic to set up your calendar";
  case agenda::CalendarWidgetAgenda::State::signedOut:
    return "Connect an account in Vornic";
  case agenda::CalendarWidgetAgenda::State::needsRefresh:
    return "Open Vornic to refresh your calendar";
  case agenda::CalendarWidgetAgenda::State::ready:
    // Leaves the switch for the shared last return, which also answers for a value outside the
    // enumeration.
    break;
  }
  return "No upcoming events";
}

View AgendaPlaceholder::body() const {
  // The message wraps at the offered width and takes the full height of its lines, up to three;
  // the spacer below absorbs what height remains.
  return VStack(HorizontalAlignment::leading, 4,
                {Text(VornicWidgetFormat::dayLabel(date))
                     .font(Font{14 * scale, FontWeight::semibold})
                     .foregroundColor(foreground),
                 Text(message(state))
                     .font(Font{13 * scale, FontWeight::medium})
                     .foregroundColor(muted(contrast))
                     .lineLimit(3)
                     .multilineTextAlignment(TextAlignment::leading)
                     .fixedSize(false, true),
                 Spacer(0)})
      .frame({.maxWidth = infinity, .alignment = Alignment::leading})
      .link(CalendarWidgetLink::calendar(), strings::localized(strings::openCalendar))
      .buttonStyle(ButtonStyle::plain);
}

View widgetLinkStyle(const View &view) {
  return view.buttonStyle(ButtonStyle::plain);
}

} // namespace vornic::presentation
