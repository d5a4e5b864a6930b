#include "widget/presentation/row_components.h"

#include "widget/presentation/widget_format.h"
#include "widget/presentation/widget_link.h"
#include "widget/presentation/widget_strings.h"

namespace vornic::presentation {

using namespace views;

namespace {

constexpr DynamicColor foreground = VornicWidgetTheme::foreground;
constexpr DynamicColor foregroundMuted = VornicWidgetTheme::foregroundMuted;
constexpr DynamicColor accent = VornicWidgetTheme::accent;
constexpr DynamicColor now = VornicWidgetTheme::now;

// The leading inset of a row's text, where the stripe sits; summaries under rows share it.
double rowInset(bool compact) {
  return compact ? 9 : 10;
}

} // namespace

View EventStripe::body() const {
  const DynamicColor color = VornicWidgetTheme::eventColor(event.colorHex);
  View shape;
  if (event.isTentative()) {
    shape = View(Color::clear);
  } else if (event.isUnanswered()) {
    shape = RoundedRectangle(2, CornerStyle::continuous).strokeBorder(color, 1);
  } else {
    shape = RoundedRectangle(2, CornerStyle::continuous).fill(color);
  }
  return shape.frame(3.5);
}

std::string EventRow::timeText() const {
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
  return VornicWidgetFormat::timeRange(*start, event.end());
}

View EventRow::body() const {
  Text title = Text(event.title)
                   .font(Font{(compact ? 13 : 14) * scale, FontWeight::regular})
                   .foregroundColor(foreground);
  if (event.isDeclined()) {
    title = title.strikethrough(true, foregroundMuted);
  }

  // An empty conference label is still the place: it hides the location.
  const std::optional<std::string> &place =
      event.conferenceLabel ? event.conferenceLabel : event.location;
  const bool usesPlace = place && !place->empty();
  const std::string time = timeText();
  Text timePart = Text(time).foregroundColor(isCurrent ? now : foregroundMuted);
  Text detail = timePart;
  if (usesPlace) {
    detail = time.empty() ? Text(*place).foregroundColor(foregroundMuted)
                          : timePart + Text("  \u00B7  " + *place).foregroundColor(foregroundMuted);
  }

  View row =
      VStack(HorizontalAlignment::leading, 1,
             {title.lineLimit(1),
              detail.font(Font{(compact ? 11.5 : 12.5) * scale, FontWeight::regular}).lineLimit(1)})
          .frame({.maxWidth = infinity, .alignment = Alignment::leading})
          .padding(Edges::leading, rowInset(compact))
          .overlay(EventStripe{event}.body(), Alignment::leading);
  // Opacity 1 changes nothing, so only a declined row becomes a drawing group of its own.
  return event.isDeclined() ? row.opacity(0.55) : row;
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
    text = strings::localized(strings::moreEvents, count);
  } else if (count == 1) {
    text = strings::localized(strings::oneEvent);
  } else {
    text = strings::localized(strings::events, count);
  }
  return Text(text)
      .font(Font{(compact ? 12 : 13) * scale, FontWeight::regular})
      .foregroundColor(foregroundMuted)
      .lineLimit(1)
      .padding(Edges::leading, hasVisibleRows ? rowInset(compact) : 0);
}

View JoinButton::body() const {
  const auto url = CalendarWidgetLink::join(event);
  if (!url) {
    return EmptyView();
  }
  View label =
      HStack(VerticalAlignment::center, 5,
             {SystemImage("video.fill").font(10, FontWeight::semibold),
              Text(strings::localized(strings::join)).font(12, FontWeight::semibold).lineLimit(1)})
          .foregroundColor(accent)
          .frame({.maxWidth = infinity})
          .padding(Edges::vertical, 5)
          .background(
              RoundedRectangle(8, CornerStyle::continuous).strokeBorder(accent.opacity(0.45), 1));
  return Link(*url, label).buttonStyle(ButtonStyle::plain);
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
    break;
  }
  return "No upcoming events";
}

View AgendaPlaceholder::body() const {
  return VStack(HorizontalAlignment::leading, 4,
                {Text(VornicWidgetFormat::dayLabel(date))
                     .font(Font{14 * scale, FontWeight::semibold})
                     .foregroundColor(foreground),
                 Text(message(state))
                     .font(Font{13 * scale, FontWeight::medium})
                     .foregroundColor(foregroundMuted)
                     .lineLimit(3)
                     .multilineTextAlignment(TextAlignment::leading)
                     .fixedSize(false, true),
                 Spacer(0)})
      .frame({.maxWidth = infinity, .alignment = Alignment::leading});
}

View widgetLinkStyle(const View &view) {
  return view.buttonStyle(ButtonStyle::plain);
}

} // namespace vornic::presentation
