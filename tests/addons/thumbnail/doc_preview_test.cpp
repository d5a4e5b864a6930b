#include "addons/thumbnail/doc_preview.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <vips/vips.h>

// Fixtures name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vornic::thumbnail {

namespace {

using Bytes = std::string;

// --- Fixtures -------------------------------------------------------------------------------

struct PdfPage {
  std::string mediaBox = "0 0 612 792";
  std::string cropBox; // none when empty
  std::string rotate;  // none when empty
  std::string content; // the page's drawing stream
};

Bytes makePdf(const PdfPage &page) {
  std::string pageObject = "<< /Type /Page /Parent 2 0 R /MediaBox [" + page.mediaBox + "]";
  if (!page.cropBox.empty()) {
    pageObject += " /CropBox [" + page.cropBox + "]";
  }
  if (!page.rotate.empty()) {
    pageObject += " /Rotate " + page.rotate;
  }
  pageObject += " /Contents 4 0 R /Resources << >> >>";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      pageObject,
      "<< /Length " + std::to_string(page.content.size()) + " >>\nstream\n" + page.content +
          "\nendstream",
  };
  std::string text = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(text.size());
    text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = text.size();
  text += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    text += line;
  }
  text += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
          " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return text;
}

struct ImageUnref {
  void operator()(VipsImage *image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, ImageUnref>;

Image imageFrom(VipsImage *image) {
  return Image(image);
}

// An image whose left half has colour `left` and right half `right` (3 or 4 bands).
Image twoColourImage(int width, int height, const std::vector<unsigned char> &left,
                     const std::vector<unsigned char> &right) {
  const size_t bands = left.size();
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * bands);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto &colour = x < width / 2 ? left : right;
      std::copy(colour.begin(), colour.end(),
                pixels.begin() +
                    static_cast<std::ptrdiff_t>((static_cast<size_t>(y) * width + x) * bands));
    }
  }
  return imageFrom(vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height,
                                                   static_cast<int>(bands), VIPS_FORMAT_UCHAR));
}

Bytes takeBuffer(void *buffer, size_t length) {
  Bytes bytes(static_cast<const char *>(buffer), length);
  g_free(buffer);
  return bytes;
}

Bytes jpeg(VipsImage *image, int orientation = 0) {
  if (orientation != 0) {
    vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
  }
  void *buffer = nullptr;
  size_t length = 0;
  EXPECT_EQ(vips_jpegsave_buffer(image, &buffer, &length, "Q", 85, nullptr), 0);
  return takeBuffer(buffer, length);
}

Bytes png(VipsImage *image, int bitdepth = 8) {
  void *buffer = nullptr;
  size_t length = 0;
  EXPECT_EQ(
      vips_pngsave_buffer(image, &buffer, &length, "bitdepth", bitdepth, "compression", 1, nullptr),
      0);
  return takeBuffer(buffer, length);
}

// A GIF of one colour: a `frameWidth` x `frameHeight` frame on a `screenWidth` x `screenHeight`
// screen. LZW sends runs of growing length (each the table entry added one code earlier), so
// a frame of a hundred million pixels takes some hundred kilobytes.
Bytes uniformGif(int screenWidth, int screenHeight, int frameWidth, int frameHeight) {
  Bytes data;
  uint32_t value = 0;
  int count = 0;
  const auto emit = [&](uint32_t code, int width) {
    value |= code << count;
    count += width;
    for (; count >= 8; count -= 8, value >>= 8) {
      data.push_back(static_cast<char>(value & 0xff));
    }
  };
  // The decoder's table holds 258 + step - 1 entries when it reads the code of this step.
  const auto widthAt = [](int64_t step) {
    const int64_t size = 258 + std::max<int64_t>(0, step - 1);
    return size < 512 ? 9 : size < 1024 ? 10 : size < 2048 ? 11 : 12;
  };
  constexpr uint32_t clear = 256;
  constexpr uint32_t end = 257;
  constexpr int64_t codesPerRound = 3800; // below the 4096-entry table
  int64_t left = int64_t{frameWidth} * frameHeight;
  int64_t step = 0;
  emit(clear, 9);
  while (left > 0) {
    if (step == codesPerRound) {
      emit(clear, widthAt(step));
      step = 0;
    }
    const int64_t run = std::min(step + 1, left);
    emit(run == 1 ? 0 : clear + static_cast<uint32_t>(run), widthAt(step));
    left -= run;
    ++step;
  }
  emit(end, widthAt(step));
  if (count > 0) {
    emit(0, 8 - count);
  }
  const auto put16 = [](Bytes &out, int number) {
    out.push_back(static_cast<char>(number & 0xff));
    out.push_back(static_cast<char>(number >> 8));
  };
  Bytes out = "GIF89a";
  put16(out, screenWidth);
  put16(out, screenHeight);
  out += {static_cast<char>(0xf7), 0, 0}; // a global table of 256 colours
  out += Bytes(768, '\0');
  out += ',';
  put16(out, 0);
  put16(out, 0);
  put16(out, frameWidth);
  put16(out, frameHeight);
  out += {0, 8};
  for (size_t at = 0; at < data.size(); at += 255) {
    const Bytes part = data.substr(at, 255);
    out += static_cast<char>(part.size());
    out += part;
  }
  out += {0, 0x3b};
  return out;
}

// A baseline little-endian TIFF whose pages are uncompressed RGB, each of one colour.
struct TiffPage {
  int width, height;
  std::array<unsigned char, 3> colour;
};

Bytes tiffPages(const std::vector<TiffPage> &pages) {
  Bytes out = {'I', 'I', 42, 0, 0, 0, 0, 0};
  auto put = [&out](uint32_t value, int bytes, size_t at = std::string::npos) {
    for (int i = 0; i < bytes; ++i) {
      const char byte = static_cast<char>((value >> (8 * i)) & 0xff);
      if (at == std::string::npos) {
        out.push_back(byte);
      } else {
        out[at + i] = byte;
      }
    }
  };
  size_t link = 4; // where the offset of the next IFD goes
  for (const TiffPage &page : pages) {
    const uint32_t pixels = static_cast<uint32_t>(out.size());
    for (int i = 0; i < page.width * page.height; ++i) {
      out.append(reinterpret_cast<const char *>(page.colour.data()), 3);
    }
    const uint32_t bits = static_cast<uint32_t>(out.size());
    put(8, 2), put(8, 2), put(8, 2);
    put(static_cast<uint32_t>(out.size()), 4, link);
    const uint32_t bytes = static_cast<uint32_t>(page.width * page.height * 3);
    // tag, type (3 short, 4 long), count, value
    const std::vector<std::array<uint32_t, 4>> entries = {
        {256, 4, 1, static_cast<uint32_t>(page.width)},
        {257, 4, 1, static_cast<uint32_t>(page.height)},
        {258, 3, 3, bits},
        {259, 3, 1, 1},
        {262, 3, 1, 2},
        {273, 4, 1, pixels},
        {277, 3, 1, 3},
        {278, 4, 1, static_cast<uint32_t>(page.height)},
        {279, 4, 1, bytes},
        {284, 3, 1, 1},
    };
    put(static_cast<uint32_t>(entries.size()), 2);
    for (const auto &[tag, type, count, value] : entries) {
      put(tag, 2), put(type, 2), put(count, 4);
      put(value, type == 3 && count == 1 ? 2 : 4);
      if (type == 3 && count == 1) {
        put(0, 2);
      }
    }
    link = out.size();
    put(0, 4);
  }
  return out;
}

Bytes photoJpeg(int width, int height, int orientation = 0) {
  const Image image = twoColourImage(width, height, {220, 30, 30}, {30, 30, 220});
  return jpeg(image.get(), orientation);
}

// --- Running the renderer and reading its output ---------------------------------------------

struct Preview {
  std::unique_ptr<unsigned char, decltype(&std::free)> data{nullptr, &std::free};
  int64_t length = -1;
};

Preview preview(int kind, const Bytes &bytes, int width) {
  Preview result;
  result.data.reset(doc_preview(kind, reinterpret_cast<const unsigned char *>(bytes.data()),
                                static_cast<int64_t>(bytes.size()), width, &result.length));
  return result;
}

struct Decoded {
  Bytes bytes; // libvips reads the image from here lazily
  Image image;
  std::string loader;
  int width() const { return vips_image_get_width(image.get()); }
  int height() const { return vips_image_get_height(image.get()); }
  int bands() const { return vips_image_get_bands(image.get()); }
  bool hasProfile() const { return vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) != 0; }
  std::vector<double> pixel(int x, int y) const {
    double *values = nullptr;
    int count = 0;
    if (vips_getpoint(image.get(), &values, &count, x, y, nullptr) != 0) {
      return {};
    }
    std::vector<double> result(values, values + count);
    g_free(values);
    return result;
  }
};

Decoded decode(const Preview &preview) {
  Decoded decoded;
  if (!preview.data || preview.length < 1) {
    return decoded;
  }
  decoded.bytes.assign(reinterpret_cast<const char *>(preview.data.get()), preview.length);
  const char *loader = vips_foreign_find_load_buffer(decoded.bytes.data(), decoded.bytes.size());
  decoded.loader = loader != nullptr ? loader : "";
  decoded.image = imageFrom(
      vips_image_new_from_buffer(decoded.bytes.data(), decoded.bytes.size(), "", nullptr));
  return decoded;
}

// What a case of the size tables expects: nothing when `width` is 0, else an 8-bit RGBA PNG that
// wide and `height` high, give or take `heightSlack` rows.
void expectPreview(const Preview &result, int width, int height, int heightSlack = 0) {
  if (width == 0) {
    EXPECT_EQ(result.data, nullptr);
    EXPECT_EQ(result.length, 0);
    return;
  }
  const Decoded decoded = decode(result);
  ASSERT_TRUE(decoded.image);
  EXPECT_EQ(decoded.loader, "VipsForeignLoadPngBuffer");
  EXPECT_EQ(decoded.width(), width);
  EXPECT_NEAR(decoded.height(), height, heightSlack);
  EXPECT_EQ(decoded.bands(), 4);
  EXPECT_EQ(vips_image_get_format(decoded.image.get()), VIPS_FORMAT_UCHAR);
}

// Channels of `actual` within `tolerance` of `expected`.
::testing::AssertionResult near(const std::vector<double> &actual,
                                const std::vector<double> &expected, double tolerance) {
  bool ok = actual.size() == expected.size();
  for (size_t i = 0; ok && i < actual.size(); ++i) {
    ok = std::fabs(actual[i] - expected[i]) <= tolerance;
  }
  if (ok) {
    return ::testing::AssertionSuccess();
  }
  std::ostringstream text;
  text << "pixel {";
  for (double value : actual) {
    text << value << ' ';
  }
  text << "}, expected {";
  for (double value : expected) {
    text << value << ' ';
  }
  return ::testing::AssertionFailure() << text.str() << "} within " << tolerance;
}

const std::vector<double> whitePixel = {255, 255, 255, 255};
const std::vector<double> redPixel = {255, 0, 0, 255};

class DocPreviewTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("thumbnail_test"), 0); }
};

// --- PDF -----------------------------------------------------------------------------------

TEST_F(DocPreviewTest, PdfPageSizeFollowsCropBoxRotationAndAspectLimits) {
  struct Case {
    const char *name;
    PdfPage page;
    int width;
    int expectedWidth; // 0: no preview
    int expectedHeight;
  };
  const Case cases[] = {
      {"letter", {}, 400, 400, 518},
      {"letter turned 90", {.rotate = "90"}, 400, 400, 309},
      {"letter turned -270", {.rotate = "-270"}, 400, 400, 309},
      {"letter turned 180", {.rotate = "180"}, 400, 400, 518},
      {"crop box inside the media box", {.cropBox = "100 100 300 400"}, 400, 400, 600},
      {"aspect exactly 20", {.mediaBox = "0 0 10 200"}, 100, 100, 2000},
      {"aspect exactly 0.05", {.mediaBox = "0 0 200 10"}, 400, 400, 20},
      {"aspect 20.01", {.mediaBox = "0 0 100 2001"}, 100, 0, 0},
      {"aspect 0.049", {.mediaBox = "0 0 1000 49"}, 400, 0, 0},
      // A preview holds at most 14 million pixels: at 2048 px, 6835 rows.
      {"6835 rows at 2048 px", {.mediaBox = "0 0 2048 6835"}, 2048, 2048, 6835},
      {"6836 rows at 2048 px", {.mediaBox = "0 0 2048 6836"}, 2048, 0, 0},
      {"empty page", {.mediaBox = "0 0 0 792"}, 400, 0, 0},
      // Poppler would draw these as letter pages.
      {"media box all zeros", {.mediaBox = "0 0 0 0"}, 400, 0, 0},
      {"media box all zeros, crop box set",
       {.mediaBox = "0 0 0 0", .cropBox = "0 0 612 792"},
       400,
       0,
       0},
      // Only the width and the aspect decide the bitmap's size, so huge pages are drawn small.
      {"page of 16384 points", {.mediaBox = "0 0 16384 16384"}, 400, 400, 400},
      {"page of 1e9 points", {.mediaBox = "0 0 1000000000 1000000000"}, 400, 400, 400},
      {"smallest width", {}, 1, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    expectPreview(preview(0, makePdf(c.page), c.width), c.expectedWidth, c.expectedHeight);
  }
}

TEST_F(DocPreviewTest, PdfDrawsTheCropBoxTurnedAsThePageSays) {
  // A red square fills the lower-left quarter of a 200-point crop box that sits at (100, 100):
  // drawn 1:1 it shows lower left, and on a page turned 90 degrees clockwise upper left.
  PdfPage page{.mediaBox = "0 0 400 400",
               .cropBox = "100 100 300 300",
               .content = "1 0 0 rg 100 100 100 100 re f"};
  struct Case {
    const char *rotate;
    std::array<int, 2> red;
    std::array<int, 2> white;
  };
  const Case cases[] = {{"0", {50, 150}, {150, 50}}, {"90", {50, 50}, {50, 150}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("rotate ") + c.rotate);
    page.rotate = c.rotate;
    const Decoded decoded = decode(preview(0, makePdf(page), 200));
    ASSERT_TRUE(decoded.image);
    ASSERT_EQ(decoded.width(), 200);
    ASSERT_EQ(decoded.height(), 200);
    EXPECT_TRUE(near(decoded.pixel(c.red[0], c.red[1]), redPixel, 1));
    EXPECT_TRUE(near(decoded.pixel(c.white[0], c.white[1]), whitePixel, 1));
  }
}

TEST_F(DocPreviewTest, TransparentPdfPageComesOutOpaqueWhite) {
  const Decoded decoded = decode(preview(0, makePdf({}), 100));
  ASSERT_TRUE(decoded.image);
  EXPECT_TRUE(near(decoded.pixel(0, 0), whitePixel, 0));
  EXPECT_TRUE(near(decoded.pixel(50, 64), whitePixel, 0));
}

#ifdef VORNIC_QPDF
TEST_F(DocPreviewTest, EncryptedPdfOpensOnlyWithTheEmptyPassword) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("thumbnail-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  {
    std::ofstream(folder / "plain.pdf", std::ios::binary)
        << makePdf({.content = "1 0 0 rg 0 0 612 792 re f"});
  }
  struct Case {
    const char *name;
    const char *userPassword;
    bool rendered;
  };
  for (const Case c :
       {Case{"empty user password", "", true}, Case{"real password", "secret", false}}) {
    SCOPED_TRACE(c.name);
    const auto encrypted = folder / "encrypted.pdf";
    const std::string command = std::string(VORNIC_QPDF) + " --encrypt '" + c.userPassword +
                                "' owner-secret 256 -- '" + (folder / "plain.pdf").string() +
                                "' '" + encrypted.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(encrypted, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const Decoded decoded = decode(preview(0, bytes, 100));
    EXPECT_EQ(static_cast<bool>(decoded.image), c.rendered);
    if (decoded.image) {
      EXPECT_TRUE(near(decoded.pixel(50, 50), redPixel, 1));
    }
  }
  std::filesystem::remove_all(folder);
}
#endif

// --- Photos ---------------------------------------------------------------------------------

TEST_F(DocPreviewTest, PhotoSizeFollowsOrientationAndIsNeverEnlarged) {
  struct Case {
    const char *name;
    int kind;
    int width, height, orientation, requested;
    int expectedWidth; // 0: no preview
    int expectedHeight;
  };
  const Case cases[] = {
      {"landscape", 1, 4000, 3000, 1, 400, 400, 300},
      {"stored landscape shown upright", 1, 4000, 3000, 6, 400, 400, 533},
      {"orientation 8", 1, 4000, 3000, 8, 400, 400, 533},
      {"any other kind is a photo", 7, 4000, 3000, 1, 400, 400, 300},
      {"small photo is not enlarged", 1, 300, 200, 1, 400, 300, 200},
      {"ratio exactly 20", 1, 100, 2000, 1, 400, 100, 2000},
      {"ratio 21", 1, 100, 2100, 1, 400, 0, 0},
      {"ratio 21 at a small width", 1, 100, 2100, 1, 16, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    expectPreview(preview(c.kind, photoJpeg(c.width, c.height, c.orientation), c.requested),
                  c.expectedWidth, c.expectedHeight, 1);
  }
}

TEST_F(DocPreviewTest, PhotoShowsTheFirstImageNeverASmallerPage) {
  // Smaller later pages look like a pyramid of reductions, but they may show anything.
  const Bytes tiff =
      tiffPages({{800, 800, {255, 0, 0}}, {400, 400, {0, 0, 255}}, {200, 200, {0, 255, 0}}});
  for (const auto &[kind, width] : {std::pair{1, 100}, {1, 400}, {2, 100}}) {
    SCOPED_TRACE("kind " + std::to_string(kind) + " width " + std::to_string(width));
    const Decoded decoded = decode(preview(kind, tiff, width));
    ASSERT_TRUE(decoded.image);
    EXPECT_EQ(decoded.width(), width);
    const auto centre = decoded.pixel(width / 2, width / 2);
    ASSERT_GE(centre.size(), 3u);
    EXPECT_TRUE(near({centre[0], centre[1], centre[2]}, {255, 0, 0}, 8));
  }
}

TEST_F(DocPreviewTest, WholeFrameFormatsWithinTheirBudgetRender) {
  // GIF, interlaced PNG and progressive JPEG decode the whole frame whatever the size asked.
  const Image picture = twoColourImage(640, 480, {220, 30, 30}, {30, 30, 220});
  void *buffer = nullptr;
  size_t length = 0;
  ASSERT_EQ(vips_gifsave_buffer(picture.get(), &buffer, &length, nullptr), 0);
  const Bytes gif = takeBuffer(buffer, length);
  ASSERT_EQ(vips_pngsave_buffer(picture.get(), &buffer, &length, "interlace", TRUE, nullptr), 0);
  const Bytes png = takeBuffer(buffer, length);
  ASSERT_EQ(vips_jpegsave_buffer(picture.get(), &buffer, &length, "interlace", TRUE, nullptr), 0);
  const Bytes jpeg = takeBuffer(buffer, length);
  for (const auto &[name, bytes] :
       {std::pair{"GIF", gif}, {"interlaced PNG", png}, {"progressive JPEG", jpeg}}) {
    SCOPED_TRACE(name);
    const Decoded decoded = decode(preview(1, bytes, 320));
    ASSERT_TRUE(decoded.image);
    EXPECT_EQ(decoded.width(), 320);
    EXPECT_NEAR(decoded.height(), 240, 1);
  }
}

TEST_F(DocPreviewTest, PhotoIsTurnedUpright) {
  // Stored red left, blue right; orientation 6 turns it clockwise: red on top.
  const Decoded decoded = decode(preview(1, photoJpeg(800, 600, 6), 300));
  ASSERT_TRUE(decoded.image);
  ASSERT_EQ(decoded.width(), 300);
  EXPECT_TRUE(near(decoded.pixel(150, 50), {220, 30, 30, 255}, 12));
  EXPECT_TRUE(near(decoded.pixel(150, decoded.height() - 50), {30, 30, 220, 255}, 12));
}

TEST_F(DocPreviewTest, PhotoEndsAsSrgbRgbaWhateverItsColourSpace) {
  const Image srgb = twoColourImage(64, 64, {200, 60, 40}, {200, 60, 40});
  VipsImage *converted = nullptr;
  ASSERT_EQ(vips_icc_transform(srgb.get(), &converted, "p3", "input_profile", "srgb", "embedded",
                               FALSE, nullptr),
            0);
  const Image display = imageFrom(converted);
  VipsImage *cmykOut = nullptr;
  ASSERT_EQ(vips_icc_transform(srgb.get(), &cmykOut, "cmyk", "input_profile", "srgb", nullptr), 0);
  const Image cmyk = imageFrom(cmykOut);
  VipsImage *greyOut = nullptr;
  ASSERT_EQ(vips_colourspace(srgb.get(), &greyOut, VIPS_INTERPRETATION_GREY16, nullptr), 0);
  const Image grey = imageFrom(greyOut);
  double *greyValue = nullptr;
  int greyBands = 0;
  ASSERT_EQ(vips_getpoint(grey.get(), &greyValue, &greyBands, 0, 0, nullptr), 0);
  const double level = *greyValue / 257.0;
  g_free(greyValue);
  const std::vector<double> greyLevel = {level, level, level, 255};
  const Image transparent = twoColourImage(64, 64, {200, 60, 40, 255}, {10, 20, 30, 0});
  const Image brokenProfile = twoColourImage(64, 64, {200, 60, 40}, {200, 60, 40});
  const std::string garbage(300, '\x5a');
  vips_image_set_blob_copy(brokenProfile.get(), VIPS_META_ICC_NAME, garbage.data(), garbage.size());

  struct Case {
    const char *name;
    Bytes bytes;
    std::vector<double> left;
    std::vector<double> right;
    double tolerance;
  };
  const Case cases[] = {
      {"Display P3 JPEG", jpeg(display.get()), {200, 60, 40, 255}, {200, 60, 40, 255}, 6},
      {"CMYK JPEG", jpeg(cmyk.get()), {200, 60, 40, 255}, {200, 60, 40, 255}, 20},
      {"16-bit grey PNG", png(grey.get(), 16), greyLevel, greyLevel, 2},
      {"transparent PNG", png(transparent.get()), {200, 60, 40, 255}, {10, 20, 30, 0}, 1},
      {"unusable embedded profile",
       jpeg(brokenProfile.get()),
       {200, 60, 40, 255},
       {200, 60, 40, 255},
       6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = decode(preview(1, c.bytes, 32));
    ASSERT_TRUE(decoded.image);
    EXPECT_EQ(decoded.loader, "VipsForeignLoadPngBuffer");
    ASSERT_EQ(decoded.bands(), 4);
    EXPECT_EQ(vips_image_get_format(decoded.image.get()), VIPS_FORMAT_UCHAR);
    EXPECT_TRUE(near(decoded.pixel(4, 16), c.left, c.tolerance));
    const auto right = decoded.pixel(28, 16);
    if (c.right[3] == 0) {
      EXPECT_EQ(right.at(3), 0); // transparency survives; colour under it is irrelevant
    } else {
      EXPECT_TRUE(near(right, c.right, c.tolerance));
    }
  }
}

TEST_F(DocPreviewTest, WholePhotoIsAJpegReducedToTheLimitOnly) {
  const Bytes photo = photoJpeg(6000, 4000);
  struct Case {
    const char *name;
    Bytes bytes;
    int limit;
    int expectedWidth, expectedHeight;
  };
  const Case cases[] = {
      {"reduced to 4096", photo, 4096, 4096, 2731},
      {"limit above the photo", photo, 8192, 6000, 4000},
      {"upright", photoJpeg(600, 400, 6), 300, 200, 300},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = decode(preview(2, c.bytes, c.limit));
    ASSERT_TRUE(decoded.image);
    EXPECT_EQ(decoded.loader, "VipsForeignLoadJpegBuffer");
    EXPECT_EQ(decoded.width(), c.expectedWidth);
    EXPECT_NEAR(decoded.height(), c.expectedHeight, 1);
  }
}

TEST_F(DocPreviewTest, WholePhotoKeepsItsOwnColourSpace) {
  const Image srgb = twoColourImage(64, 64, {200, 60, 40}, {200, 60, 40});
  VipsImage *converted = nullptr;
  ASSERT_EQ(vips_icc_transform(srgb.get(), &converted, "p3", "input_profile", "srgb", "embedded",
                               FALSE, nullptr),
            0);
  const Image display = imageFrom(converted);
  double *values = nullptr;
  int count = 0;
  ASSERT_EQ(vips_getpoint(display.get(), &values, &count, 8, 8, nullptr), 0);
  const std::vector<double> stored(values, values + count);
  g_free(values);
  const Decoded decoded = decode(preview(2, jpeg(display.get()), 64));
  ASSERT_TRUE(decoded.image);
  EXPECT_TRUE(decoded.hasProfile());
  EXPECT_TRUE(near(decoded.pixel(8, 8), stored, 6));
}

// --- Refusals -------------------------------------------------------------------------------

TEST_F(DocPreviewTest, BadOrHostileInputGivesNothing) {
  const Bytes photo = photoJpeg(640, 480);
  Bytes hugePng = png(twoColourImage(8, 8, {1, 2, 3}, {4, 5, 6}).get());
  // Claim 100000 x 100000 in the header (the CRC no longer matches either).
  for (int offset : {16, 20}) {
    hugePng[offset] = 0;
    hugePng[offset + 1] = 0x01;
    hugePng[offset + 2] = static_cast<char>(0x86);
    hugePng[offset + 3] = static_cast<char>(0xa0);
  }
  struct Case {
    const char *name;
    int kind;
    Bytes bytes;
    int width;
  };
  const Case cases[] = {
      {"truncated JPEG", 1, photo.substr(0, photo.size() / 2), 400},
      {"truncated JPEG, whole photo", 2, photo.substr(0, photo.size() / 2), 400},
      {"PNG claiming 100000 x 100000", 1, hugePng, 400},
      {"PNG claiming 100000 x 100000, whole photo", 2, hugePng, 400},
      {"GIF frame of 59160 x 2064 on a 24 x 16 screen", 1, uniformGif(24, 16, 59160, 2064), 400},
      {"garbage as photo", 1, Bytes(4096, 'x'), 400},
      {"garbage as PDF", 0, Bytes(4096, 'x'), 400},
      {"photo as PDF", 0, photo, 400},
      {"PDF as photo", 1, makePdf({}), 400},
      {"truncated PDF", 0, makePdf({}).substr(0, 60), 400},
      {"width 0", 1, photo, 0},
      {"negative width", 0, makePdf({}), -5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Preview result = preview(c.kind, c.bytes, c.width);
    EXPECT_EQ(result.data, nullptr);
    EXPECT_EQ(result.length, 0);
  }
  int64_t length = -1;
  const unsigned char one = 0;
  EXPECT_EQ(doc_preview(1, &one, 0, 400, &length), nullptr);
  EXPECT_EQ(length, 0);
  length = -1;
  EXPECT_EQ(doc_preview(1, nullptr, 10, 400, &length), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(doc_preview(1, &one, 1, 400, nullptr), nullptr);
}

// --- Threads --------------------------------------------------------------------------------

TEST_F(DocPreviewTest, CallsOnSeveralThreadsGiveTheSameResults) {
  // Separate documents rendered by poppler on several threads at once, and libvips likewise.
  const std::vector<std::pair<int, Bytes>> inputs = {
      {0, makePdf({.content = "0 0 1 rg 50 50 300 300 re f 1 0 0 RG 10 w 0 0 m 612 792 l S"})},
      {0, makePdf({.rotate = "90", .content = "0 1 0 rg 0 0 306 396 re f"})},
      {1, photoJpeg(1600, 1200, 6)},
      {2, photoJpeg(1200, 900)},
  };
  std::vector<Bytes> expected;
  for (const auto &[kind, bytes] : inputs) {
    const Preview result = preview(kind, bytes, 300);
    ASSERT_NE(result.data, nullptr);
    expected.emplace_back(reinterpret_cast<const char *>(result.data.get()), result.length);
  }
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 12; ++round) {
        const size_t which = static_cast<size_t>(t + round) % inputs.size();
        const Preview result = preview(inputs[which].first, inputs[which].second, 300);
        if (!result.data || Bytes(reinterpret_cast<const char *>(result.data.get()),
                                  result.length) != expected[which]) {
          ++mismatches[t];
        }
      }
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

} // namespace

} // namespace vornic::thumbnail
