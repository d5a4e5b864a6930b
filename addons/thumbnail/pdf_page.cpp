// The PDF path: poppler's C++ binding (Splash rasteriser, no GLib) draws the first page.
#include "doc_preview.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <climits>
#include <cmath>
#include <mutex>
#include <utility>

namespace VornicDocPreview {

namespace {

void ignorePopplerMessage(const std::string &, void *) {}

void initPoppler() {
  static std::once_flag once;
  // Poppler reports damaged files on stderr by default; a preview of a broken attachment is
  // simply none.
  std::call_once(once, [] { poppler::set_debug_error_function(ignorePopplerMessage, nullptr); });
}

int rotationDegrees(poppler::page::orientation_enum orientation) {
  switch (orientation) {
  case poppler::page::landscape:
    return 90;
  case poppler::page::upside_down:
    return 180;
  case poppler::page::seascape:
    return 270;
  default:
    return 0;
  }
}

} // namespace

std::optional<RgbaBitmap> pdfFirstPage(std::span<const unsigned char> bytes, int width) {
  if (bytes.empty() || bytes.size() > INT_MAX || width < 1) {
    return std::nullopt;
  }
  initPoppler();
  // Loading tries the empty user password; a document that needs a real one stays locked.
  std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
      reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size())));
  if (!document || document->is_locked() || document->pages() < 1) {
    return std::nullopt;
  }
  std::unique_ptr<poppler::page> page(document->create_page(0));
  if (!page) {
    return std::nullopt;
  }

  // The crop box is unrotated; a quarter turn swaps the sides the reader sees.
  const poppler::rectf box = page->page_rect(poppler::crop_box);
  double pageWidth = box.width();
  double pageHeight = box.height();
  const int rotation = rotationDegrees(page->orientation());
  if (rotation == 90 || rotation == 270) {
    std::swap(pageWidth, pageHeight);
  }
  if (!std::isfinite(pageWidth) || !std::isfinite(pageHeight) || pageWidth <= 0 ||
      pageHeight <= 0) {
    return std::nullopt;
  }
  // A page far beyond any paper size (in points, one pixel each at 72 dpi) is hostile.
  if (pageWidth * pageHeight > static_cast<double>(kMaxPixels)) {
    return std::nullopt;
  }
  const double aspect = pageHeight / pageWidth;
  if (!std::isfinite(aspect) || aspect > kMaxAspect || aspect < 0.05) {
    return std::nullopt;
  }
  const int64_t height = std::max<int64_t>(1, roundHalfAway(aspect * width));
  if (static_cast<int64_t>(width) * height > kMaxPixels) {
    return std::nullopt;
  }

  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_paper_color(0xffffffff);
  renderer.set_image_format(poppler::image::format_argb32);
  // Rendering a slice of exactly width x height at the page's scale applies the rotation and
  // the crop box's origin, and fixes the bitmap size whatever poppler's own rounding.
  const double dpi = 72.0 * width / pageWidth;
  const poppler::image image =
      renderer.render_page(page.get(), dpi, dpi, 0, 0, width, static_cast<int>(height));
  if (!image.is_valid() || image.format() != poppler::image::format_argb32) {
    return std::nullopt;
  }

  RgbaBitmap bitmap;
  bitmap.width = width;
  bitmap.height = static_cast<int>(height);
  bitmap.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 255);
  // Premultiplied native-endian ARGB (BGRA in memory) composited over white into RGBA; any
  // part poppler did not cover stays white.
  const int rows = std::min(bitmap.height, image.height());
  const int columns = std::min(bitmap.width, image.width());
  for (int y = 0; y < rows; ++y) {
    const auto *source =
        reinterpret_cast<const unsigned char *>(image.const_data()) + y * image.bytes_per_row();
    unsigned char *target = bitmap.pixels.data() + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < columns; ++x, source += 4, target += 4) {
      const unsigned char cover = 255 - source[3];
      target[0] = static_cast<unsigned char>(source[2] + cover);
      target[1] = static_cast<unsigned char>(source[1] + cover);
      target[2] = static_cast<unsigned char>(source[0] + cover);
    }
  }
  return bitmap;
}

} // namespace VornicDocPreview
