// The widget's views laid out with a font-free measurer: rows, summaries, placeholders, the join
// button and the plan they follow, for each family and agenda state.

#include "widget/presentation/agenda_family_view.h"

#include "tests/support/temp_home.h"
#include "tests/widget/presentation/view_tree.h"
#include "widget/presentation/calendar_widget.h"
#include "widget/presentation/row_components.h"
#include "widget/presentation/spoken_labels.h"
#include "widget/presentation/widget_format.h"
#include "widget/presentation/widget_link.h"
#include "widget/presentation/widget_render.h"
#include "widget/presentation/widget_strings.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vornic::presentation {

using namespace views;
using namespace sample_week;
using view_tree::ofKind;
using view_tree::textNode;
using view_tree::texts;

namespace {

// Expected sizes below depend on this measurer: a line of text comes out 1.2 times its font size
// high, which is what the stripe test adds up.
const ApproximateTextMeasurer measurer;
constexpr auto foreground = VornicWidgetTheme::foreground;
constexpr auto muted = VornicWidgetTheme::foregroundMuted;
constexpr auto nowColor = VornicWidgetTheme::now;

// The order matters, because the declaration test compares the widget's supported families with
// this array element by element.
constexpr hostclient::WidgetFamily families[] = {
    hostclient::WidgetFamily::systemSmall, hostclient::WidgetFamily::systemMedium,
    hostclient::WidgetFamily::systemLarge, hostclient::WidgetFamily::systemExtraLarge};

// 09:05 on Tuesday: "Standup" is in progress, with a meeting link.
constexpr clock::Instant now = clock::fromSeconds(1709629500);

// A busy week: an all-day event and six meetings today, four tomorrow.
snapshot::CalendarWidgetSnapshot busy() {
  snapshot::CalendarWidgetEvent holiday;
  holiday.eventId = "holiday";
  holiday.title = "Company holiday";
  holiday.day = "2024-03-05";
  holiday.isAllDay = true;
  // Times are hours into Tuesday, and an optional last argument counts days after it. 9 to 9.5 is
  // 09:00 to 09:30, so `now` at 09:05 falls inside.
  auto standup = timed("standup", "Standup", 9, 9.5);
  standup.conferenceUrl = "https://meet.example/standup";
  standup.conferenceLabel = "Meet";
  auto lunch = timed("lunch", "Lunch", 12, 13);
  lunch.rsvp = "declined";
  return snapshot({holiday, standup, lunch, timed("interview", "Interview", 14, 15),
                   timed("one", "1:1", 16, 16.5), timed("retro", "Retro", 17, 18),
                   timed("wrap", "Wrap-up", 18, 18.5), timed("breakfast", "Breakfast", 8, 9, 1),
                   timed("planning", "Planning", 10, 11, 1), timed("review", "Review", 12, 13, 1),
                   timed("drinks", "Drinks", 16, 18, 1)});
}

// A row as the agenda lays it out: offered the full width and the row height.
Layout layoutRow(const EventRow &row) {
  // The top leading alignment puts the row's corner at 0,0, so tests can compare plain coordinates
  // such as a stripe at x 0 and a title at x 10. The tallest row at scale 1 needs 32.8 points,
  // which fits into the 34.
  return layout(row.body().frame(300, 34, Alignment::topLeading), {300, 34}, measurer);
}

// Pins the zone to UTC for the whole test. Day labels, time ranges and the choice of today follow
// the current zone, while the sample instants are written as UTC hours, so another zone would
// shift the expected texts.
class AgendaViews : public testing::Test {
protected:
  testsupport::ScopedEnv zone_{"TZ", "UTC"};
};

TEST_F(AgendaViews, EventRowTimeAndPlaceMakeTheDetailLine) {
  struct Row {
    const char *name;
    std::function<void(snapshot::CalendarWidgetEvent &)> change;
    bool isCurrent;
    std::vector<std::pair<std::string, color::DynamicColor>> runs;
  };
  const auto base = timed("e", "Review", 9, 10.5);
  // Taken from the formatter itself, since the spaces inside a formatted range come from ICU and
  // would be easy to get wrong in a literal. This test is about which parts appear and in which
  // colour, not about the range's spelling.
  const std::string range =
      VornicWidgetFormat::timeRange(*base.start(), base.end()); // "9 – 10:30 AM"
  // The rows fix the order of precedence. All-day beats current for the wording, though the
  // current colour stays. A conference label that is present, even an empty one, beats the
  // location. The dot separator appears just when there is a part on both sides of it, so an event
  // without a start shows its place alone.
  const Row rows[] = {
      {"all-day and current", [](auto &e) { e.isAllDay = true; }, true, {{"All day", nowColor}}},
      {"current",
       [](auto &e) { e.conferenceLabel = "Meet"; },
       true,
       {{"Now", nowColor}, {"  \u00B7  ", muted}, {"Meet", muted}}},
      {"no start, a location",
       [](auto &e) { e.startMs.reset(), e.location = "Room 4"; },
       false,
       {{"Room 4", muted}}},
      {"empty conference label hides the location",
       [](auto &e) { e.conferenceLabel = "", e.location = "Room 4"; },
       false,
       {{range, muted}}},
      {"conference label before location",
       [](auto &e) { e.conferenceLabel = "Zoom", e.location = "Room 4"; },
       false,
       {{range, muted}, {"  \u00B7  ", muted}, {"Zoom", muted}}},
      {"no place", [](auto &) {}, false, {{range, muted}}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    // The change works on a fresh copy, so one row's edits cannot leak into the next.
    auto event = base;
    row.change(event);
    const Layout l = layoutRow(EventRow{event, row.isCurrent, false, 1});
    // The title, then each part of the detail line as a text of its own, side by side.
    const auto textNodes = ofKind(l.root, "text");
    // One text for the title plus one for each expected part. This has to be an ASSERT, since the
    // loop below indexes textNodes by the number of expected parts.
    ASSERT_EQ(textNodes.size(), 1 + row.runs.size());
    EXPECT_EQ(textNodes[0]->text->string(), "Review");
    EXPECT_EQ(textNodes[0]->text->lineLimit, 1);
    for (size_t i = 0; i < row.runs.size(); ++i) {
      const auto &part = *textNodes[1 + i]->text;
      EXPECT_EQ(part.lineLimit, 1);
      ASSERT_EQ(part.runs.size(), 1u);
      EXPECT_EQ(part.runs[0].text, row.runs[i].first);
      EXPECT_EQ(part.runs[0].color, row.runs[i].second);
      EXPECT_EQ(part.runs[0].font, (Font{12.5, FontWeight::regular}));
      EXPECT_EQ(textNodes[1 + i]->frame.y, textNodes[1]->frame.y);
      if (i > 0) {
        // Each part begins exactly where the one before it ends, so the visible gap is made by the
        // spaces inside the separator text and not by layout spacing.
        EXPECT_DOUBLE_EQ(textNodes[1 + i]->frame.x, textNodes[i]->frame.maxX());
      }
    }
  }
}

TEST_F(AgendaViews, ResponseShapesTheStripeAndADeclinedRowFades) {
  struct Row {
    const char *rsvp;
    bool compact;
    const char *stripeKind;
    std::optional<double> lineWidth;
    bool faded;
  };
  // Accepted is a filled stripe, shown by the missing line width, and needs-action is the same
  // shape with a one-point outline. Tentative has a clear colour node of the same size in the
  // stripe's place, so the text keeps its inset. Declined keeps the filled shape and fades with
  // the row.
  const Row rows[] = {
      {"accepted", false, "roundedRectangle", std::nullopt, false},
      {"needs-action", true, "roundedRectangle", 1.0, false},
      {"tentative", false, "color", std::nullopt, false},
      {"declined", true, "roundedRectangle", std::nullopt, true},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.rsvp);
    auto event = timed("e", "Review", 9, 10);
    event.rsvp = row.rsvp;
    event.colorHex = "#48CA80";
    const Layout l = layoutRow(EventRow{event, false, row.compact, 1});

    // The stripe spans the whole row (its two lines) at its leading edge; the text is inset past
    // it either way.
    const auto stripes = ofKind(l.root, row.stripeKind);
    ASSERT_EQ(stripes.size(), 1u);
    const auto &stripe = *stripes.front();
    // Two lines at 1.2 times their font sizes plus one point: 1.2 * (14 + 12.5) + 1 = 32.8 for the
    // regular row and 1.2 * (13 + 11.5) + 1 = 30.4 for the compact one.
    const double lines = 1.2 * (row.compact ? 13 + 11.5 : 14 + 12.5) + 1;
    EXPECT_EQ(stripe.frame.x, 0);
    EXPECT_EQ(stripe.frame.width, 3.5);
    EXPECT_DOUBLE_EQ(stripe.frame.height, lines);
    EXPECT_EQ(stripe.lineWidth, row.lineWidth);
    // stripeKind is a C string, so one side is made a std::string to compare the characters
    // instead of two pointers.
    EXPECT_EQ(stripe.color, row.stripeKind == std::string("color")
                                ? color::DynamicColor(color::Color::clear)
                                : color::DynamicColor(color::Color::rgb(0x48CA80)));
    const auto *title = textNode(l.root, "Review");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->frame.x, row.compact ? 9 : 10);
    EXPECT_EQ(title->text->runs[0].font.size, row.compact ? 13 : 14);
    EXPECT_EQ(title->text->runs[0].color, foreground);

    // A declined row has one opacity group around stripe, title and detail line. Separate groups
    // for the parts would fail the count, and a group inside another would multiply the fading.
    const auto groups = ofKind(l.root, "opacity");
    if (row.faded) {
      ASSERT_EQ(groups.size(), 1u);
      EXPECT_EQ(groups[0]->opacity, 0.55);
      EXPECT_EQ(ofKind(*groups[0], "roundedRectangle").size(), 1u); // the stripe fades too
      EXPECT_EQ(ofKind(*groups[0], "text").size(), 2u);
      EXPECT_EQ(title->text->runs[0].strikethrough, muted);
    } else {
      EXPECT_TRUE(groups.empty());
      EXPECT_EQ(title->text->runs[0].strikethrough, std::nullopt);
    }
  }
}

TEST_F(AgendaViews, SummaryTextsAndInsets) {
  struct Row {
    std::int64_t count;
    bool hasVisibleRows;
    bool compact;
    const char *text;
    double x;
  };
  // With rows above it the summary is a remainder, set in by 10 or 9 points to line up with the
  // row titles. Without rows it is a total and starts at the edge. One is singular, while zero
  // takes the plural.
  const Row rows[] = {{2, true, false, "2 more", 10},
                      {1, true, true, "1 more", 9},
                      {1, false, false, "1 event", 0},
                      {3, false, true, "3 events", 0},
                      {0, false, false, "0 events", 0}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.text);
    const Layout l =
        layout(DaySummary{row.count, row.hasVisibleRows, row.compact, 1.5}.body().frame(
                   200, 20, Alignment::leading),
               {200, 20}, measurer);
    const auto *text = textNode(l.root, row.text);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->frame.x, row.x);
    // The scale of 1.5 applies to the font, 13 to 19.5 and 12 to 18, while the inset checked above
    // stays at its unscaled 10 or 9.
    EXPECT_EQ(text->text->runs[0].font, (Font{(row.compact ? 12 : 13) * 1.5, FontWeight::regular}));
    EXPECT_EQ(text->text->runs[0].color, muted);
  }
}

TEST_F(AgendaViews, StringTablesFallBackToTheEnglishKey) {
  using namespace strings;
  EXPECT_EQ(localized(moreEvents, 12, english()), "12 more");
  EXPECT_EQ(localized(events, -1, english()), "-1 events");
  EXPECT_EQ(localized(join, english()), "Join");
  // Addresses are compared: a language without a table of its own gets the very same English
  // table, not an equal copy.
  EXPECT_EQ(&tableFor("de_DE"), &english());
  // A table with a single entry shows that the fallback works per text. The entry it has is
  // translated, and the missing one comes out as its key, which is the English wording.
  const Table german{{"%lld more", "%lld weitere"}};
  EXPECT_EQ(localized(moreEvents, 2, german), "2 weitere");
  EXPECT_EQ(localized(oneEvent, german), "1 event");
}

// The texts a family shows for an entry, and the layout they come from.
Layout layoutFamily(const timeline::CalendarWidgetEntry &entry, hostclient::WidgetFamily family,
                    double textScale = 1) {
  return layoutWidget(entry, family, textScale, measurer);
}

TEST_F(AgendaViews, PlaceholderForEveryStateThatListsNothing) {
  // Holds a meeting that could be listed at 09:05, so the placeholder can come from signedIn
  // alone.
  auto signedOut = snapshot({timed("a", "A", 10, 11)});
  signedOut.signedIn = false;
  auto stale = snapshot({timed("a", "A", 10, 11)});
  // The window's end does not belong to the window: a snapshot whose end equals the entry's
  // instant already counts as out of date, although its 10:00 meeting is still ahead.
  stale.windowEnd = now;
  const std::pair<std::optional<snapshot::CalendarWidgetSnapshot>, const char *> rows[] = {
      {std::nullopt, "Open Vornic to set up your calendar"},
      {signedOut, "Connect an account in Vornic"},
      {stale, "Open Vornic to refresh your calendar"},
      {snapshot({timed("past", "Past", 7, 8)}), "No upcoming events"},
  };
  for (const auto &[snap, message] : rows) {
    for (auto family : families) {
      SCOPED_TRACE(std::string(message) + " " + std::string(widgetFamilyName(family)));
      const Layout l = layoutFamily({now, snap}, family);
      // The comparison covers the full list of texts, so it also fails if a row or a summary is
      // drawn beside the message.
      EXPECT_EQ(texts(l.root),
                (std::vector<std::string>{VornicWidgetFormat::dayLabel(now), message}));
      const auto *text = textNode(l.root, message);
      EXPECT_EQ(text->text->lineLimit, 3);
      EXPECT_EQ(text->text->runs[0].font, (Font{13, FontWeight::medium}));
      EXPECT_EQ(text->frame.x, 16); // at the top leading corner of the content
    }
  }
}

// Day labels, row titles and summaries as the plan for the family's height has them.
std::vector<std::string> plannedTexts(const timeline::CalendarWidgetEntry &entry,
                                      hostclient::WidgetFamily family, double textScale) {
  // Builds the expectation from the view's own plan, with the scale, metrics and height that the
  // drawing has to use. A wrong plan therefore passes here; what a plan must contain is checked by
  // the tests on the demanding day further down.
  const bool small = family == hostclient::WidgetFamily::systemSmall;
  const double scale = AgendaFamilyView::scale(textScale);
  const auto metrics = AgendaFamilyView::metrics(small, scale);
  const auto agenda = entry.agenda();
  const AgendaFamilyView view(entry, small, small);
  // The content area is the widget less a 16-point margin at the top and at the bottom. For the
  // medium family that is 170 - 32 = 138.
  const double height = widgetSize(family).height - 32;
  std::vector<std::string> expected;
  for (const auto &section : view.planWithJoin(agenda, height, metrics).plan.sections) {
    expected.push_back(VornicWidgetFormat::dayLabel(*section.date()));
    for (const auto &event : section.events) {
      expected.push_back(event.title);
    }
    if (section.collapsedCount) {
      // The wording is written out here instead of looked up in the string table, so a change to
      // the drawn text shows up as a failure.
      const auto n = static_cast<std::int64_t>(*section.collapsedCount);
      expected.push_back(section.events.empty()
                             ? (n == 1 ? "1 event" : std::to_string(n) + " events")
                             : std::to_string(n) + " more");
    }
  }
  return expected;
}

// Texts other than detail lines and the join label: headings, titles, summaries.
std::vector<std::string> shownTexts(const Layout &l, bool small, double scale) {
  std::vector<std::string> shown;
  for (const auto *node : ofKind(l.root, "text")) {
    const Font font = node->text->runs[0].font;
    // Texts are told apart by font alone: headings are semibold, titles have the same size in
    // regular weight, and summaries are one point smaller. Detail lines have another size, 12.5 or
    // 11.5 before scaling, and drop out. Fonts are compared exactly, so the caller must pass the
    // capped scale that the view uses.
    const bool heading = font == Font{(small ? 13 : 14) * scale, FontWeight::semibold};
    const bool title = font == Font{(small ? 13 : 14) * scale, FontWeight::regular};
    const bool summary = font == Font{(small ? 12 : 13) * scale, FontWeight::regular};
    if (heading || title || summary) {
      shown.push_back(node->text->string());
    }
  }
  return shown;
}

TEST_F(AgendaViews, EveryFamilyDrawsThePlanForItsHeightAndTextSize) {
  const timeline::CalendarWidgetEntry entry{now, busy()};
  for (auto family : families) {
    // One size below the default, the default, one above it, and one beyond the cap of 1.6.
    for (double textScale : {0.85, 1.0, 1.3, 2.0}) {
      SCOPED_TRACE(std::string(widgetFamilyName(family)) + " at " + std::to_string(textScale));
      const bool small = family == hostclient::WidgetFamily::systemSmall;
      const double scale = std::min(textScale, 1.6);
      const Layout l = layoutFamily(entry, family, textScale);
      const auto expected = plannedTexts(entry, family, textScale);
      // A heading and one more text at least. Without this, an empty plan and an empty drawing
      // would agree and the comparison below would prove nothing.
      EXPECT_GE(expected.size(), 2u);
      EXPECT_EQ(shownTexts(l, small, scale), expected);

      // Only the current meeting reads "Now", in the `now` colour (when its row fits).
      int nows = 0;
      for (const auto *node : ofKind(l.root, "text")) {
        for (const auto &run : node->text->runs) {
          if (run.text == "Now") {
            ++nows;
            EXPECT_EQ(run.color, nowColor);
          }
        }
      }
      // With a large text size the standup's row may be left out, and then no other row may claim
      // to be running.
      EXPECT_EQ(nows, textNode(l.root, "Standup") ? 1 : 0);

      // Day column of the gutter layout: 62 × min(scale, 1.25).
      if (!small) {
        const auto *label = textNode(l.root, VornicWidgetFormat::dayLabel(now));
        // Finds the day column as the frame whose single child is the label itself, compared by
        // address. That works because the search hands out the nodes of this tree and not copies
        // of them.
        const auto columns = view_tree::nodes(l.root, [&](const LaidOutNode &n) {
          return n.kind == "frame" && n.children.size() == 1 && &n.children[0] == label;
        });
        ASSERT_EQ(columns.size(), 1u);
        EXPECT_NEAR(columns[0]->frame.width, 62 * std::min(scale, 1.25), 1e-9);
      }

      // Nothing is drawn outside the content rectangle: everything after the background sits
      // inside one clip of exactly that rectangle.
      const Size size = widgetSize(family);
      // For the medium family, 364 by 170, this is a rectangle of 332 by 138 at 16,16.
      const Rect content{16, 16, size.width - 32, size.height - 32};
      ASSERT_GE(l.commands.size(), 3u);
      EXPECT_TRUE(std::holds_alternative<draw::Shape>(l.commands.front()));
      ASSERT_TRUE(std::holds_alternative<draw::PushClip>(l.commands[1]));
      EXPECT_EQ(std::get<draw::PushClip>(l.commands[1]).frame, content);
      EXPECT_TRUE(std::holds_alternative<draw::PopClip>(l.commands.back()));
      for (const auto &link : l.links) {
        // A rectangle equal to its own intersection with the content lies wholly inside it, so a
        // link cannot be hit where its drawing was clipped away.
        EXPECT_EQ(link.rect.intersection(content), link.rect);
      }
    }
  }
}

TEST_F(AgendaViews, ScaleProbeFollowsTheTextSizeUpToTheCap) {
  // There is a cap but no floor: 0.5 stays as it is. Zero, negative, NaN and infinite factors fall
  // back to 1. Infinity has to be tested for itself, since a plain minimum would turn it into 1.6.
  const std::pair<double, double> rows[] = {{1.0, 1.0},   {2.0, 1.6}, {1.6, 1.6},
                                            {0.85, 0.85}, {0.5, 0.5}, {0, 1.0},
                                            {-2, 1.0},    {NAN, 1.0}, {INFINITY, 1.0}};
  for (const auto &[factor, scale] : rows) {
    SCOPED_TRACE(factor);
    EXPECT_DOUBLE_EQ(AgendaFamilyView::scale(factor), scale);
  }
  // The column stops growing earlier than the text: 62 * 1.25 = 77.5 although the scale is 1.6.
  // Below that limit it follows the scale, 62 * 0.85 = 52.7.
  EXPECT_DOUBLE_EQ(AgendaFamilyView::gutterColumnWidth(1.6), 77.5);
  EXPECT_DOUBLE_EQ(AgendaFamilyView::gutterColumnWidth(0.85), 52.7);
}

TEST_F(AgendaViews, JoinButtonOnlyInTheSmallFamilyForAHeadlineThatOffersOne) {
  struct Row {
    const char *name;
    hostclient::WidgetFamily family;
    std::function<void(snapshot::CalendarWidgetEvent &)> change;
    clock::Instant at;
    std::optional<std::string> link; // the join link drawn, if any
    bool reserves;                   // room for the button is kept
  };
  const std::string url = "https://meet.example/x";
  // The offer opens 15 minutes ahead, with that minute included: 8.75 is 08:45 for a 09:00 start.
  // For the link that is not a web address the two results part: the plan still keeps room for a
  // button, but none is drawn.
  const Row rows[] = {
      {"in progress", hostclient::WidgetFamily::systemSmall, [](auto &) {}, at(9.25), url, true},
      {"starts in 15 minutes", hostclient::WidgetFamily::systemSmall, [](auto &) {}, at(8.75), url,
       true},
      {"starts in 16 minutes", hostclient::WidgetFamily::systemSmall, [](auto &) {},
       at(9) - clock::minutes(16), std::nullopt, false},
      {"declined", hostclient::WidgetFamily::systemSmall, [](auto &e) { e.rsvp = "declined"; },
       at(9.25), std::nullopt, false},
      {"not a web link", hostclient::WidgetFamily::systemSmall,
       [](auto &e) { e.conferenceUrl = "zoommtg://zoom.us/join?confno=1"; }, at(9.25), std::nullopt,
       true},
      {"medium", hostclient::WidgetFamily::systemMedium, [](auto &) {}, at(9.25), std::nullopt,
       false},
      {"extra large", hostclient::WidgetFamily::systemExtraLarge, [](auto &) {}, at(9.25),
       std::nullopt, false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    auto meeting = timed("m", "Meeting", 9, 10);
    meeting.conferenceUrl = url;
    // Runs after the default link is set, so a row can replace it.
    row.change(meeting);
    const timeline::CalendarWidgetEntry entry{row.at,
                                              snapshot({meeting, timed("b", "Later", 11, 12)})};
    const Layout l = layoutFamily(entry, row.family);

    std::optional<std::string> joinLink;
    const LaidOutNode *joinFrame = nullptr;
    for (const auto *frame : ofKind(l.root, "frame")) {
      // The button is a frame around a single link with a web address. Rows link into the app with
      // another scheme, so the prefix is what tells the two apart.
      if (frame->children.size() == 1 && frame->children[0].kind == "link" &&
          frame->children[0].link->starts_with("https:")) {
        joinLink = frame->children[0].link;
        joinFrame = frame;
      }
    }
    EXPECT_EQ(joinLink, row.link);
    if (joinFrame) {
      // At the bottom edge of the content, 26 points tall, the full width.
      EXPECT_EQ(joinFrame->frame, (Rect{16, 154 - 26, 138, 26}));
      EXPECT_NE(textNode(l.root, "Join"), nullptr);
      EXPECT_EQ(ofKind(*joinFrame, "image").at(0)->symbol, "video.fill");
    }
    const auto agenda = entry.agenda();
    const bool small = row.family == hostclient::WidgetFamily::systemSmall;
    EXPECT_EQ(AgendaFamilyView(entry, small, small)
                  .planWithJoin(agenda, widgetSize(row.family).height - 32,
                                AgendaFamilyView::metrics(small, 1))
                  .join.has_value(),
              row.reserves);
  }
}

// A demanding day: two all-day events, overlapping meetings with and without video links,
// declined and tentative answers, and a full day after it.
snapshot::CalendarWidgetSnapshot busyDay() {
  auto allDay = [](std::string id, std::string title) {
    snapshot::CalendarWidgetEvent e;
    e.eventId = std::move(id);
    e.title = std::move(title);
    e.day = "2024-03-05";
    e.isAllDay = true;
    return e;
  };
  // Takes the event by value and returns the changed copy, as the next helper does, so the calls
  // can be wrapped around timed() inside the list below.
  auto linked = [](snapshot::CalendarWidgetEvent e, std::string url) {
    e.conferenceUrl = std::move(url);
    e.conferenceLabel = "Video";
    return e;
  };
  auto answered = [](snapshot::CalendarWidgetEvent e, std::string rsvp) {
    e.rsvp = std::move(rsvp);
    return e;
  };
  // The overlaps are chosen for the join tests: the 1:1 lies inside the design review and the
  // vendor call inside planning, so the meeting to join is not the one the widget features. The
  // interview overlaps a declined review, which must not win over it.
  std::vector<snapshot::CalendarWidgetEvent> events{
      allDay("offsite", "Offsite week"),
      allDay("birthday", "Sam's birthday"),
      linked(timed("standup", "Standup", 9, 9.25), "https://meet.example/standup"),
      timed("design", "Design review", 10, 11),
      linked(timed("oneone", "1:1 with Sam", 10.5, 11), "https://zoom.example/j/1"),
      answered(timed("lunch", "Lunch", 12, 13), "declined"),
      timed("planning", "Planning", 13, 14),
      linked(timed("vendor", "Vendor call", 13.5, 14), "https://teams.example/vendor"),
      answered(timed("review", "Budget review", 14, 15), "declined"),
      linked(timed("interview", "Interview", 14.5, 15.5), "https://teams.example/interview"),
      answered(timed("sync", "Sync", 16, 16.5), "tentative"),
      timed("retro", "Retro", 17, 18),
  };
  // Eight half-hour meetings from 08:00 to 15:30 tomorrow, enough to leave the widgets something
  // to count instead of draw.
  for (int i = 0; i < 8; ++i) {
    events.push_back(
        timed("t" + std::to_string(i), "Tomorrow " + std::to_string(i), 8 + i, 8.5 + i, 1));
  }
  return snapshot(events);
}

// Titles of the rows drawn, the join link's URL and accessible name, and the summary lines.
struct Drawn {
  std::vector<std::string> titles;
  std::optional<std::string> joinURL;
  std::optional<std::string> joinName;
  std::vector<std::string> summaries;
  // Sum of the numbers at the front of the summary lines, the events the widget admits to not
  // showing.
  std::int64_t counted = 0;
};
Drawn drawn(const Layout &l, const snapshot::CalendarWidgetSnapshot &snap, bool small,
            double scale) {
  Drawn d;
  for (const auto *node : ofKind(l.root, "link")) {
    if (node->link->starts_with("https:")) {
      d.joinURL = node->link;
      d.joinName = node->accessibilityLabel;
      continue;
    }
    for (const auto &event : snap.events) {
      // Both the link and the title inside it must match, so a link that lacks the event's title
      // does not count as a drawn row.
      if (*node->link == CalendarWidgetLink::event(event) &&
          textNode(*node, event.title) != nullptr) {
        d.titles.push_back(event.title);
      }
    }
  }
  for (const auto *node : ofKind(l.root, "text")) {
    const auto &run = node->text->runs[0];
    // Size and colour together pick out summaries; detail lines are half a point smaller before
    // scaling.
    if (run.font == Font{(small ? 12 : 13) * scale, FontWeight::regular} && run.color == muted) {
      const std::string text = node->text->string();
      d.summaries.push_back(text);
      // stoll stops at the first character that is not a digit, so "2 more" and "2 events" both
      // add 2. It throws on a text without a leading number, so the font and colour test above has
      // to let through summaries alone.
      d.counted += std::stoll(text);
    }
  }
  return d;
}

TEST_F(AgendaViews, JoinIsForTheFirstDrawnMeetingThatCanBeJoined) {
  struct Row {
    const char *name;
    double at; // hours into Tuesday
    std::optional<std::string> join;
    std::optional<std::string> name_; // the button's accessible name
    bool featured = true;             // the button is for the featured meeting
  };
  // Above the default text size the small widget has room for one row beside the summary and
  // the button: the featured meeting's, so a join for another meeting goes with that meeting's
  // row. At the largest text size the button gives way to the summary line.
  const Row rows[] = {
      {"running standup", 9.1, "https://meet.example/standup", "Join Standup"},
      {"1:1 on Zoom while the design review runs", 10.6, "https://zoom.example/j/1",
       "Join 1:1 with Sam", false},
      {"vendor call 15 minutes ahead while planning runs", 13.25, "https://teams.example/vendor",
       "Join Vendor call", false},
      {"vendor call 16 minutes ahead", 13.5 - 16 / 60.0, std::nullopt, std::nullopt},
      {"interview beside a declined review", 14.6, "https://teams.example/interview",
       "Join Interview"},
      {"nothing to join", 16.1, std::nullopt, std::nullopt},
  };
  const auto snap = busyDay();
  for (const auto &row : rows) {
    for (double textScale : {0.8, 1.0, 1.2, 1.5, 2.0}) {
      SCOPED_TRACE(std::string(row.name) + " at text scale " + std::to_string(textScale));
      const timeline::CalendarWidgetEntry entry{at(row.at), snap};
      const Layout l = layoutFamily(entry, hostclient::WidgetFamily::systemSmall, textScale);
      const Drawn d = drawn(l, snap, true, std::min(textScale, 1.6));
      const bool roomForTwo = textScale <= 1;
      // For the vendor call, which is not the featured meeting, this gives a button at 0.8 and 1.0
      // and none from 1.2 up. The standup, being featured, keeps its button up to 1.5.
      const bool offered = textScale < 1.6 && (roomForTwo || row.featured);
      EXPECT_EQ(d.joinURL, offered ? row.join : std::nullopt);
      EXPECT_EQ(d.joinName, offered ? row.name_ : std::nullopt);
      if (d.joinURL) {
        // Its meeting is drawn as a row.
        bool shown = false;
        // The join address leads back to its event, whose title must be among the drawn rows. A
        // button for a meeting the reader cannot see would not say what is being joined.
        for (const auto &event : snap.events) {
          shown =
              shown || (event.conferenceUrl == d.joinURL &&
                        std::find(d.titles.begin(), d.titles.end(), event.title) != d.titles.end());
        }
        EXPECT_TRUE(shown);
      }
    }
  }
}

TEST_F(AgendaViews, NothingIsHiddenWithoutASignAndTheFeaturedMeetingIsDrawn) {
  auto twoAllDayOnly = busyDay();
  // Leaves Tuesday with its two all-day events, so the headline has to come from Wednesday.
  std::erase_if(twoAllDayOnly.events,
                [](const auto &e) { return e.day == "2024-03-05" && !e.isAllDay; });
  struct Day {
    const char *name;
    snapshot::CalendarWidgetSnapshot snapshot;
    double at;
    const char *featured; // the headline's title
  };
  const Day days[] = {
      {"morning, before the standup", busyDay(), 8.9, "Standup"},
      {"design review running", busyDay(), 10.2, "Design review"},
      {"planning running", busyDay(), 13.25, "Planning"},
      {"interview beside a declined review", busyDay(), 14.6, "Interview"},
      {"evening", busyDay(), 17.5, "Retro"},
      {"all-day events only, then tomorrow", twoAllDayOnly, 21, "Tomorrow 0"},
  };
  for (const auto &day : days) {
    for (auto family : families) {
      for (double textScale : {0.8, 0.85, 0.9, 1.0, 1.2, 1.5, 1.75, 2.0}) {
        SCOPED_TRACE(std::string(day.name) + ", " + std::string(widgetFamilyName(family)) + " at " +
                     std::to_string(textScale));
        const bool small = family == hostclient::WidgetFamily::systemSmall;
        const timeline::CalendarWidgetEntry entry{at(day.at), day.snapshot};
        const auto agenda = entry.agenda();
        // The table's own claim is checked first. If the headline were another meeting, the search
        // for its row below would test the wrong thing; value() throws if there is no headline at
        // all.
        ASSERT_EQ(agenda.headline().value().title, day.featured);
        const Layout l = layoutFamily(entry, family, textScale);
        const Drawn d = drawn(l, day.snapshot, small, std::min(textScale, 1.6));
        EXPECT_NE(std::find(d.titles.begin(), d.titles.end(), std::string(day.featured)),
                  d.titles.end());
        // Every event of the agenda is a row or counted by the one summary line.
        const auto hidden = static_cast<std::int64_t>(agenda.upcoming().size() - d.titles.size());
        EXPECT_EQ(d.counted, hidden) << testing::PrintToString(texts(l.root));
        EXPECT_LE(d.summaries.size(), 1u);
        // Whatever is drawn lies inside the content rectangle, whole.
        const Size size = widgetSize(family);
        const Rect content{16, 16, size.width - 32, size.height - 32};
        for (const auto *node : ofKind(l.root, "text")) {
          // The clip would hide a line that overshoots the edge, so the laid-out frames are
          // measured instead of the drawing. The tolerance takes up rounding from the scaled
          // sizes.
          EXPECT_GE(node->frame.y, content.y - 1e-9) << node->text->string();
          EXPECT_LE(node->frame.maxY(), content.maxY() + 1e-9) << node->text->string();
        }
      }
    }
  }
}

TEST_F(AgendaViews, RowsLinkToTheirEventsAndTheWidgetToTheCalendar) {
  const timeline::CalendarWidgetEntry entry{now, busy()};
  const Layout l = layoutFamily(entry, hostclient::WidgetFamily::systemLarge);
  EXPECT_EQ(l.widgetURL, CalendarWidgetLink::calendar());
  EXPECT_EQ(l.containerBackground, VornicWidgetTheme::background);
  EXPECT_EQ(l.root.link, CalendarWidgetLink::calendar());

  const auto snap = busy();
  for (const auto &event : snap.events) {
    const auto *title = textNode(l.root, event.title);
    if (!title) {
      // Skipping is fine here, since hidden events are accounted for by the test above.
      continue; // not planned into the large widget
    }
    SCOPED_TRACE(event.title);
    const Point inside{title->frame.x + 1, title->frame.y + 1};
    EXPECT_EQ(widgetLinkAt(l, inside), CalendarWidgetLink::event(event));
    // The row's link covers its whole height, stripe included.
    EXPECT_EQ(widgetLinkAt(l, {title->frame.x - 9, title->frame.y + 32}),
              CalendarWidgetLink::event(event));
  }
  EXPECT_EQ(widgetLinkAt(l, {2, 2}), CalendarWidgetLink::calendar());    // margin
  EXPECT_EQ(widgetLinkAt(l, {20, 360}), CalendarWidgetLink::calendar()); // below the rows
  EXPECT_EQ(widgetLinkAt(l, {-1, 20}), std::nullopt);                    // outside
  // The right edge is exclusive: x 364 is already outside, just as -1 is on the left.
  EXPECT_EQ(widgetLinkAt(l, {364, 20}), std::nullopt);
}

TEST_F(AgendaViews, DeclarationOffersOneStaticWidgetInFourFamilies) {
  EXPECT_EQ(VornicCalendarWidget::kind, "VornicCalendarWidget");
  // The vector is kept in a local because `widget` below refers to an element inside it.
  const auto widgets = VornicWidgetBundle().body();
  ASSERT_EQ(widgets.size(), 1u);
  const StaticConfiguration &widget = widgets.front();
  EXPECT_EQ(widget.kind, "VornicCalendarWidget");
  EXPECT_EQ(widget.displayName, "Calendar");
  EXPECT_EQ(widget.description, "Your next meetings, straight from Vornic.");
  EXPECT_EQ(widget.supportedFamilies,
            (std::vector<hostclient::WidgetFamily>(std::begin(families), std::end(families))));
  // Its content is the entry view: the stacked small layout carries the join button.
  const timeline::CalendarWidgetEntry entry{now, busy()};
  // Calls the plain layout with the declared content, so size and margins have to be passed by
  // hand; the other tests get them from layoutWidget.
  const Layout l =
      layout(widget.content(entry, hostclient::WidgetFamily::systemSmall), {170, 170}, measurer,
             {.contentMargins = widgetContentMargins(hostclient::WidgetFamily::systemSmall)});
  EXPECT_NE(textNode(l.root, "Join"), nullptr);
  EXPECT_EQ(l.widgetURL, CalendarWidgetLink::calendar());

  for (auto family : families) {
    // Names and families must map back to each other, or a family written out by one command could
    // not be given to another. The short spelling below is accepted as well, and an unknown name
    // gives no family instead of a default.
    EXPECT_EQ(hostclient::widgetFamilyNamed(widgetFamilyName(family)), family);
  }
  EXPECT_EQ(hostclient::widgetFamilyNamed("extraLarge"),
            hostclient::WidgetFamily::systemExtraLarge);
  EXPECT_EQ(hostclient::widgetFamilyNamed("accessoryCircular"), std::nullopt);
}

TEST_F(AgendaViews, SpokenSentencesJoinTheRowsTexts) {
  struct Case {
    spoken::RowTexts row;
    const char *sentence;
  };
  // The four texts are title, time, day and place. An empty one is left out together with its
  // separator, so no doubled comma appears, not even when the title is what is missing.
  const Case cases[] = {
      {{"Design review", "now", "", "Google Meet"}, "Design review, now, Google Meet"},
      {{"Team offsite", "all day", "Saturday 19", ""}, "Team offsite, all day, Saturday 19"},
      {{"1:1", "2:30 – 3 PM", "", ""}, "1:1, 2:30 – 3 PM"},
      {{"", "9 AM", "", "Room 4"}, "9 AM, Room 4"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(spoken::rowSentence(c.row, strings::english()), c.sentence);
  }
  // The glue words are the table's: a translation changes them and nothing else.
  strings::Table french = strings::english();
  french[std::string(strings::familyMedium)] = "moyen";
  french[std::string(strings::displayName)] = "Agenda";
  french[std::string(strings::spokenSeparator)] = " ; ";
  EXPECT_EQ(spoken::rowSentence({"Revue", "maintenant", "", "Meet"}, french),
            "Revue ; maintenant ; Meet");
  // The widget's name is glued with the same separator as a row, so one table entry changes both.
  EXPECT_EQ(spoken::widgetName(hostclient::WidgetFamily::systemMedium, french), "Agenda ; moyen");
  EXPECT_EQ(spoken::widgetName(hostclient::WidgetFamily::systemExtraLarge, strings::english()),
            "Calendar, extra large");
}

// What a screen reader reads from the view tree: the widget's name on the root and each link's.
TEST_F(AgendaViews, LinksCarryTheSentenceAUserHears) {
  auto review = timed("design", "Design review", 9, 10);
  review.conferenceUrl = "https://meet.example/design";
  review.conferenceLabel = "Google Meet";
  snapshot::CalendarWidgetEvent offsite;
  offsite.eventId = "offsite";
  offsite.title = "Team offsite";
  offsite.day = "2024-03-09";
  offsite.isAllDay = true;
  const auto snap = snapshot(
      {review, timed("sync", "Product sync", 14.5, 15), timed("sam", "1:1", 9, 9.5, 1), offsite});
  auto labels = [](const Layout &l) {
    std::vector<std::string> found;
    for (const auto *node : ofKind(l.root, "link")) {
      // A link without a label is kept as a visible marker. Skipping it would let an unlabelled
      // link go unnoticed in the comparisons below.
      found.push_back(node->accessibilityLabel.value_or("(none)"));
    }
    return found;
  };
  auto range = [](double from, double to, int day) { // "2:30 – 3 PM", ICU's spaces
    return VornicWidgetFormat::timeRange(at(from, day), at(to, day));
  };
  const Layout large = layoutFamily({now, snap}, hostclient::WidgetFamily::systemLarge);
  EXPECT_EQ(large.root.accessibilityLabel, "Calendar, large");
  // Labels come in tree order, which is the order they are drawn in. Today's rows leave the day
  // out, while later ones end with it, because a listener does not get the day heading along with
  // the row. "now" takes the place of the time range for the running meeting.
  EXPECT_EQ(labels(large), (std::vector<std::string>{
                               "Design review, now, Google Meet",
                               "Product sync, " + range(14.5, 15, 0),
                               "1:1, " + range(9, 9.5, 1) + ", Wednesday 6",
                               "Team offsite, all day, Saturday 9",
                           }));
  const Layout small = layoutFamily({now, snap}, hostclient::WidgetFamily::systemSmall);
  EXPECT_EQ(small.root.accessibilityLabel, "Calendar, small");
  const auto smallLabels = labels(small);
  // front() and back() below need at least one element, so an empty list has to stop the test
  // here.
  ASSERT_FALSE(smallLabels.empty());
  EXPECT_EQ(smallLabels.front(), "Design review, now, Google Meet");
  // The button comes after the rows in the tree and names its meeting, since "Join" alone would
  // not tell a listener which one is meant.
  EXPECT_EQ(smallLabels.back(), "Join Design review");
  const Layout empty = layoutFamily({now, snapshot({})}, hostclient::WidgetFamily::systemMedium);
  // Without events the placeholder is a single link, and it says what it opens.
  EXPECT_EQ(labels(empty), std::vector<std::string>{"Open calendar"});
}

} // namespace

} // namespace vornic::presentation
