#include "addons/thumbnail/helper_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vornic::thumbnail {

using container::FileDescriptor;

FileDescriptor sealedInput(const unsigned char *bytes, size_t size) {
  FileDescriptor fd(memfd_create("vornic-attachment", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) {
    return fd;
  }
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

FileDescriptor resultFile(int64_t capacity) {
  FileDescriptor fd(memfd_create("vornic-preview", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() >= 0 && (ftruncate(fd.get(), capacity) != 0 ||
                        fcntl(fd.get(), F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SEAL) != 0)) {
    fd.reset();
  }
  return fd;
}

} // namespace vornic::thumbnail
