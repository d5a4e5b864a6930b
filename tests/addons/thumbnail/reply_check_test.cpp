// What the addon accepts from a helper: the image a request allows, walked to its end marker, no
// longer than the largest our encoders make of the size it declares.
#include "addons/thumbnail/reply_check.h"

#include "addons/thumbnail/doc_preview.h"

#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace vornic::thumbnail {
namespace {

using Bytes = std::vector<unsigned char>;

void put32(Bytes &bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<unsigned char>(value >> shift));
  }
}

void chunk(Bytes &bytes, const char *type, size_t size) {
  put32(bytes, static_cast<uint32_t>(size));
  bytes.insert(bytes.end(), type, type + 4);
  bytes.insert(bytes.end(), size + 4, 0); // data and CRC (which nobody checks)
}

// An 8-bit RGBA PNG as chunks: `dataSize` bytes of image data, then `after` appended.
Bytes png(uint32_t width, uint32_t height, size_t dataSize = 16, const Bytes &after = {}) {
  Bytes bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  put32(bytes, 13);
  bytes.insert(bytes.end(), {'I', 'H', 'D', 'R'});
  put32(bytes, width);
  put32(bytes, height);
  bytes.insert(bytes.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  chunk(bytes, "IDAT", dataSize);
  chunk(bytes, "IEND", 0);
  bytes.insert(bytes.end(), after.begin(), after.end());
  return bytes;
}

// A baseline JPEG: an ICC segment of `profile` bytes, the frame, a scan of `scanSize` bytes
// (stuffed 0xff 0x00 pairs and a restart marker among them), the end.
Bytes jpeg(uint32_t width, uint32_t height, size_t scanSize = 64, size_t profile = 100) {
  Bytes bytes = {0xff, 0xd8, 0xff, 0xe2};
  bytes.push_back(static_cast<unsigned char>((profile + 2) >> 8));
  bytes.push_back(static_cast<unsigned char>(profile + 2));
  bytes.insert(bytes.end(), profile, 0);
  bytes.insert(bytes.end(), {0xff, 0xc0, 0, 17, 8});
  bytes.insert(bytes.end(),
               {static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height),
                static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width)});
  bytes.insert(bytes.end(), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
  bytes.insert(bytes.end(), {0xff, 0xda, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3f, 0});
  for (size_t i = 0; i < scanSize; ++i) {
    bytes.push_back(i % 7 == 0 ? 0xff : 0x12);
    if (i % 7 == 0) {
      bytes.push_back(i % 14 == 0 ? 0x00 : 0xd3);
    }
  }
  bytes.insert(bytes.end(), {0xff, 0xd9});
  return bytes;
}

// The first `size` bytes, or all but the last -size.
Bytes cut(Bytes bytes, std::ptrdiff_t size) {
  bytes.resize(
      static_cast<size_t>(size >= 0 ? size : static_cast<std::ptrdiff_t>(bytes.size()) + size));
  return bytes;
}

Bytes with(Bytes bytes, const Bytes &more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

TEST(ReplyCheck, AcceptsOnlyTheImageTheRequestAllowsWalkedToItsEnd) {
  struct Case {
    const char *name;
    int32_t kind;
    int32_t width;
    Bytes bytes;
    bool accepted;
  };
  const uint32_t tallPage = 20 * 400 + 1;
  const int64_t smallPng = largestImage(0, 400, 20);
  const Case cases[] = {
      {"page as wide as asked", 0, 400, png(400, 518), true},
      {"page narrower than asked", 0, 400, png(399, 518), false},
      {"page at the aspect limit", 0, 400, png(400, tallPage), true},
      {"page past the aspect limit", 0, 400, png(400, tallPage + 1), false},
      {"page within the pixel limit", 0, 2048, png(2048, previewPixelLimit / 2048), true},
      {"page past the pixel limit", 0, 2048, png(2048, previewPixelLimit / 2048 + 1), false},
      {"photo narrower than asked", 1, 400, png(64, 48), true},
      {"photo wider than asked", 1, 400, png(401, 48), false},
      {"a byte past the end", 1, 400, png(64, 48, 16, {0}), false},
      {"a second image after the end", 1, 400, png(64, 48, 16, png(64, 48)), false},
      {"no end", 1, 400, cut(png(64, 48), -12), false},
      {"filler after the header", 1, 400, with(cut(png(64, 48), 33), Bytes(4096, 'A')), false},
      {"data as long as the largest image of its size", 0, 400,
       png(400, 20, static_cast<size_t>(smallPng) - 57), true},
      {"data a byte longer", 0, 400, png(400, 20, static_cast<size_t>(smallPng) - 56), false},
      {"whole photo", 2, 400, jpeg(400, 300), true},
      {"whole photo with a large profile", 2, 400, jpeg(40, 30, 64, 65000), true},
      {"whole photo longer than asked", 2, 400, jpeg(300, 401), false},
      {"whole photo, a byte past the end", 2, 400, with(jpeg(400, 300), {0}), false},
      {"whole photo without its end", 2, 400, cut(jpeg(400, 300), -2), false},
      {"whole photo longer than any of its size", 2, 2048,
       jpeg(16, 16, static_cast<size_t>(largestImage(2, 16, 16))), false},
      {"a PNG for a whole photo", 2, 400, png(64, 48), false},
      {"a JPEG for a page", 0, 400, jpeg(400, 518), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isExpectedImage(c.kind, c.width, c.bytes), c.accepted);
    // The same through a memory file, as the addon reads a helper's reply.
    const int64_t capacity = replyCapacity(c.kind, c.width);
    container::FileDescriptor file(memfd_create("reply", MFD_CLOEXEC));
    const auto size = static_cast<int64_t>(c.bytes.size());
    if (size > capacity) {
      EXPECT_FALSE(c.accepted);
      continue;
    }
    ASSERT_EQ(ftruncate(file.get(), capacity), 0);
    ASSERT_EQ(pwrite(file.get(), c.bytes.data(), c.bytes.size(), 0), size);
    const MallocBytes copy = readReply(file, size, capacity, c.kind, c.width);
    EXPECT_EQ(copy != nullptr, c.accepted);
    if (copy) {
      EXPECT_EQ(Bytes(copy.get(), copy.get() + size), c.bytes);
    }
  }
}

TEST(ReplyCheck, BoundsWhatAHelperCanHandBack) {
  // Kinds 0 and 1: 64 MiB at any width; a whole photo: what its largest picture may take.
  for (const int32_t kind : {0, 1}) {
    EXPECT_LE(replyCapacity(kind, 2048), int64_t{64} << 20);
    EXPECT_LE(replyCapacity(kind, 836), int64_t{64} << 20);
  }
  EXPECT_LE(replyCapacity(2, 2048), int64_t{26} << 20);
}

} // namespace
} // namespace vornic::thumbnail
