// A call's attachment as the addon holds it until a helper takes it.
#pragma once

#include <cstddef>

namespace vornic::thumbnail {

// A call's own copy of its attachment, made on the calling thread. Large copies get mappings of
// their own, and a released one is kept (up to 128 MB in all, left for the kernel to take back
// when short) for the next calls, which then pay only for copying: the first touch of fresh
// memory was what a large call cost that thread.
class InputCopy {
public:
  InputCopy() = default;
  // Empty when memory is short.
  static InputCopy of(const unsigned char *bytes, size_t size);
  // The memory a copy of `size` bytes holds, which is what the queue's byte limit counts.
  static size_t footprint(size_t size);

  InputCopy(InputCopy &&other) noexcept;
  InputCopy &operator=(InputCopy &&other) noexcept;
  InputCopy(const InputCopy &) = delete;
  InputCopy &operator=(const InputCopy &) = delete;
  ~InputCopy() { reset(); }

  const unsigned char *data() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }
  void reset();

private:
  unsigned char *data_ = nullptr;
  size_t mapped_ = 0; // bytes mapped for it; 0 when it came from malloc
};

} // namespace vornic::thumbnail
