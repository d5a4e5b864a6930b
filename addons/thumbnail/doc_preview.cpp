#include "addons/thumbnail/doc_preview.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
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
  // A letter page with a line of text in a standard font, read through its cross-reference
  // table as a well-formed file is, at a preview's usual width, and encoded: so that
  // fontconfig's configuration, the font and every step a first request takes have been used.
  const std::string text =
      "BT /F1 10 Tf 56 740 Td (The quick brown fox, 0123456789: JUMPS OVER lazy dogs.) Tj ET";
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R") +
          " /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
  std::string page = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < std::size(objects); ++i) {
    offsets.push_back(page.size());
    page += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = page.size();
  page += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (const size_t offset : offsets) {
    char entry[21];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    page += entry;
  }
  page += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
          " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  if (const auto bitmap =
          pdfFirstPage({reinterpret_cast<const unsigned char *>(page.data()), page.size()}, 400)) {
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
