// Real renders with pango and Inter: the PNG's size, background and stripe colours, nothing
// drawn in the margins, and the JSON tree of a render.

#include "widget/presentation/widget_render.h"

#include "platform/clock/instant.h"
#include "platform/views/pango_text.h"
#include "tests/support/temp_home.h"
#include "tests/support/visual_order.h"
#include "tests/widget/presentation/view_tree.h"
#include "widget/presentation/agenda_family_view.h"
#include "widget/presentation/row_components.h"
#include "widget/presentation/widget_format.h"
#include "widget/presentation/widget_link.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <pango/pangocairo.h>
#include <set>
#include <simdjson.h>
#include <string>
#include <vector>

namespace vornic::presentation {

using namespace views;
using namespace sample_week;

namespace {

// Deleter for the smart pointer below. cairo hands back an owned reference even for a surface in
// an error state, so both good and failed surfaces have to pass through here once.
struct SurfaceDestroy {
  void operator()(cairo_surface_t *surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

// Read position over the PNG bytes, passed to cairo as the callback's closure. It holds only a
// reference, so the vector must outlive it; decode() keeps to that because cairo reads the whole
// stream before its call returns.
struct PngReader {
  const std::vector<std::uint8_t> &bytes;
  size_t at = 0;
  static cairo_status_t read(void *closure, unsigned char *data, unsigned int length) {
    auto *self = static_cast<PngReader *>(closure);
    // `at` never passes the end, so this unsigned subtraction can't wrap. A request longer than
    // what is left is an error, not a short read: with 5 bytes left and 8 asked for, nothing is
    // copied and the position stays put.
    if (self->bytes.size() - self->at < length) {
      return CAIRO_STATUS_READ_ERROR;
    }
    std::memcpy(data, self->bytes.data() + self->at, length);
    self->at += length;
    return CAIRO_STATUS_SUCCESS;
  }
};

// The PNG decoded, so the probes read what a viewer would see.
Surface decode(const std::vector<std::uint8_t> &png) {
  PngReader reader{png};
  // On failure cairo returns a surface in an error state rather than null, so the status is what
  // tells a bad PNG. Returning null then turns it into something the tests can check with
  // ASSERT_TRUE, and the error surface is released on the way out.
  Surface surface(cairo_image_surface_create_from_png_stream(&PngReader::read, &reader));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return nullptr;
  }
  // cairo asks for a flush before the pixel memory is read directly, which rgbAt() does.
  cairo_surface_flush(surface.get());
  return surface;
}

// The opaque pixel at (x, y) as 0xRRGGBB.
std::uint32_t rgbAt(cairo_surface_t *surface, int x, int y) {
  // Rows are found by the stride, which may be wider than the visible pixels. The offset is
  // widened before multiplying, so it isn't computed in int.
  const unsigned char *row =
      cairo_image_surface_get_data(surface) +
      static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface);
  std::uint32_t argb;
  // cairo keeps a pixel as one 32-bit word in the machine's byte order, so copying it whole gives
  // the same number on any platform. The mask drops the top byte; colours are premultiplied by
  // alpha, which is why the result is the true colour just for opaque pixels.
  std::memcpy(&argb, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
  return argb & 0xFFFFFF;
}

constexpr hostclient::WidgetFamily families[] = {
    hostclient::WidgetFamily::systemSmall, hostclient::WidgetFamily::systemMedium,
    hostclient::WidgetFamily::systemLarge, hostclient::WidgetFamily::systemExtraLarge};
constexpr clock::Instant now = clock::fromSeconds(1709629500); // Tuesday 09:05 UTC

// A violet meeting in progress and more rows than any family holds.
timeline::CalendarWidgetEntry crowded() {
  // At `now`, 09:05, the 9 to 10 meeting has begun and not ended, so it is the current one. The
  // twelve others follow back to back in half hours: i = 0 runs 10:00 to 10:30 and i = 11 runs
  // 15:30 to 16:00.
  std::vector<snapshot::CalendarWidgetEvent> events;
  auto first = timed("first", "Design review", 9, 10);
  first.colorHex = "#9950FF";
  events.push_back(first);
  for (int i = 0; i < 12; ++i) {
    // Appended, not `literal + std::to_string(i)`: GCC 12 at -O3 stops on a false overlap warning
    // (-Werror=restrict) when a literal is put in front of a temporary string.
    const std::string n = std::to_string(i);
    events.push_back(timed(std::string("e").append(n),
                           std::string("A long meeting title that runs on ").append(n),
                           10 + i * 0.5, 10.5 + i * 0.5));
  }
  return {now, snapshot(events)};
}

class WidgetRender : public testing::Test {
protected:
  // The environment is settled before the measurer starts pango, whose font set-up thread reads
  // it: setenv while that thread calls getenv crashed the test now and then.
  testsupport::ScopedEnv zone_{"TZ", "UTC"};
  // Snapshot files and the widget program's output go under its root(). Members are built in the
  // order they are declared, so moving the measurer above this or the time zone would start pango
  // before they are set.
  const testsupport::TempHome home_;
  const PangoTextMeasurer measurer_;
};

// Goes through each family in both appearances and checks one bitmap three ways: its size against
// the family's size in points, the margins pixel by pixel, and one pixel in the middle of the
// current meeting's stripe.
TEST_F(WidgetRender, BitmapIsTheFamilySizeTimesThePixelScaleOnTheThemeBackground) {
  const timeline::CalendarWidgetEntry entry = crowded();
  for (auto family : families) {
    for (auto [appearance, background] : {std::pair{color::Appearance::light, 0xFFFFFFu},
                                          std::pair{color::Appearance::dark, 0x191919u}}) {
      SCOPED_TRACE(std::string(widgetFamilyName(family)) +
                   (appearance == color::Appearance::dark ? " dark" : " light"));
      const auto rendered = renderWidget(entry, family, appearance, 1, 2, measurer_);
      // Stops the test here, since the next line dereferences the PNG.
      ASSERT_TRUE(rendered.png);
      const Surface image = decode(*rendered.png);
      ASSERT_TRUE(image);
      const Size size = widgetSize(family);
      const int width = cairo_image_surface_get_width(image.get());
      const int height = cairo_image_surface_get_height(image.get());
      EXPECT_EQ(width, size.width * 2);
      EXPECT_EQ(height, size.height * 2);
      EXPECT_EQ(rendered.pixelWidth, width);
      EXPECT_EQ(rendered.pixelHeight, height);

      // The margins hold nothing but the background, though the rows want more room.
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          // The margin is 16 points, so 32 pixels at a scale of 2. In a small widget, 340 pixels
          // wide, columns 0 to 31 and 308 to 339 count as margin, and rows likewise.
          const bool margin = x < 32 || y < 32 || x >= width - 32 || y >= height - 32;
          if (margin && rgbAt(image.get(), x, y) != background) {
            ADD_FAILURE() << "drawn in the margin at " << x << "," << y;
            // One stray pixel is enough to fail; leaving at once avoids a failure message for each
            // of the thousands that may follow.
            return;
          }
        }
      }

      // The current meeting's stripe is its colour in both appearances.
      const Layout &l = rendered.layout;
      // The first rounded rectangle in the tree is taken as the stripe of the first row. The exact
      // width of 3.5 checked below confirms that it is a stripe and not some other rounded shape.
      const auto stripes = view_tree::ofKind(l.root, "roundedRectangle");
      ASSERT_FALSE(stripes.empty());
      const Rect stripe = stripes.front()->frame;
      EXPECT_EQ(stripe.width, 3.5);
      // Half of the 3.5 width is 1.75, so this probes the stripe's centre, turned into pixels by
      // the factor 2. Near the edges or the rounded ends the colour would be blended with the
      // background.
      EXPECT_EQ(rgbAt(image.get(), static_cast<int>((stripe.x + 1.75) * 2),
                      static_cast<int>((stripe.y + stripe.height / 2) * 2)),
                0x9950FFu);
    }
  }
}

// An entry without a snapshot gives the placeholder, whose content is fixed, so its JSON can be
// compared as text. Frames in the JSON are in points: the root stays 364 by 170 while the bitmap
// grows to 1092 by 510 at a scale of 3.
TEST_F(WidgetRender, PixelScaleSetsTheBitmapSizeAndJsonResolvesTheAppearance) {
  const timeline::CalendarWidgetEntry entry{now, std::nullopt};
  for (double pixelScale : {1.0, 3.0}) {
    SCOPED_TRACE(pixelScale);
    const auto rendered = renderWidget(entry, hostclient::WidgetFamily::systemMedium,
                                       color::Appearance::dark, 1, pixelScale, measurer_);
    const Surface image = decode(*rendered.png);
    ASSERT_TRUE(image);
    EXPECT_EQ(cairo_image_surface_get_width(image.get()), 364 * pixelScale);
    EXPECT_EQ(cairo_image_surface_get_height(image.get()), 170 * pixelScale);
    // The root carries the widget's background and link; the placeholder's texts are resolved
    // for the dark appearance.
    EXPECT_EQ(
        rendered.json.rfind(R"({"kind":"root","frame":{"x":0,"y":0,"width":364,"height":170})", 0),
        0u)
        << rendered.json.substr(0, 120);
    // The dark background, the same 191919 the bitmap test looks for, written out with full alpha.
    // A colour left as a light and dark pair would not match.
    EXPECT_NE(rendered.json.find(R"("color":"#191919FF")"), std::string::npos);
    EXPECT_NE(rendered.json.find(R"("link":"vornicemail://open?path=%2Fcalendar")"),
              std::string::npos);
    EXPECT_NE(rendered.json.find(R"("text":"Open Vornic to set up your calendar")"),
              std::string::npos);
    EXPECT_NE(rendered.json.find(R"("color":"#888888FF")"), std::string::npos);
  }
}

// Looks up links by point in the finished layout, at text size 1.5, so that a button which grew
// with the text or a hit area apart from the drawn frame would show.
TEST_F(WidgetRender, TheJoinButtonAndRowsAreHitWhereTheyAreDrawn) {
  const timeline::CalendarWidgetEntry entry = crowded();
  // A copy, because the shared entry is const. The current meeting gets a conference link, which
  // is what makes the join button appear.
  auto snap = *entry.snapshot;
  snap.events[0].conferenceUrl = "https://meet.example/review";
  const auto rendered = renderWidget({now, snap}, hostclient::WidgetFamily::systemSmall,
                                     color::Appearance::light, 1.5, 2, measurer_);
  const Layout &l = rendered.layout;
  // The join button sits at the bottom of the content in a slot that keeps its size, as the
  // button does; the row above opens its event.
  const double joinHeight = 26;
  // The content ends at 154, which is the widget's 170 less a 16 point margin. The middle of the
  // 26 point slot is therefore y = 141, and the next probe at y = 126 lies 2 points above the
  // slot, where the whole widget's own link must answer.
  EXPECT_EQ(widgetLinkAt(l, {85, 154 - joinHeight / 2}), "https://meet.example/review");
  EXPECT_EQ(widgetLinkAt(l, {85, 154 - joinHeight - 2}), CalendarWidgetLink::calendar());
  const auto *title = view_tree::textNode(l.root, "Design review");
  ASSERT_NE(title, nullptr);
  // Two points in from the title's corner, so the probe can't fall on a neighbour through
  // rounding.
  EXPECT_EQ(widgetLinkAt(l, {title->frame.x + 2, title->frame.y + 2}),
            CalendarWidgetLink::event(snap.events[0]));
  // x = 8 is inside the left margin, beside the button. No row or button reaches there, so the
  // calendar link is the fallback.
  EXPECT_EQ(widgetLinkAt(l, {8, 150}), CalendarWidgetLink::calendar());
}

// The x-height band of `font`, in points below the top of a line's logical box.
std::pair<double, double> xHeightBand(const Font &font) {
  GObjectPtr<PangoContext> context(
      pango_font_map_create_context(pango_cairo_font_map_get_default()));
  pango_text::configure(context.get());
  // The letter x has no ascender or descender, so the rectangle of its ink runs from the x-height
  // down to the baseline.
  TextBlock x;
  x.runs.push_back(
      {"x", font, color::DynamicColor(color::Color::black, color::Color::white), std::nullopt});
  auto prepared = pango_text::makeLayout(context.get(), x, std::nullopt, 1, std::nullopt);
  PangoRectangle ink, logical;
  // Both rectangles come in pango units and share an origin. Taking logical.y off the ink's y
  // measures from the top of the line, and dividing by PANGO_SCALE gives points.
  pango_layout_get_extents(prepared.layout.get(), &ink, &logical);
  return {static_cast<double>(ink.y - logical.y) / PANGO_SCALE,
          static_cast<double>(ink.y - logical.y + ink.height) / PANGO_SCALE};
}

// Finds the strike line in the pixels alone: it scans the declined title row by row for rows that
// are nearly all ink, then checks that their centre falls in the middle third of the band between
// the baseline and the x-height.
TEST_F(WidgetRender, TheStrikeLineCrossesTheMiddleOfLowercaseLettersAtEveryPixelScale) {
  auto declined = timed("d", "declined sync meeting", 9, 10);
  declined.rsvp = "declined";
  const timeline::CalendarWidgetEntry entry{now, snapshot({declined})};
  // The font has to be the one the title is drawn in, or the band would belong to letters of
  // another size.
  const auto [xTop, xBottom] = xHeightBand(Font{14, FontWeight::regular});
  for (int pixelScale : {1, 2, 3}) {
    SCOPED_TRACE(pixelScale);
    const auto rendered = renderWidget(entry, hostclient::WidgetFamily::systemMedium,
                                       color::Appearance::light, 1, pixelScale, measurer_);
    const Surface image = decode(*rendered.png);
    ASSERT_TRUE(image);
    const auto *title = view_tree::textNode(rendered.layout.root, "declined sync meeting");
    ASSERT_NE(title, nullptr);
    // Only a strike line covers nearly every pixel of a row across lowercase words.
    const int left = static_cast<int>(std::ceil(title->frame.x * pixelScale)) + 1;
    // The side columns may be only partly covered by the title, so one more pixel is left out at
    // each end, after rounding inwards.
    const int right = static_cast<int>(std::floor(title->frame.maxX() * pixelScale)) - 1;
    // The same rounded top serves as the first row scanned and as the origin the centre is
    // measured from. Mixing it with the unrounded frame would shift the result by up to half a
    // pixel, which matters at a scale of 1.
    const double top = std::round(title->frame.y * pixelScale);
    std::vector<int> struck;
    for (int y = static_cast<int>(top); y < title->frame.maxY() * pixelScale; ++y) {
      int inked = 0;
      for (int x = left; x < right; ++x) {
        inked += rgbAt(image.get(), x, y) != 0xFFFFFFu;
      }
      // Rows through letters have gaps between and inside them, so they stay below nine tenths.
      // With 200 columns, at least 180 must be inked.
      if (inked >= 0.9 * (right - left)) {
        struck.push_back(y);
      }
    }
    ASSERT_FALSE(struck.empty()) << "no strike line";
    // Its rows centre in the middle third of the x-height band.
    const double centre =
        (struck.front() + struck.back() + 1) / 2.0 / pixelScale - top / pixelScale;
    // The +1 above counts the last struck row to its lower edge. Rows 20 and 21 at a scale of 2,
    // with the title's top at 0, give (20 + 21 + 1) / 2 / 2 = 10.5 points. Taking a third off each
    // end of the band then leaves its middle third.
    const double third = (xBottom - xTop) / 3;
    EXPECT_GT(centre, xTop + third);
    EXPECT_LT(centre, xBottom - third);
  }
}

TEST_F(WidgetRender, AnEmojiTitleDrawsInColourAndKeepsItsTextInTheTree) {
  const std::string title = "\U0001F389 Launch party";
  const timeline::CalendarWidgetEntry entry{now, snapshot({timed("party", title, 9, 10)})};
  const auto rendered = renderWidget(entry, hostclient::WidgetFamily::systemSmall,
                                     color::Appearance::light, 1, 2, measurer_);
  const Surface image = decode(*rendered.png);
  ASSERT_TRUE(image);
  const auto *node = view_tree::textNode(rendered.layout.root, title);
  ASSERT_NE(node, nullptr);
  EXPECT_NE(rendered.json.find("\"text\":\"" + title + "\""), std::string::npos);
  // The title's own colour is a grey: a coloured pixel comes from the emoji font.
  int coloured = 0;
  for (int y = static_cast<int>(node->frame.y * 2); y < node->frame.maxY() * 2; ++y) {
    for (int x = static_cast<int>(node->frame.x * 2); x < node->frame.maxX() * 2; ++x) {
      const std::uint32_t rgb = rgbAt(image.get(), x, y);
      const auto r = static_cast<int>(rgb >> 16), g = static_cast<int>((rgb >> 8) & 0xFF),
                 b = static_cast<int>(rgb & 0xFF);
      // Counts pixels by the gap between their strongest and weakest channel. A grey has equal
      // channels and a gap of 0, also where it is blended into white, while a pixel such as FFC020
      // has 255 - 32 = 223 and counts.
      coloured += std::max({r, g, b}) - std::min({r, g, b}) > 80;
    }
  }
  EXPECT_GT(coloured, 20);
}

// Text sizes below and above 1 squeeze or stretch the small widget's content. The button must stay
// within the 138 point content square, keep its height, and have its lowest pixel row drawn, which
// clipping would remove first.
TEST_F(WidgetRender, TheJoinButtonLiesInsideTheWidgetAtEveryTextSize) {
  auto meeting = timed("m", "Design review", 9, 10);
  meeting.conferenceUrl = "https://meet.example/review";
  const timeline::CalendarWidgetEntry entry{now, snapshot({meeting})};
  const Rect content{16, 16, 138, 138};
  for (double textScale : {0.5, 0.85, 1.6}) {
    SCOPED_TRACE(textScale);
    const auto rendered = renderWidget(entry, hostclient::WidgetFamily::systemSmall,
                                       color::Appearance::light, textScale, 2, measurer_);
    // The corner radius of 8 is what tells the button from the stripes, which are rounded
    // rectangles too. Exactly one match is required, so a changed radius fails here and not later.
    const auto buttons = view_tree::nodes(rendered.layout.root, [](const LaidOutNode &n) {
      return n.kind == "roundedRectangle" && n.cornerRadius == 8;
    });
    ASSERT_EQ(buttons.size(), 1u);
    const Rect frame = buttons[0]->frame;
    // Frames are sums of doubles, so the bounds allow a rounding error far below a pixel.
    EXPECT_GE(frame.x, content.x - 1e-9);
    EXPECT_GE(frame.y, content.y - 1e-9);
    EXPECT_LE(frame.maxX(), content.maxX() + 1e-9);
    EXPECT_LE(frame.maxY(), content.maxY() + 1e-9);
    EXPECT_GE(frame.height, 24); // the label and its padding, not squeezed
    // Its bottom border is drawn: accent ink on the button's last row of pixels.
    const Surface image = decode(*rendered.png);
    ASSERT_TRUE(image);
    // maxY times 2 is the edge below the button, and the last row lies one above it: a button
    // ending at 154 has its last row at 307. lround keeps a value such as 307.9999 from being cut
    // down to 307 before the subtraction.
    const int bottom = static_cast<int>(std::lround(frame.maxY() * 2)) - 1;
    EXPECT_NE(rgbAt(image.get(), static_cast<int>(frame.x + frame.width / 2) * 2, bottom),
              0xFFFFFFu);
  }
}

// Calls fitDayLabels() directly, with a hand-made proxy, so the room and the labels can be chosen
// freely. Whatever scale it settles on, each label must then fit untruncated in the width it
// reports.
TEST_F(WidgetRender, DayLabelsTooLongForTheirRoomShrinkUntilTheLongestFits) {
  GeometryProxy proxy;
  // Stands in for the measuring a real layout would supply. The captured `this` gives it the
  // fixture's measurer; the proxy is local to the test, so it can't outlast it.
  proxy.measure = [this](const View &view, ProposedSize) {
    // The view's ideal size, as the layout measures it.
    return layout(view.fixedSize(), {2000, 200}, measurer_).root.children[0].frame.size();
  };
  // German labels with a long weekday and punctuation stand beside short ones: the longest has to
  // set the scale, and they all share it.
  const std::vector<std::string> labels = {"Donnerstag, 28.", "Mi., 3.", "Do 1"};
  for (bool compact : {false, true}) {
    for (double room : {40.0, 60.0, 500.0}) {
      SCOPED_TRACE(std::to_string(room) + (compact ? " compact" : ""));
      const auto fit = AgendaFamilyView::fitDayLabels(proxy, compact, 1.6, room, &labels);
      EXPECT_LE(fit.width, room);
      EXPECT_LE(fit.scale, 1.6);
      for (const auto &label : labels) {
        TextBlock text;
        // Sets the label in the size the scale stands for. At 1.6 that is 13 * 1.6 = 20.8 points
        // in the compact layout and 14 * 1.6 = 22.4 otherwise.
        text.runs.push_back({label, Font{(compact ? 13 : 14) * fit.scale, FontWeight::semibold},
                             color::DynamicColor(color::Color::black, color::Color::white),
                             std::nullopt});
        EXPECT_FALSE(measurer_.measure(text, fit.width, 1).truncated) << label;
      }
      if (room == 500) {
        EXPECT_EQ(fit.scale, 1.6); // room enough: nothing shrinks
      }
    }
  }
}

// The widget program in a locale of its own (the locale is read once per process).
std::string renderInLocale(const std::filesystem::path &folder, const std::string &locale,
                           const std::string &family, const std::string &snapshotFile, double nowMs,
                           double textScale = 1.6) {
  // The name is made of locale and family only, for instance de_DE-small, so a second render of
  // the same pair replaces the first. Each result is read back before the next call.
  const std::string base = (folder / (locale + "-" + family)).string();
  // The variables in front of the command apply to the child alone, and LC_ALL outranks the other
  // locale variables. The time goes through long long because to_string() of a double would add
  // decimals. Only standard output is dropped, so error messages still reach the test log.
  const std::string command = "LC_ALL=" + locale + ".UTF-8 TZ=UTC '" + AGENDA_WIDGET_PROGRAM +
                              "' render --family " + family + " --text-scale " +
                              std::to_string(textScale) + " --now " +
                              std::to_string(static_cast<long long>(nowMs)) + " --snapshot '" +
                              snapshotFile + "' --out '" + base + "' >/dev/null";
  // A failed run gives an empty string. That is not valid JSON, so the callers' parse check fails
  // rather than this function.
  if (std::system(command.c_str()) != 0) {
    return {};
  }
  std::ifstream in(base + ".json");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every day heading (semibold text other than the join button's) of a rendered tree.
void collectDayLabels(simdjson::dom::element node, std::vector<simdjson::dom::element> &into) {
  // get() returns an error code, so `!` means the field was found with the right type. A node that
  // lacks any of these fields ends the chain early and is passed over.
  std::string_view kind, weight, text;
  if (!node["kind"].get(kind) && kind == "text" && !node["font"]["weight"].get(weight) &&
      weight == "semibold" && !node["text"].get(text) && text != "Join") {
    into.push_back(node);
  }
  simdjson::dom::array children;
  // A leaf has no children array, which ends the recursion. Parents come before their children, so
  // the labels keep the order of the tree.
  if (!node["children"].get(children)) {
    for (auto child : children) {
      collectDayLabels(child, into);
    }
  }
}

TEST_F(WidgetRender, NoDayLabelIsCutAtTheLargestTextSizeInEitherLayoutOrAnyLocale) {
  const testsupport::TempHome &home = home_;
  // Wednesday the 27th and Thursday the 28th: long weekday names with two-digit days.
  constexpr clock::Instant wednesday = clock::fromSeconds(1711497600); // 2024-03-27 00:00 UTC
  const std::string file = (home.root() / "snapshot.json").string();
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // program reads it. Both meetings run from 10:00 to 11:00 UTC, one on each day, inside a window
  // of seven days from the 26th.
  std::ofstream(file) << R"({"version":1,"windowStart":1711411200000,"windowEnd":1712016000000,
    "signedIn":true,"utcOffsetMinutes":0,"events":[
    {"id":"w","inboxId":"i","title":"Planning","day":"2024-03-27","start":1711533600000,
     "end":1711537200000},
    {"id":"t","inboxId":"i","title":"Review","day":"2024-03-28","start":1711620000000,
     "end":1711623600000}]})";

  simdjson::dom::parser parser;
  for (const char *locale : {"en_US", "de_DE", "ar_EG", "ja_JP"}) {
    // The stacked layout and the narrowest gutter layout (the larger families have more room).
    for (const std::string family : {"small", "medium"}) {
      SCOPED_TRACE(std::string(locale) + " " + family);
      // The moment shown is 08:00 on Wednesday, before both meetings, so neither has passed. No
      // text size is given: renderInLocale() then uses 1.6, the size under test.
      const std::string json = renderInLocale(home.root(), locale, family, file,
                                              clock::toMilliseconds(wednesday + clock::hours(8)));
      simdjson::dom::element root;
      // The parser is reused, and each parse invalidates the elements of the one before. The root
      // and labels are therefore used up within one pass of the loop.
      ASSERT_FALSE(parser.parse(json).get(root)) << json.substr(0, 200);
      std::vector<simdjson::dom::element> labels;
      collectDayLabels(root, labels);
      EXPECT_EQ(labels.size(), family == "small" ? 1u : 2u); // one day fits the small widget
      for (auto label : labels) {
        // Starts as true, so a label without the field can't pass as whole.
        bool truncated = true;
        EXPECT_FALSE(label["truncated"].get(truncated));
        EXPECT_FALSE(truncated) << label;
      }
    }
  }
}

// A realistic busy day: a meeting in progress with a link, scripts from around the world, a
// declined, a tentative and an unanswered reply, long titles and places, and the next day.
timeline::CalendarWidgetEntry busyDay() {
  struct Row {
    const char *title;
    // Hours of the day as decimals, so 10.5 is half past ten. `day` counts from the sample day,
    // with 1 for the next.
    double start, end;
    const char *place;
    const char *rsvp;
    int day;
  };
  const Row rows[] = {
      {"Standup", 9, 9.5, "Meet", "accepted", 0},
      {"סקירת עיצוב", 10.5, 11, "חדר 5", "accepted", 0},
      {"Quarterly planning review with the leadership team", 11, 12,
       "Building 7, Floor 3, Conference room Aurora", "accepted", 0},
      {"Обед с командой", 12, 13, "Кафе", "declined", 0},
      {"ประชุมทีม", 13, 14, "ห้อง 2", "tentative", 0},
      {"टीम मीटिंग", 14, 15, "कमरा 3", "needs-action", 0},
      {"팀 회의", 15, 16, "회의실 1", "accepted", 0},
      {"اجتماع الفريق", 16, 17, "غرفة 4", "accepted", 0},
      {"設計レビュー 🎨", 17, 18.5, "会議室", "accepted", 0},
      {"Café ☕ with Zoë", 10, 10.5, "Blue Bottle", "accepted", 1},
      {"Review", 11.5, 12.5, "", "accepted", 1},
  };
  std::vector<snapshot::CalendarWidgetEvent> events;
  int n = 0;
  for (const Row &row : rows) {
    // The running number keeps the ids distinct, which the tests need to match a drawn row to its
    // event by link.
    auto event = timed(std::string("busy").append(std::to_string(n++)), row.title, row.start,
                       row.end, row.day);
    event.rsvp = row.rsvp;
    // "Meet" in the place column is a marker: that row gets a conference link and label and no
    // location. An empty place sets neither, so the last row has only its time to show.
    if (std::string(row.place) == "Meet") {
      event.conferenceUrl = "https://meet.example/standup";
      event.conferenceLabel = "Meet";
    } else if (*row.place) {
      event.location = row.place;
    }
    events.push_back(event);
  }
  return {now, snapshot(events)};
}

// The widget laid out as the host does, with the arrangement its content was built from.
struct Arranged {
  Layout layout;
  AgendaFamilyView::Arrangement arrangement;
};
Arranged arrangeWidget(const timeline::CalendarWidgetEntry &entry, hostclient::WidgetFamily family,
                       double textScale, const TextMeasurer &measurer) {
  // The small family is the one that gets both of the view's flags; the other three share the
  // gutter layout.
  const bool small = family == hostclient::WidgetFamily::systemSmall;
  const AgendaFamilyView view(entry, small, small);
  Arranged result;
  // The arrangement and the body are made from the same proxy, so the plan that is checked belongs
  // to the tree that is drawn. The closure holds references to `result` and `view`, so the layout
  // has to be done in this function, while both are alive.
  const View probe = GeometryReader([&](const GeometryProxy &proxy) {
    result.arrangement = view.arrange(proxy);
    return view.body();
  });
  result.layout = layout(probe, widgetSize(family), measurer,
                         {.contentMargins = widgetContentMargins(family), .textScale = textScale});
  return result;
}

// Compares what the arrangement planned with what the layout drew, over 31 text sizes and four
// families. It works on frames and not on pixels, which keeps so many combinations affordable.
TEST_F(WidgetRender, EveryPlannedRowIsDrawnWholeAndNoTimeIsCutAtAnyTextSize) {
  const timeline::CalendarWidgetEntry entry = busyDay();
  const agenda::CalendarWidgetAgenda agenda = entry.agenda();
  // The texts that must never be cut: two fixed words, and the time text of each upcoming event
  // exactly as its row would make it.
  std::set<std::string> times{"Now", "All day"};
  for (const auto &event : agenda.upcoming()) {
    times.insert(EventRow{event}.timeText());
  }
  // Families inside, so the three gutter families share the measured day labels of a size.
  for (int step = 10; step <= 40; ++step) {
    const double textScale = step * 0.05;
    for (auto family : families) {
      const Rect content{16, 16, widgetSize(family).width - 32, widgetSize(family).height - 32};
      SCOPED_TRACE(std::string(widgetFamilyName(family)) + " at " + std::to_string(textScale));
      const auto [l, a] = arrangeWidget(entry, family, textScale, measurer_);

      // The rows drawn are the planned rows, in order, each whole inside the widget.
      std::vector<std::string> planned, drawn;
      // Flattens the sections into one list of links in reading order. Comparing the two lists
      // later catches a missing, extra, repeated or misplaced row at once.
      for (const auto &section : a.plan.sections) {
        for (const auto &event : section.events) {
          planned.push_back(CalendarWidgetLink::event(event));
        }
      }
      // Rows are known by the event link they carry. The widget's own link and the join button's
      // lack that word and stay out.
      const auto rows = view_tree::nodes(l.root, [](const LaidOutNode &n) {
        return n.kind == "link" && n.link && n.link->find("widgetEvent") != std::string::npos;
      });
      for (const auto *row : rows) {
        drawn.push_back(*row->link);
        EXPECT_NEAR(row->frame.height, a.metrics.rowHeight, 1e-9);
        EXPECT_GE(row->frame.y, content.y - 1e-9);
        EXPECT_LE(row->frame.maxY(), content.maxY() + 1e-9);
        // Its texts stand inside it, so nothing of one row is drawn over the next.
        for (const auto *text : view_tree::ofKind(*row, "text")) {
          EXPECT_GE(text->frame.y, row->frame.y - 1e-9) << text->text->string();
          EXPECT_LE(text->frame.maxY(), row->frame.maxY() + 1e-9) << text->text->string();
          // The right edge has half a point of slack, more than the other bounds, which allow for
          // rounding errors only.
          EXPECT_LE(text->frame.maxX(), content.maxX() + 0.5) << text->text->string();
        }
      }
      EXPECT_EQ(drawn, planned);

      // Summaries, day headings and the join button are whole too.
      for (const auto *text : view_tree::ofKind(l.root, "text")) {
        EXPECT_LE(text->frame.maxY(), content.maxY() + 1e-9) << text->text->string();
        // A time range is never cut inside.
        if (times.count(text->text->string())) {
          EXPECT_FALSE(text->textMetrics->truncated) << text->text->string();
        }
      }
      const auto buttons = view_tree::nodes(l.root, [](const LaidOutNode &n) {
        return n.kind == "roundedRectangle" && n.cornerRadius == 8;
      });
      // A button must be there exactly when the plan has one, and a planned one must not be lost.
      ASSERT_EQ(buttons.size(), a.join ? 1u : 0u);
      for (const auto *button : buttons) {
        EXPECT_LE(button->frame.height, a.metrics.joinHeight + 1e-9); // within its planned slot
        EXPECT_LE(button->frame.maxY(), content.maxY() + 1e-9);
      }
    }
  }
}

// What a rendered tree's text nodes say and where they stand.
struct Placed {
  // A copy of the text, so it stays valid after the parser moves on to another document.
  std::string text;
  Rect frame;
  bool truncated = false;
};
Rect frameOf(simdjson::dom::element node) {
  // A missing number reads as 0. The error from a missing "frame" carries through to get(), so a
  // node without a frame comes out as an empty rectangle at the origin.
  auto number = [&](const char *key) {
    double value = 0;
    return node["frame"][key].get(value) ? 0.0 : value;
  };
  return {number("x"), number("y"), number("width"), number("height")};
}
// Adds matching nodes in tree order and goes on below a match, so nested ones of the same kind are
// found too.
void collectKind(simdjson::dom::element node, std::string_view wanted,
                 std::vector<simdjson::dom::element> &into) {
  std::string_view kind;
  if (!node["kind"].get(kind) && kind == wanted) {
    into.push_back(node);
  }
  simdjson::dom::array children;
  if (!node["children"].get(children)) {
    for (auto child : children) {
      collectKind(child, wanted, into);
    }
  }
}
std::vector<Placed> textsOf(simdjson::dom::element node) {
  std::vector<simdjson::dom::element> nodes;
  collectKind(node, "text", nodes);
  std::vector<Placed> placed;
  for (auto n : nodes) {
    std::string_view text;
    bool truncated = false;
    // Reports the node but carries on, so the list still has one entry for each text node. The
    // second read is skipped when the first fails, which leaves the defaults of an empty text and
    // not truncated.
    if (n["text"].get(text) || n["truncated"].get(truncated)) {
      ADD_FAILURE() << "a text node without its text";
    }
    placed.push_back({std::string(text), frameOf(n), truncated});
  }
  return placed;
}

// `text` as pango lays it out alone, read from left to right.
std::string visualOf(const std::string &text) {
  GObjectPtr<PangoContext> context(
      pango_font_map_create_context(pango_cairo_font_map_get_default()));
  TextBlock block;
  block.runs.push_back({text, Font{12.5}, color::DynamicColor(color::Color::black), std::nullopt});
  // The raw layout pointer belongs to the temporary that makeLayout() returns. It lives until the
  // end of this full expression, long enough for visualOrder() to turn it into a string.
  return testsupport::visualOrder(
      pango_text::makeLayout(context.get(), block, std::nullopt, 1, std::nullopt).layout.get());
}

// A detail line is drawn as several text nodes. The test finds them by their shared y, puts them
// in order of x and joins what each looks like from left to right, so both the order of the parts
// and the order within each part are checked.
TEST_F(WidgetRender, ADetailLineReadsTimeThenPlaceInTheLocalesDirectionEachInItsOwnScript) {
  const testsupport::TempHome &home = home_;
  const std::string file = (home.root() / "snapshot.json").string();
  struct Place {
    // In logical order, as typed. For a Hebrew or Arabic place the visual form next to it is
    // reversed, with the digit on the left, because such a text starts at the right.
    const char *text;
    const char *visual; // as read from left to right
  };
  const Place places[] = {
      {"Room 5", "Room 5"}, {"חדר 5", "5 רדח"}, {"غرفة 4", "4 ةفرغ"}, {"Кафе 2", "Кафе 2"}};
  simdjson::dom::parser parser;
  for (const char *locale : {"en_US", "ru_RU", "he_IL", "ar_EG"}) {
    const bool rightToLeft = VornicWidgetFormat::Styles(locale).isRightToLeft();
    auto meeting = timed("m", "Review", 14, 15.5);
    // The expected time is formatted in this process with the locale's styles, then looked for
    // word for word in what the program drew, so both must format it alike.
    const std::string time = VornicWidgetFormat::timeRange(*meeting.start(), meeting.end(),
                                                           VornicWidgetFormat::Styles(locale));
    const std::string timeVisual = visualOf(time);
    if (std::string(locale) != "ar_EG") {
      EXPECT_EQ(timeVisual, time) << locale; // digits read left to right, start first
    }
    for (const Place &place : places) {
      SCOPED_TRACE(std::string(locale) + " " + place.text);
      meeting.location = place.text;
      std::ofstream(file) << snapshot({meeting}).encode();
      const std::string json =
          renderInLocale(home.root(), locale, "large", file, clock::toMilliseconds(now), 1);
      simdjson::dom::element root;
      ASSERT_FALSE(parser.parse(json).get(root)) << json.substr(0, 200);
      std::vector<Placed> line;
      const auto all = textsOf(root);
      const auto timeNode =
          std::find_if(all.begin(), all.end(), [&](const Placed &p) { return p.text == time; });
      ASSERT_NE(timeNode, all.end());
      for (const Placed &p : all) {
        // Parts of one line share their y but for rounding. Titles and other lines stand at a
        // different height and are left out.
        if (std::abs(p.frame.y - timeNode->frame.y) < 1e-6) {
          line.push_back(p);
        }
      }
      std::sort(line.begin(), line.end(),
                [](const Placed &a, const Placed &b) { return a.frame.x < b.frame.x; });
      std::string visual;
      for (const Placed &p : line) {
        visual += visualOf(p.text);
      }
      const std::string separator = "  \u00B7  ";
      // In en_US with "Room 5" this is the time, the separator, then the place; in he_IL the place
      // stands leftmost and the time at the right. The separator reads the same both ways, so one
      // constant serves.
      EXPECT_EQ(visual, rightToLeft ? place.visual + separator + timeVisual
                                    : timeVisual + separator + place.visual);
    }
  }
}

// Checks the mirroring by geometry: in right-to-left locales each distance is measured from the
// row's right edge, in English from its left.
TEST_F(WidgetRender, RightToLeftLocalesMirrorTheWidget) {
  const testsupport::TempHome &home = home_;
  const std::string file = (home.root() / "snapshot.json").string();
  std::ofstream(file) << busyDay().snapshot->encode();
  simdjson::dom::parser parser;
  for (const char *locale : {"en_US", "he_IL", "ar_EG"}) {
    const bool rightToLeft = std::string(locale) != "en_US";
    for (const std::string family : {"small", "medium"}) {
      SCOPED_TRACE(std::string(locale) + " " + family);
      // The distance from a row's leading edge to its texts, one point smaller in the small
      // family.
      const double inset = family == "small" ? 9 : 10;
      const std::string json =
          renderInLocale(home.root(), locale, family, file, clock::toMilliseconds(now), 1);
      simdjson::dom::element root;
      ASSERT_FALSE(parser.parse(json).get(root)) << json.substr(0, 200);
      std::vector<simdjson::dom::element> links;
      collectKind(root, "link", links);
      int rows = 0;
      // Starting values beyond any real frame, so the first row replaces both. Together they end
      // up as the outer edges of all the rows.
      double rowsLeft = 1e9, rowsRight = -1e9;
      for (auto link : links) {
        std::string_view url;
        if (link["link"].get(url) || url.find("widgetEvent") == std::string_view::npos) {
          continue;
        }
        ++rows;
        const Rect row = frameOf(link);
        rowsLeft = std::min(rowsLeft, row.x);
        rowsRight = std::max(rowsRight, row.maxX());
        // The stripe: the 3.5-point bar on the leading edge.
        std::vector<simdjson::dom::element> shapes, colors;
        // A stripe may be drawn as a rounded rectangle or as a plain colour, so both kinds are
        // gathered. Exactly one must be found, or it would be unclear which is the stripe.
        collectKind(link, "roundedRectangle", shapes);
        collectKind(link, "color", colors);
        shapes.insert(shapes.end(), colors.begin(), colors.end());
        ASSERT_EQ(shapes.size(), 1u);
        const Rect stripe = frameOf(shapes[0]);
        EXPECT_NEAR(stripe.width, 3.5, 1e-9);
        EXPECT_NEAR(rightToLeft ? stripe.maxX() : stripe.x, rightToLeft ? row.maxX() : row.x, 1e-6);
        // The title and the detail line start at the inset from it, on the same side.
        const auto texts = textsOf(link);
        ASSERT_GE(texts.size(), 2u);
        for (const Placed &text : {texts[0], texts[1]}) {
          if (rightToLeft) {
            EXPECT_NEAR(text.frame.maxX(), row.maxX() - inset, 1e-6) << text.text;
          } else {
            EXPECT_NEAR(text.frame.x, row.x + inset, 1e-6) << text.text;
          }
        }
      }
      // The checks above run once for each row found; without this, a tree with no rows would
      // pass.
      EXPECT_GE(rows, 2);
      if (family == "medium") {
        // The day column stands on the leading side of the rows.
        std::vector<simdjson::dom::element> labels;
        collectDayLabels(root, labels);
        ASSERT_FALSE(labels.empty());
        // The gutter column is compared with the outer edges of all rows, not just of its own.
        const Rect label = frameOf(labels[0]);
        if (rightToLeft) {
          EXPECT_GE(label.x, rowsRight);
        } else {
          EXPECT_LE(label.maxX(), rowsLeft);
        }
      }
    }
  }
}

// WCAG's contrast ratio of two sRGB colours.
double luminance(std::uint32_t rgb) {
  // Undoes the sRGB curve, so channels are weighed as linear light: 0 gives 0, 255 gives 1 and 128
  // gives about 0.22.
  auto channel = [](std::uint32_t c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) +
         0.0722 * channel(rgb & 0xFF);
}
double contrastRatio(std::uint32_t a, std::uint32_t b) {
  // Ordering the two makes the result independent of the arguments' order. Equal colours give 1;
  // black and white give 1.05 / 0.05 = 21, the highest possible.
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// The strongest contrast any pixel of `rect` (points, drawn at 2x) has with `background`: a text's
// full-strength ink, where its glyphs cover whole pixels.
double strongestContrast(cairo_surface_t *image, const Rect &rect, std::uint32_t background) {
  // 1 is the lowest ratio there is, so a rectangle with nothing drawn in it reports just that.
  double strongest = 1;
  // Rounds outwards, so pixels the rectangle covers only in part are looked at too. rgbAt() checks
  // no bounds, so the rectangle must lie within the image.
  for (int y = static_cast<int>(rect.y * 2); y < static_cast<int>(std::ceil(rect.maxY() * 2));
       ++y) {
    for (int x = static_cast<int>(rect.x * 2); x < static_cast<int>(std::ceil(rect.maxX() * 2));
         ++x) {
      strongest = std::max(strongest, contrastRatio(rgbAt(image, x, y), background));
    }
  }
  return strongest;
}

// Measures contrast from the finished pixels and not from the palette. High contrast must reach
// 4.5 for each text and 3.0 for the outline, while the standard light colours must fall short
// somewhere, which shows that the setting makes a difference.
TEST_F(WidgetRender, HighContrastDrawsEveryTextAndTheButtonOutlineStrongEnough) {
  const timeline::CalendarWidgetEntry entry = busyDay();
  for (auto family :
       {hostclient::WidgetFamily::systemSmall, hostclient::WidgetFamily::systemMedium}) {
    const Rect content{16, 16, widgetSize(family).width - 32, widgetSize(family).height - 32};
    for (auto [appearance, background] : {std::pair{color::Appearance::light, 0xFFFFFFu},
                                          std::pair{color::Appearance::dark, 0x191919u}}) {
      for (auto contrast : {ColorContrast::standard, ColorContrast::high}) {
        const bool high = contrast == ColorContrast::high;
        SCOPED_TRACE(std::string(widgetFamilyName(family)) +
                     (appearance == color::Appearance::dark ? " dark" : " light") +
                     (high ? " high" : " standard"));
        const auto rendered = renderWidget(entry, family, appearance, 1, 2, measurer_, contrast);
        const Surface image = decode(*rendered.png);
        ASSERT_TRUE(image);
        // Above the maximum of 21, so the first text measured replaces it.
        double weakest = 100;
        int texts = 0;
        for (const auto &command : rendered.layout.commands) {
          const auto *text = std::get_if<draw::Text>(&command);
          // The separator test works on bytes: the middle dot is two bytes in UTF-8 and both are
          // in the set, so a text of dots and spaces alone is skipped. Texts that end below the
          // content are skipped before any of their pixels are read.
          if (!text || text->frame.maxY() > content.maxY() ||
              text->text.string().find_first_not_of(" \u00B7") == std::string::npos) {
            continue; // clipped away, or the separator dot alone
          }
          ++texts;
          const double ratio = strongestContrast(image.get(), text->frame, background);
          weakest = std::min(weakest, ratio);
          if (high) {
            EXPECT_GE(ratio, 4.5) << text->text.string();
          }
        }
        // Guards against the filter above dropping so much that the contrast checks prove nothing.
        EXPECT_GE(texts, 8);
        if (!high && appearance == color::Appearance::light) {
          EXPECT_LT(weakest, 4.5); // the design's own colours stay by default
        }
        const auto buttons = view_tree::nodes(rendered.layout.root, [](const LaidOutNode &n) {
          return n.kind == "roundedRectangle" && n.cornerRadius == 8;
        });
        for (const auto *button : buttons) {
          // The outline's top edge, away from the corners.
          const Rect edge{button->frame.x + 12, button->frame.y, button->frame.width - 24, 1};
          const double ratio = strongestContrast(image.get(), edge, background);
          if (high) {
            EXPECT_GE(ratio, 3.0);
          } else if (appearance == color::Appearance::light) {
            EXPECT_LT(ratio, 3.0);
          }
        }
      }
    }
  }
}

// The day heading and a meeting's time as the widget program draws them in each locale: the
// weekday first in American English, each locale's own order elsewhere; a range in the locale's
// own interval format where the 12-hour rules do not hold, never a bare number.
TEST_F(WidgetRender, DayLabelsAndRangesReadRightInTheirLocale) {
  const testsupport::TempHome &home = home_;
  const std::string file = (home.root() / "snapshot.json").string();
  // One meeting from 11:00 to 12:00 on the day shown. It crosses from AM to PM, so a 12-hour
  // locale has to name both halves of the day.
  std::ofstream(file) << snapshot({timed("m", "Review", 11, 12)}).encode();
  struct Row {
    const char *locale;
    const char *dayLabel;
    const char *range;
  };
  // Compared byte for byte, so the kind of space and dash counts: American English has a narrow
  // no-break space before AM and PM and spaces around its dash, while British English has neither.
  const Row rows[] = {
      {"en_US", "Tue 5", "11\u202FAM \u2013 12\u202FPM"},
      {"en_GB", "Tue 5", "11:00\u201312:00"},
      {"de_DE", "Di., 5.", "11:00\u201312:00 Uhr"},
      {"ja_JP", "5日(火)", "11時00分～12時00分"},
      {"ko_KR", "5일 (화)", "오전 11:00 ~ 오후 12:00"},
  };
  simdjson::dom::parser parser;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.locale);
    // The medium family puts the day label in a column of its own, and a text size of 1 leaves
    // room for the full strings.
    const std::string json =
        renderInLocale(home.root(), row.locale, "medium", file, clock::toMilliseconds(now), 1);
    simdjson::dom::element root;
    ASSERT_FALSE(parser.parse(json).get(root)) << json.substr(0, 200);
    std::vector<std::string> shown;
    for (const Placed &p : textsOf(root)) {
      shown.push_back(p.text);
    }
    // The label may be any text node in the tree, since its position is not the point here. On
    // failure the message lists all the texts that were drawn.
    EXPECT_NE(std::find(shown.begin(), shown.end(), row.dayLabel), shown.end())
        << testing::PrintToString(shown);
    EXPECT_NE(std::find(shown.begin(), shown.end(), row.range), shown.end())
        << testing::PrintToString(shown);
  }
}

} // namespace

} // namespace vornic::presentation
