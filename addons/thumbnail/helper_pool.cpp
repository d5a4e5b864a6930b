#include "addons/thumbnail/helper_pool.h"

#include "addons/thumbnail/helper_files.h"
#include "addons/thumbnail/helper_process.h"
#include "addons/thumbnail/helper_protocol.h"
#include "addons/thumbnail/reply_check.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <string_view>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace vornic::thumbnail {

namespace {

using container::FileDescriptor;
using Clock = std::chrono::steady_clock;

// Inputs remembered as having run out of time; such an input waits behind every fresh one.
constexpr size_t timedOutMemory = 256;

// A spare helper is started once every helper has been busy this long: a starting helper's
// loading and warm-up took the CPU a first preview was rendering with (on two cores).
constexpr auto spareDelay = std::chrono::milliseconds(200);

uint64_t digestOf(const PoolJob &job) {
  const std::string_view bytes(reinterpret_cast<const char *>(job.input.data()),
                               static_cast<size_t>(job.inputSize));
  const uint64_t content = std::hash<std::string_view>{}(bytes);
  return content ^ (static_cast<uint64_t>(job.kind) << 32 | static_cast<uint32_t>(job.width)) *
                       0x9e3779b97f4a7c15ULL;
}

} // namespace

struct HelperPool::Helper {
  uint64_t id = 0;
  pid_t pid = -1;
  FileDescriptor socket;
  bool greeted = false;  // its hello arrived: it is sandboxed
  FileDescriptor errors; // its standard error until the hello: what the loader says
  bool retired = false;
  bool suspect = false; // demoted: replaced after its call, not counted against the maximum
  bool lowered = false; // at lower priority for a call from a backed-up queue: replaced after it
  int calls = 0;
  Clock::time_point started; // when its call was handed to it (or it greeted, if later)
  clockid_t cpuClock{};      // its CPU time, all threads together
  bool cpuClockKnown = false;
  std::chrono::nanoseconds cpuAtStart{}; // its CPU time when its call started
  Clock::time_point backstop;            // when its call ends whatever CPU time it used
  std::unique_ptr<PoolJob> job;
  FileDescriptor resultFd; // the job's result file, kept to read the reply from
  int64_t capacity = 0;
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
    [[maybe_unused]] const ssize_t wrote = write(wake_.get(), &one, sizeof one);
    thread_.join();
  }
}

bool HelperPool::start() {
  epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
  wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (epoll_.get() < 0 || wake_.get() < 0) {
    return false;
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = 0; // helpers have ids from 1
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event) != 0) {
    return false;
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error &) {
    return false;
  }
  return true;
}

bool HelperPool::admit(size_t bytes) {
  const std::lock_guard lock(mutex_);
  // Over the limits the pool's thread drops older calls; this far over it has fallen behind.
  if (queuedCalls_ >= 2 * queuedCallLimit || bytes > 2 * queuedByteLimit - queuedBytes_) {
    return false;
  }
  ++queuedCalls_;
  queuedBytes_ += bytes;
  return true;
}

void HelperPool::withdraw(size_t bytes) {
  const std::lock_guard lock(mutex_);
  --queuedCalls_;
  queuedBytes_ -= bytes;
}

void HelperPool::leaveQueue(const PoolJob &job) {
  withdraw(InputCopy::footprint(static_cast<size_t>(job.inputSize)));
}

void HelperPool::submit(std::unique_ptr<PoolJob> job) {
  // The limit counts from here: waiting for a helper is part of the call.
  job->submitted = Clock::now();
  job->deadline = job->submitted + std::chrono::milliseconds(settings_.timeoutMs);
  {
    const std::lock_guard lock(mutex_);
    submitted_.push_back(std::move(job));
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t wrote = write(wake_.get(), &one, sizeof one);
}

// The pool's thread: everything below runs here.
void HelperPool::run() {
  [[maybe_unused]] const auto spawned = spawn(); // the first call finds a helper ready
  epoll_event events[16];
  for (;;) {
    std::deque<std::unique_ptr<PoolJob>> arrived;
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) {
        break;
      }
      arrived.swap(submitted_);
    }
    for (auto &job : arrived) {
      job->digest = digestOf(*job);
      if (PoolJob *lead = identicalInFlight(*job); lead != nullptr) {
        // One render answers both: the copy and the queue's room go now.
        job->input.reset();
        leaveQueue(*job);
        lead->sharers.push_back(std::move(job));
      } else {
        waiting_.push_back(std::move(job));
      }
    }
    applyPolicy();
    dispatch();
    const int count = epoll_wait(epoll_.get(), events, 16, millisecondsToNextDeadline());
    for (int i = 0; i < count; ++i) {
      if (events[i].data.u64 == 0) {
        uint64_t ignored = 0;
        [[maybe_unused]] const ssize_t got = read(wake_.get(), &ignored, sizeof ignored);
        continue;
      }
      for (auto &helper : helpers_) {
        if (helper->id == events[i].data.u64 && !helper->retired) {
          readFrom(*helper);
        }
      }
    }
    applyPolicy();
    removeRetired();
    reapDying();
  }
  // Leaving: no helper outlives the pool, and no job is answered any more.
  for (auto &helper : helpers_) {
    helper->job.reset();
    retire(*helper);
  }
  for (const pid_t pid : dying_) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  dying_.clear();
  helpers_.clear();
  waiting_.clear();
  const std::lock_guard lock(mutex_);
  submitted_.clear();
}

void HelperPool::complete(std::unique_ptr<PoolJob> job) {
  if (job->input) {
    job->input.reset();
    leaveQueue(*job);
  }
  job->sealed.reset();
  if (!refusal_.empty() && !job->result) {
    job->warning =
        "DocPreview renders no attachments: its helper cannot be sandboxed here (" + refusal_ + ")";
  }
  for (auto &sharer : job->sharers) {
    if (job->result) {
      const auto length = static_cast<size_t>(job->resultLength);
      sharer->result.reset(static_cast<unsigned char *>(std::malloc(length)));
      if (sharer->result) {
        std::memcpy(sharer->result.get(), job->result.get(), length);
        sharer->resultLength = job->resultLength;
      }
    }
    sharer->warning = job->warning;
    sharer->helperFailure = job->helperFailure;
    completion_(std::move(sharer));
  }
  job->sharers.clear();
  completion_(std::move(job));
}

namespace {

// The bytes of a call's attachment: its own copy while it waits, else its sealed memory file
// mapped (empty when neither is there).
class InputView {
public:
  explicit InputView(const PoolJob &job) : size_(static_cast<size_t>(job.inputSize)) {
    if (job.input) {
      data_ = job.input.data();
    } else if (job.sealed.get() >= 0 && size_ > 0) {
      void *mapped = mmap(nullptr, size_, PROT_READ, MAP_SHARED, job.sealed.get(), 0);
      if (mapped != MAP_FAILED) {
        mapped_ = mapped;
        data_ = static_cast<const unsigned char *>(mapped);
      }
    }
  }
  InputView(const InputView &) = delete;
  InputView &operator=(const InputView &) = delete;
  ~InputView() {
    if (mapped_ != nullptr) {
      munmap(mapped_, size_);
    }
  }
  const unsigned char *data() const { return data_; }

private:
  size_t size_;
  const unsigned char *data_ = nullptr;
  void *mapped_ = nullptr;
};

bool sameCall(const PoolJob &a, const PoolJob &b) {
  if (a.kind != b.kind || a.width != b.width || a.inputSize != b.inputSize ||
      a.digest != b.digest) {
    return false;
  }
  const InputView first(a);
  const InputView second(b);
  return first.data() != nullptr && second.data() != nullptr &&
         std::memcmp(first.data(), second.data(), static_cast<size_t>(a.inputSize)) == 0;
}

} // namespace

// A call in flight, waiting or with a helper, identical to `job` (whose bytes are compared, not
// only its digest), or null.
PoolJob *HelperPool::identicalInFlight(const PoolJob &job) {
  for (const auto &helper : helpers_) {
    if (!helper->retired && helper->job && sameCall(*helper->job, job)) {
      return helper->job.get();
    }
  }
  for (const auto &waiting : waiting_) {
    if (sameCall(*waiting, job)) {
      return waiting.get();
    }
  }
  return nullptr;
}

// The next job to hand out (see nextCall()), or the end of the queue.
std::deque<std::unique_ptr<PoolJob>>::iterator HelperPool::findJob(bool arrivalsOnly) {
  std::vector<uint64_t> running;
  for (const auto &helper : helpers_) {
    if (helper->job) {
      running.push_back(helper->job->digest);
    }
  }
  const auto backedUpSince = backedUpSince_ != Clock::time_point{}
                                 ? std::optional<PoolInstant>(backedUpSince_)
                                 : std::nullopt;
  const auto at = nextCall(snapshot().waiting, running, backedUpSince, arrivalsOnly);
  return at ? waiting_.begin() + static_cast<std::ptrdiff_t>(*at) : waiting_.end();
}

void HelperPool::noteBackedUp(Clock::time_point now) {
  if (waiting_.empty()) {
    backedUpSince_ = {};
  } else if (backedUpSince_ == Clock::time_point{} && backsUp(snapshot(), limits(), now)) {
    backedUpSince_ = now;
  }
}

size_t HelperPool::regularHelpers() const {
  return static_cast<size_t>(
      std::count_if(helpers_.begin(), helpers_.end(),
                    [](const auto &helper) { return !helper->retired && !helper->suspect; }));
}

bool HelperPool::suspectInput(uint64_t digest) const {
  return std::find(timedOut_.begin(), timedOut_.end(), digest) != timedOut_.end();
}

void HelperPool::rememberTimedOut(uint64_t digest) {
  timedOut_.push_back(digest);
  if (timedOut_.size() > timedOutMemory) {
    timedOut_.pop_front();
  }
}

PoolLimits HelperPool::limits() const {
  return {std::chrono::milliseconds(settings_.timeoutMs), settings_.maxHelpers};
}

// What the policy decides from: the waiting calls (by their jobs' addresses) and the helpers
// with a call (by their ids).
PoolSnapshot HelperPool::snapshot() const {
  PoolSnapshot snapshot;
  for (const auto &job : waiting_) {
    snapshot.waiting.push_back({reinterpret_cast<uintptr_t>(job.get()), job->digest, job->submitted,
                                InputCopy::footprint(static_cast<size_t>(job->inputSize)),
                                suspectInput(job->digest)});
  }
  for (const auto &helper : helpers_) {
    if (!helper->retired && helper->job) {
      snapshot.busy.push_back({helper->id, helper->job->digest, helper->started,
                               callCpuTime(*helper), helper->suspect});
    }
  }
  const std::lock_guard lock(mutex_);
  snapshot.queuedCalls = queuedCalls_;
  snapshot.queuedBytes = queuedBytes_;
  return snapshot;
}

// Carries out what the policy decides now (see poolPolicy()).
void HelperPool::applyPolicy() {
  const auto now = Clock::now();
  const PoolActions actions = poolPolicy(snapshot(), limits(), now);
  for (const auto *ids : {&actions.dropWaiting, &actions.expireWaiting}) {
    for (const uint64_t id : *ids) {
      const auto at = std::find_if(waiting_.begin(), waiting_.end(), [id](const auto &job) {
        return reinterpret_cast<uintptr_t>(job.get()) == id;
      });
      if (at != waiting_.end()) {
        auto job = std::move(*at);
        waiting_.erase(at);
        complete(std::move(job));
      }
    }
  }
  const auto helperOf = [this](uint64_t id) -> Helper * {
    const auto at = std::find_if(helpers_.begin(), helpers_.end(), [id](const auto &helper) {
      return helper->id == id && !helper->retired;
    });
    return at != helpers_.end() ? at->get() : nullptr;
  };
  for (const uint64_t id : actions.endCalls) {
    if (Helper *helper = helperOf(id); helper != nullptr && helper->job) {
      std::unique_ptr<PoolJob> job = std::move(helper->job);
      rememberTimedOut(job->digest);
      retire(*helper);
      complete(std::move(job));
    }
  }
  for (const uint64_t id : actions.setAside) {
    if (Helper *helper = helperOf(id); helper != nullptr) {
      lowerPriority(helper->pid, true);
      helper->suspect = true;
    }
  }
  noteBackedUp(now);
}

void HelperPool::dispatch() {
  if (!refusal_.empty()) {
    spareDue_ = {};
    while (!waiting_.empty()) {
      auto job = std::move(waiting_.front());
      waiting_.pop_front();
      complete(std::move(job));
    }
    return;
  }
  const size_t maxHelpers = static_cast<size_t>(settings_.maxHelpers);
  for (;;) {
    removeRetired(); // a dead helper must not count against the limit
    noteBackedUp(Clock::now());
    // While the queue is backed up, the calls that were already waiting leave one regular helper
    // to the calls that arrive afterwards (with one helper in all, it serves both): they wait
    // until that one is ready (helpers starting together were slow to start), then take a
    // starting one rather than a ready one.
    const bool reserve = maxHelpers > 1 && backedUpSince_ != Clock::time_point{};
    Helper *ready = nullptr;
    Helper *starting = nullptr;
    size_t readyCount = 0;
    for (auto &helper : helpers_) {
      if (helper->retired || helper->job) {
        continue;
      }
      if (helper->greeted) {
        ready = ready != nullptr ? ready : helper.get();
        ++readyCount;
      } else {
        starting = starting != nullptr ? starting : helper.get();
      }
    }
    auto at = findJob(reserve);
    const bool arrival = at != waiting_.end();
    if (!arrival) {
      at = findJob(false);
      if (at == waiting_.end()) {
        break;
      }
    }
    Helper *free = nullptr;
    if (arrival) {
      free = ready != nullptr ? ready : starting;
    } else {
      const size_t busy =
          static_cast<size_t>(std::count_if(helpers_.begin(), helpers_.end(), [](const auto &h) {
            return !h->retired && !h->suspect && h->job;
          }));
      if (busy + 1 >= maxHelpers || readyCount == 0) {
        break; // the last regular helper is kept, and made ready first, for calls that arrive
      }
      free = starting != nullptr ? starting : readyCount > 1 ? ready : nullptr;
    }
    if (free == nullptr && regularHelpers() < maxHelpers) {
      if (auto spawned = spawn(); !spawned) {
        auto job = std::move(*at);
        waiting_.erase(at);
        job->helperFailure = std::move(spawned).error().message;
        complete(std::move(job)); // no helper, no preview
        continue;
      }
      free = helpers_.back().get();
    }
    if (free == nullptr) {
      break; // every helper is busy: the jobs wait for one
    }
    if (!arrival) {
      // What was already waiting when the queue backed up (a flood, most likely) yields the
      // CPU to arriving calls (yet keeps moving on a busy machine, where idle priority starved).
      lowerPriority(free->pid, false);
      free->lowered = true;
    }
    std::unique_ptr<PoolJob> job = std::move(*at);
    waiting_.erase(at);
    startCall(*free);
    if (!send(*free, std::move(job))) {
      retire(*free);
      if (!refusal_.empty()) {
        spareDue_ = {};
        return; // nothing is started once a helper has refused to run unconfined
      }
    }
  }
  // One helper kept ready beyond the busy ones, so that the next call does not wait for a start;
  // started only once every helper has been busy a while (see spareDelay).
  const bool idle = std::any_of(helpers_.begin(), helpers_.end(), [](const auto &helper) {
    return !helper->retired && !helper->job;
  });
  if (idle || regularHelpers() >= maxHelpers) {
    spareDue_ = {};
  } else if (spareDue_ == Clock::time_point{} && backedUpSince_ == Clock::time_point{}) {
    spareDue_ = Clock::now() + spareDelay;
  } else if (backedUpSince_ != Clock::time_point{} || Clock::now() >= spareDue_) {
    // Under a backed-up queue the helper kept for arriving calls must be ready when they come.
    spareDue_ = {};
    [[maybe_unused]] const auto spawned = spawn();
  }
}

bool HelperPool::send(Helper &helper, std::unique_ptr<PoolJob> job) {
  // The descriptors are made only now: a waiting call holds none.
  FileDescriptor inputFd = sealedInput(job->input.data(), static_cast<size_t>(job->inputSize));
  const int64_t capacity = replyCapacity(job->kind, job->width);
  FileDescriptor resultFd = inputFd.get() >= 0 ? resultFile(capacity) : FileDescriptor();
  if (resultFd.get() < 0) {
    complete(std::move(job));
    return true; // the helper is fine; this call could not be prepared
  }
  HelperRequest request;
  request.kind = job->kind;
  request.width = job->width;
  request.size = job->inputSize;
  request.capacity = capacity;
  const bool sent =
      sendWithDescriptors(helper.socket.get(), &request, sizeof request, inputFd.get(),
                          resultFd.get(),
                          MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof request);
  if (!sent) {
    inputFd.reset();
    resultFd.reset();
    if (!helper.greeted) {
      std::string failure = startFailure(helper);
      // A helper that refused to run unconfined said so before it went: that, not the failed
      // send, is the reason every call gets.
      readFrom(helper);
      if (!refusal_.empty()) {
        complete(std::move(job));
        return false;
      }
      job->helperFailure = std::move(failure);
    }
    // A warm helper that died while idle never saw the job: another one takes it. A new one
    // that cannot even take a request will not do better next time.
    if (helper.calls > 0) {
      waiting_.push_front(std::move(job));
    } else {
      complete(std::move(job));
    }
    return false;
  }
  job->input.reset();
  leaveQueue(*job);
  // Sealed, so that it can only be read; kept to compare identical calls against.
  job->sealed = std::move(inputFd);
  helper.job = std::move(job);
  helper.resultFd = std::move(resultFd);
  helper.capacity = capacity;
  return true;
}

error::Result<void> HelperPool::spawn() {
  std::vector<std::string> arguments = {"--parent",      std::to_string(getpid()),
                                        "--memory-mb",   std::to_string(settings_.memoryMb),
                                        "--cpu-seconds", std::to_string(settings_.cpuSeconds())};
  if (!settings_.home.empty()) {
    arguments.insert(arguments.end(), {"--home", settings_.home});
  }
  auto launched = launchHelper(helperPath_, arguments);
  if (!launched) {
    return std::move(launched).error();
  }
  const pid_t pid = launched->pid;
  FileDescriptor socket = std::move(launched->socket);
  FileDescriptor errors = std::move(launched->errors);

  auto helper = std::make_unique<Helper>();
  helper->id = nextHelperId_++;
  helper->pid = pid;
  helper->cpuClockKnown = clock_getcpuclockid(pid, &helper->cpuClock) == 0;
  helper->socket = std::move(socket);
  helper->errors = std::move(errors);
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.u64 = helper->id;
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, helper->socket.get(), &event) != 0) {
    error::Error failure{std::strerror(errno)};
    retire(*helper);
    return failure;
  }
  helpers_.push_back(std::move(helper));
  return {};
}

void HelperPool::readFrom(Helper &helper) {
  for (;;) {
    union {
      HelperHello hello;
      HelperReply reply;
    } message{};
    // Any descriptors a helper sends are received and closed rather than kept in the socket.
    // None is ever expected.
    const Received received =
        receiveWithDescriptors(helper.socket.get(), &message, sizeof message, MSG_DONTWAIT);
    const ssize_t got = received.size;
    if (got < 0 && (received.error == EAGAIN || received.error == EINTR)) {
      return;
    }
    if (got < 0 && received.error == ECONNRESET) {
      // A helper that ended with a request unread is reported first, once, ahead of what it
      // sent before it went (a refusal to run unconfined): read that still.
      continue;
    }
    const bool whole = got > 0 && received.whole && received.descriptorCount == 0;
    if (!helper.greeted) {
      if (whole && got == sizeof(HelperHello) && message.hello.magic == helloMagic &&
          message.hello.confined == 0) {
        message.hello.why[sizeof message.hello.why - 1] = '\0';
        refuseAll(message.hello.why[0] != '\0' ? message.hello.why : "no reason given");
        return;
      }
      helper.greeted = whole && got == sizeof(HelperHello) && message.hello.magic == helloMagic;
      if (helper.greeted) {
        // Its call's budget and limits count from now: starting is not rendering.
        startCall(helper);
        helper.errors.reset(); // it no longer writes there
        continue;
      }
    } else if (whole && got == sizeof(HelperReply) && message.reply.magic == replyMagic &&
               helper.job) {
      std::unique_ptr<PoolJob> job = std::move(helper.job);
      if (message.reply.ok != 0) {
        job->result = readReply(helper.resultFd, message.reply.length, helper.capacity, job->kind,
                                job->width);
        job->resultLength = job->result ? message.reply.length : 0;
      }
      // The file's pages go now, whatever the helper still holds of it.
      [[maybe_unused]] const int emptied = ftruncate(helper.resultFd.get(), 0);
      helper.resultFd.reset();
      ++helper.calls;
      finish(helper, std::move(job));
      if (helper.retired) {
        return;
      }
      continue;
    }
    // Gone (end of file, an error) or no longer speaking the protocol: its job gets no preview.
    if (helper.job) {
      if (!helper.greeted) {
        helper.job->helperFailure = startFailure(helper);
      }
      complete(std::move(helper.job));
    }
    retire(helper);
    return;
  }
}

// What a helper that ended before its hello wrote to standard error (the loader writes its
// complaint before the process ends, so it is all there), on one line.
std::string HelperPool::startFailure(Helper &helper) {
  std::string text;
  char chunk[512];
  ssize_t got = 0;
  while (helper.errors.get() >= 0 && text.size() < 4096 &&
         (got = read(helper.errors.get(), chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<size_t>(got));
  }
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text.empty() ? helperPath_ + " ended before it was ready" : text;
}

// A helper found it cannot be confined on this system: none will be, so nothing is rendered.
void HelperPool::refuseAll(const std::string &why) {
  refusal_ = why;
  for (auto &helper : helpers_) {
    if (helper->job) {
      complete(std::move(helper->job));
    }
    retire(*helper);
  }
  dispatch();
}

void HelperPool::finish(Helper &helper, std::unique_ptr<PoolJob> job) {
  complete(std::move(job));
  // A helper is replaced before it grows: decoders keep caches and heaps keep freed pages.
  const HelperAfterCall after{helper.suspect, helper.lowered, helper.calls,
                              residentBytes(helper.pid), cpuSecondsUsed(helper.pid)};
  if (replaceAfterCall(after,
                       {settings_.recycleCalls, static_cast<int64_t>(settings_.recycleMb) << 20,
                        settings_.cpuSeconds()})) {
    retire(helper);
  }
}

void HelperPool::retire(Helper &helper) {
  if (helper.pid > 0) {
    kill(helper.pid, SIGKILL);
    // A helper at idle priority on a busy machine may wait long for the CPU time it needs to
    // end (hundreds of milliseconds were seen): it is reaped later, not waited for here.
    if (waitpid(helper.pid, nullptr, WNOHANG) == 0) {
      dying_.push_back(helper.pid);
    }
    helper.pid = -1;
  }
  if (helper.socket.get() >= 0) {
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, helper.socket.get(), nullptr);
    helper.socket.reset();
  }
  if (helper.resultFd.get() >= 0) {
    [[maybe_unused]] const int emptied = ftruncate(helper.resultFd.get(), 0);
    helper.resultFd.reset();
  }
  helper.errors.reset();
  helper.retired = true;
}

void HelperPool::reapDying() {
  std::erase_if(dying_, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

void HelperPool::removeRetired() {
  std::erase_if(helpers_, [](const auto &helper) { return helper->retired; });
}

// The CPU time a helper has spent on its call so far.
std::chrono::nanoseconds HelperPool::callCpuTime(const Helper &helper) const {
  return cpuTimeOf(helper.pid, helper.cpuClockKnown ? &helper.cpuClock : nullptr) -
         helper.cpuAtStart;
}

void HelperPool::startCall(Helper &helper) {
  helper.started = Clock::now();
  helper.backstop =
      helper.started + backstopFactor * std::chrono::milliseconds(settings_.timeoutMs);
  helper.cpuAtStart = cpuTimeOf(helper.pid, helper.cpuClockKnown ? &helper.cpuClock : nullptr);
}

int HelperPool::millisecondsToNextDeadline() const {
  const auto now = Clock::now();
  int64_t nearest = -1;
  const auto consider = [&](Clock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    const int64_t wait = std::max<int64_t>(0, left);
    nearest = nearest < 0 ? wait : std::min(nearest, wait);
  };
  const auto budget = softBudget(std::chrono::milliseconds(settings_.timeoutMs));
  const bool fresh = std::any_of(waiting_.begin(), waiting_.end(),
                                 [this](const auto &job) { return !suspectInput(job->digest); });
  // CPU time runs at most as fast as every processor at once.
  static const long processors = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  const std::chrono::milliseconds limit(settings_.timeoutMs);
  for (const auto &helper : helpers_) {
    if (!helper->retired && helper->job) {
      consider(helper->backstop);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          (limit - callCpuTime(*helper)) / processors);
      consider(now + std::max(left, std::chrono::milliseconds(10)));
      if (!helper->suspect && fresh) {
        consider(helper->started + budget);
      }
    }
  }
  for (const auto &job : waiting_) {
    consider(job->deadline);
  }
  if (spareDue_ != Clock::time_point{}) {
    consider(spareDue_);
  }
  if (!dying_.empty()) {
    consider(now + std::chrono::milliseconds(50)); // to reap them soon
  }
  return static_cast<int>(std::min<int64_t>(nearest, INT_MAX));
}

} // namespace vornic::thumbnail
