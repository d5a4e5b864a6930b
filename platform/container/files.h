#pragma once
// File services the snapshot store and the host rely on: group containers, whole-file reads and
// atomic replacement. Failures carry a strerror-style message naming the operation and the path.

#include "platform/error/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vornic::container {

// $XDG_DATA_HOME/group-containers/<identifier> (XDG_DATA_HOME defaults to $HOME/.local/share).
// Nothing when the identifier is empty, holds anything but ASCII letters, digits, '.', '-', '_',
// or starts with '.', or when no home folder is known. Creates nothing.
std::optional<std::filesystem::path> groupContainerDirectory(std::string_view identifier);

// $XDG_STATE_HOME/<name> (XDG_STATE_HOME defaults to $HOME/.local/state); nothing without a home.
std::optional<std::filesystem::path> stateDirectory(std::string_view name);

// $XDG_CONFIG_HOME/<name> (XDG_CONFIG_HOME defaults to $HOME/.config); nothing without a home.
std::optional<std::filesystem::path> configDirectory(std::string_view name);

// The whole file in one read, or why not (missing, not a regular file, no permission, I/O, or more
// than `limit` bytes, of which it reads at most one more). Never blocks on a FIFO or a device.
error::Result<std::string> readWholeFile(const std::filesystem::path &path,
                                         std::size_t limit = SIZE_MAX);

// Replaces `path` with `bytes` so that readers see the whole old or the whole new file: a temporary
// file in the same folder (unnamed while written where the file system allows), at `mode`,
// fsynced, renamed over the target, then the folder fsynced. The temporary file is removed on any
// failure; the old file stays. Temporary files of earlier writes to `path` that were killed on the
// way (".NAME.XXXXXX", no longer locked by a writer) are removed first.
// How the temporary file is made: unnamed where the file system allows, or always named, as file
// systems without unnamed files (NFS, vfat, some FUSE) force; tests take the second way.
enum class TemporaryFile { unnamedWherePossible, named };

error::Result<void> writeFileAtomically(const std::filesystem::path &path, std::string_view bytes,
                                        mode_t mode = 0600,
                                        TemporaryFile kind = TemporaryFile::unnamedWherePossible);

error::Result<void> setPermissions(const std::filesystem::path &path, mode_t mode);

// Removes a file; a missing file is not an error.
error::Result<void> removeFileIfPresent(const std::filesystem::path &path);

// Creates the folder and its missing parents with `mode`.
error::Result<void> createDirectories(const std::filesystem::path &path, mode_t mode = 0700);

} // namespace vornic::container
