// The renderers inside the sandbox, as the helper runs them, on every kind of confinement this
// kernel can play: where no namespace hides the file system, the stat family is trapped and
// answered by opening, and fonts, fontconfig's caches and poppler's data must still be found.
// Each case runs in a child forked before anything of the renderers starts.
#include "addons/thumbnail/doc_preview.h"
#include "addons/thumbnail/sandbox.h"

#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vornic::thumbnail {
namespace {

std::string pdfWithText(const std::string &text) {
  const std::string content = "BT /F1 48 Tf 72 600 Td (" + text + ") Tj ET";
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
                           " /Resources << /Font << /F1 5 0 R >> >> >>";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      page,
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

int64_t previewLength(int kind, const std::string &bytes, int width) {
  int64_t length = 0;
  unsigned char *result = doc_preview(kind, reinterpret_cast<const unsigned char *>(bytes.data()),
                                      static_cast<int64_t>(bytes.size()), width, &length);
  std::free(result);
  return result != nullptr ? length : 0;
}

// 0 when the child sandboxed itself as `answers` say and rendered text and a photo.
int renderSandboxed(const KernelAnswers &answers) {
  const pid_t child = fork();
  if (child == 0) {
    const char *home = std::getenv("HOME");
    const auto sandbox = applySandbox(renderReadPaths(home != nullptr ? home : ""), {}, answers);
    if (!sandbox) {
      std::fprintf(stderr, "sandbox: %s\n", sandbox.error().message.c_str());
      _exit(2);
    }
    warmRenderer(!sandbox->threadsBounded);
    // Text drawn with a font found through fontconfig makes a larger image than a blank page.
    const int64_t blank = previewLength(0, pdfWithText(""), 400);
    const int64_t text = previewLength(0, pdfWithText("Quarterly figures"), 400);
    // A tiny PNG photo (the warm-up's own formats work, so any photo would): one red pixel.
    static const unsigned char redPixel[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
        0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x08,
        0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xdd, 0x8d,
        0xb0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    const std::string photo(reinterpret_cast<const char *>(redPixel), sizeof redPixel);
    const bool ok = blank > 0 && text > blank && previewLength(1, photo, 64) > 0 &&
                    previewLength(2, photo, 64) > 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool kernelHasLandlock() {
  return syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U /* version */) >= 1;
}

TEST(SandboxedRenderTest, RendersTextAndPhotosUnderEveryConfinement) {
  EXPECT_EQ(renderSandboxed({}), 0) << "this kernel's full sandbox";
  if (kernelHasLandlock()) {
    EXPECT_EQ(renderSandboxed({-1, true}), 0) << "Landlock without namespaces";
  }
}

} // namespace
} // namespace vornic::thumbnail
