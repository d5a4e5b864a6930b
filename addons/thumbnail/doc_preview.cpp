#include "doc_preview.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace vornic::thumbnail {

namespace {

std::optional<Encoded> render(int32_t kind, std::span<const unsigned char> input, int width) {
  switch (kind) {
  case 0: {
    auto bitmap = pdfFirstPage(input, width);
    return bitmap ? pngData(*bitmap) : std::nullopt;
  }
  case 2:
    return photoFull(input, width);
  default:
    return photoPng(input, width);
  }
}

} // namespace

void startRenderer() {
  startPdfRenderer();
  startPhotoRenderer();
}

void warmRenderer(bool everyFormat) {
  startRenderer();
  warmPhotoRenderer(everyFormat);
  // A line of text, so that fontconfig's configuration and a standard font are loaded too.
  static constexpr char page[] =
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 8 8] /Contents 4 0 R"
      " /Resources << /Font << /F1 5 0 R >> >> >> endobj\n"
      "4 0 obj << /Length 29 >> stream\nBT /F1 6 Tf 0 1 Td (Aa) Tj ET\nendstream endobj\n"
      "5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
      "trailer << /Root 1 0 R >>\n%%EOF\n";
  // At a preview's usual width, and encoded, so that the first request's sizes are no first.
  if (const auto bitmap =
          pdfFirstPage({reinterpret_cast<const unsigned char *>(page), sizeof page - 1}, 400)) {
    pngData(*bitmap);
  }
}

unsigned char *docPreview(int32_t kind, const unsigned char *bytes, int64_t byteCount,
                          int32_t width, int64_t *length) {
  if (length == nullptr) {
    return nullptr; // a result whose length cannot be reported would only leak
  }
  *length = 0;
  if (bytes == nullptr || byteCount < 1 || width < 1) {
    return nullptr;
  }
  // The caller's bytes are only read during the call, so they are used in place: copying them
  // would double the memory held for a large attachment.
  std::optional<Encoded> encoded;
  try {
    encoded = render(kind, {bytes, static_cast<size_t>(byteCount)}, width);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  if (!encoded || encoded->size == 0) {
    return nullptr;
  }
  auto *result = static_cast<unsigned char *>(std::malloc(encoded->size));
  if (result == nullptr) {
    return nullptr;
  }
  std::memcpy(result, encoded->data.get(), encoded->size);
  *length = static_cast<int64_t>(encoded->size);
  return result;
}

} // namespace vornic::thumbnail

extern "C" __attribute__((visibility("default"))) unsigned char *
doc_preview(int32_t kind, const unsigned char *bytes, int64_t byteCount, int32_t width,
            int64_t *length) {
  return vornic::thumbnail::docPreview(kind, bytes, byteCount, width, length);
}
