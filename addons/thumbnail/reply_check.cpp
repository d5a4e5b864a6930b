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

// A PNG of `pixels` RGBA pixels in `rows` rows as our encoder may write it: a filter byte a row
// and four bytes a pixel, deflated at level 1, which writes fixed Huffman codes only, up to
// 9 bits a byte (pictures of noise measured 4 to 6% over their raw size), with its block and
// chunk framing; and room for the other chunks.
int64_t largestPng(int64_t pixels, int64_t rows) {
  const int64_t raw = 4 * pixels + rows;
  return raw + raw / 8 + raw / 64 + (64 << 10);
}

// Segments before the frame header may carry at most this much: a colour profile of the largest
// size a JPEG holds (255 segments of 65519 bytes) and the usual small segments.
constexpr int64_t jpegHeaderRoom = 255 * 65537 + (256 << 10);

// The most bytes a pixel takes in our JPEGs (quality 90, 4:2:0): 2, where pictures of noise,
// the worst case measured, took 0.8 to 1.1.
constexpr int64_t jpegBytesPerPixel = 2;

int64_t largestJpeg(int64_t pixels) {
  return jpegHeaderRoom + pixels * jpegBytesPerPixel + (64 << 10);
}

// A reply as far as it has been copied: `have` bytes of `length` are in `data`. more() copies
// up to `end`; a reply already in memory has nothing more to copy.
class Reply {
public:
  explicit Reply(std::span<const unsigned char> bytes)
      : data(bytes.data()), length(bytes.size()), have(bytes.size()) {}
  Reply(int fd, unsigned char *buffer, size_t length)
      : data(buffer), length(length), fd_(fd), buffer_(buffer) {}

  // False when the file gives less than asked.
  bool more(size_t end) {
    end = std::min(end, length);
    while (have < end) {
      const ssize_t got = pread(fd_, buffer_ + have, end - have, static_cast<off_t>(have));
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        return false;
      }
      have += static_cast<size_t>(got);
    }
    return true;
  }

  const unsigned char *const data;
  const size_t length;
  size_t have = 0;

private:
  int fd_ = -1;
  unsigned char *buffer_ = nullptr;
};

bool isChunkType(const unsigned char *type) {
  return std::all_of(type, type + 4, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

bool walkPng(int32_t kind, int32_t width, Reply &reply) {
  static constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Signature, then IHDR: length 13, type, width, height, depth, colour type, compression,
  // filter, interlace, CRC.
  constexpr size_t headerEnd = 33;
  const unsigned char *bytes = reply.data;
  if (reply.length < headerEnd + 12 || !reply.more(headerEnd + 8) ||
      std::memcmp(bytes, signature, sizeof signature) != 0 || bigEndian32(&bytes[8]) != 13 ||
      std::memcmp(&bytes[12], "IHDR", 4) != 0) {
    return false;
  }
  const int64_t pngWidth = bigEndian32(&bytes[16]);
  const int64_t pngHeight = bigEndian32(&bytes[20]);
  const bool rgba8 = bytes[24] == 8 && bytes[25] == 6 && bytes[26] == 0 && bytes[27] == 0;
  if (!rgba8 || pngWidth < 1 || pngHeight < 1 || pngWidth > width ||
      pngHeight > tallest(pngWidth) || pngWidth * pngHeight > previewPixelLimit) {
    return false;
  }
  // A page is exactly as wide as asked, its aspect within 1/aspectLimit..aspectLimit.
  if (kind == 0 &&
      (pngWidth != width || pngHeight < std::max<int64_t>(1, roundHalfAway(width / aspectLimit)))) {
    return false;
  }
  if (static_cast<int64_t>(reply.length) > largestPng(pngWidth * pngHeight, pngHeight)) {
    return false;
  }
  bool data = false;
  for (size_t at = headerEnd;;) {
    if (at + 12 > reply.length || !reply.more(at + 8)) {
      return false;
    }
    const size_t size = bigEndian32(&bytes[at]);
    const unsigned char *type = &bytes[at + 4];
    if (size > reply.length - at - 12 || !isChunkType(type) || std::memcmp(type, "IHDR", 4) == 0) {
      return false;
    }
    const size_t end = at + 12 + size;
    if (std::memcmp(type, "IEND", 4) == 0) {
      // Nothing may follow the end.
      return size == 0 && data && end == reply.length && reply.more(end);
    }
    data = data || std::memcmp(type, "IDAT", 4) == 0;
    // The chunk and the next one's header in one read.
    if (!reply.more(end + 8)) {
      return false;
    }
    at = end;
  }
}

bool isFrameHeader(unsigned char marker) {
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// From `at`, just past a scan's header, to the marker that ends its entropy-coded data (where
// 0xff is followed by neither a stuffed 0 nor a restart marker), read in blocks; the end of
// the reply when there is none.
size_t scanEnd(Reply &reply, size_t at) {
  constexpr size_t block = size_t{256} << 10;
  for (;;) {
    if (at + 2 > reply.length) {
      return reply.length;
    }
    if (at + 2 > reply.have && !reply.more(at + block)) {
      return reply.length;
    }
    const auto *hit =
        static_cast<const unsigned char *>(std::memchr(reply.data + at, 0xff, reply.have - 1 - at));
    if (hit == nullptr) {
      at = reply.have - 1;
      continue;
    }
    at = static_cast<size_t>(hit - reply.data);
    const unsigned char next = reply.data[at + 1];
    if (next != 0x00 && (next < 0xd0 || next > 0xd7)) {
      return at;
    }
    at += 2;
  }
}

bool walkJpeg(int32_t width, Reply &reply) {
  const unsigned char *bytes = reply.data;
  if (reply.length < 4 || !reply.more(2) || bytes[0] != 0xff || bytes[1] != 0xd8) {
    return false;
  }
  bool frame = false;
  bool scan = false;
  for (size_t at = 2;;) {
    if (at + 2 > reply.length || !reply.more(at + 2) || bytes[at] != 0xff) {
      return false;
    }
    const unsigned char marker = bytes[at + 1];
    if (marker == 0xff) {
      ++at; // fill byte
      continue;
    }
    if (marker == 0xd9) {
      return frame && scan && at + 2 == reply.length; // nothing may follow the end
    }
    if (marker == 0x00 || marker == 0x01 || marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7) ||
        at + 4 > reply.length || !reply.more(at + 4)) {
      return false;
    }
    const size_t end = at + 2 + bigEndian16(&bytes[at + 2]);
    if (end < at + 4 || end > reply.length ||
        (!frame && static_cast<int64_t>(end) > jpegHeaderRoom) || !reply.more(end)) {
      return false;
    }
    if (isFrameHeader(marker)) {
      if (frame || end < at + 10) {
        return false;
      }
      const int64_t height = bigEndian16(&bytes[at + 5]);
      const int64_t jpegWidth = bigEndian16(&bytes[at + 7]);
      if (height < 1 || jpegWidth < 1 || std::max(height, jpegWidth) > width ||
          static_cast<int64_t>(reply.length) > largestJpeg(height * jpegWidth)) {
        return false;
      }
      frame = true;
      at = end;
    } else if (marker == 0xda) {
      if (!frame) {
        return false;
      }
      scan = true;
      at = scanEnd(reply, end);
    } else {
      at = end;
    }
  }
}

bool walk(int32_t kind, int32_t width, Reply &reply) {
  if (reply.length < 1 || static_cast<int64_t>(reply.length) > replyCapacity(kind, width)) {
    return false;
  }
  return kind == 2 ? walkJpeg(width, reply) : walkPng(kind, width, reply);
}

} // namespace

int64_t largestImage(int32_t kind, int64_t imageWidth, int64_t imageHeight) {
  return kind == 2 ? largestJpeg(imageWidth * imageHeight)
                   : largestPng(imageWidth * imageHeight, imageHeight);
}

int64_t replyCapacity(int32_t kind, int32_t width) {
  if (width < 1) {
    return 0;
  }
  const int64_t w = width;
  if (kind == 2) {
    return largestJpeg(std::min(w * w, pixelLimit));
  }
  // Narrower photos have fewer pixels and rows than the widest allowed.
  return largestPng(std::min(w * tallest(w), previewPixelLimit), tallest(w));
}

bool isExpectedImage(int32_t kind, int32_t width, std::span<const unsigned char> bytes) {
  Reply reply(bytes);
  return walk(kind, width, reply);
}

MallocBytes readReply(const container::FileDescriptor &file, int64_t length, int64_t capacity,
                      int32_t kind, int32_t width) {
  const int fd = file.get();
  struct stat info {};
  if (length < 1 || length > capacity || length > replyCapacity(kind, width) ||
      fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < length ||
      lseek(fd, 0, SEEK_HOLE) < length) {
    return nullptr;
  }
  // Address space for the whole claim; its pages are touched only as far as the walk copies.
  MallocBytes bytes(static_cast<unsigned char *>(std::malloc(static_cast<size_t>(length))));
  if (!bytes) {
    return nullptr;
  }
  Reply reply(fd, bytes.get(), static_cast<size_t>(length));
  if (!walk(kind, width, reply) || reply.have != reply.length) {
    return nullptr;
  }
  return bytes;
}

} // namespace vornic::thumbnail
