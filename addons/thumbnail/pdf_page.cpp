// The PDF path: poppler's C++ binding (Splash rasteriser, no GLib) draws the first page.
#include "doc_preview.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

namespace vornic::thumbnail {

namespace {

void ignorePopplerMessage(const std::string &, void *) {}

} // namespace

void startPdfRenderer() {
  static std::once_flag once;
  // Poppler reports damaged files on stderr by default; a preview of a broken attachment is
  // simply none.
  std::call_once(once, [] { poppler::set_debug_error_function(ignorePopplerMessage, nullptr); });
}

namespace {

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
  startPdfRenderer();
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
  const double aspect = pageHeight / pageWidth;
  if (!std::isfinite(aspect) || aspect > aspectLimit || aspect < 0.05) {
    return std::nullopt;
  }
  const int64_t height = std::max<int64_t>(1, roundHalfAway(aspect * width));
  if (static_cast<int64_t>(width) * height > pixelLimit) {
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
  auto image = std::make_shared<poppler::image>(
      renderer.render_page(page.get(), dpi, dpi, 0, 0, width, static_cast<int>(height)));
  if (!image->is_valid() || image->format() != poppler::image::format_argb32 ||
      image->width() != width || image->height() != height) {
    return std::nullopt;
  }

  // Premultiplied native-endian ARGB (BGRA in memory) composited over white into RGBA, in place:
  // a tall page at the widest preview is hundreds of megabytes, too much to hold twice. Rows
  // move down to a tight stride; a pixel is never written before it has been read.
  const size_t stride = static_cast<size_t>(image->bytes_per_row());
  const size_t row = static_cast<size_t>(width) * 4;
  if (stride < row) {
    return std::nullopt;
  }
  auto *pixels = reinterpret_cast<unsigned char *>(image->data());
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    const unsigned char *source = pixels + y * stride;
    unsigned char *target = pixels + y * row;
    for (size_t x = 0; x < row; x += 4) {
      const unsigned char blue = source[x];
      const unsigned char green = source[x + 1];
      const unsigned char red = source[x + 2];
      const unsigned char cover = 255 - source[x + 3];
      target[x] = static_cast<unsigned char>(red + cover);
      target[x + 1] = static_cast<unsigned char>(green + cover);
      target[x + 2] = static_cast<unsigned char>(blue + cover);
      target[x + 3] = 255;
    }
  }
  RgbaBitmap bitmap;
  bitmap.width = width;
  bitmap.height = static_cast<int>(height);
  bitmap.pixels = pixels;
  bitmap.owner = std::move(image);
  return bitmap;
}

} // namespace vornic::thumbnail
