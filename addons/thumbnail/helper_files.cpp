/*
 * Makes the memory files a request travels in and the digests that tell inputs apart. A file is
 * filled or sized first and sealed last, and a failure on the way yields an empty descriptor, not
 * a half-made file. The digests rest on std::hash, so their values should not be kept beyond one
 * run.
 */
#include "addons/thumbnail/helper_files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace vornic::thumbnail {

using container::FileDescriptor;

namespace {

constexpr size_t page = size_t{4} << 10;

uint64_t hashOf(const unsigned char *bytes, size_t size) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char *>(bytes), size));
}

} // namespace

FileDescriptor sealedInput(const unsigned char *bytes, size_t size) {
  FileDescriptor fd(memfd_create("vornic-attachment", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) {
    return fd;
  }
  // A write may take only part of the bytes, so the loop resumes at `done`.
  for (size_t done = 0; done < size;) {
    const ssize_t wrote = write(fd.get(), bytes + done, size - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return FileDescriptor();
    }
    done += static_cast<size_t>(wrote);
  }
  if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    fd.reset();
  }
  return fd;
}

size_t inputFootprint(size_t size) {
  // Rounds up to whole pages: 4097 bytes count as 8192, while 4096 stay 4096.
  return (size + page - 1) / page * page;
}

uint64_t inputSample(const unsigned char *bytes, size_t size) {
  const size_t head = std::min(size, page);
  // Never overlaps the head: 5000 bytes give 4096 and 904.
  const size_t tail = std::min(size - head, page);
  return (hashOf(bytes, head) * 31 + hashOf(bytes + size - tail, tail)) ^
         static_cast<uint64_t>(size) * 0x9e3779b97f4a7c15ULL;
}

uint64_t inputDigest(const unsigned char *bytes, size_t size) {
  return hashOf(bytes, size);
}

FileDescriptor resultFile(int64_t capacity) {
  FileDescriptor fd(memfd_create("vornic-preview", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() >= 0 && (ftruncate(fd.get(), capacity) != 0 ||
                        fcntl(fd.get(), F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SEAL) != 0)) {
    fd.reset();
  }
  return fd;
}

} // namespace vornic::thumbnail
