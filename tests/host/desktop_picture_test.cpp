#include "host/desktop_picture.h"

#include "tests/support/temp_home.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>

namespace vornic::host {

namespace {

// An opaque picture of `width` × `height` pixels written where `render --out base` puts it, with
// an alpha channel or (RGB24) without.
void writePng(const std::filesystem::path &base, int width, int height,
              cairo_format_t format = CAIRO_FORMAT_ARGB32) {
  CairoSurfacePtr image(cairo_image_surface_create(format, width, height));
  cairo_t *cr = cairo_create(image.get());
  cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
  cairo_paint(cr);
  cairo_destroy(cr);
  ASSERT_EQ(cairo_surface_write_to_png(image.get(), (base.string() + ".png").c_str()),
            CAIRO_STATUS_SUCCESS);
}

unsigned alphaAt(cairo_surface_t *image, int x, int y) {
  cairo_surface_flush(image);
  const auto *row = cairo_image_surface_get_data(image) +
                    std::ptrdiff_t(y) * cairo_image_surface_get_stride(image);
  return reinterpret_cast<const std::uint32_t *>(row)[x] >> 24;
}

} // namespace

TEST(DesktopPicture, ReadsThePictureAndTreeInPointsWithRoundCorners) {
  testsupport::TempHome home;
  const auto base = home.root() / "1-0";
  writePng(base, 340, 200); // 170 × 100 points at pixel scale 2
  std::ofstream(base.string() + ".json") << R"({"links":[]})";
  auto picture = loadPicture(base, 2);
  ASSERT_TRUE(picture) << picture.error().message;
  EXPECT_EQ(picture->width, 170);
  EXPECT_EQ(picture->height, 100);
  EXPECT_EQ(picture->tree, R"({"links":[]})");
  cairo_surface_t *image = picture->image.get();
  EXPECT_EQ(alphaAt(image, 0, 0), 0u) << "a corner is cut";
  EXPECT_EQ(alphaAt(image, 339, 199), 0u) << "the opposite corner too";
  EXPECT_EQ(alphaAt(image, 170, 0), 255u) << "an edge's middle stays";
  EXPECT_EQ(alphaAt(image, 2 * 22, 2 * 22), 255u) << "inside the corner's arc";
  double sx = 0, sy = 0;
  cairo_surface_get_device_scale(image, &sx, &sy);
  EXPECT_EQ(sx, 2);
}

// The host removes each render's files once read, or once it failed, off the way to the screen.
TEST(DesktopPicture, TheRemoverTakesBothFilesOrWhateverIsThere) {
  testsupport::TempHome home;
  const auto both = home.root() / "1-0", pngOnly = home.root() / "1-1";
  writePng(both, 20, 20);
  std::ofstream(both.string() + ".json") << "{}";
  writePng(pngOnly, 20, 20);
  {
    RenderFileRemover remover;
    remover.remove(both);
    remover.remove(pngOnly);
    remover.remove(home.root() / "never-written");
  } // waits for them
  for (const auto &path :
       {both.string() + ".png", both.string() + ".json", pngOnly.string() + ".png"}) {
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
  }
}

// The corners are cleared in the decoded picture where it has an alpha channel, drawn into a copy
// where it has none: both must give the pixels of a copy clipped round.
TEST(DesktopPicture, CutsTheSameCornersWithOrWithoutAnAlphaChannel) {
  for (const cairo_format_t format : {CAIRO_FORMAT_ARGB32, CAIRO_FORMAT_RGB24}) {
    SCOPED_TRACE(format == CAIRO_FORMAT_ARGB32 ? "with alpha" : "without alpha");
    testsupport::TempHome home;
    const auto base = home.root() / "1-0";
    writePng(base, 150, 90, format);
    CairoSurfacePtr decoded(cairo_image_surface_create_from_png((base.string() + ".png").c_str()));
    const CairoSurfacePtr copy = withRoundCorners(decoded.get(), 1);
    std::ofstream(base.string() + ".json") << "{}";
    auto picture = loadPicture(base, 1);
    ASSERT_TRUE(picture) << picture.error().message;
    unsigned worst = 0;
    for (int y = 0; y < 90; ++y) {
      for (int x = 0; x < 150; ++x) {
        const unsigned a = alphaAt(picture->image.get(), x, y), b = alphaAt(copy.get(), x, y);
        worst = std::max(worst, a > b ? a - b : b - a);
      }
    }
    EXPECT_LE(worst, 1u) << "antialiasing may round differently, nothing more";
    EXPECT_EQ(alphaAt(picture->image.get(), 0, 89), 0u);
    EXPECT_EQ(alphaAt(picture->image.get(), 75, 45), 255u);
  }
}

TEST(DesktopPicture, AMissingFileIsNamed) {
  testsupport::TempHome home;
  const auto noTree = home.root() / "a";
  writePng(noTree, 20, 20);
  auto picture = loadPicture(noTree, 1);
  ASSERT_FALSE(picture);
  EXPECT_EQ(picture.error().message, "it wrote no view tree");

  const auto noPng = home.root() / "b";
  std::ofstream(noPng.string() + ".json") << "{}";
  picture = loadPicture(noPng, 1);
  ASSERT_FALSE(picture);
  EXPECT_EQ(picture.error().message, "it wrote no readable picture");
}

} // namespace vornic::host
