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

constexpr size_t hugePage = size_t{2} << 20;
// Below this a copy comes from malloc: the rounding to whole huge pages would cost more memory
// than the faults it saves are worth.
constexpr size_t hugeCopyThreshold = size_t{1} << 20;

size_t roundedToHugePages(size_t size) {
  return (size + hugePage - 1) / hugePage * hugePage;
}

// Mappings of copies the helpers have taken, kept for the next calls: a fresh mapping costs the
// calling thread its first touch of every page (the kernel clears each one, and on a machine
// short of free huge pages it compacts memory first: 50 MB took 4 to 11 ms on this project's
// virtual machine, and more under load), where a kept one costs only the copy. The kernel may
// take a kept mapping's pages back whenever memory is short (they are handed back as free
// first), so the few kept cost the machine nothing it needs; touching a page taken back just
// faults it in again.
class SpareMappings {
public:
  // A kept mapping of at least `length` bytes, trimmed to exactly that; null when none fits.
  unsigned char *take(size_t length) {
    const std::lock_guard lock(mutex_);
    for (Spare &spare : spares_) {
      if (spare.data != nullptr && spare.length >= length) {
        if (spare.length > length) {
          munmap(spare.data + length, spare.length - length);
        }
        return std::exchange(spare.data, nullptr);
      }
    }
    return nullptr;
  }

  // Keeps the mapping, or unmaps it when as many are kept already (the smallest goes: the
  // largest serves more calls) or it is larger than any kept.
  void give(unsigned char *data, size_t length) {
    if (length > keptLimit) {
      munmap(data, length);
      return;
    }
    madvise(data, length, MADV_FREE);
    const std::lock_guard lock(mutex_);
    Spare *smallest = &spares_[0];
    for (Spare &spare : spares_) {
      if (spare.data == nullptr) {
        smallest = &spare;
        break;
      }
      if (spare.length < smallest->length) {
        smallest = &spare;
      }
    }
    if (smallest->data != nullptr && smallest->length >= length) {
      munmap(data, length);
      return;
    }
    if (smallest->data != nullptr) {
      munmap(smallest->data, smallest->length);
    }
    *smallest = {data, length};
  }

private:
  struct Spare {
    unsigned char *data = nullptr;
    size_t length = 0;
  };
  // Larger copies are rare and would hold more memory than their first touch costs.
  static constexpr size_t keptLimit = size_t{64} << 20;
  std::mutex mutex_;
  // Two: a call arriving while the previous one's copy is still queued finds one free.
  std::array<Spare, 2> spares_;
};

SpareMappings &spareMappings() {
  // Never destroyed: the pool's thread may release a copy while the process exits.
  static auto *spares = new SpareMappings;
  return *spares;
}

// A new mapping of `length` bytes (a multiple of the huge page) aligned so that it can be made of
// huge pages, or null.
unsigned char *newMapping(size_t length) {
  // Huge pages need an aligned range: map one page more and trim both ends.
  void *area =
      mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) {
    return nullptr;
  }
  const auto start = reinterpret_cast<uintptr_t>(area);
  const uintptr_t aligned = (start + hugePage - 1) & ~(uintptr_t{hugePage} - 1);
  if (aligned > start) {
    munmap(area, aligned - start);
  }
  if (const size_t tail = hugePage - (aligned - start); tail > 0) {
    munmap(reinterpret_cast<void *>(aligned + length), tail);
  }
  madvise(reinterpret_cast<void *>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<unsigned char *>(aligned);
}

} // namespace

size_t InputCopy::footprint(size_t size) {
  return size < hugeCopyThreshold ? size : roundedToHugePages(size);
}

InputCopy InputCopy::of(const unsigned char *bytes, size_t size) {
  InputCopy copy;
  if (size >= hugeCopyThreshold) {
    const size_t length = roundedToHugePages(size);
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
