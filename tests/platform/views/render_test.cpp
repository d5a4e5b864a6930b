// Real fonts and pixels: pango measuring with Inter, and cairo drawing.

#include "platform/views/render.h"

#include "platform/views/pango_text.h"
#include "platform/views/view.h"
#include "tests/support/visual_order.h"

#include <cairo.h>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace vornic::views {

namespace {

// A text of a single black run without a strike line. The line limit stored here is separate from
// the one measure() and makeLayout() take as an argument, so a test that uses both has to pass
// both.
TextBlock block(std::string text, Font font, std::optional<int> lineLimit = std::nullopt) {
  TextBlock b;
  b.runs.push_back({std::move(text), font, color::DynamicColor(color::Color::black), std::nullopt});
  b.lineLimit = lineLimit;
  return b;
}

const color::Color red = color::Color::rgb(0xFF0000);
const auto background = color::DynamicColor::rgb(0xFFFFFF, 0x191919);

// Compares 8-bit channels, alpha included, with a colour whose channels run from 0 to 1. The
// tolerance counts in steps of 1/255; the default of 2 absorbs rounding.
bool near(Image::Pixel p, color::Color c, int tolerance = 2) {
  auto close = [&](int a, double b) {
    return std::abs(a - static_cast<int>(std::lround(b * 255))) <= tolerance;
  };
  return close(p.red, c.red) && close(p.green, c.green) && close(p.blue, c.blue) &&
         close(p.alpha, c.alpha);
}

} // namespace

TEST(ViewsPangoTextMeasurer, MeasuresInterByWeightSizeWidthAndLineLimit) {
  PangoTextMeasurer measurer;
  TextMetrics regular = measurer.measure(block("Design review", Font::system(14)), std::nullopt, 1);
  TextMetrics semibold = measurer.measure(
      block("Design review", Font::system(14, FontWeight::semibold)), std::nullopt, 1);
  TextMetrics doubled = measurer.measure(block("Design review", Font::system(28)), std::nullopt, 1);
  EXPECT_GT(regular.size.width, 60);
  EXPECT_LT(regular.size.width, 110);
  // At size 14 this expects about 16.94 points, give or take one.
  EXPECT_NEAR(regular.size.height, 14 * 1.21, 1.0); // Inter's ascent + descent
  EXPECT_GT(semibold.size.width, regular.size.width);
  EXPECT_NEAR(doubled.size.width / regular.size.width, 2.0, 0.02); // unhinted: linear in size
  EXPECT_FALSE(regular.truncated);

  TextMetrics cut =
      measurer.measure(block("Design review with the team", Font::system(14)), 60.0, 1);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.lineCount, 1);
  EXPECT_LE(cut.size.width, 60);

  // Line breaks count against the limit too, with or without a width.
  for (std::optional<double> width : {std::optional<double>(), std::optional<double>(200.0)}) {
    TextMetrics broken =
        measurer.measure(block("First\nSecond\nThird", Font::system(14), 2), width, 2);
    EXPECT_EQ(broken.lineCount, 2);
    EXPECT_TRUE(broken.truncated);
    EXPECT_NEAR(broken.size.height, regular.size.height * 2, 0.5);
  }

  std::string message = "Open Vornic to set up your calendar and then some more words to wrap";
  TextMetrics wrapped =
      measurer.measure(block(message, Font::system(13, FontWeight::medium)), 100.0, std::nullopt);
  TextMetrics three =
      measurer.measure(block(message, Font::system(13, FontWeight::medium)), 100.0, 3);
  EXPECT_GT(wrapped.lineCount, 3);
  EXPECT_FALSE(wrapped.truncated);
  EXPECT_EQ(three.lineCount, 3);
  EXPECT_TRUE(three.truncated);
  // The same text at the same width has the same line height, so three lines take 3/n of the
  // height that all n lines take.
  EXPECT_NEAR(three.size.height, wrapped.size.height / wrapped.lineCount * 3, 0.5);
}

TEST(ViewsRender, PixelScaleBackgroundShapesAndAntialiasedText) {
  PangoTextMeasurer measurer;
  View view =
      VStack(HorizontalAlignment::leading, 4,
             {View(red).frame(20, 10), Text("Hello").font(14).foregroundColor(color::Color::black)})
          .frame(60, 40, Alignment::topLeading)
          .containerBackground(background);
  Layout l = layout(view, {60, 40}, measurer);
  // The layout is in points and is made once; the scale enters only in render(), so the same point
  // (10, 5) is looked up at a different pixel each time.
  for (double scale : {1.0, 2.0, 3.0}) {
    SCOPED_TRACE(scale);
    Image image = render(l, color::Appearance::dark, scale);
    ASSERT_EQ(image.width(), static_cast<int>(60 * scale));
    ASSERT_EQ(image.height(), static_cast<int>(40 * scale));
    // The last pixel lies outside the red shape and the text, so it shows the background, here its
    // dark value.
    EXPECT_TRUE(
        near(image.pixel(image.width() - 1, image.height() - 1), color::Color::rgb(0x191919)));
    EXPECT_TRUE(near(image.pixel(static_cast<int>(10 * scale), static_cast<int>(5 * scale)), red));
  }
  // At scale 2 the text's box holds both solid ink and partly covered (antialiased) pixels.
  Image image = render(l, color::Appearance::light, 2);
  int solid = 0, partial = 0;
  // Red takes 10 points and the gap 4, so the text starts at point 14, pixel 28. The loop then
  // runs to the image's edges, 80 = 40 × 2 and 120 = 60 × 2. Starting higher would count pixels of
  // the red shape.
  for (int y = 28; y < 80; ++y) {
    for (int x = 0; x < 120; ++x) {
      auto p = image.pixel(x, y);
      // Black on white gives greys, so one channel is enough: under 40 counts as ink, 40 to 214 as
      // partly covered, and anything lighter as background.
      if (p.red < 40) {
        ++solid;
      } else if (p.red < 215) {
        ++partial;
      }
    }
  }
  EXPECT_GT(solid, 20);
  EXPECT_GT(partial, 20);
  EXPECT_TRUE(near(image.pixel(119, 0), color::Color::white));
}

TEST(ViewsRender, StrokeBorderStaysInsideItsBounds) {
  PangoTextMeasurer measurer;
  Layout l = layout(RoundedRectangle(4, CornerStyle::continuous)
                        .strokeBorder(red, 1)
                        .frame(20, 20)
                        .frame(30, 30)
                        .containerBackground(color::Color::white),
                    {30, 30}, measurer);
  Image image = render(l, color::Appearance::light, 2); // the shape spans pixels 10...49
  EXPECT_TRUE(near(image.pixel(30, 10), red));          // top edge, inside
  EXPECT_TRUE(near(image.pixel(30, 11), red));          // a 1-point line is two pixels
  // A line centred on the edge instead of inside it would colour pixel 9 and leave pixel 11 white.
  EXPECT_TRUE(near(image.pixel(30, 9), color::Color::white));
  // Past the line the inside stays white: a stroked shape is not filled.
  EXPECT_TRUE(near(image.pixel(30, 12), color::Color::white));
  EXPECT_TRUE(near(image.pixel(49, 30), red));
  EXPECT_TRUE(near(image.pixel(50, 30), color::Color::white));
  // The wide tolerance allows for some antialiased ink from the rounded corner in this pixel.
  EXPECT_TRUE(near(image.pixel(10, 10), color::Color::white, 60)); // the corner is cut away
}

TEST(ViewsRender, GroupOpacityDoesNotAddUpWhereChildrenOverlap) {
  PangoTextMeasurer measurer;
  Layout l =
      layout(ZStack(Alignment::topLeading, {View(red).frame(20, 20), View(red).frame(10, 10)})
                 .opacity(0.5)
                 .frame(30, 30, Alignment::topLeading)
                 .containerBackground(color::Color::white),
             {30, 30}, measurer);
  Image image = render(l, color::Appearance::light, 1);
  // Both shapes cover (5, 5), only the larger one covers (15, 15).
  auto overlapped = image.pixel(5, 5), single = image.pixel(15, 15);
  EXPECT_EQ(overlapped, single);
  // Half opacity leaves half the white: 255 × 0.5 = 127.5. Fading each shape by itself would leave
  // a quarter, about 64, where they overlap.
  EXPECT_NEAR(overlapped.green, 128, 2);
}

// A faded group is drawn through a bitmap of its own ink only; nothing it draws may be cut off:
// glyphs reaching out of their box (the j), strike lines, symbols, borders, at any pixel scale.
TEST(ViewsRender, FadedGroupKeepsAllItsInk) {
  PangoTextMeasurer measurer;
  // Built anew for each call, so the plain and the faded drawing differ in nothing but the
  // opacity.
  auto content = [] {
    return HStack(
        VerticalAlignment::center, 6,
        {Text("jig Wolf").font(Font::system(17)).strikethrough(true, red),
         SystemImage("video.fill").foregroundColor(red),
         RoundedRectangle(4, CornerStyle::continuous).strokeBorder(red, 1.5).frame(14, 14)});
  };
  for (double scale : {1.0, 2.0, 3.0}) {
    SCOPED_TRACE(scale);
    // The 30 points of leading padding and the spacer's minimum of 20 keep the row away from the
    // left and top edges, so ink that reaches out of its box there still lands on the canvas and
    // can be compared.
    auto draw = [&](View row) {
      return render(layout(VStack(HorizontalAlignment::leading, 0, {Spacer(20), row})
                               .padding(Edges::leading, 30)
                               .frame(240, 80, Alignment::topLeading)
                               .containerBackground(color::Color::white),
                           {240, 80}, measurer),
                    color::Appearance::light, scale);
    };
    Image plain = draw(content()), faded = draw(content().opacity(0.5));
    // The loop below reads both images with the plain one's coordinates, so their sizes have to
    // agree first.
    ASSERT_EQ(plain.width(), faded.width());
    const Image::Pixel white{255, 255, 255, 255};
    int inked = 0;
    for (int y = 0; y < plain.height(); ++y) {
      for (int x = 0; x < plain.width(); ++x) {
        // A pixel counts as ink when it differs from white at all. The two images must agree on
        // where there is ink, not on its colour, which the fading changes.
        bool drawn = plain.pixel(x, y) != white;
        inked += drawn;
        ASSERT_EQ(drawn, faded.pixel(x, y) != white) << "at " << x << "," << y;
      }
    }
    // Two blank images would agree everywhere, so some ink has to be present for the comparison to
    // mean anything.
    EXPECT_GT(inked, 100);
  }
}

TEST(ViewsRender, ClippedContentNeverLeavesItsFrame) {
  PangoTextMeasurer measurer;
  Layout l = layout(
      VStack(HorizontalAlignment::leading, 0, {View(red).frame(30, 25), View(red).frame(30, 25)})
          .frame(30, 30, Alignment::topLeading)
          .clipped()
          .frame(30, 40, Alignment::topLeading)
          .containerBackground(color::Color::white),
      {30, 40}, measurer);
  Image image = render(l, color::Appearance::light, 2);
  // The clip ends at point 30, pixel 60 at scale 2: row 59 is the last one inside. Row 60 is
  // compared exactly, so not even a faint blended edge may cross.
  EXPECT_TRUE(near(image.pixel(10, 59), red));
  EXPECT_EQ(image.pixel(10, 60), (Image::Pixel{255, 255, 255, 255}));
}

TEST(ViewsRender, PngFilesAndErrors) {
  PangoTextMeasurer measurer;
  Layout l =
      layout(View(red).frame(5, 5).containerBackground(color::Color::white), {10.3, 7}, measurer);
  Image image = render(l, color::Appearance::light, 2);
  EXPECT_EQ(image.width(), 21); // 20.6 pixels, rounded up
  // The process id in the name keeps test processes running at the same time from writing to each
  // other's file.
  auto path = std::filesystem::temp_directory_path() /
              ("views-render-test-" + std::to_string(getpid()) + ".png");
  auto written = image.writePng(path.string());
  ASSERT_TRUE(written) << written.error().message;
  // Reading the file back through cairo checks its contents independently of Image. On failure
  // cairo returns a surface in an error state, not null, so the status is checked before the size.
  cairo_surface_t *back = cairo_image_surface_create_from_png(path.c_str());
  EXPECT_EQ(cairo_surface_status(back), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(back), 21);
  // 7 points × 2 is 14 exactly, so this side is not rounded.
  EXPECT_EQ(cairo_image_surface_get_height(back), 14);
  cairo_surface_destroy(back);
  std::filesystem::remove(path);

  auto bytes = image.encodePng();
  ASSERT_TRUE(bytes);
  // Also keeps the range read on the next lines inside the buffer.
  ASSERT_GT(bytes->size(), 8u);
  // The letters start at index 1 because a PNG signature opens with a non-text byte.
  EXPECT_EQ(std::string(bytes->begin() + 1, bytes->begin() + 4), "PNG");

  auto unwritable = image.writePng("/nonexistent-folder/x.png");
  ASSERT_FALSE(unwritable);
  // The error has to name the path, so that whoever reads it can tell which file failed.
  EXPECT_NE(unwritable.error().message.find("/nonexistent-folder/x.png"), std::string::npos);

  // Beyond cairo's limit: an empty image that reports an error instead of crashing.
  Image huge = render(layout(View(red), {40000, 10}, measurer), color::Appearance::light, 2);
  EXPECT_EQ(huge.width(), 0);
  EXPECT_FALSE(huge.writePng(path.string()));
  auto unencodable = huge.encodePng();
  ASSERT_FALSE(unencodable);
  // rfind with position 0 can match only at the start, so this checks the prefix of the message.
  EXPECT_EQ(unencodable.error().message.rfind("encode PNG: ", 0), 0u);
}

TEST(ViewsPixelRounding, EdgesSnapToTheGridAndNeighboursStayAdjacent) {
  std::vector<DrawCommand> commands{
      draw::Shape{{0.3, 0.3, 3.3, 1}, 0, {}, {}, color::DynamicColor(red)},
      draw::Shape{{3.6, 0.3, 3.3, 1}, 0, {}, {}, color::DynamicColor(red)},
      draw::PushClip{{0.26, 0, 10, 10.1}},
      draw::Text{{1.2, 1.3, 30.33, 12}, {}, std::nullopt, std::nullopt},
  };
  // At scale 2 the grid step is half a point.
  auto rounded = roundToPixels(commands, 2);
  // Edges are rounded, not sizes: left 0.3 goes to 0.5 and right 3.6 to 3.5, which leaves a width
  // of 3.
  EXPECT_EQ(std::get<draw::Shape>(rounded[0]).frame, (Rect{0.5, 0.5, 3, 1}));
  // The left edge is the same 3.6 that ends the first shape, so it also lands on 3.5 and no gap or
  // overlap appears. The right edge 6.9 goes to 7, so two shapes of equal width may end up half a
  // point apart.
  EXPECT_EQ(std::get<draw::Shape>(rounded[1]).frame, (Rect{3.5, 0.5, 3.5, 1}));
  // A clip is rounded by its edges like a shape: 0.26 to 0.5 and 10.26 to 10.5 across, 10.1 to 10
  // down.
  EXPECT_EQ(std::get<draw::PushClip>(rounded[2]).frame, (Rect{0.5, 0, 10, 10}));
  // A text only has its origin moved, 1.2 to 1.0 and 1.3 to 1.5; its width and height stay as
  // measured.
  EXPECT_EQ(std::get<draw::Text>(rounded[3]).frame, (Rect{1.0, 1.5, 30.33, 12}));
}

} // namespace vornic::views

namespace vornic::views {

using testsupport::visualOrder;

namespace {

// A text laid out alone on one line, `width` points wide (nullopt: unwrapped), as drawn.
pango_text::PreparedLayout laidOut(const std::string &text, std::optional<double> width,
                                   LayoutDirection direction = LayoutDirection::leftToRight) {
  // Created once and shared by later calls, since the context does not depend on the text or its
  // direction; those are set on the block and the layout.
  static GObjectPtr<PangoContext> context(
      pango_font_map_create_context(pango_cairo_font_map_get_default()));
  pango_text::configure(context.get());
  TextBlock b = block(text, Font{14}, 1);
  b.direction = direction;
  // One line is asked for both in the block and here, so a given width makes the text end in an
  // ellipsis instead of wrapping.
  return pango_text::makeLayout(context.get(), b, width, 1, std::nullopt);
}

} // namespace

TEST(ViewsPangoText, TitlesInEveryCommonScriptDrawWithAFontOfTheirOwn) {
  // Scripts of the locales ICU knows and of titles people write; none may fall to boxes.
  const char *titles[] = {
      "Quarterly review", // Latin
      "Café with Zoë",    // Latin with diacritics
      "Обед с командой",  // Cyrillic
      "Συνάντηση ομάδας", // Greek
      "סקירת עיצוב",      // Hebrew
      "اجتماع الفريق",    // Arabic
      "جلسه تیم",         // Persian
      "टीम मीटिंग",        // Devanagari
      "দলের সভা",         // Bengali
      "குழு கூட்டம்",       // Tamil
      "జట్టు సమావేశం",       // Telugu
      "ਟੀਮ ਮੀਟਿੰਗ",        // Gurmukhi
      "ประชุมทีม",          // Thai
      "ກອງປະຊຸມ",          // Lao
      "ការប្រជុំក្រុម",        // Khmer
      "အစည်းအဝေး",         // Myanmar
      "කණ්ඩායම් රැස්වීම",     // Sinhala
      "팀 회의",          // Hangul
      "設計レビュー",     // Han and Katakana
      "团队会议",         // Simplified Chinese
      "Հանդիպում",        // Armenian
      "შეხვედრა",         // Georgian
      "የቡድን ስብሰባ",        // Ethiopic
      "ᏣᎳᎩ",              // Cherokee
  };
  for (const char *title : titles) {
    SCOPED_TRACE(title);
    const auto prepared = laidOut(title, std::nullopt);
    // Pango counts the characters it found no glyph for, which it would draw as boxes; a single
    // one fails the title. The text is unwrapped and uncut, so the count covers all of it.
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(prepared.layout.get()), 0);
  }
}

TEST(ViewsPangoText, EachTextReadsInItsOwnDirectionAndLosesItsEndWhenCut) {
  // Digits alone read left to right in either layout: a range never turns around.
  EXPECT_EQ(visualOrder(laidOut("14:00 – 15:30", std::nullopt).layout.get()), "14:00 – 15:30");
  EXPECT_EQ(visualOrder(
                laidOut("14:00 – 15:30", std::nullopt, LayoutDirection::rightToLeft).layout.get()),
            "14:00 – 15:30");
  // Read from left to right as drawn, the Hebrew word stands at the right with its letters
  // reversed, and the digit that follows it in the string comes out on the left.
  EXPECT_EQ(visualOrder(laidOut("חדר 5", std::nullopt).layout.get()), "5 רדח");

  // Cut short, a text loses the end its own script reads towards: a Hebrew title on the left,
  // a Latin one on the right, whichever way the widget is laid out.
  const std::string hebrew = "סקירת עיצוב רבעונית עם הנהלת החברה";
  const std::string latin = "Quarterly planning review with the leadership team";
  // The layout direction changes while the expectations do not: which end is lost depends on the
  // text's own script.
  for (auto direction : {LayoutDirection::leftToRight, LayoutDirection::rightToLeft}) {
    SCOPED_TRACE(direction == LayoutDirection::rightToLeft ? "right to left" : "left to right");
    const auto cutHebrew = laidOut(hebrew, 100, direction);
    // An uncut text has no ellipsis, so the position checks make sense only once truncation is
    // certain.
    ASSERT_TRUE(cutHebrew.truncated);
    // The ellipsis is the leftmost character, because a Hebrew text ends on the left.
    EXPECT_EQ(visualOrder(cutHebrew.layout.get()).rfind("\u2026", 0), 0u);
    const auto cutLatin = laidOut(latin, 100, direction);
    ASSERT_TRUE(cutLatin.truncated);
    const std::string visual = visualOrder(cutLatin.layout.get());
    // The ellipsis is one character but three bytes in UTF-8, hence the last three bytes of the
    // string.
    EXPECT_EQ(visual.substr(visual.size() - 3), "\u2026");
    EXPECT_EQ(visual.rfind("Quarterly", 0), 0u);
  }
}

TEST(ViewsPangoText, AMixedDirectionTitleIsCutInLogicalOrder) {
  // A right-to-left title ending in a left-to-right run, and the reverse: the ellipsis follows
  // the kept start of the text, at the end its paragraph reads towards (the left for Arabic and
  // Hebrew, the right for Latin), never between two runs.
  struct Row {
    const char *title;
    bool rightToLeftParagraph;
  };
  const Row rows[] = {
      {"مراجعة التصميم مع Sarah (v3)", true},
      {"סקירת עיצוב רבעונית עם Acme Corporation", true},
      {"Design review with سارة الأحمد والفريق", false},
      {"Quarterly sync about פרויקט חדש ומעניין מאוד", false},
  };
  for (const Row &row : rows) {
    for (auto direction : {LayoutDirection::leftToRight, LayoutDirection::rightToLeft}) {
      for (double width : {60.0, 110.0, 160.0}) {
        SCOPED_TRACE(std::string(row.title) + " at " + std::to_string(width) +
                     (direction == LayoutDirection::rightToLeft ? " right to left" : ""));
        const auto cut = laidOut(row.title, width, direction);
        ASSERT_TRUE(cut.truncated);
        PangoRectangle logical;
        pango_layout_get_extents(cut.layout.get(), nullptr, &logical);
        EXPECT_LE(logical.width, width * PANGO_SCALE);
        // What is shown is the title's start and an ellipsis, in that logical order.
        const std::string shown = pango_layout_get_text(cut.layout.get());
        ASSERT_GE(shown.size(), 3u);
        EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
        EXPECT_EQ(std::string(row.title).rfind(shown.substr(0, shown.size() - 3), 0), 0u);
        EXPECT_GT(shown.size(), 3u);
        // On screen the ellipsis stands at the paragraph's far end.
        const std::string visual = visualOrder(cut.layout.get());
        if (row.rightToLeftParagraph) {
          EXPECT_EQ(visual.rfind("\u2026", 0), 0u) << visual;
        } else {
          EXPECT_EQ(visual.substr(visual.size() - 3), "\u2026") << visual;
        }
      }
    }
  }
}

TEST(ViewsPangoText, LeadingTextAlignsToTheLayoutsLeadingSide) {
  // A wrapped text is as wide as offered; its lines sit on the leading side of that width.
  for (auto [text, direction, right] :
       {std::tuple{"Room 5 and more", LayoutDirection::leftToRight, false},
        std::tuple{"Room 5 and more", LayoutDirection::rightToLeft, true},
        std::tuple{"חדר 5 ועוד", LayoutDirection::leftToRight, false},
        std::tuple{"חדר 5 ועוד", LayoutDirection::rightToLeft, true}}) {
    // One operand has to be a std::string, as two C strings cannot be joined with +.
    SCOPED_TRACE(std::string(text) + (right ? " right" : " left"));
    TextBlock b = block(text, Font{14});
    b.direction = direction;
    GObjectPtr<PangoContext> context(
        pango_font_map_create_context(pango_cairo_font_map_get_default()));
    // 300 points are more than these short texts need, so the free space shows which side the line
    // sits on.
    const auto prepared = pango_text::makeLayout(context.get(), b, 300, std::nullopt, std::nullopt);
    PangoRectangle logical;
    // The logical rectangle covers the advance widths, while the ink rectangle, not asked for
    // here, would shift with the shapes of the outer glyphs.
    pango_layout_get_extents(prepared.layout.get(), nullptr, &logical);
    // Pango reports extents in units of 1/PANGO_SCALE; the cast comes before the division to keep
    // the fraction.
    const double left = static_cast<double>(logical.x) / PANGO_SCALE;
    const double rightEdge = left + static_cast<double>(logical.width) / PANGO_SCALE;
    if (right) {
      EXPECT_NEAR(rightEdge, 300, 0.01);
    } else {
      EXPECT_NEAR(left, 0, 0.01);
    }
  }
}

} // namespace vornic::views
