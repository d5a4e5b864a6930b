/*
 * Launches a helper with a socket and an error pipe, follows it through the kernel's per-process
 * records, and collects it once killed. launchHelper hands back the pid with both parent-side
 * descriptors, and startComplaint later drains the error pipe if the helper dies early. The pid
 * then feeds the priority and usage functions, which keep no state between calls. EndingHelpers
 * holds the pids still unreaped, so end comes first, reapEnded may be repeated, and the destructor
 * deals with the rest.
 */
#include "addons/thumbnail/helper_process.h"

#include "addons/thumbnail/helper_protocol.h"
#include "platform/process/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace vornic::thumbnail {

using container::FileDescriptor;

error::Result<LaunchedHelper> launchHelper(const std::string &path,
                                           const std::vector<std::string> &arguments) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return error::Error{std::strerror(errno)};
  }
  FileDescriptor socket(ends[0]);
  // The helper's end becomes its descriptor 3; keep it well clear of that number so that the
  // duplication really happens (and clears close-on-exec).
  FileDescriptor childEnd(fcntl(ends[1], F_DUPFD_CLOEXEC, 10));
  close(ends[1]);
  int errorEnds[2];
  // Non-blocking, so that startComplaint stops at an empty pipe even if some process still holds
  // the write end.
  if (childEnd.get() < 0 || pipe2(errorEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return error::Error{std::strerror(errno)};
  }
  FileDescriptor errors(errorEnds[0]);
  FileDescriptor errorsChildEnd(errorEnds[1]);

  // Until its hello, the helper's standard error comes here: a helper that the loader cannot
  // start (a missing library, too old a glibc) says why only there. It then points it elsewhere.
  // Node ignores SIGPIPE and its threads may block signals; the helper starts with defaults.
  process::Launch launch{
      path,
      arguments,
      {{0, -1}, {1, -1}, {2, errorsChildEnd.get()}, {helperSocketFd, childEnd.get()}},
      process::Environment::empty,
      {},
      false};
  auto spawned = process::spawn(launch);
  // The parent's copies must go: while one stayed open here, the helper's exit would bring no
  // end-of-file on the socket or the pipe.
  childEnd.reset();
  errorsChildEnd.reset();
  if (!spawned) {
    return error::Error{path + ": " + spawned.error().message};
  }
  const pid_t pid = *spawned;
  // The two descriptors close themselves, but the pid does not: the caller has to see that it is
  // ended and reaped.
  return LaunchedHelper{pid, std::move(socket), std::move(errors)};
}

std::string startComplaint(const FileDescriptor &errors, const std::string &path) {
  std::string text;
  char chunk[512];
  ssize_t got = 0;
  // The size is checked before each read, so the text can pass 4096 by part of a chunk: at 4095
  // bytes one more read may bring it to 4607.
  while (errors.get() >= 0 && text.size() < 4096 &&
         (got = read(errors.get(), chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<size_t>(got));
  }
  std::string complaint;
  for (const auto line : process::saidLines(text)) {
    complaint += (complaint.empty() ? "" : " ") + std::string(line);
  }
  return complaint.empty() ? path + " ended before it was ready" : complaint;
}

EndingHelpers::~EndingHelpers() {
  for (const pid_t pid : pids_) {
    process::reap(pid);
  }
}

void EndingHelpers::end(pid_t pid) {
  process::killProcess(pid);
  // Only a helper known to be still running is queued; if the query itself fails, the pid is
  // dropped.
  if (auto reaped = process::reapIfEnded(pid); reaped && !*reaped) {
    pids_.push_back(pid);
  }
}

void EndingHelpers::reapEnded() {
  std::erase_if(pids_, [](pid_t pid) {
    auto reaped = process::reapIfEnded(pid);
    // A failed query also removes the pid, which would otherwise keep empty() false.
    return !reaped || *reaped;
  });
}

void lowerPriority(pid_t pid, bool idle) {
  const auto lower = [idle](pid_t thread) {
    const sched_param none{};
    // When idle scheduling is refused, nice 19 is the nearest substitute.
    if (!idle || sched_setscheduler(thread, SCHED_IDLE, &none) != 0) {
      setpriority(PRIO_PROCESS, static_cast<id_t>(thread), idle ? 19 : 10);
    }
  };
  // Linux keeps scheduling policy and nice value per thread, so changing the pid alone would miss
  // threads already running.
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  bool any = false;
  if (DIR *folder = opendir(tasks.c_str()); folder != nullptr) {
    while (const dirent *entry = readdir(folder)) {
      const pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
      // atoi turns "." and ".." into 0, which would mean the calling thread.
      if (thread > 0) {
        lower(thread);
        any = true;
      }
    }
    closedir(folder);
  }
  if (!any) {
    lower(pid);
  }
}

int64_t residentBytes(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  int64_t size = 0;
  int64_t resident = 0;
  if (!(statm >> size >> resident)) {
    return 0;
  }
  // statm counts pages: 2560 resident pages of 4096 bytes give 10485760.
  return resident * sysconf(_SC_PAGESIZE);
}

long long cpuSecondsUsed(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')'); // the name may hold anything but ends there
  if (close == std::string::npos) {
    return 0;
  }
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) { // state .. cmajflt
    fields >> skip;
  }
  long long user = 0;
  long long system = 0;
  fields >> user >> system;
  // Whole seconds, rounded down: 250 user and 130 system ticks at 100 a second give 3.
  return (user + system) / sysconf(_SC_CLK_TCK);
}

clock::Duration cpuTimeOf(pid_t pid, const clockid_t *cpuClock) {
  timespec now{};
  if (cpuClock != nullptr && clock_gettime(*cpuClock, &now) == 0) {
    return clock::durationOf(now);
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) {
    return {};
  }
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) { // state .. cmajflt
    fields >> skip;
  }
  long long user = 0;
  long long system = 0;
  fields >> user >> system;
  // Divided as doubles to keep the fraction: the same 380 ticks give 3.8 seconds here.
  return clock::seconds(static_cast<double>(user + system) /
                        static_cast<double>(sysconf(_SC_CLK_TCK)));
}

} // namespace vornic::thumbnail
