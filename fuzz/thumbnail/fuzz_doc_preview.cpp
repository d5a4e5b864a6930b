// Feeds arbitrary bytes to doc_preview. The first byte picks the kind (0 PDF, 1 photo, 2 whole
// photo) and the second a small width, so that each run stays fast; the rest is the attachment.
#include "addons/thumbnail/doc_preview.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) {
    return 0;
  }
  const int32_t kind = data[0] % 3;
  const int32_t width = 1 + data[1] % 128;
  int64_t length = -1;
  unsigned char *result =
      doc_preview(kind, data + 2, static_cast<int64_t>(size - 2), width, &length);
  if ((result == nullptr) != (length == 0)) {
    std::abort(); // the length must describe the result
  }
  std::free(result);
  return 0;
}
