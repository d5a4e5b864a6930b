// What the addon accepts back from a helper. A helper is as trusted as the attachment it last
// parsed, so its reply is bounded before it is read and checked before JavaScript sees it.
#pragma once

#include "platform/container/file_descriptor.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace vornic::thumbnail {

// The most bytes a reply to a request of `kind` at `width` may hold: an uncompressed PNG of the
// tallest page or photo allowed at that width, or for a whole photo a JPEG of width x width at
// four bytes a pixel (far above what quality 90 produces), plus room for its colour profile.
int64_t replyCapacity(int32_t kind, int32_t width);

// Whether `bytes` are what a request of `kind` at `width` may give: kinds 0 and 1 an 8-bit RGBA
// PNG (kind 0 exactly `width` wide, kind 1 at most), within the aspect limits; kind 2 a JPEG
// whose longer side is at most `width`.
bool isExpectedImage(int32_t kind, int32_t width, std::span<const unsigned char> bytes);

struct FreeDeleter {
  void operator()(void *bytes) const { std::free(bytes); }
};
using MallocBytes = std::unique_ptr<unsigned char, FreeDeleter>;

// Checks a helper's reply held in the memory file `file` (`length` bytes claimed, `capacity`
// given) and copies it out: no longer than the capacity, no hole (so a sparse file cannot make
// the copy large), and an image of the kind and size the request asked for.
MallocBytes readReply(const container::FileDescriptor &file, int64_t length, int64_t capacity,
                      int32_t kind, int32_t width);

} // namespace vornic::thumbnail
