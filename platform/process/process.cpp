/*
 * Starts child programs through posix_spawn, signals them, collects their wait status and splits
 * their output into lines. A launch is translated into file actions, spawn attributes, an argument
 * array and an environment, all of which must stay alive until posix_spawn returns. The pid it
 * yields is what the kill and reap functions take; a child stays a zombie until one of the reaping
 * calls has collected it, and its pid must not be used after that.
 */
#include "platform/process/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vornic::process {

namespace {

// Owns the two spawn objects for one launch, so that each way out of spawn destroys them. Copying
// is deleted because a second owner would destroy them twice.
class SpawnSetup {
public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  SpawnSetup(const SpawnSetup &) = delete;
  SpawnSetup &operator=(const SpawnSetup &) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// Loader settings are for whoever started this process: a child finds its own libraries
// through its run path.
std::vector<char *> environmentFor(Environment kind) {
  std::vector<char *> kept;
  if (kind == Environment::withoutLoaderSettings) {
    for (char **entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (!text.starts_with("LD_PRELOAD=") && !text.starts_with("LD_LIBRARY_PATH=") &&
          !text.starts_with("LD_AUDIT=")) {
        kept.push_back(*entry);
      }
    }
  }
  // posix_spawn finds the end of the array by this null, so an empty environment is still one
  // entry long. The other pointers are borrowed from environ.
  kept.push_back(nullptr);
  return kept;
}

} // namespace

error::Result<pid_t> spawn(const Launch &launch) {
  SpawnSetup setup;
  for (const Descriptor &descriptor : launch.descriptors) {
    if (descriptor.parent < 0) {
      posix_spawn_file_actions_addopen(&setup.actions, descriptor.child, "/dev/null",
                                       descriptor.child == 0 ? O_RDONLY : O_WRONLY, 0);
    } else {
      // The child performs these actions in list order: after an entry has replaced descriptor 1,
      // a later entry with parent 1 copies the replacement.
      posix_spawn_file_actions_adddup2(&setup.actions, descriptor.parent, descriptor.child);
    }
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  if (launch.defaultSignals.empty()) {
    sigfillset(&defaults);
  }
  for (const int signal : launch.defaultSignals) {
    sigaddset(&defaults, signal);
  }
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &noneBlocked);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (launch.ownGroup) {
    // Group 0 asks for a group whose id is the child's own pid, which is what killGroup needs.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&setup.attributes, flags);

  // argv needs writable pointers, hence the copies. The list must be complete before pointers are
  // taken, since growing it could move the strings.
  std::vector<std::string> words{launch.program};
  words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char *> argv;
  for (std::string &word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  std::vector<char *> environment = environmentFor(launch.environment);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno.
  if (const int failed = posix_spawn(&pid, launch.program.c_str(), &setup.actions,
                                     &setup.attributes, argv.data(), environment.data());
      failed != 0) {
    return error::Error{std::strerror(failed)};
  }
  return pid;
}

void killProcess(pid_t pid) {
  // kill treats 0 and negative ids as groups or as every reachable process, so a pid of -1 must
  // not get through.
  if (pid > 0) {
    kill(pid, SIGKILL);
  }
}

void killGroup(pid_t group) {
  if (group > 0) {
    kill(-group, SIGKILL);
  }
}

error::Result<std::optional<int>> reapIfEnded(pid_t pid) {
  int status = 0;
  pid_t waited = 0;
  // With WNOHANG, 0 means the child is still running; only an interrupted call is repeated.
  while ((waited = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (waited < 0) {
    return error::Error{std::strerror(errno)};
  }
  // This is the raw wait status, to be taken apart with WIFEXITED and its relatives: on Linux,
  // exit code 3 arrives as 768.
  return waited == 0 ? std::nullopt : std::optional<int>(status);
}

int reap(pid_t pid) {
  int status = 0;
  pid_t waited = 0;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return waited < 0 ? -1 : status;
}

std::vector<std::string_view> saidLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // A last line without a line end takes all that remains, which ends the loop. "a\r\n\nb" gives
    // "a" and "b".
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

} // namespace vornic::process
