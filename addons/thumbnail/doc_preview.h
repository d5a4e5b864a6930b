// The DocPreview renderer: one synchronous call from attachment bytes to an encoded preview.
//
// Kind 0 renders the first page of a PDF, kind 2 a whole photo reduced to a longer-side limit,
// and every other kind a photo scaled to a width. Kinds 0 and 1 give an 8-bit sRGB RGBA PNG,
// kind 2 a JPEG at quality 90 in the photo's own colour space. Every failure is silent: null
// and length 0. The call is reentrant; any number may run at once on different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

extern "C" {
// Returns a malloc'd buffer of exactly *length encoded bytes, owned (and freed) by the caller,
// or null with *length = 0. The input is only read, and only during the call.
unsigned char *doc_preview(int32_t kind, const unsigned char *bytes, int64_t byteCount,
                           int32_t width, int64_t *length);
}

namespace vornic::thumbnail {

// No picture whose pixel count exceeds this is decoded: 16383 x 16383, the limit the most-used
// Node.js image library applies to untrusted images.
inline constexpr int64_t pixelLimit = 268402689;

// Nor a picture with a side longer than this (the most JPEG and WebP can hold): libvips' time
// for a picture a few pixels tall grows with its width, to tens of seconds for a 54-byte PNG
// claiming 5.8 million pixels a row.
inline constexpr int64_t sideLimit = 65535;

// Formats that must hold the whole frame while decoding, whatever the size asked for (GIF,
// interlaced PNG, progressive JPEG), get a far smaller budget, checked from the header: a
// 50-megapixel camera frame, which at 4 to 8 bytes a pixel stays well inside a helper's memory.
inline constexpr int64_t wholeFramePixelLimit = 50000000;

// Photos taller (as displayed) than this many times their width, and PDF pages outside
// 1/aspectLimit..aspectLimit, give no preview.
inline constexpr double aspectLimit = 20.0;

// Nor a preview of kind 0 or 1 (a PNG) of more pixels than this: its PNG, even of noise, then
// stays under 64 MiB, which bounds what a helper gone hostile can make the app hold. Below 837 px
// wide the aspect limit is the tighter one; at 2048 px a preview is at most 6835 rows (an aspect
// of 3.3).
inline constexpr int64_t previewPixelLimit = 14000000;

// Encoded image bytes as an encoder handed them over, released by their own deleter.
struct Encoded {
  std::unique_ptr<unsigned char, void (*)(void *)> data{nullptr, nullptr};
  size_t size = 0;
};

// The same contract as doc_preview.
unsigned char *docPreview(int32_t kind, const unsigned char *bytes, int64_t byteCount,
                          int32_t width, int64_t *length);

// An 8-bit RGBA bitmap (straight alpha), rows tightly packed, in memory kept alive by `owner`.
struct RgbaBitmap {
  int width = 0;
  int height = 0;
  unsigned char *pixels = nullptr; // width * height * 4 bytes
  std::shared_ptr<void> owner;
};

// Loads the libraries and sets them up, so that the first call does not pay for it. Calls do
// this themselves when needed.
void startRenderer();
// Renders a tiny PNG and JPEG photo and a page at 400 px, so that the first request does not pay
// for the renderer's threads and caches; with `everyFormat`, a photo of every common format, so
// that every thread libvips keeps exists (for a helper that forbids new threads afterwards). The
// full round costs a starting helper more CPU, which a busy machine's other calls would feel.
void warmRenderer(bool everyFormat);
void startPdfRenderer();
bool startPhotoRenderer(); // false when libvips could not be started
void warmPhotoRenderer(bool everyFormat);

// The PNG encoding of a page's bitmap (8-bit RGBA, no metadata), or none.
std::optional<Encoded> pngData(const RgbaBitmap &bitmap);

// The first page of a PDF at `width` pixels, drawn on white, as a bitmap, or none.
std::optional<RgbaBitmap> pdfFirstPage(std::span<const unsigned char> bytes, int width);

// A photo shown at `width` pixels wide (never enlarged, orientation applied) as an sRGB RGBA
// PNG, or none.
std::optional<Encoded> photoPng(std::span<const unsigned char> bytes, int width);

// The whole photo, upright, reduced so that its longer side is at most `maxPixels`, as a JPEG at
// quality 90 keeping the photo's colour space, or none.
std::optional<Encoded> photoFull(std::span<const unsigned char> bytes, int maxPixels);

// Rounds to the nearest integer, halves away from zero (what the size arithmetic asks for).
inline int64_t roundHalfAway(double value) {
  return static_cast<int64_t>(value < 0 ? value - 0.5 : value + 0.5);
}

} // namespace vornic::thumbnail
