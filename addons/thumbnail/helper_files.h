// The memory files a request carries to a helper (see helper_protocol.h): the attachment, sealed
// against any change, and the file the helper writes its reply into, sealed against growing.
#pragma once

#include "platform/container/file_descriptor.h"

#include <cstddef>
#include <cstdint>

namespace vornic::thumbnail {

// A memory file holding a copy of `size` bytes, sealed against any change, or none.
container::FileDescriptor sealedInput(const unsigned char *bytes, size_t size);

// An empty memory file of `capacity` bytes that nobody can grow: the most a helper can hand back.
// It stays shrinkable for the addon, which empties it once it has read the reply.
container::FileDescriptor resultFile(int64_t capacity);

} // namespace vornic::thumbnail
