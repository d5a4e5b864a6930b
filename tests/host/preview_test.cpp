#include "tests/support/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace vornic::host {

namespace {

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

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

} // namespace vornic::host
