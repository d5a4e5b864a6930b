#pragma once
// Starting child programs and ending them: the host's widget programs and DocPreview's helpers
// both start this way, so that a child gets only what it is given (its descriptors, a cleaned
// environment, default signals) and is killed and reaped without waiting on the caller's thread.

#include "platform/error/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vornic::process {

// What a child's descriptor `child` is: a copy of this process's `parent`, or /dev/null (read-only
// for descriptor 0, write-only otherwise) when `parent` is negative. Nothing else of this process
// is open in the child: every other descriptor is expected to be close-on-exec.
struct Descriptor {
  int child = 0;
  int parent = -1;
};

enum class Environment {
  empty,                 // nothing of this process's environment
  withoutLoaderSettings, // this process's, less LD_PRELOAD, LD_LIBRARY_PATH and LD_AUDIT
};

struct Launch {
  std::string program; // a path; not looked up on PATH
  std::vector<std::string> arguments{};
  std::vector<Descriptor> descriptors{};
  Environment environment = Environment::empty;
  // Signals put back to their default handling (this process may ignore some, SIGPIPE first);
  // none given: every signal. The child starts with no signal blocked either way.
  std::vector<int> defaultSignals{};
  bool ownGroup = false; // a process group of its own, whose id is its pid
};

// Starts the program: its pid, or why not (strerror's words).
error::Result<pid_t> spawn(const Launch &launch);

// SIGKILL to the process, or to every process of the group led by `group`.
void killProcess(pid_t pid);
void killGroup(pid_t group);

// The exit status of an ended child, reaped; none while it runs; an error when it cannot be
// waited for (not a child of this process). Never blocks.
error::Result<std::optional<int>> reapIfEnded(pid_t pid);

// Waits for a child to end and reaps it: its status, or -1 when it cannot be waited for.
int reap(pid_t pid);

// The lines a child wrote on its standard error, as a log quotes them: without their line ends
// ("\r\n" too) and without the blank ones, in order. The views point into `text`.
std::vector<std::string_view> saidLines(std::string_view text);

} // namespace vornic::process
