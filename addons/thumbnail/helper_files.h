// The memory files a request carries to a helper (see helper_protocol.h): the attachment, sealed
// against any change, and the file the helper writes its reply into, sealed against growing.
#pragma once

#include "platform/container/file_descriptor.h"

#include <cstddef>
#include <cstdint>

namespace vornic::thumbnail {

// A memory file holding a copy of `size` bytes, sealed against any change, or none. Made on the
// calling thread and handed to a helper as is: one `write` fills it, which costs that thread no
// more than a copy into fresh memory (the kernel allocates the file's pages without clearing
// them or faulting them in one by one), and nothing copies the bytes again.
container::FileDescriptor sealedInput(const unsigned char *bytes, size_t size);

// The memory a sealed input of `size` bytes holds, which is what the queue's byte limit counts.
size_t inputFootprint(size_t size);

// A digest of the size and the first and last pages of `bytes`: what tells most different inputs
// apart at once, so that only inputs alike in these are read whole to be compared.
uint64_t inputSample(const unsigned char *bytes, size_t size);

// A digest of every byte.
uint64_t inputDigest(const unsigned char *bytes, size_t size);

// An empty memory file of `capacity` bytes that nobody can grow: the most a helper can hand back.
// It stays shrinkable for the addon, which empties it once it has read the reply.
container::FileDescriptor resultFile(int64_t capacity);

} // namespace vornic::thumbnail
