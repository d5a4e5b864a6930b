#include "addons/thumbnail/input_copy.h"

#include "tests/support/byte_pattern.h"

#include <cstring>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace vornic::thumbnail {
namespace {

constexpr auto pattern = testsupport::bytePattern;

// Copies of every size class, each made after the previous ones were released so that kept
// memory is reused (smaller, larger, the same size): each holds its own bytes,
// whatever the memory held before.
TEST(InputCopy, HoldsItsOwnBytesWhateverMemoryItReuses) {
  const size_t mb = size_t{1} << 20;
  const size_t sizes[] = {100,     5 * mb + 3, 3 * mb,      5 * mb + 3, mb,     mb - 1,
                          70 * mb, 3 * mb,     9 * mb + 17, 2 * mb,     2 * mb, 9 * mb};
  unsigned char seed = 1;
  for (const size_t size : sizes) {
    const auto bytes = pattern(size, seed++);
    InputCopy copy = InputCopy::of(bytes.data(), size);
    ASSERT_TRUE(copy) << size;
    EXPECT_EQ(std::memcmp(copy.data(), bytes.data(), size), 0) << size;
    EXPECT_GE(InputCopy::footprint(size), size);
  }
}

// Two copies alive at once never share memory, even when both come from kept mappings.
TEST(InputCopy, CopiesAliveTogetherAreApart) {
  const size_t size = size_t{3} << 20;
  { // leave two mappings kept
    InputCopy first = InputCopy::of(pattern(size, 1).data(), size);
    InputCopy second = InputCopy::of(pattern(size, 2).data(), size);
  }
  const auto a = pattern(size, 3);
  const auto b = pattern(size, 4);
  InputCopy first = InputCopy::of(a.data(), size);
  InputCopy second = InputCopy::of(b.data(), size);
  InputCopy third = InputCopy::of(a.data(), size);
  ASSERT_TRUE(first && second && third);
  EXPECT_NE(first.data(), second.data());
  EXPECT_NE(second.data(), third.data());
  EXPECT_EQ(std::memcmp(first.data(), a.data(), size), 0);
  EXPECT_EQ(std::memcmp(second.data(), b.data(), size), 0);
  EXPECT_EQ(std::memcmp(third.data(), a.data(), size), 0);
}

} // namespace
} // namespace vornic::thumbnail
