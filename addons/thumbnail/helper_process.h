// What the pool does to its helper processes besides talking to them: starting them, their
// priority, what the kernel says they use, and ending them.
#pragma once

#include "platform/clock/duration.h"
#include "platform/container/file_descriptor.h"
#include "platform/error/result.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vornic::thumbnail {

// A helper just started: its process, the addon's end of its socket, and its standard error
// (until it says hello, where the loader's complaints arrive).
struct LaunchedHelper {
  pid_t pid = -1;
  container::FileDescriptor socket;
  container::FileDescriptor errors;
};

// Starts the helper program at `path` with `arguments`, its socket as descriptor 3 and nothing
// else of this process: /dev/null for input and output, no environment, default signals.
error::Result<LaunchedHelper> launchHelper(const std::string &path,
                                           const std::vector<std::string> &arguments);

// What a helper that ended before its hello wrote to its standard error, `errors` (the loader
// writes its complaint before the process ends, so it is all there), on one line; or that it
// ended before it was ready.
std::string startComplaint(const container::FileDescriptor &errors, const std::string &path);

// Helpers killed and not reaped yet. A helper at idle priority on a busy machine may wait long
// for the CPU time it needs to end (hundreds of milliseconds were seen): it is reaped later, not
// waited for. Whatever is left is waited for when this goes: no helper outlives its pool.
class EndingHelpers {
public:
  EndingHelpers() = default;
  EndingHelpers(const EndingHelpers &) = delete;
  EndingHelpers &operator=(const EndingHelpers &) = delete;
  ~EndingHelpers();

  // SIGKILL, and reaped at once if it has already ended.
  void end(pid_t pid);
  // Reaps those that have ended since.
  void reapEnded();
  bool empty() const { return pids_.empty(); }

private:
  std::vector<pid_t> pids_;
};

// Lowers the priority of every thread of a helper: to idle priority (it then runs only on a CPU
// nothing else wants), or to nice 10 (a tenth of a normal process's share, so that it still
// moves on a busy machine). A process may lower its child's priority but not raise it again.
void lowerPriority(pid_t pid, bool idle);

// Resident bytes of a process, or 0 when unknown.
int64_t residentBytes(pid_t pid);

// Whole CPU seconds a process has used, or 0 when unknown.
long long cpuSecondsUsed(pid_t pid);

// The CPU time a process has used, all its threads together, as the kernel counts it: from its
// CPU clock (`clock`, when known), else from /proc (in clock ticks).
clock::Duration cpuTimeOf(pid_t pid, const clockid_t *cpuClock);

} // namespace vornic::thumbnail
