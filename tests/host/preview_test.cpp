#include "host/preview.h"

#include "tests/host/host_test_support.h"
#include "tests/support/temp_home.h"

#include <cairo.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace vornic::host {

// A snapshot the widget cannot use would give a sheet of placeholders: the host says why instead.
TEST(WidgetHostPreview, RefusesASnapshotTheWidgetCannotUseAndSaysWhy) {
  testsupport::TempHome home;
  const fs::path folder = home.root();
  std::ofstream(folder / "malformed.json") << "{\"version\": 1, \"events\": [";
  std::ofstream(folder / "version2.json")
      << R"({"version":2,"windowStart":0,"windowEnd":1,"events":[]})";
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  struct Case {
    fs::path snapshot;
    const char *reason;
  };
  for (const Case &c : {
           Case{folder / "missing.json", "cannot read snapshot file"},
           Case{folder / "malformed.json", "is not a calendar snapshot"},
           Case{folder / "version2.json", "has snapshot version 2"},
           Case{folder / "fifo", "cannot read snapshot file"},
           Case{"/dev/zero", "cannot read snapshot file"},
       }) {
    SCOPED_TRACE(c.snapshot.string());
    const fs::path sheet = folder / "sheet.png";
    const std::string command = std::string("'") + WIDGET_HOST_PROGRAM + "' preview --snapshot '" +
                                c.snapshot.string() + "' --now 1709638200000 --out '" +
                                sheet.string() + "' 2> '" + (folder / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = readFile(folder / "err.txt");
    EXPECT_NE(err.find("cannot preview '" + c.snapshot.string() + "'"), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(sheet));
  }
}

// The real widget program beside the real host, on a snapshot whose timeline has three entries:
// one row per entry, each render in its cell on the theme's background of its appearance.
TEST(WidgetHostPreview, DrawsEveryEntryInEveryFamilyLightAndDark) {
  testsupport::TempHome home;
  const fs::path snapshot = home.root() / "snapshot.json";
  std::ofstream(snapshot) << R"({"version":1,"windowStart":1709596800000,)"
                          << R"("windowEnd":1709643600000,"signedIn":true,"utcOffsetMinutes":0,)"
                          << R"("events":[{"id":"a","inboxId":"i","title":"Design review",)"
                          << R"("day":"2024-03-05","start":1709636400000,"end":1709640000000,)"
                          << R"("conferenceUrl":"https://meet.example/a","color":"#9950FF"}]})";
  const fs::path sheet = home.root() / "sheet.png";
  // The loader's statistics on every program's standard error: stray words there (an old glibc's
  // loader warnings) are no reason to refuse a snapshot the widget answers for.
  const std::string command = std::string("TZ=UTC LD_DEBUG=statistics '") + WIDGET_HOST_PROGRAM +
                              "' preview --snapshot '" + snapshot.string() +
                              "' --now 1709638200000 --out '" + sheet.string() + "' > '" +
                              (home.root() / "out.txt").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_NE(readFile(home.root() / "out.txt").find("3 entries"), std::string::npos);

  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t *)> image(
      cairo_image_surface_create_from_png(sheet.c_str()), cairo_surface_destroy);
  ASSERT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
  const PreviewRect frame = previewSheetFrame(3);
  EXPECT_EQ(cairo_image_surface_get_width(image.get()), frame.width);
  EXPECT_EQ(cairo_image_surface_get_height(image.get()), frame.height);
  cairo_surface_flush(image.get());
  auto rgbAt = [&](double x, double y) {
    std::uint32_t pixel;
    std::memcpy(&pixel,
                cairo_image_surface_get_data(image.get()) +
                    static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(image.get()) +
                    static_cast<std::ptrdiff_t>(x) * 4,
                4);
    return pixel & 0xFFFFFF;
  };
  const std::uint32_t sheetGrey = rgbAt(1, 1);
  for (std::size_t entry = 0; entry < 3; ++entry) {
    for (std::size_t family = 0; family < 4; ++family) {
      for (std::size_t appearance = 0; appearance < 2; ++appearance) {
        SCOPED_TRACE(std::to_string(entry) + " " + std::to_string(family) + " " +
                     std::to_string(appearance));
        const PreviewRect cell = previewCellFrame(entry, family, appearance);
        // Inside the widget's bottom margin: only its background; just beside it: the sheet.
        EXPECT_EQ(rgbAt(cell.x + cell.width / 2, cell.y + cell.height - 4),
                  appearance == 0 ? 0xFFFFFFu : 0x191919u);
        EXPECT_EQ(rgbAt(cell.x + cell.width / 2, cell.y + cell.height + 4), sheetGrey);
      }
    }
  }
}

} // namespace vornic::host
