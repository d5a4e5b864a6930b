#include "addons/thumbnail/helper_files.h"

#include "tests/support/byte_pattern.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <numeric>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vornic::thumbnail {
namespace {

constexpr auto pattern = testsupport::bytePattern;

// The file holds the bytes as they were when it was made, and nobody (the helper with its copy
// of the descriptor included) can change, grow or shrink it, nor map it writable.
TEST(InputFile, HoldsItsBytesSealedAgainstAnyChange) {
  const size_t mb = size_t{1} << 20;
  for (const size_t size : {size_t{1}, size_t{4096}, 5 * mb + 3}) {
    auto bytes = pattern(size, 7);
    const auto expected = bytes;
    container::FileDescriptor fd = sealedInput(bytes.data(), size);
    ASSERT_GE(fd.get(), 0) << size;
    bytes.assign(size, 0); // the caller's array changes once the call has returned
    struct stat info {};
    ASSERT_EQ(fstat(fd.get(), &info), 0);
    EXPECT_EQ(static_cast<size_t>(info.st_size), size);
    EXPECT_GE(inputFootprint(size), size);
    std::vector<unsigned char> read(size);
    ASSERT_EQ(pread(fd.get(), read.data(), size, 0), static_cast<ssize_t>(size));
    EXPECT_EQ(read, expected) << size;

    EXPECT_EQ(fcntl(fd.get(), F_GET_SEALS),
              F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    EXPECT_EQ(pwrite(fd.get(), "x", 1, 0), -1);
    EXPECT_NE(ftruncate(fd.get(), static_cast<off_t>(size + 1)), 0);
    EXPECT_NE(ftruncate(fd.get(), 0), 0);
    EXPECT_EQ(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0), MAP_FAILED);
  }
}

// The sample tells inputs apart that differ in size or near either end; the whole digest also
// those that differ only in the middle, which the sample misses.
TEST(InputFile, SampleAndDigestTellInputsApart) {
  const size_t size = size_t{3} << 20;
  const auto base = pattern(size, 1);
  const auto changedAt = [&](size_t at) {
    auto bytes = base;
    bytes[at] ^= 0xff;
    return bytes;
  };
  const uint64_t sample = inputSample(base.data(), size);
  EXPECT_EQ(inputSample(pattern(size, 1).data(), size), sample);
  EXPECT_NE(inputSample(base.data(), size - 1), sample);
  EXPECT_NE(inputSample(changedAt(0).data(), size), sample);
  EXPECT_NE(inputSample(changedAt(size - 1).data(), size), sample);
  const auto middle = changedAt(size / 2);
  EXPECT_EQ(inputSample(middle.data(), size), sample);
  EXPECT_NE(inputDigest(middle.data(), size), inputDigest(base.data(), size));
  EXPECT_EQ(inputDigest(pattern(size, 1).data(), size), inputDigest(base.data(), size));
  // Inputs smaller than a page or two are sampled whole.
  const auto small = pattern(5000, 1);
  auto smallChanged = small;
  smallChanged[4500] ^= 1;
  EXPECT_NE(inputSample(small.data(), small.size()),
            inputSample(smallChanged.data(), small.size()));
}

} // namespace
} // namespace vornic::thumbnail
