#include "addons/thumbnail/input_copy.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

} // namespace

size_t InputCopy::footprint(size_t size) {
  return size < hugeCopyThreshold ? size : roundedToHugePages(size);
}

InputCopy InputCopy::of(const unsigned char *bytes, size_t size) {
  InputCopy copy;
  if (size >= hugeCopyThreshold) {
    // Huge pages need an aligned range: map one page more and trim both ends.
    const size_t length = roundedToHugePages(size);
    void *area = mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area != MAP_FAILED) {
      const auto start = reinterpret_cast<uintptr_t>(area);
      const uintptr_t aligned = (start + hugePage - 1) & ~(uintptr_t{hugePage} - 1);
      if (aligned > start) {
        munmap(area, aligned - start);
      }
      if (const size_t tail = hugePage - (aligned - start); tail > 0) {
        munmap(reinterpret_cast<void *>(aligned + length), tail);
      }
      madvise(reinterpret_cast<void *>(aligned), length, MADV_HUGEPAGE);
      copy.data_ = reinterpret_cast<unsigned char *>(aligned);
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
    munmap(data_, mapped_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  mapped_ = 0;
}

} // namespace vornic::thumbnail
