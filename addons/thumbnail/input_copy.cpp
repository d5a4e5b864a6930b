#include "addons/thumbnail/input_copy.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <utility>

namespace vornic::thumbnail {

namespace {

// Below this a copy comes from malloc, whose freed memory the next small copy reuses.
constexpr size_t mappedCopyThreshold = size_t{1} << 20;
constexpr size_t page = size_t{4} << 10;

size_t roundedToPages(size_t size) {
  return (size + page - 1) / page * page;
}

// Mappings of copies the helpers have taken, kept for the next calls: the first touch of fresh
// memory, not copying, is what a large call costs the calling thread (the kernel allocates and
// clears every page: 50 MB took 20-22 ms on this project's virtual machine, as Buffer.from
// does, where a copy into kept memory took 3 ms). The kernel may take a kept mapping's pages
// back whenever memory is short, so what is kept costs the machine nothing it needs; touching a
// page taken back just faults it in again.
class SpareMappings {
public:
  // A kept mapping of at least `length` bytes, trimmed to exactly that; null when none fits.
  unsigned char *take(size_t length) {
    const std::lock_guard lock(mutex_);
    Spare *best = nullptr;
    for (Spare &spare : spares_) {
      if (spare.data != nullptr && spare.length >= length &&
          (best == nullptr || spare.length < best->length)) {
        best = &spare;
      }
    }
    if (best == nullptr) {
      return nullptr;
    }
    if (best->length > length) {
      munmap(best->data + length, best->length - length);
    }
    kept_ -= best->length;
    best->length = 0;
    return std::exchange(best->data, nullptr);
  }

  // Keeps the mapping if it fits beside those kept (making room by letting smaller ones go: the
  // larger serve more calls), or unmaps it.
  void give(unsigned char *data, size_t length) {
    if (length > keptLimit) {
      munmap(data, length);
      return;
    }
    madvise(data, length, MADV_FREE);
    const std::lock_guard lock(mutex_);
    for (;;) {
      Spare *smallest = &spares_[0];
      for (Spare &spare : spares_) {
        if (spare.data == nullptr || spare.length < smallest->length) {
          smallest = &spare;
        }
        if (spare.data == nullptr) {
          break;
        }
      }
      if (smallest->data == nullptr && kept_ + length <= keptLimit) {
        *smallest = {data, length};
        kept_ += length;
        return;
      }
      if (smallest->data == nullptr || smallest->length >= length) {
        munmap(data, length);
        return;
      }
      munmap(smallest->data, smallest->length);
      kept_ -= smallest->length;
      *smallest = {};
    }
  }

private:
  struct Spare {
    unsigned char *data = nullptr;
    size_t length = 0;
  };
  // A few calls' worth: a burst of large attachments queued together still finds most of its
  // memory kept, and a mail client's process never holds much for it.
  static constexpr size_t keptLimit = size_t{128} << 20;
  std::mutex mutex_;
  std::array<Spare, 4> spares_;
  size_t kept_ = 0;
};

SpareMappings &spareMappings() {
  // Never destroyed: the pool's thread may release a copy while the process exits.
  static auto *spares = new SpareMappings;
  return *spares;
}

// A fresh mapping of `length` bytes with its pages already in (one call faults them all, a little
// cheaper than a fault a page), or null. Not asked to be huge pages: where the kernel has none
// free it compacts memory first, which stalled a 50 MB copy for 70-140 ms on a busy machine.
unsigned char *newMapping(size_t length) {
  void *area = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return area == MAP_FAILED ? nullptr : static_cast<unsigned char *>(area);
}

} // namespace

size_t InputCopy::footprint(size_t size) {
  return size < mappedCopyThreshold ? size : roundedToPages(size);
}

InputCopy InputCopy::of(const unsigned char *bytes, size_t size) {
  InputCopy copy;
  if (size >= mappedCopyThreshold) {
    const size_t length = roundedToPages(size);
    copy.data_ = spareMappings().take(length);
    if (copy.data_ == nullptr) {
      copy.data_ = newMapping(length);
    }
    if (copy.data_ != nullptr) {
      copy.mapped_ = length;
    }
  }
  if (copy.data_ == nullptr) {
    copy.data_ = static_cast<unsigned char *>(std::malloc(size));
    if (copy.data_ == nullptr) {
      return copy;
    }
  }
  std::memcpy(copy.data_, bytes, size);
  return copy;
}

InputCopy::InputCopy(InputCopy &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), mapped_(std::exchange(other.mapped_, 0)) {}

InputCopy &InputCopy::operator=(InputCopy &&other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void InputCopy::reset() {
  if (data_ != nullptr && mapped_ > 0) {
    spareMappings().give(data_, mapped_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  mapped_ = 0;
}

} // namespace vornic::thumbnail
