#include "platform/container/files.h"

#include "platform/container/file_descriptor.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

FileError errorFor(std::string_view operation, const std::filesystem::path &path, int code) {
  std::string message(operation);
  message.append(" '").append(path.string()).append("': ").append(std::strerror(code));
  return FileError{std::move(message)};
}

std::optional<std::filesystem::path> homeDirectory() {
  if (const char *home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home);
  }
  if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir) {
    return std::filesystem::path(entry->pw_dir);
  }
  return std::nullopt;
}

// An XDG base folder: the variable when it holds an absolute path, else the default under home.
std::optional<std::filesystem::path> xdgDirectory(const char *variable, const char *fallback) {
  if (const char *value = std::getenv(variable); value && value[0] == '/') {
    return std::filesystem::path(value);
  }
  auto home = homeDirectory();
  if (!home) {
    return std::nullopt;
  }
  return *home / fallback;
}

bool isSafeName(std::string_view name) {
  if (name.empty() || name.front() == '.') {
    return false;
  }
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

} // namespace

std::optional<std::filesystem::path> groupContainerDirectory(std::string_view identifier) {
  if (!isSafeName(identifier)) {
    return std::nullopt;
  }
  auto base = xdgDirectory("XDG_DATA_HOME", ".local/share");
  if (!base) {
    return std::nullopt;
  }
  return *base / "group-containers" / std::string(identifier);
}

std::optional<std::filesystem::path> stateDirectory(std::string_view name) {
  auto base = xdgDirectory("XDG_STATE_HOME", ".local/state");
  if (!base) {
    return std::nullopt;
  }
  return *base / std::string(name);
}

std::optional<std::string> readWholeFile(const std::filesystem::path &path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  std::string bytes;
  bytes.resize(static_cast<size_t>(info.st_size));
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      bytes.resize(bytes.size() + 4096); // the file may have grown since fstat
    }
    ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::nullopt;
    }
    if (got == 0) {
      break;
    }
    filled += static_cast<size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

std::optional<FileError> writeFileAtomically(const std::filesystem::path &path,
                                             std::string_view bytes, mode_t mode) {
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  std::string name = ".";
  name.append(path.filename().string()).append(".XXXXXX");
  std::string temporary = (folder / name).string();
  // mkostemp creates the file O_EXCL with mode 0600, so nobody else can read it at any moment.
  FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return errorFor("create temporary file in", folder, errno);
  }
  auto fail = [&](std::string_view operation, const std::filesystem::path &where) {
    int code = errno;
    fd.reset();
    ::unlink(temporary.c_str());
    return errorFor(operation, where, code);
  };
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t put = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail("write", temporary);
    }
    written += static_cast<size_t>(put);
  }
  if (::fchmod(fd.get(), mode) != 0) {
    return fail("set permissions of", temporary);
  }
  // Data reaches the disk before the rename, so a crash leaves the old or the new file.
  if (::fsync(fd.get()) != 0) {
    return fail("sync", temporary);
  }
  if (::close(fd.release()) != 0) {
    return fail("close", temporary);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return fail("replace", path);
  }
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) {
    ::fsync(dir.get()); // the rename itself is durable only once the folder is synced
  }
  return std::nullopt;
}

std::optional<FileError> setPermissions(const std::filesystem::path &path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) {
    return errorFor("set permissions of", path, errno);
  }
  return std::nullopt;
}

std::optional<FileError> removeFileIfPresent(const std::filesystem::path &path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return errorFor("remove", path, errno);
  }
  return std::nullopt;
}

std::optional<FileError> createDirectories(const std::filesystem::path &path, mode_t mode) {
  std::filesystem::path built;
  for (const auto &piece : path) {
    built /= piece;
    if (::mkdir(built.c_str(), mode) != 0 && errno != EEXIST) {
      return errorFor("create folder", built, errno);
    }
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return errorFor("create folder", path, errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    return errorFor("create folder", path, ENOTDIR);
  }
  return std::nullopt;
}

} // namespace platform
