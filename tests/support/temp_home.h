#pragma once
// A private HOME with XDG folders for one test, so tests never touch the real user's files.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vornic::testsupport {

class TempHome {
public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vornic-home-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  TempHome(const TempHome &) = delete;
  TempHome &operator=(const TempHome &) = delete;
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path &root() const { return root_; }

private:
  std::filesystem::path root_;
};

// Sets an environment variable for a scope and restores the old value.
class ScopedEnv {
public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) {
      old_ = old;
      hadOld_ = true;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;
  ~ScopedEnv() {
    if (hadOld_) {
      ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

private:
  std::string name_;
  std::string old_;
  bool hadOld_ = false;
};

} // namespace vornic::testsupport
