#pragma once
// Bytes that differ from their neighbours and from another seed's, so that a copy that lost,
// moved or mixed any of them shows it.

#include <cstddef>
#include <numeric>
#include <vector>

namespace vornic::testsupport {

inline std::vector<unsigned char> bytePattern(std::size_t size, unsigned char seed) {
  std::vector<unsigned char> bytes(size);
  std::iota(bytes.begin(), bytes.end(), seed);
  return bytes;
}

} // namespace vornic::testsupport
