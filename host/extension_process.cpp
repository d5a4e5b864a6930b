#include "host/extension_process.h"

#include "platform/clock/steady.h"
#include "platform/container/file_descriptor.h"
#include "platform/process/process.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vornic::host {

namespace {

using container::FileDescriptor;

// Both ends close-on-exec: the child gets its end only as the descriptor it is handed.
struct Pipe {
  FileDescriptor readEnd;
  FileDescriptor writeEnd;
};

std::optional<Pipe> openPipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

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

// What is left before `deadline`, in whole milliseconds as poll takes them.
int remainingMs(clock::SteadyInstant deadline) {
  const double left = (deadline - clock::steadyNow()).inMilliseconds();
  return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

std::string describeFailure(const ExtensionFailure &failure) {
  std::string text = failure.message;
  if (const auto said = process::saidLines(failure.diagnostics); !said.empty()) {
    text += " (it said: " + std::string(said.back().substr(0, 200)) + ")";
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

std::vector<std::string> renderArguments(const RenderRequest &request) {
  std::vector<std::string> arguments{"render", "--family",
                                     std::string(hostclient::widgetFamilyShortName(request.family)),
                                     "--now", instantArgument(request.now)};
  if (request.snapshot) {
    arguments.insert(arguments.end(), {"--snapshot", *request.snapshot});
  }
  arguments.insert(arguments.end(), {"--appearance", request.appearance});
  if (request.textScale) {
    arguments.insert(arguments.end(), {"--text-scale", *request.textScale});
  }
  if (request.pixelScale) {
    arguments.insert(arguments.end(), {"--pixel-scale", std::to_string(*request.pixelScale)});
  }
  if (request.highContrast) {
    arguments.insert(arguments.end(), {"--contrast", "high"});
  }
  arguments.insert(arguments.end(), {"--out", request.out.string()});
  return arguments;
}

ExtensionRun runExtension(const std::filesystem::path &program,
                          const std::vector<std::string> &arguments, clock::Duration timeout,
                          const std::function<void(int processGroup)> &started) {
  ExtensionAnswer answer;
  auto failed = [&answer](std::string message) {
    return ExtensionFailure{std::move(message), std::move(answer.diagnostics)};
  };
  auto out = openPipe();
  auto err = out ? openPipe() : std::nullopt;
  if (!err) {
    return failed(std::string("cannot create pipes: ") + std::strerror(errno));
  }
  // stdin /dev/null; a group of its own, so a timeout kills whatever the widget started too;
  // default handling of the signals the host ignores or handles. Libraries preloaded or searched
  // for whoever started the host are not the widget's (it finds its own through its run path).
  const process::Launch launch{program.string(),
                               arguments,
                               {{STDIN_FILENO, -1},
                                {STDOUT_FILENO, out->writeEnd.get()},
                                {STDERR_FILENO, err->writeEnd.get()}},
                               process::Environment::withoutLoaderSettings,
                               {SIGPIPE, SIGINT, SIGTERM},
                               true};
  auto spawned = process::spawn(launch);
  if (!spawned) {
    return failed("cannot start: " + spawned.error().message);
  }
  const pid_t pid = *spawned;
  out->writeEnd.reset();
  err->writeEnd.reset();
  if (started) {
    started(pid);
  }
  // Readable when the program has exited (Linux 5.3 and later; without it, its output closing is
  // the sign).
  FileDescriptor exitWatch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  const clock::SteadyInstant deadline = clock::steadyNow() + timeout;
  bool outOpen = true, errOpen = true, tooLong = false, timedOut = false, exited = false;
  char chunk[8192];
  while ((outOpen || errOpen) && !tooLong) {
    pollfd fds[3] = {{outOpen ? out->readEnd.get() : -1, POLLIN, 0},
                     {errOpen ? err->readEnd.get() : -1, POLLIN, 0},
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
    process::killGroup(pid);
  }
  int status = 0;
  std::optional<std::string> cannotWait;
  while (!tooLong && !timedOut) {
    auto reaped = process::reapIfEnded(pid);
    if (!reaped) {
      cannotWait = reaped.error().message;
      break;
    }
    if (*reaped) {
      status = **reaped;
      break;
    }
    if (remainingMs(deadline) == 0) {
      timedOut = true;
      break;
    }
    // Output is closed but the process lingers, rarely more than a moment: woken by its exit
    // where the kernel tells it, else looked at again shortly.
    if (exitWatch.get() >= 0) {
      pollfd exit{exitWatch.get(), POLLIN, 0};
      ::poll(&exit, 1, remainingMs(deadline));
    } else {
      ::usleep(2000);
    }
  }
  if (tooLong || timedOut) {
    process::killGroup(pid);
    process::reap(pid);
    return failed(tooLong ? "answer longer than " + std::to_string(extensionOutputLimit) +
                                " bytes (killed)"
                          : "timed out after " +
                                std::to_string(static_cast<long long>(timeout.inMilliseconds())) +
                                " ms (killed)");
  }
  if (cannotWait) {
    return failed("cannot wait for it: " + *cannotWait);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return failed(describeStatus(status));
  }
  return answer;
}

} // namespace vornic::host
