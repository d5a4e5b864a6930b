#include "helper_pool.h"

#include "helper_protocol.h"

#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>

namespace vornic::thumbnail {

namespace {

using Clock = std::chrono::steady_clock;

// Far above any preview (a 16384-pixel JPEG of noise is about 150 MB); a helper claiming more is
// not believed.
constexpr int64_t resultByteLimit = 1LL << 30;

int settingFromEnvironment(const char *name, int fallback, int lowest, int highest) {
  const char *text = std::getenv(name);
  if (text == nullptr || *text == '\0') {
    return fallback;
  }
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < lowest || value > highest) {
    return fallback;
  }
  return static_cast<int>(value);
}

void closeFd(int &fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

// Resident bytes of a process, or 0 when unknown.
int64_t residentBytes(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  int64_t size = 0;
  int64_t resident = 0;
  if (!(statm >> size >> resident)) {
    return 0;
  }
  return resident * sysconf(_SC_PAGESIZE);
}

// A descriptor that came back from a helper must be a memory file nobody can change any more,
// holding exactly the length announced.
bool isSealedResult(int fd, int64_t length) {
  constexpr int requiredSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  struct stat info {};
  const int seals = fcntl(fd, F_GET_SEALS);
  return seals >= 0 && (seals & requiredSeals) == requiredSeals && fstat(fd, &info) == 0 &&
         S_ISREG(info.st_mode) && info.st_size == length && length > 0 && length <= resultByteLimit;
}

} // namespace

PoolSettings PoolSettings::fromEnvironment() {
  PoolSettings settings;
  settings.timeoutMs =
      settingFromEnvironment("VORNIC_THUMBNAIL_TIMEOUT_MS", settings.timeoutMs, 1, 3600000);
  settings.memoryMb =
      settingFromEnvironment("VORNIC_THUMBNAIL_MEMORY_MB", settings.memoryMb, 64, 1 << 20);
  settings.maxHelpers =
      settingFromEnvironment("VORNIC_THUMBNAIL_HELPERS", settings.maxHelpers, 1, 64);
  settings.recycleCalls =
      settingFromEnvironment("VORNIC_THUMBNAIL_RECYCLE_CALLS", settings.recycleCalls, 1, INT_MAX);
  settings.recycleMb =
      settingFromEnvironment("VORNIC_THUMBNAIL_RECYCLE_MB", settings.recycleMb, 1, 1 << 20);
  if (const char *home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    settings.home = home;
  }
  return settings;
}

PoolJob::~PoolJob() {
  closeFd(inputFd);
  closeFd(resultFd);
}

int sealedMemoryFile(const char *name, const void *bytes, size_t size) {
  int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    return -1;
  }
  const auto *data = static_cast<const unsigned char *>(bytes);
  for (size_t done = 0; done < size;) {
    const ssize_t wrote = write(fd, data + done, size - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      closeFd(fd);
      return -1;
    }
    done += static_cast<size_t>(wrote);
  }
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    closeFd(fd);
  }
  return fd;
}

struct HelperPool::Helper {
  uint64_t id = 0;
  pid_t pid = -1;
  int socket = -1;
  bool greeted = false; // its hello arrived: it is sandboxed
  int errors = -1;      // its standard error until the hello: what the loader says
  int landlockAbi = 0;
  bool retired = false;
  int calls = 0;
  std::unique_ptr<PoolJob> job;
  Clock::time_point deadline;
};

HelperPool::HelperPool(std::string helperPath, PoolSettings settings, Completion completion)
    : helperPath_(std::move(helperPath)), settings_(std::move(settings)),
      completion_(std::move(completion)) {}

HelperPool::~HelperPool() {
  if (thread_.joinable()) {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t wrote = write(wake_, &one, sizeof one);
    thread_.join();
  }
  closeFd(epoll_);
  closeFd(wake_);
}

bool HelperPool::start() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ < 0 || wake_ < 0) {
    return false;
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = 0; // helpers have ids from 1
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) {
    return false;
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error &) {
    return false;
  }
  return true;
}

void HelperPool::submit(std::unique_ptr<PoolJob> job) {
  {
    const std::lock_guard lock(mutex_);
    submitted_.push_back(std::move(job));
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t wrote = write(wake_, &one, sizeof one);
}

// The pool's thread: everything below runs here.
void HelperPool::run() {
  epoll_event events[16];
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) {
        break;
      }
      while (!submitted_.empty()) {
        waiting_.push_back(std::move(submitted_.front()));
        submitted_.pop_front();
      }
    }
    dispatch();
    const int count = epoll_wait(epoll_, events, 16, millisecondsToNextDeadline());
    for (int i = 0; i < count; ++i) {
      if (events[i].data.u64 == 0) {
        uint64_t ignored = 0;
        [[maybe_unused]] const ssize_t got = read(wake_, &ignored, sizeof ignored);
        continue;
      }
      for (auto &helper : helpers_) {
        if (helper->id == events[i].data.u64 && !helper->retired) {
          readFrom(*helper);
        }
      }
    }
    expire();
    removeRetired();
  }
  // Leaving: no helper outlives the pool, and no job is answered any more.
  for (auto &helper : helpers_) {
    helper->job.reset();
    retire(*helper);
  }
  helpers_.clear();
  waiting_.clear();
  const std::lock_guard lock(mutex_);
  submitted_.clear();
}

void HelperPool::dispatch() {
  while (!waiting_.empty()) {
    removeRetired(); // a dead helper must not count against the limit
    Helper *free = nullptr;
    for (auto &helper : helpers_) {
      if (!helper->retired && !helper->job) {
        free = helper.get();
        break;
      }
    }
    if (free == nullptr) {
      if (helpers_.size() >= static_cast<size_t>(settings_.maxHelpers)) {
        return; // every helper is busy: the job waits for one
      }
      if (!spawn()) {
        auto job = std::move(waiting_.front());
        waiting_.pop_front();
        job->helperFailure = spawnFailure_;
        completion_(std::move(job)); // no helper, no preview
        continue;
      }
      free = helpers_.back().get();
    }
    std::unique_ptr<PoolJob> job = std::move(waiting_.front());
    waiting_.pop_front();

    HelperRequest request;
    request.kind = job->kind;
    request.width = job->width;
    request.size = job->inputSize;
    if (sendWithDescriptor(free->socket, &request, sizeof request, job->inputFd,
                           MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof request)) {
      // A warm helper that died while idle never saw the job: it goes to another helper. A new
      // one that cannot even take a request will not do better next time.
      const bool retry = free->calls > 0;
      if (!free->greeted) {
        job->helperFailure = startFailure(*free);
      }
      retire(*free);
      if (retry) {
        waiting_.push_front(std::move(job));
      } else {
        completion_(std::move(job));
      }
      continue;
    }
    // The attachment now lives in the helper's copy of the descriptor as long as needed.
    closeFd(job->inputFd);
    free->job = std::move(job);
    free->deadline = Clock::now() + std::chrono::milliseconds(settings_.timeoutMs);
  }
}

bool HelperPool::spawn() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    spawnFailure_ = std::strerror(errno);
    return false;
  }
  // The helper's end becomes its descriptor 3; keep it well clear of that number so that the
  // duplication really happens (and clears close-on-exec).
  const int childEnd = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
  close(ends[1]);
  int errors[2];
  if (childEnd < 0 || pipe2(errors, O_CLOEXEC | O_NONBLOCK) != 0) {
    spawnFailure_ = std::strerror(errno);
    close(ends[0]);
    if (childEnd >= 0) {
      close(childEnd);
    }
    return false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Until its hello, the helper's standard error comes here: a helper that the loader cannot
  // start (a missing library, too old a glibc) says why only there. It then points it elsewhere.
  posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  posix_spawn_file_actions_adddup2(&actions, childEnd, helperSocketFd);
  // Node ignores SIGPIPE and its threads may block signals; the helper starts with defaults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // A backstop for a helper nobody waits for any more: CPU time for all its calls.
  const long long cpuSeconds =
      (settings_.timeoutMs / 1000LL + 1) * 2 * std::max(1, settings_.recycleCalls);
  std::vector<std::string> arguments = {helperPath_,
                                        "--parent",
                                        std::to_string(getpid()),
                                        "--memory-mb",
                                        std::to_string(settings_.memoryMb),
                                        "--cpu-seconds",
                                        std::to_string(cpuSeconds)};
  if (!settings_.home.empty()) {
    arguments.insert(arguments.end(), {"--home", settings_.home});
  }
  std::vector<char *> argv;
  for (auto &argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  char *environment[] = {nullptr}; // nothing of the application's environment
  pid_t pid = -1;
  const int failed =
      posix_spawn(&pid, helperPath_.c_str(), &actions, &attributes, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(childEnd);
  close(errors[1]);
  if (failed != 0) {
    spawnFailure_ = helperPath_ + ": " + std::strerror(failed);
    close(ends[0]);
    close(errors[0]);
    return false;
  }

  auto helper = std::make_unique<Helper>();
  helper->id = nextHelperId_++;
  helper->pid = pid;
  helper->socket = ends[0];
  helper->errors = errors[0];
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.u64 = helper->id;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, helper->socket, &event) != 0) {
    retire(*helper);
    return false;
  }
  helpers_.push_back(std::move(helper));
  return true;
}

void HelperPool::readFrom(Helper &helper) {
  for (;;) {
    union {
      HelperHello hello;
      HelperReply reply;
    } message{};
    iovec part{&message, sizeof message};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // Room for a few descriptors, so that extra ones are received (and closed) rather than kept
    // in the socket.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(helper.socket, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      return;
    }
    std::vector<int> fds;
    for (cmsghdr *item = CMSG_FIRSTHDR(&header); item != nullptr;
         item = CMSG_NXTHDR(&header, item)) {
      if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS) {
        const size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int fd = -1;
          std::memcpy(&fd, CMSG_DATA(item) + i * sizeof(int), sizeof fd);
          fds.push_back(fd);
        }
      }
    }
    const bool whole = got > 0 && (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
    const bool hello = !helper.greeted;
    bool understood = false;
    int result = -1;
    if (hello) {
      understood =
          whole && got == sizeof(HelperHello) && message.hello.magic == helloMagic && fds.empty();
      helper.greeted = understood;
      helper.landlockAbi = message.hello.landlockAbi;
    } else if (whole && got == sizeof(HelperReply) && message.reply.magic == replyMagic &&
               helper.job) {
      if (message.reply.ok == 0) {
        understood = fds.empty();
      } else if (fds.size() == 1 && isSealedResult(fds[0], message.reply.length)) {
        understood = true;
        result = fds[0];
        fds.clear();
      }
    }
    for (int &fd : fds) {
      closeFd(fd);
    }
    if (!understood) {
      // Gone (end of file, an error) or no longer speaking the protocol: its job gets no preview.
      if (helper.job) {
        if (!helper.greeted) {
          helper.job->helperFailure = startFailure(helper);
        }
        completion_(std::move(helper.job));
      }
      retire(helper);
      return;
    }
    if (hello) {
      closeFd(helper.errors); // it no longer writes there
      continue;
    }
    std::unique_ptr<PoolJob> job = std::move(helper.job);
    job->resultFd = result;
    job->resultLength = result >= 0 ? message.reply.length : 0;
    job->readsConfined = helper.landlockAbi > 0;
    ++helper.calls;
    finish(helper, std::move(job));
    if (helper.retired) {
      return;
    }
  }
}

// What a helper that ended before its hello wrote to standard error (the loader writes its
// complaint before the process ends, so it is all there), on one line.
std::string HelperPool::startFailure(Helper &helper) {
  std::string text;
  char chunk[512];
  ssize_t got = 0;
  while (helper.errors >= 0 && text.size() < 4096 &&
         (got = read(helper.errors, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<size_t>(got));
  }
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text.empty() ? helperPath_ + " ended before it was ready" : text;
}

void HelperPool::finish(Helper &helper, std::unique_ptr<PoolJob> job) {
  completion_(std::move(job));
  // A helper is replaced before it grows: decoders keep caches and heaps keep freed pages.
  if (helper.calls >= settings_.recycleCalls ||
      residentBytes(helper.pid) > static_cast<int64_t>(settings_.recycleMb) * 1024 * 1024) {
    retire(helper);
  }
}

void HelperPool::retire(Helper &helper) {
  if (helper.pid > 0) {
    kill(helper.pid, SIGKILL);
    while (waitpid(helper.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    helper.pid = -1;
  }
  if (helper.socket >= 0) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, helper.socket, nullptr);
    closeFd(helper.socket);
  }
  closeFd(helper.errors);
  helper.retired = true;
}

void HelperPool::removeRetired() {
  std::erase_if(helpers_, [](const auto &helper) { return helper->retired; });
}

void HelperPool::expire() {
  const auto now = Clock::now();
  for (auto &helper : helpers_) {
    if (!helper->retired && helper->job && helper->deadline <= now) {
      retire(*helper);
      completion_(std::move(helper->job));
    }
  }
}

int HelperPool::millisecondsToNextDeadline() const {
  if (!waiting_.empty() && helpers_.size() < static_cast<size_t>(settings_.maxHelpers)) {
    return 0;
  }
  const auto now = Clock::now();
  int64_t nearest = -1;
  for (const auto &helper : helpers_) {
    if (!helper->retired && helper->job) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(helper->deadline - now).count();
      const int64_t wait = std::max<int64_t>(0, left);
      nearest = nearest < 0 ? wait : std::min(nearest, wait);
    }
  }
  return static_cast<int>(std::min<int64_t>(nearest, INT_MAX));
}

} // namespace vornic::thumbnail
