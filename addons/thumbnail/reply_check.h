// What the addon accepts back from a helper. A helper is as trusted as the attachment it last
// parsed, so its reply is bounded by the image it claims to be, walked to that image's end as it
// is copied, and refused at the first byte that does not fit.
#pragma once

#include "platform/container/file_descriptor.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace vornic::thumbnail {

// The most bytes our encoders can make of an image of `imageWidth` x `imageHeight`: for a PNG
// (kinds 0 and 1) its rows stored uncompressed with the framing around them; for a JPEG (kind 2)
// the most a picture of noise takes at quality 90 with room to spare, plus a colour profile of
// the largest size a JPEG can carry. A reply longer than this for the size it declares is
// refused before more of it is read.
int64_t largestImage(int32_t kind, int64_t imageWidth, int64_t imageHeight);

// The most bytes a reply to a request of `kind` at `width` may hold: largestImage() of the
// largest picture that request allows. It sizes the file the helper writes into.
int64_t replyCapacity(int32_t kind, int32_t width);

// Whether `bytes` are what a request of `kind` at `width` may give: kinds 0 and 1 an 8-bit RGBA
// PNG (kind 0 exactly `width` wide, kind 1 at most), within the aspect and pixel limits; kind 2
// a JPEG whose longer side is at most `width`; in each case no longer than largestImage() of
// its declared size, well formed chunk by chunk (segment by segment), and ending exactly at its
// end marker.
bool isExpectedImage(int32_t kind, int32_t width, std::span<const unsigned char> bytes);

struct FreeDeleter {
  void operator()(void *bytes) const { std::free(bytes); }
};
using MallocBytes = std::unique_ptr<unsigned char, FreeDeleter>;

// Checks a helper's reply held in the memory file `file` (`length` bytes claimed, `capacity`
// given) while copying it out: no longer than the capacity, no hole (so a sparse file cannot
// make the copy large), and isExpectedImage(). Every check is made on the copy, which the helper
// cannot change, and the copy stops at the first failure: what a refused reply costs is what
// was read up to there, never more than largestImage() of what it declared.
MallocBytes readReply(const container::FileDescriptor &file, int64_t length, int64_t capacity,
                      int32_t kind, int32_t width);

} // namespace vornic::thumbnail
