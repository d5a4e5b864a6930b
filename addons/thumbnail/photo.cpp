// The photo paths and the PNG encoder: libvips (the build published on npm, which carries its
// own private GLib).
#include "addons/thumbnail/doc_preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <vips/vips.h>

namespace vornic::thumbnail {

namespace {

// How a preview's PNG is deflated: the encoder is a large share of a small thumbnail's time, so
// the fastest level that still packs well, and the row filter that suits the picture. Measured on
// 400 px previews (deflate level 2 with the "up" filter, the former choice, in brackets):
// - pages, whose rows are mostly flat paper and sharp glyph edges, gain nothing from a filter: no
//   filter at level 1 took 1.8 ms for a text page (4.2), 4.6 for a graphics-heavy one (8.5) and
//   1.0 for a TeX page (2.1), at 138, 339 and 50 KB (86, 355, 41);
// - photos repeat their neighbours: "sub" at level 1 took 3.6 ms for a 12 MP JPEG's preview (7.1)
//   at 343 KB (224), still smaller than the common level-6 unfiltered encoding.
struct PngSettings {
  int compression;
  VipsForeignPngFilter filter;
};
constexpr PngSettings pageEncoding{1, VIPS_FOREIGN_PNG_FILTER_NONE};
constexpr PngSettings photoEncoding{1, VIPS_FOREIGN_PNG_FILTER_SUB};

// libvips' GLib is private to it, but its symbols are exported, and a process that already has
// the system GLib (any desktop toolkit) would bind our own g_* calls to that copy instead. So
// the few GLib functions we call are taken from libvips' library itself, never linked by name.
struct VipsRuntime {
  bool ready = false;
  void (*objectUnref)(gpointer) = nullptr;
  void (*free)(gpointer) = nullptr;
};

void ignoreLog(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

VipsRuntime startVips() {
  VipsRuntime runtime;
  void *library = dlopen(VORNIC_VIPS_SONAME, RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) {
    return runtime;
  }
  // The library stays loaded for the life of the process; the handle is deliberately kept.
  runtime.objectUnref = reinterpret_cast<void (*)(gpointer)>(dlsym(library, "g_object_unref"));
  runtime.free = reinterpret_cast<void (*)(gpointer)>(dlsym(library, "g_free"));
  auto setLogHandler =
      reinterpret_cast<guint (*)(const gchar *, GLogLevelFlags, GLogFunc, gpointer)>(
          dlsym(library, "g_log_set_handler"));
  if (runtime.objectUnref == nullptr || runtime.free == nullptr || setLogHandler == nullptr ||
      vips_init("DocPreview") != 0) {
    return runtime;
  }
  // Warnings about damaged files would land on stderr; a damaged file just gives no preview.
  setLogHandler("VIPS",
                static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                            G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                ignoreLog, nullptr);
  // One thread per call: calls already run in parallel on the worker pool. Two were faster on
  // this loaded 2-core machine (12 MP JPEG to 400 px: 95-101 ms against 125-137), but the extra
  // threads' heaps let resident memory creep (2000 mixed calls: +15% against +9.5%). sharp
  // makes the same choice on glibc.
  vips_concurrency_set(1);
  // No operation cache: a long-running process must not keep decoded attachments.
  vips_cache_set_max(0);
  // Attachments are untrusted: loaders libvips itself does not trust with such input are off.
  vips_block_untrusted_set(TRUE);
  runtime.ready = true;
  return runtime;
}

const VipsRuntime &vipsRuntime() {
  static const VipsRuntime runtime = startVips();
  return runtime;
}

struct ImageUnref {
  void operator()(VipsImage *image) const { vipsRuntime().objectUnref(image); }
};
using Image = std::unique_ptr<VipsImage, ImageUnref>;

// Frees what libvips keeps per thread when the call ends: the worker pool's threads live as long
// as the process.
struct VipsCallScope {
  VipsCallScope() = default;
  VipsCallScope(const VipsCallScope &) = delete;
  VipsCallScope &operator=(const VipsCallScope &) = delete;
  ~VipsCallScope() {
    vips_error_clear();
    vips_thread_shutdown();
  }
};

// Holds the result of a libvips operation that returns its image through an out-parameter.
template <typename Operation> Image produce(Operation operation) {
  VipsImage *out = nullptr;
  if (operation(&out) != 0) {
    if (out != nullptr) {
      vipsRuntime().objectUnref(out);
    }
    return nullptr;
  }
  return Image(out);
}

struct PhotoHeader {
  int width = 0;
  int height = 0;
  int orientation = 1;
  // Whether libvips' own thumbnail loader may be used: it shrinks JPEG and WebP while decoding,
  // but for other formats it may pick a smaller page of a TIFF or a HEIF's embedded preview,
  // which need not show the same picture as the first image.
  bool shrinkOnLoad = false;
  bool jpeg = false;
};

// Loader names vary in case with the library behind them ("VipsForeignLoadNsgifBuffer").
bool loaderIs(const char *loader, const char *format) {
  return loader != nullptr && strcasestr(loader, format) != nullptr;
}

void *mutableBytes(std::span<const unsigned char> bytes) {
  // libvips' buffer loaders take a non-const pointer but only read.
  return const_cast<unsigned char *>(bytes.data());
}

// Whether every frame of a GIF stays within the whole-frame budget, read from the frames' own
// headers: a frame may be far larger than the screen the file declares, and the decoder grows
// its canvas to hold it. Walks the blocks without decoding; a file that ends early has shown
// all it has.
bool gifFramesWithinBudget(std::span<const unsigned char> bytes) {
  const auto at16 = [&bytes](size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8;
  };
  const auto colourTable = [](unsigned char packed) {
    return (packed & 0x80) != 0 ? size_t{3} << ((packed & 7) + 1) : 0;
  };
  // Sub-blocks up to the empty one; the position after it, or the end.
  const auto skipSubBlocks = [&bytes](size_t at) {
    while (at < bytes.size() && bytes[at] != 0) {
      at += size_t{1} + bytes[at];
    }
    return at + 1;
  };
  if (bytes.size() < 13) {
    return true;
  }
  size_t at = 13 + colourTable(bytes[10]);
  while (at < bytes.size()) {
    const unsigned char introducer = bytes[at];
    if (introducer == 0x2c) { // image descriptor
      if (at + 10 > bytes.size()) {
        return true;
      }
      const int64_t pixels = int64_t{at16(at + 5)} * at16(at + 7);
      if (pixels > wholeFramePixelLimit) {
        return false;
      }
      at = skipSubBlocks(at + 10 + colourTable(bytes[at + 9]) + 1);
    } else if (introducer == 0x21) { // extension
      at = skipSubBlocks(at + 2);
    } else {
      return true; // the trailer, or nothing a decoder would read further
    }
  }
  return true;
}

// Reads the dimensions of the first page or frame without decoding pixels, and refuses
// pictures over the pixel limit, or over the whole-frame budget for formats that cannot be
// reduced while decoding.
std::optional<PhotoHeader> readHeader(std::span<const unsigned char> bytes) {
  const char *loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (loader == nullptr) {
    return std::nullopt;
  }
  const Image header(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "fail_on",
                                                VIPS_FAIL_ON_TRUNCATED, nullptr));
  if (!header) {
    return std::nullopt;
  }
  PhotoHeader result;
  result.width = vips_image_get_width(header.get());
  result.height = vips_image_get_height(header.get());
  const int64_t pixels = static_cast<int64_t>(result.width) * result.height;
  if (result.width < 1 || result.height < 1 || pixels > pixelLimit || result.width > sideLimit ||
      result.height > sideLimit) {
    return std::nullopt;
  }
  // Progressive JPEGs and interlaced PNGs say so in an "interlaced" field.
  int interlaced = 0;
  if (vips_image_get_typeof(header.get(), "interlaced") != 0) {
    vips_image_get_int(header.get(), "interlaced", &interlaced);
  }
  const bool gif = loaderIs(loader, "Gif");
  if ((interlaced != 0 || gif) && pixels > wholeFramePixelLimit) {
    return std::nullopt;
  }
  if (gif && !gifFramesWithinBudget(bytes)) {
    return std::nullopt;
  }
  result.orientation = vips_image_get_orientation(header.get());
  result.jpeg = loaderIs(loader, "Jpeg");
  result.shrinkOnLoad =
      result.jpeg || loaderIs(loader, "Webp") || loaderIs(loader, "Png") || loaderIs(loader, "Gif");
  return result;
}

// A thumbnail of the first image, upright, whose longer side is at most `limit`, never enlarged;
// decoded straight from the compressed bytes at the reduced size where the format allows it.
Image thumbnail(std::span<const unsigned char> bytes, const PhotoHeader &header, int64_t limit) {
  if (limit < 1 || limit > INT32_MAX) {
    return nullptr;
  }
  const int size = static_cast<int>(limit);
  if (!header.shrinkOnLoad) {
    // The loaders' defaults are the first page, the main image of a HEIF, the full-resolution
    // image of a TIFF.
    const Image first = produce([&](VipsImage **out) {
      *out = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access",
                                        VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_TRUNCATED,
                                        nullptr);
      return *out != nullptr ? 0 : -1;
    });
    if (!first) {
      return nullptr;
    }
    return produce([&](VipsImage **out) {
      return vips_thumbnail_image(first.get(), out, size, "height", size, "size", VIPS_SIZE_DOWN,
                                  nullptr);
    });
  }
  // libvips' thumbnail has a JPEG decoded at a scale that leaves at least half the reduction to
  // its resampler; decoding at the smallest scale the reduction allows instead, as sharp does,
  // took a 12 MP photo's 400 px preview from 32 to 28 ms (the JPEG decoder's block scaling is an
  // 8 x 8 average, a fine first step for a thumbnail). The resampler does what remains.
  const int64_t longer = std::max(header.width, header.height);
  const int jpegShrink = longer >= int64_t{8} * size   ? 8
                         : longer >= int64_t{4} * size ? 4
                         : longer >= int64_t{2} * size ? 2
                                                       : 1;
  if (header.jpeg && jpegShrink > 1) {
    const Image shrunk = produce([&](VipsImage **out) {
      return vips_jpegload_buffer(mutableBytes(bytes), bytes.size(), out, "shrink", jpegShrink,
                                  "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                  VIPS_FAIL_ON_TRUNCATED, nullptr);
    });
    if (!shrunk) {
      return nullptr;
    }
    return produce([&](VipsImage **out) {
      return vips_thumbnail_image(shrunk.get(), out, size, "height", size, "size", VIPS_SIZE_DOWN,
                                  nullptr);
    });
  }
  return produce([&](VipsImage **out) {
    // A truncated photo gives no preview rather than a grey lower part. thumbnail's own
    // fail_on does not reach the loader's pixel decoding; the loader option does.
    return vips_thumbnail_buffer(mutableBytes(bytes), bytes.size(), out, size, "height", size,
                                 "size", VIPS_SIZE_DOWN, "option_string", "fail_on=truncated",
                                 nullptr);
  });
}

// Converts whatever the photo holds (an embedded profile, grey, CMYK, 16 bits, no alpha) to
// 8-bit sRGB with an alpha band.
Image toSrgbRgba(Image image) {
  if (vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) != 0) {
    // libvips falls back to its sRGB input profile when the embedded one is unusable.
    image = produce([&](VipsImage **out) {
      return vips_icc_transform(image.get(), out, "srgb", "embedded", TRUE, nullptr);
    });
    if (!image) {
      return nullptr;
    }
  }
  if (vips_image_get_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB) {
    image = produce([&](VipsImage **out) {
      return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
    });
    if (!image) {
      return nullptr;
    }
  }
  if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
    image = produce([&](VipsImage **out) { return vips_cast_uchar(image.get(), out, nullptr); });
    if (!image) {
      return nullptr;
    }
  }
  const int bands = vips_image_get_bands(image.get());
  if (bands == 3) {
    image = produce(
        [&](VipsImage **out) { return vips_bandjoin_const1(image.get(), out, 255.0, nullptr); });
  } else if (bands != 4) {
    image = produce([&](VipsImage **out) {
      return vips_extract_band(image.get(), out, 0, "n", std::min(bands, 4), nullptr);
    });
    if (image && bands < 4) {
      return nullptr; // sRGB always has three colour bands; anything less is not a picture
    }
  }
  return image;
}

std::optional<Encoded> encoded(void *buffer, size_t length) {
  if (buffer == nullptr) {
    return std::nullopt;
  }
  Encoded result;
  result.data = {static_cast<unsigned char *>(buffer), vipsRuntime().free};
  result.size = length;
  return result;
}

std::optional<Encoded> encodePng(VipsImage *image, const PngSettings &settings) {
  void *buffer = nullptr;
  size_t length = 0;
  if (vips_pngsave_buffer(image, &buffer, &length, "compression", settings.compression, "filter",
                          settings.filter, "bitdepth", 8, "keep", VIPS_FOREIGN_KEEP_NONE,
                          nullptr) != 0) {
    return std::nullopt;
  }
  return encoded(buffer, length);
}

} // namespace

bool startPhotoRenderer() {
  return vipsRuntime().ready;
}

void warmPhotoRenderer(bool everyFormat) {
  if (!vipsRuntime().ready) {
    return;
  }
  // Each format's loader (or only PNG's and JPEG's) and both paths: the threads libvips keeps
  // for them are made now.
  const Image picture =
      produce([](VipsImage **out) { return vips_black(out, 16, 12, "bands", 3, nullptr); });
  if (!picture) {
    return;
  }
  using Saver = int (*)(VipsImage *, void **, size_t *, ...);
  for (Saver save :
       {Saver{vips_pngsave_buffer}, Saver{vips_jpegsave_buffer}, Saver{vips_webpsave_buffer},
        Saver{vips_gifsave_buffer}, Saver{vips_tiffsave_buffer}}) {
    void *buffer = nullptr;
    size_t length = 0;
    if (save(picture.get(), &buffer, &length, nullptr) != 0) {
      vips_error_clear();
      continue;
    }
    const auto bytes = encoded(buffer, length);
    const std::span<const unsigned char> view(bytes->data.get(), bytes->size);
    photoPng(view, 8);
    photoFull(view, 8);
    if (!everyFormat && save == Saver{vips_jpegsave_buffer}) {
      break; // PNG and JPEG, the common formats, at least
    }
  }
  vips_error_clear();
}

std::optional<Encoded> pngData(const RgbaBitmap &bitmap) {
  if (!vipsRuntime().ready || bitmap.width < 1 || bitmap.height < 1 || bitmap.pixels == nullptr) {
    return std::nullopt;
  }
  const VipsCallScope scope;
  const size_t size = static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height) * 4;
  const Image image(vips_image_new_from_memory(bitmap.pixels, size, bitmap.width, bitmap.height, 4,
                                               VIPS_FORMAT_UCHAR));
  if (!image) {
    return std::nullopt;
  }
  return encodePng(image.get(), pageEncoding);
}

std::optional<Encoded> photoPng(std::span<const unsigned char> bytes, int width) {
  if (!vipsRuntime().ready || bytes.empty() || width < 1) {
    return std::nullopt;
  }
  const VipsCallScope scope;
  const auto header = readHeader(bytes);
  if (!header) {
    return std::nullopt;
  }
  // Orientations 5 to 8 transpose the picture: its displayed width is the stored height.
  const double displayedWidth = header->orientation > 4 ? header->height : header->width;
  const double ratio = std::max(header->width, header->height) / displayedWidth;
  if (!std::isfinite(ratio) || ratio > aspectLimit) {
    return std::nullopt;
  }
  const int64_t limit =
      std::max<int64_t>(1, roundHalfAway(ratio * std::min<double>(displayedWidth, width)));
  Image image = thumbnail(bytes, *header, limit);
  if (!image ||
      static_cast<int64_t>(vips_image_get_width(image.get())) * vips_image_get_height(image.get()) >
          previewPixelLimit) {
    return std::nullopt;
  }
  image = toSrgbRgba(std::move(image));
  if (!image) {
    return std::nullopt;
  }
  return encodePng(image.get(), photoEncoding);
}

std::optional<Encoded> photoFull(std::span<const unsigned char> bytes, int maxPixels) {
  if (!vipsRuntime().ready || bytes.empty() || maxPixels < 1) {
    return std::nullopt;
  }
  const VipsCallScope scope;
  const auto header = readHeader(bytes);
  if (!header) {
    return std::nullopt;
  }
  const Image image = thumbnail(
      bytes, *header, std::min<int64_t>(maxPixels, std::max(header->width, header->height)));
  if (!image) {
    return std::nullopt;
  }
  void *buffer = nullptr;
  size_t length = 0;
  // 4:2:0 chroma, as cameras write; libvips would switch to 4:4:4 at this quality.
  if (vips_jpegsave_buffer(image.get(), &buffer, &length, "Q", 90, "subsample_mode",
                           VIPS_FOREIGN_SUBSAMPLE_ON, "keep", VIPS_FOREIGN_KEEP_ICC,
                           nullptr) != 0) {
    return std::nullopt;
  }
  return encoded(buffer, length);
}

} // namespace vornic::thumbnail
