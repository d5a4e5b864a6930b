// Test main for suites that need a main bundle of their own: the program copies itself into a fresh
// folder and runs from there, so each run may write the Info.plist beside its executable freely.

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
constexpr const char *marker = ".vornic-test-bundle";
}

int main(int argc, char **argv) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  if (!fs::exists(exe.parent_path() / marker)) {
    std::string pattern = (fs::temp_directory_path() / "vornic-bundle-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      return 1;
    }
    const fs::path folder = pattern;
    const fs::path copy = folder / exe.filename();
    std::error_code error;
    fs::create_hard_link(exe, copy, error);
    if (error) {
      fs::copy_file(exe, copy);
    }
    fs::create_directory(folder / marker);
    ::execv(copy.c_str(), argv);
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::error_code ignored;
  fs::remove_all(exe.parent_path(), ignored);
  return result;
}
