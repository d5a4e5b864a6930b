#include "host/focus_ring.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <memory>

namespace vornic::host {

namespace {

Rgb hex(uint32_t rgb) {
  return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0};
}

using Surface = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t *)>;

// A picture of `background` with a stripe of `stripe` along a row's leading edge, at `scale`.
Surface picture(uint32_t background, uint32_t stripe, int scale) {
  Surface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100 * scale, 60 * scale),
                cairo_surface_destroy);
  cairo_surface_set_device_scale(image.get(), scale, scale);
  cairo_t *cr = cairo_create(image.get());
  const Rgb b = hex(background), s = hex(stripe);
  cairo_set_source_rgb(cr, b.r, b.g, b.b);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, s.r, s.g, s.b);
  cairo_rectangle(cr, 10, 10, 3.5, 34);
  cairo_fill(cr);
  cairo_destroy(cr);
  return image;
}

Rgb pixelAt(cairo_surface_t *image, int x, int y) {
  cairo_surface_flush(image);
  const auto *row = cairo_image_surface_get_data(image) +
                    static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(image);
  return hex(reinterpret_cast<const uint32_t *>(row)[x] & 0xffffff);
}

} // namespace

TEST(FocusRing, ContrastFollowsWcag) {
  EXPECT_NEAR(contrastRatio(hex(0xffffff), hex(0x000000)), 21, 1e-9);
  EXPECT_NEAR(contrastRatio(hex(0x777777), hex(0xffffff)), 4.48, 0.01);
  EXPECT_NEAR(contrastRatio(hex(0x191919), hex(0x191919)), 1, 1e-9);
}

// On the widget's light, dark and high-contrast backgrounds, with event colours beside them (and
// black beside white, where only a two-coloured ring can stand out), the ring as drawn changes
// the picture 3:1 across its width everywhere.
TEST(FocusRing, TheDrawnRingMeetsThreeToOneAgainstThePicture) {
  struct Case {
    uint32_t background, stripe;
  };
  const Case cases[] = {{0xffffff, 0x8b5cf6}, {0x191919, 0x8b5cf6}, {0xffffff, 0xf59e0b},
                        {0x191919, 0x3b82f6}, {0x000000, 0xffffff}, {0x777777, 0x777777}};
  for (const int scale : {1, 2}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.background) + " with " + std::to_string(c.stripe) + " at " +
                   std::to_string(scale));
      const Surface image = picture(c.background, c.stripe, scale);
      const AccessibleLink link{"u:", "row", 8, 8, 84, 40};
      const Surface before = picture(c.background, c.stripe, scale);
      cairo_t *cr = cairo_create(image.get());
      cairo_translate(cr, link.x, link.y);
      drawFocusRing(cr, before.get(), link);
      cairo_destroy(cr);
      // Across the ring at the top edge's middle and at the leading edge over the stripe, the
      // ring changes some pixel 3:1 from what the picture showed there.
      auto standsOut = [&](bool across, int at) {
        double best = 1;
        for (int offset = 0; offset < 5 * scale; ++offset) {
          const int x = across ? 8 * scale + offset : at, y = across ? at : 8 * scale + offset;
          best = std::max(best,
                          contrastRatio(pixelAt(image.get(), x, y), pixelAt(before.get(), x, y)));
        }
        return best;
      };
      EXPECT_GE(standsOut(false, 50 * scale), 3.0);
      EXPECT_GE(standsOut(true, 30 * scale), 3.0);
    }
  }
}

TEST(FocusRing, ColourIsTheOneThatStandsOutFromEveryColourBehind) {
  struct Case {
    std::vector<Rgb> behind;
    Rgb ring;
  };
  const Rgb black = focusRingColour({hex(0xffffff)});
  const Rgb white = hex(0xffffff);
  const Case cases[] = {
      {{hex(0xffffff)}, black},
      {{hex(0x191919)}, white},
      {{hex(0xffffff), hex(0x3b82f6)}, black}, // a light widget with a blue stripe
      {{hex(0x191919), hex(0x8b5cf6)}, white},
      {{}, black},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(focusRingColour(c.behind), c.ring);
  }
  EXPECT_GE(contrastRatio(black, hex(0xffffff)), 15);
}

} // namespace vornic::host
