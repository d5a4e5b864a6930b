#include "addons/thumbnail/reply_check.h"

#include "addons/thumbnail/doc_preview.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vornic::thumbnail {

namespace {

uint32_t bigEndian32(const unsigned char *bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

uint32_t bigEndian16(const unsigned char *bytes) {
  return uint32_t{bytes[0]} << 8 | bytes[1];
}

// The tallest bitmap a width allows: pages and photos are at most aspectLimit times taller than
// wide (one more row for the rounding of the shorter side).
int64_t tallest(int64_t width) {
  return roundHalfAway(aspectLimit * static_cast<double>(width)) + 1;
}

bool isExpectedPng(int32_t kind, int32_t width, std::span<const unsigned char> bytes) {
  static constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Signature, then IHDR: length 13, type, width, height, depth, colour type, compression,
  // filter, interlace.
  if (bytes.size() < 33 || std::memcmp(bytes.data(), signature, sizeof signature) != 0 ||
      bigEndian32(&bytes[8]) != 13 || std::memcmp(&bytes[12], "IHDR", 4) != 0) {
    return false;
  }
  const int64_t pngWidth = bigEndian32(&bytes[16]);
  const int64_t pngHeight = bigEndian32(&bytes[20]);
  const bool rgba8 = bytes[24] == 8 && bytes[25] == 6 && bytes[26] == 0 && bytes[27] == 0;
  if (!rgba8 || pngWidth < 1 || pngHeight < 1 || pngHeight > tallest(pngWidth)) {
    return false;
  }
  if (kind == 0) {
    // The page's aspect is within 1/aspectLimit..aspectLimit.
    return pngWidth == width &&
           pngHeight >= std::max<int64_t>(1, roundHalfAway(width / aspectLimit));
  }
  return pngWidth <= width;
}

bool isExpectedJpeg(int32_t width, std::span<const unsigned char> bytes) {
  if (bytes.size() < 4 || bytes[0] != 0xff || bytes[1] != 0xd8) {
    return false;
  }
  // Segments up to the frame header, which holds the picture's size.
  for (size_t at = 2; at + 4 <= bytes.size();) {
    if (bytes[at] != 0xff) {
      return false;
    }
    const unsigned char marker = bytes[at + 1];
    if (marker == 0xff) {
      ++at; // fill byte
      continue;
    }
    const size_t length = bigEndian16(&bytes[at + 2]);
    const bool frame =
        marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      if (length < 8 || at + 2 + length > bytes.size()) {
        return false;
      }
      const int64_t height = bigEndian16(&bytes[at + 5]);
      const int64_t jpegWidth = bigEndian16(&bytes[at + 7]);
      return height >= 1 && jpegWidth >= 1 && std::max(height, jpegWidth) <= width;
    }
    if (marker == 0xd9 || marker == 0xda || length < 2) {
      return false; // the end, or image data, before any frame header
    }
    at += 2 + length;
  }
  return false;
}

} // namespace

int64_t replyCapacity(int32_t kind, int32_t width) {
  if (width < 1) {
    return 0;
  }
  const int64_t w = width;
  if (kind == 2) {
    return std::min(w * w, pixelLimit) * 4 + (16LL << 20);
  }
  // Rows of a filter byte and four bytes a pixel, deflate's stored blocks (5 bytes in 65535),
  // chunk headers, and a little room.
  const int64_t raw = tallest(w) * (1 + 4 * w);
  return raw + raw / 1024 + (1LL << 20);
}

bool isExpectedImage(int32_t kind, int32_t width, std::span<const unsigned char> bytes) {
  if (bytes.empty() || static_cast<int64_t>(bytes.size()) > replyCapacity(kind, width)) {
    return false;
  }
  return kind == 2 ? isExpectedJpeg(width, bytes) : isExpectedPng(kind, width, bytes);
}

MallocBytes readReply(const container::FileDescriptor &file, int64_t length, int64_t capacity,
                      int32_t kind, int32_t width) {
  const int fd = file.get();
  struct stat info {};
  if (length < 1 || length > capacity || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size < length || lseek(fd, 0, SEEK_HOLE) < length) {
    return nullptr;
  }
  MallocBytes bytes(static_cast<unsigned char *>(std::malloc(static_cast<size_t>(length))));
  if (!bytes) {
    return nullptr;
  }
  for (int64_t done = 0; done < length;) {
    const ssize_t got = pread(fd, bytes.get() + done, static_cast<size_t>(length - done), done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return nullptr;
    }
    done += got;
  }
  // Checked in the copy, which the helper can no longer change.
  if (!isExpectedImage(kind, width, {bytes.get(), static_cast<size_t>(length)})) {
    return nullptr;
  }
  return bytes;
}

} // namespace vornic::thumbnail
