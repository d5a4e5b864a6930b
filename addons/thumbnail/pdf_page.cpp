// The PDF path: poppler's core library and its Splash rasteriser (no GLib) draw the first page.
// The core API rather than poppler's C++ binding: it reads the page's own boxes (the binding only
// shows them after poppler has replaced an empty one by a letter page), and draws straight into
// a bitmap that becomes the preview's pixels.
#include "addons/thumbnail/doc_preview.h"

#include <Catalog.h>
#include <GlobalParams.h>
#include <Object.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <XRef.h>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <splash/SplashBitmap.h>
#include <utility>

namespace vornic::thumbnail {

namespace {

// Poppler reports damaged files on stderr by default; a preview of a broken attachment is
// simply none.
void ignorePopplerMessage(ErrorCategory, Goffset, const char *) {}

// How deep a page's ancestors are searched for an inherited box; page trees are shallow, and a
// cycle must end.
constexpr int pageTreeDepthLimit = 64;

// The media box the first page declares, its own or inherited, before poppler substitutes a
// letter-size page for an all-zero one. False only when a box is there and has no area.
bool declaredMediaBoxHasArea(PDFDoc &document) {
  const Ref *reference = document.getCatalog()->getPageRef(1);
  if (reference == nullptr) {
    return false;
  }
  Object node = document.getXRef()->fetch(*reference);
  for (int depth = 0; depth < pageTreeDepthLimit && node.isDict(); ++depth) {
    const Object box = node.dictLookup("MediaBox");
    if (box.isArray()) {
      if (box.arrayGetLength() != 4) {
        return false;
      }
      double values[4];
      for (int i = 0; i < 4; ++i) {
        const Object number = box.arrayGet(i);
        if (!number.isNum()) {
          return false;
        }
        values[i] = number.getNum();
      }
      return values[0] != values[2] && values[1] != values[3];
    }
    node = node.dictLookup("Parent");
  }
  return true; // none declared: poppler's default stands, as for any lenient reader
}

} // namespace

void startPdfRenderer() {
  static std::once_flag once;
  std::call_once(once, [] { static GlobalParamsIniter initer(ignorePopplerMessage); });
}

std::optional<RgbaBitmap> pdfFirstPage(std::span<const unsigned char> bytes, int width) {
  if (bytes.empty() || bytes.size() > INT_MAX || width < 1) {
    return std::nullopt;
  }
  startPdfRenderer();
  // Opening tries the empty user password; a document that needs a real one does not open.
  PDFDoc document(new MemStream(reinterpret_cast<const char *>(bytes.data()), 0,
                                static_cast<Goffset>(bytes.size()), Object(objNull)));
  if (!document.isOk() || document.getNumPages() < 1 || !declaredMediaBoxHasArea(document)) {
    return std::nullopt;
  }
  Page *page = document.getPage(1);
  if (page == nullptr) {
    return std::nullopt;
  }

  // The crop box is unrotated; a quarter turn swaps the sides the reader sees.
  double pageWidth = page->getCropWidth();
  double pageHeight = page->getCropHeight();
  const int rotation = page->getRotate();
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
  if (static_cast<int64_t>(width) * height > previewPixelLimit) {
    return std::nullopt;
  }

  // Four bytes a pixel (blue, green, red, unused) on white paper, rows padded to four bytes.
  SplashColor paper = {0xff, 0xff, 0xff, 0xff};
  SplashOutputDev output(splashModeXBGR8, 4, false, paper);
  output.setFontAntialias(true);
  output.setVectorAntialias(true);
  output.setFreeTypeHinting(false, false);
  output.startDoc(&document);
  // Drawing a slice of exactly width x height at the page's scale applies the rotation and the
  // crop box's origin, and fixes the bitmap size whatever poppler's own rounding.
  const double dpi = 72.0 * width / pageWidth;
  document.displayPageSlice(&output, 1, dpi, dpi, 0, false, true, false, 0, 0, width,
                            static_cast<int>(height));
  std::shared_ptr<SplashBitmap> image(output.takeBitmap());
  if (!image || image->getWidth() != width || image->getHeight() != height ||
      image->getMode() != splashModeXBGR8 || image->getRowSize() < width * 4) {
    return std::nullopt;
  }

  // Into tightly packed RGBA, in place: a tall page at the widest preview is hundreds of
  // megabytes, too much to hold twice. Rows move down to a tight stride; a pixel is never
  // written before it has been read. The page is opaque: it was drawn on white.
  const size_t stride = static_cast<size_t>(image->getRowSize());
  const size_t row = static_cast<size_t>(width) * 4;
  auto *pixels = reinterpret_cast<unsigned char *>(image->getDataPtr());
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    const unsigned char *source = pixels + y * stride;
    unsigned char *target = pixels + y * row;
    for (size_t x = 0; x < row; x += 4) {
      const unsigned char blue = source[x];
      const unsigned char green = source[x + 1];
      const unsigned char red = source[x + 2];
      target[x] = red;
      target[x + 1] = green;
      target[x + 2] = blue;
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
