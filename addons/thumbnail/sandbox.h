// The sandbox the thumbnail helper puts itself in before it reads any attachment.
//
// Layers that do not depend on each other, so that a kernel missing one keeps the others:
//   resource limits  no core files, an address-space and a CPU-time limit, few descriptors;
//   seccomp          no programs, processes, sockets, tracing, signals to others, writing opens,
//                    and only the commands and flags of fcntl, ioctl, prctl, madvise and clone
//                    that a decoder needs (so no signal sent through F_SETOWN/F_SETSIG/O_ASYNC);
//   namespaces       where unprivileged ones can be had: a user and mount namespace whose root
//                    is an empty tmpfs with read-only binds of the given folders, and no /proc;
//                    in it, a limit on the helper's threads;
//   Landlock         where the kernel has it: reads only beneath the given folders, which keeps
//                    out /proc (the application's memory and environment), HOME and /etc.
//                    Without a namespace, the stat and access family (which Landlock does not
//                    confine) is trapped by seccomp and answered by opening the path for reading.
// Either of the last two confines reads. Where neither can be had the sandbox is not applied,
// and the helper renders nothing. Once applied, nothing is undone; the process keeps its already
// open descriptors.
#pragma once

#include "platform/error/result.h"

#include <string>
#include <vector>

namespace vornic::thumbnail {

struct SandboxLimits {
  long long addressSpaceBytes = 0; // 0: unlimited (address sanitizer builds need huge mappings)
  long long cpuSeconds = 0;        // 0: unlimited
};

// Threads a helper may have when its namespace bounds them.
inline constexpr int threadLimit = 64;

// What the kernel says it can do, asked once. Tests replace the answers to play older kernels;
// a replaced answer can only take a layer away, never add one the kernel lacks.
struct KernelAnswers {
  int landlockAbi = -1;           // -1: ask the kernel; 0: no Landlock
  bool namespacesRefused = false; // true: behave as if unprivileged namespaces were refused
  bool closeRangeMissing = false; // true: behave as a kernel before 5.9, without close_range
};

// What an applied sandbox confines.
struct SandboxLevel {
  bool landlock = false;       // reads confined by Landlock
  bool namespaces = false;     // reads confined by a user and mount namespace
  bool threadsBounded = false; // at most threadLimit threads; else forbidNewThreads() once warm
  int landlockAbi = 0;         // what the kernel (or the test) answered
};

// Why the sandbox was not applied; the process must not go on to read input.
struct SandboxRefusal {
  std::string message;
  int landlockAbi = 0; // what the kernel (or the test) answered, if it was asked yet
};

// Folders a renderer needs to read: every folder holding a file the process maps (its libraries,
// wherever they were installed), the program's own folder, fonts, fontconfig's configuration
// and caches, and poppler's data. Only those that exist. `home` may be empty.
std::vector<std::string> renderReadPaths(const std::string &home);

// Closes every descriptor numbered `first` or above, whatever the parent left open without
// close-on-exec; on kernels without close_range, those /proc lists (or, without /proc, every
// number below the descriptor limit).
void closeDescriptorsFrom(int first, const KernelAnswers &kernel = {});

// Resource limits, no_new_privs, read confinement to `readPaths`, then the seccomp filter.
error::Result<SandboxLevel, SandboxRefusal> applySandbox(const std::vector<std::string> &readPaths,
                                                         const SandboxLimits &limits,
                                                         const KernelAnswers &kernel = {});

// Once the renderer's threads exist: no thread can be started any more (pthread_create fails
// with EAGAIN), so a decoder gone hostile cannot fill the system with them. Only after
// applySandbox().
error::Result<void> forbidNewThreads();

} // namespace vornic::thumbnail
