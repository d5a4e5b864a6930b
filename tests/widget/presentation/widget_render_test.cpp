// Real renders with pango and Inter: the PNG's size, background and stripe colours, nothing
// drawn in the margins, and the JSON tree of a render.

#include "platform/views/pango_text.h"
#include "tests/support/temp_home.h"
#include "tests/widget/presentation/view_tree.h"
#include "widget/presentation/widget_link.h"
#include "widget/presentation/widget_render.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

using namespace platform::views;
using namespace sample_week;

namespace {

struct SurfaceDestroy {
  void operator()(cairo_surface_t *surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

struct PngReader {
  const std::vector<std::uint8_t> &bytes;
  size_t at = 0;
  static cairo_status_t read(void *closure, unsigned char *data, unsigned int length) {
    auto *self = static_cast<PngReader *>(closure);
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
  Surface surface(cairo_image_surface_create_from_png_stream(&PngReader::read, &reader));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return nullptr;
  }
  cairo_surface_flush(surface.get());
  return surface;
}

// The opaque pixel at (x, y) as 0xRRGGBB.
std::uint32_t rgbAt(cairo_surface_t *surface, int x, int y) {
  const unsigned char *row =
      cairo_image_surface_get_data(surface) +
      static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface);
  std::uint32_t argb;
  std::memcpy(&argb, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
  return argb & 0xFFFFFF;
}

constexpr WidgetFamily families[] = {WidgetFamily::systemSmall, WidgetFamily::systemMedium,
                                     WidgetFamily::systemLarge, WidgetFamily::systemExtraLarge};
constexpr Instant now = 1709629500; // Tuesday 09:05 UTC

// A violet meeting in progress and more rows than any family holds.
CalendarWidgetEntry crowded() {
  std::vector<CalendarWidgetEvent> events;
  auto first = timed("first", "Design review", 9, 10);
  first.colorHex = "#9950FF";
  events.push_back(first);
  for (int i = 0; i < 12; ++i) {
    events.push_back(timed("e" + std::to_string(i),
                           "A long meeting title that runs on " + std::to_string(i), 10 + i * 0.5,
                           10.5 + i * 0.5));
  }
  return {now, snapshot(events)};
}

class WidgetRender : public testing::Test {
protected:
  ScopedEnv zone_{"TZ", "UTC"};
  const PangoTextMeasurer measurer_;
};

TEST_F(WidgetRender, BitmapIsTheFamilySizeTimesThePixelScaleOnTheThemeBackground) {
  const CalendarWidgetEntry entry = crowded();
  for (auto family : families) {
    for (auto [appearance, background] :
         {std::pair{Appearance::light, 0xFFFFFFu}, std::pair{Appearance::dark, 0x191919u}}) {
      SCOPED_TRACE(std::string(widgetFamilyName(family)) +
                   (appearance == Appearance::dark ? " dark" : " light"));
      const auto rendered = renderWidget(entry, family, appearance, 1, 2, measurer_);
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
          const bool margin = x < 32 || y < 32 || x >= width - 32 || y >= height - 32;
          if (margin && rgbAt(image.get(), x, y) != background) {
            ADD_FAILURE() << "drawn in the margin at " << x << "," << y;
            return;
          }
        }
      }

      // The current meeting's stripe is its colour in both appearances.
      const Layout &l = rendered.layout;
      const auto stripes = view_tree::ofKind(l.root, "roundedRectangle");
      ASSERT_FALSE(stripes.empty());
      const Rect stripe = stripes.front()->frame;
      EXPECT_EQ(stripe.width, 3.5);
      EXPECT_EQ(rgbAt(image.get(), static_cast<int>((stripe.x + 1.75) * 2),
                      static_cast<int>((stripe.y + stripe.height / 2) * 2)),
                0x9950FFu);
    }
  }
}

TEST_F(WidgetRender, PixelScaleSetsTheBitmapSizeAndJsonResolvesTheAppearance) {
  const CalendarWidgetEntry entry{now, std::nullopt};
  for (double pixelScale : {1.0, 3.0}) {
    SCOPED_TRACE(pixelScale);
    const auto rendered =
        renderWidget(entry, WidgetFamily::systemMedium, Appearance::dark, 1, pixelScale, measurer_);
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
    EXPECT_NE(rendered.json.find(R"("color":"#191919FF")"), std::string::npos);
    EXPECT_NE(rendered.json.find(R"("link":"vornicemail://open?path=%2Fcalendar")"),
              std::string::npos);
    EXPECT_NE(rendered.json.find(R"("text":"Open Vornic to set up your calendar")"),
              std::string::npos);
    EXPECT_NE(rendered.json.find(R"("color":"#888888FF")"), std::string::npos);
  }
}

TEST_F(WidgetRender, TheJoinButtonAndRowsAreHitWhereTheyAreDrawn) {
  const CalendarWidgetEntry entry = crowded();
  auto snap = *entry.snapshot;
  snap.events[0].conferenceUrl = "https://meet.example/review";
  const auto rendered =
      renderWidget({now, snap}, WidgetFamily::systemSmall, Appearance::light, 1.6, 2, measurer_);
  const Layout &l = rendered.layout;
  // The join button sits at the bottom of the content, its label centred in the scaled join
  // height (the button itself does not grow); the row above opens its event.
  const double joinHeight = 26 * 1.6;
  EXPECT_EQ(widgetLinkAt(l, {85, 154 - joinHeight / 2}), "https://meet.example/review");
  EXPECT_EQ(widgetLinkAt(l, {85, 154 - 1}), CalendarWidgetLink::calendar());
  const auto *title = view_tree::textNode(l.root, "Design review");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(widgetLinkAt(l, {title->frame.x + 2, title->frame.y + 2}),
            CalendarWidgetLink::event(snap.events[0]));
  EXPECT_EQ(widgetLinkAt(l, {8, 150}), CalendarWidgetLink::calendar());
}

} // namespace
