#include "platform/container/files.h"

#include "platform/container/file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vornic::container {
namespace {

error::Error errorFor(std::string_view operation, const std::filesystem::path &path, int code) {
  std::string message(operation);
  message.append(" '").append(path.string()).append("': ").append(std::strerror(code));
  return error::Error{std::move(message)};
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

std::optional<std::filesystem::path> configDirectory(std::string_view name) {
  auto base = xdgDirectory("XDG_CONFIG_HOME", ".config");
  if (!base) {
    return std::nullopt;
  }
  return *base / std::string(name);
}

error::Result<std::string> readWholeFile(const std::filesystem::path &path, std::size_t limit) {
  // Non-blocking: opening a FIFO for reading would otherwise wait for a writer forever.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    return errorFor("cannot open", path, errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return errorFor("cannot read", path, errno);
  }
  if (!S_ISREG(info.st_mode)) {
    return error::Error{"'" + path.string() + "' is not a regular file"};
  }
  const auto tooLarge = [&] {
    return error::Error{"'" + path.string() + "' holds more than " + std::to_string(limit) +
                        " bytes"};
  };
  if (static_cast<std::uintmax_t>(info.st_size) > limit) {
    return tooLarge();
  }
  // One byte past the limit is room enough to see that a file grew beyond it.
  const std::size_t most = limit == SIZE_MAX ? limit : limit + 1;
  std::string bytes;
  bytes.resize(static_cast<size_t>(info.st_size));
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled == most) {
        break;
      }
      // The file may have grown since fstat.
      bytes.resize(std::min(most, bytes.size() + 4096));
    }
    ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errorFor("cannot read", path, errno);
    }
    if (got == 0) {
      break;
    }
    filled += static_cast<size_t>(got);
  }
  if (filled > limit) {
    return tooLarge();
  }
  bytes.resize(filled);
  return bytes;
}

namespace {

constexpr std::string_view temporarySuffixChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t temporarySuffixLength = 6;

// ".NAME." followed by six characters: the temporary files of writes to NAME.
std::string temporaryPrefix(const std::filesystem::path &path) {
  std::string prefix = ".";
  prefix.append(path.filename().string()).append(".");
  return prefix;
}

// Removes temporary files that writes to `path` left behind when they were killed. A writer holds
// an exclusive lock on its temporary file until it is renamed, so a temporary file whose lock can
// be taken belongs to nobody; a writer whose file was named before it was locked checks, once
// locked, that the name is still its own (createTemporary).
void removeStaleTemporaries(int folder, const std::filesystem::path &path) {
  const std::string prefix = temporaryPrefix(path);
  FileDescriptor listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR *dir = listing.get() >= 0 ? ::fdopendir(listing.get()) : nullptr;
  if (dir == nullptr) {
    return;
  }
  listing.release(); // the DIR owns it now
  while (const dirent *entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + temporarySuffixLength || !name.starts_with(prefix)) {
      continue;
    }
    FileDescriptor fd(
        ::openat(folder, entry->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (fd.get() >= 0 && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(folder, entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

// An unnamed file in the folder, locked, that linkTemporary gives a name later; or, where the file
// system has no unnamed files, a named one (locked at once).
struct Temporary {
  FileDescriptor fd;
  std::string name; // empty while unnamed
};

std::string randomSuffix() {
  std::random_device random;
  std::string suffix;
  for (std::size_t i = 0; i < temporarySuffixLength; ++i) {
    suffix += temporarySuffixChars[random() % temporarySuffixChars.size()];
  }
  return suffix;
}

int createTemporary(int folder, const std::filesystem::path &path, TemporaryFile kind,
                    Temporary &temporary) {
  if (kind == TemporaryFile::unnamedWherePossible) {
    temporary.fd.reset(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  }
  if (temporary.fd.get() < 0) {
    if (kind == TemporaryFile::unnamedWherePossible && errno != EOPNOTSUPP && errno != EISDIR &&
        errno != EINVAL) {
      return errno;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = temporaryPrefix(path) + randomSuffix();
      temporary.fd.reset(
          ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
      if (temporary.fd.get() < 0) {
        if (errno != EEXIST) {
          return errno;
        }
        continue;
      }
      // Between creating and locking, the file had a name and no lock: another writer's clean-up
      // may have taken it for a killed writer's and removed it. Once locked it is safe; if the name
      // no longer leads to this file, start again under a new one.
      ::flock(temporary.fd.get(), LOCK_EX);
      struct stat mine {};
      struct stat named {};
      if (::fstat(temporary.fd.get(), &mine) == 0 &&
          ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
        temporary.name = std::move(name);
        return 0;
      }
      temporary.fd.reset();
    }
    return EEXIST;
  }
  ::flock(temporary.fd.get(), LOCK_EX);
  return 0;
}

// Gives an unnamed temporary file a name of its own in the folder.
int linkTemporary(int folder, const std::filesystem::path &path, Temporary &temporary) {
  if (!temporary.name.empty()) {
    return 0;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(temporary.fd.get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporaryPrefix(path) + randomSuffix();
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary.name = std::move(name);
      return 0;
    }
    if (errno != EEXIST) {
      return errno;
    }
  }
  return EEXIST;
}

} // namespace

error::Result<void> writeFileAtomically(const std::filesystem::path &path, std::string_view bytes,
                                        mode_t mode, TemporaryFile kind) {
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    return errorFor("create temporary file in", folder, errno);
  }
  removeStaleTemporaries(dir.get(), path);
  // The data goes to a file without a name until it is complete, so a writer killed on the way
  // leaves nothing behind; only the moment between naming and renaming leaves a file, which the
  // next write removes.
  Temporary temporary;
  if (int code = createTemporary(dir.get(), path, kind, temporary)) {
    return errorFor("create temporary file in", folder, code);
  }
  // Failures while the new text is on its way name the target: the temporary file is gone by the
  // time anyone reads the message, and most often never had a name.
  auto fail = [&](std::string_view operation, const std::filesystem::path &where, int code) {
    temporary.fd.reset();
    if (!temporary.name.empty()) {
      ::unlinkat(dir.get(), temporary.name.c_str(), 0);
    }
    return errorFor(operation, where, code);
  };
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t put = ::write(temporary.fd.get(), bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail("write", path, errno);
    }
    written += static_cast<size_t>(put);
  }
  if (::fchmod(temporary.fd.get(), mode) != 0) {
    return fail("set permissions of", path, errno);
  }
  // Data reaches the disk before the rename, so a crash leaves the old or the new file.
  if (::fsync(temporary.fd.get()) != 0) {
    return fail("sync", path, errno);
  }
  if (int code = linkTemporary(dir.get(), path, temporary)) {
    return fail("create temporary file in", folder, code);
  }
  if (::renameat(dir.get(), temporary.name.c_str(), dir.get(), path.filename().c_str()) != 0) {
    return fail("replace", path, errno);
  }
  temporary.name.clear(); // it is the target now
  if (::close(temporary.fd.release()) != 0) {
    return errorFor("close", path, errno);
  }
  ::fsync(dir.get()); // the rename itself is durable only once the folder is synced
  return {};
}

error::Result<void> setPermissions(const std::filesystem::path &path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) {
    return errorFor("set permissions of", path, errno);
  }
  return {};
}

error::Result<void> removeFileIfPresent(const std::filesystem::path &path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return errorFor("remove", path, errno);
  }
  return {};
}

error::Result<void> createDirectories(const std::filesystem::path &path, mode_t mode) {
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
  return {};
}

} // namespace vornic::container
