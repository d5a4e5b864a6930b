#include "host/extension_process.h"

#include "platform/container/file_descriptor.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vornic::host {

namespace {

using Clock = std::chrono::steady_clock;
using container::FileDescriptor;

class Pipe {
public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) {
      fds_[0] = fds_[1] = -1;
    }
  }
  Pipe(const Pipe &) = delete;
  Pipe &operator=(const Pipe &) = delete;
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  bool ok() const { return fds_[0] >= 0; }
  int readEnd() const { return fds_[0]; }
  int writeEnd() const { return fds_[1]; }
  void closeRead() { closeEnd(0); }
  void closeWrite() { closeEnd(1); }

private:
  void closeEnd(int end) {
    if (fds_[end] >= 0) {
      ::close(fds_[end]);
      fds_[end] = -1;
    }
  }
  int fds_[2];
};

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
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
};

std::string describeStatus(int status) {
  if (WIFEXITED(status)) {
    return "exited with status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    return "crashed with signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
  }
  return "stopped unexpectedly";
}

std::string lastLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  if (auto cut = text.rfind('\n'); cut != std::string_view::npos) {
    text.remove_prefix(cut + 1);
  }
  return std::string(text.substr(0, 200));
}

// The host's environment without loader settings: libraries preloaded or searched for whoever
// started the host are not the widget's (a widget program finds its own through its run path).
std::vector<char *> widgetEnvironment() {
  std::vector<char *> kept;
  for (char **entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    if (!text.starts_with("LD_PRELOAD=") && !text.starts_with("LD_LIBRARY_PATH=") &&
        !text.starts_with("LD_AUDIT=")) {
      kept.push_back(*entry);
    }
  }
  kept.push_back(nullptr);
  return kept;
}

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

std::string describeFailure(const ExtensionFailure &failure) {
  std::string text = failure.message;
  if (auto last = lastLine(failure.diagnostics); !last.empty()) {
    text += " (it said: " + last + ")";
  }
  return text;
}

std::string numberArgument(double value) {
  char text[32]; // the longest shortest form of a double has 24 characters
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ec == std::errc{} ? written.ptr : text);
}

std::string instantArgument(clock::MsInstant instant) {
  return numberArgument(instant.sinceEpochMilliseconds());
}

ExtensionRun runExtension(const std::filesystem::path &program,
                          const std::vector<std::string> &arguments,
                          std::chrono::milliseconds timeout,
                          const std::function<void(int processGroup)> &started) {
  ExtensionAnswer answer;
  auto failed = [&answer](std::string message) {
    return ExtensionFailure{std::move(message), std::move(answer.diagnostics)};
  };
  Pipe out, err;
  if (!out.ok() || !err.ok()) {
    return failed(std::string("cannot create pipes: ") + std::strerror(errno));
  }
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out.writeEnd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err.writeEnd(), STDERR_FILENO);
  // A group of its own, so a timeout kills whatever the widget started too; default signal
  // handling, since the host ignores SIGPIPE.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &noneBlocked);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argvTexts{program.string()};
  argvTexts.insert(argvTexts.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (auto &text : argvTexts) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);

  auto environment = widgetEnvironment();
  pid_t pid = 0;
  if (int code = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                               argv.data(), environment.data())) {
    return failed("cannot start: " + std::string(std::strerror(code)));
  }
  out.closeWrite();
  err.closeWrite();
  if (started) {
    started(pid);
  }
  // Readable when the program has exited (Linux 5.3 and later; without it, its output closing is
  // the sign).
  FileDescriptor exitWatch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  const auto deadline = Clock::now() + timeout;
  bool outOpen = true, errOpen = true, tooLong = false, timedOut = false, exited = false;
  char chunk[8192];
  while ((outOpen || errOpen) && !tooLong) {
    pollfd fds[3] = {{outOpen ? out.readEnd() : -1, POLLIN, 0},
                     {errOpen ? err.readEnd() : -1, POLLIN, 0},
                     {exited ? -1 : exitWatch.get(), POLLIN, 0}};
    // After the exit, only what is already in the pipes is read.
    int ready = ::poll(fds, 3, exited ? 0 : remainingMs(deadline));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready == 0 && exited) {
      break; // drained; a child still holding the pipes is killed below
    }
    if (ready <= 0) {
      timedOut = true; // (or poll failed): the group is killed below
      break;
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      exited = true;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
        continue;
      }
      if (i == 0) {
        answer.output.append(chunk, static_cast<size_t>(got));
        tooLong = answer.output.size() > extensionOutputLimit;
      } else if (answer.diagnostics.size() < 4096) {
        answer.diagnostics.append(chunk, static_cast<size_t>(got));
      }
    }
  }

  if (exited && !tooLong && !timedOut) {
    // What it left running; the leader, exited but not yet reaped, keeps the group's id reserved.
    ::kill(-pid, SIGKILL);
  }
  int status = 0;
  pid_t waited = 0;
  while (!tooLong && !timedOut && (waited = ::waitpid(pid, &status, WNOHANG)) == 0) {
    if (remainingMs(deadline) == 0) {
      timedOut = true;
      break;
    }
    ::usleep(2000); // output is closed but the process lingers; rarely more than a moment
  }
  if (tooLong || timedOut) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return failed(tooLong ? "answer longer than " + std::to_string(extensionOutputLimit) +
                                " bytes (killed)"
                          : "timed out after " + std::to_string(timeout.count()) + " ms (killed)");
  }
  if (waited < 0) {
    return failed(std::string("cannot wait for it: ") + std::strerror(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return failed(describeStatus(status));
  }
  return answer;
}

} // namespace vornic::host
