// The sandbox the thumbnail helper puts itself in before it reads any attachment.
//
// Once applied, the process cannot gain privileges, run programs, open sockets, trace other
// processes or open anything for writing (seccomp), and can read only the folders it was given
// (Landlock, where the kernel has it). It keeps its already open descriptors. Nothing is undone.
#pragma once

#include <string>
#include <vector>

namespace vornic::thumbnail {

struct SandboxLimits {
  long long addressSpaceBytes = 0; // 0: unlimited (address sanitizer builds need huge mappings)
  long long cpuSeconds = 0;        // 0: unlimited
};

struct SandboxResult {
  bool applied = false; // false: the process must not go on to read input
  int landlockAbi = 0;  // 0: the kernel has no Landlock; reads are not confined
  std::string failure;  // why it was not applied
};

// Folders a renderer needs to read: every folder holding a file the process maps (its libraries,
// wherever they were installed), the program's own folder, fonts, fontconfig's configuration
// and caches, and poppler's data. Only those that exist. `home` may be empty.
std::vector<std::string> renderReadPaths(const std::string &home);

// Resource limits, no_new_privs, Landlock read-only to `readPaths`, then the seccomp filter.
SandboxResult applySandbox(const std::vector<std::string> &readPaths, const SandboxLimits &limits);

} // namespace vornic::thumbnail
