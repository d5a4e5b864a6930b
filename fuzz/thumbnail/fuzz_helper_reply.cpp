// Plays a helper's reply as the addon reads it: the first byte picks the kind, the second the
// width, the third what length the reply claims (exactly what was written, one byte more, the
// whole file, or more than the file); the rest is what the helper wrote into the file the
// addon gave it. Whatever the addon accepts must be an image of the kind and size asked for,
// read from pages the helper wrote.
#include "addons/thumbnail/reply_check.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace vornic::thumbnail;
  if (size < 3) {
    return 0;
  }
  const int32_t kind = data[0] % 3;
  const int32_t width = kind == 2 ? 16 + data[1] * 64 : 16 + data[1] * 8 % 2033;
  const int64_t capacity = replyCapacity(kind, width);
  const int64_t written = static_cast<int64_t>(size - 3);
  const int64_t claims[] = {written, written + 1, capacity, capacity + 1};
  const int64_t claimed = claims[data[2] % 4];
  vornic::container::FileDescriptor file(memfd_create("reply", MFD_CLOEXEC));
  if (file.get() < 0 || ftruncate(file.get(), capacity) != 0 ||
      (written > 0 && pwrite(file.get(), data + 3, static_cast<size_t>(written), 0) != written)) {
    std::abort();
  }
  const MallocBytes accepted = readReply(file, claimed, capacity, kind, width);
  file.reset();
  // Bytes past the written ones on the last page written are zeros the file really holds; a
  // claim reaching a page never written (a huge page at most, 2 MiB) is a hole.
  constexpr int64_t largestPage = 2 << 20;
  if (accepted &&
      (claimed > capacity || claimed > (written + largestPage) / largestPage * largestPage ||
       !isExpectedImage(kind, width, {accepted.get(), static_cast<size_t>(claimed)}))) {
    std::abort(); // more than was given, a hole, or not the image asked for was accepted
  }
  return 0;
}
