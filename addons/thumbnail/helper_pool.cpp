#include "addons/thumbnail/helper_pool.h"

#include "addons/thumbnail/helper_files.h"
#include "addons/thumbnail/helper_framing.h"
#include "addons/thumbnail/helper_process.h"
#include "addons/thumbnail/helper_protocol.h"
#include "addons/thumbnail/reply_check.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace vornic::thumbnail {

namespace {

using container::FileDescriptor;

// Inputs remembered as having run out of time; such an input waits behind every fresh one.
constexpr size_t timedOutMemory = 256;
// Enough for calls made together for every helper to take at once; later ones copy to memory.
constexpr size_t waitingFileLimit = 4;
// Past this a file's fresh pages cost the calling thread about what a Buffer.from does, where a
// copy into kept memory (input_copy.h) costs a fraction: such a call copies into memory, and the
// pool's thread makes its file, which is little beside rendering an attachment that large.
constexpr size_t directFileLimit = size_t{32} << 20;

// A length cut to whole milliseconds, toward zero.
clock::Duration truncatedToMilliseconds(clock::Duration length) {
  return clock::milliseconds(std::trunc(length.inMilliseconds()));
}

uint64_t withCall(uint64_t digest, const PoolJob &job) {
  return digest ^ (static_cast<uint64_t>(job.kind) << 32 | static_cast<uint32_t>(job.width)) *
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
  clock::SteadyInstant started; // when its call was handed to it (or it greeted, if later)
  clockid_t cpuClock{};         // its CPU time, all threads together
  bool cpuClockKnown = false;
  clock::Duration cpuAtStart;    // its CPU time when its call started
  clock::SteadyInstant backstop; // when its call ends whatever CPU time it used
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
  bool dropped = false;
  bool admitted = false;
  {
    const std::lock_guard lock(mutex_);
    const auto full = [&] {
      return queuedCalls_ >= 2 * queuedCallLimit ||
             bytes > 2 * queuedByteLimit - std::min(queuedBytes_, 2 * queuedByteLimit);
    };
    // Over the limits the pool's thread drops older calls. This far over, it has fallen behind
    // (it holds no more than the limits itself): the oldest calls it has not seen yet go now,
    // their copies with them, rather than the newest.
    while (full() && !submitted_.empty()) {
      std::unique_ptr<PoolJob> job = std::move(submitted_.front());
      submitted_.pop_front();
      --queuedCalls_;
      queuedBytes_ -= inputFootprint(static_cast<size_t>(job->inputSize));
      waitingFiles_ -= job->holdsFileClaim ? 1 : 0;
      job->holdsFileClaim = false;
      job->input.reset();
      job->copy.reset();
      job->queued = false;
      dropped_.push_back(std::move(job));
      dropped = true;
    }
    // Still full only for a call larger than the whole bound by itself.
    admitted = !full();
    if (admitted) {
      ++queuedCalls_;
      queuedBytes_ += bytes;
    }
  }
  if (dropped) {
    wake();
  }
  return admitted;
}

void HelperPool::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t wrote = write(wake_.get(), &one, sizeof one);
}

void HelperPool::withdraw(size_t bytes) {
  const std::lock_guard lock(mutex_);
  --queuedCalls_;
  queuedBytes_ -= bytes;
}

void HelperPool::leaveQueue(PoolJob &job) {
  if (job.holdsFileClaim) {
    job.holdsFileClaim = false;
    releaseInputFile();
  }
  if (job.queued) {
    job.queued = false;
    withdraw(inputFootprint(static_cast<size_t>(job.inputSize)));
  }
}

bool HelperPool::claimInputFile(size_t bytes) {
  const std::lock_guard lock(mutex_);
  if (bytes > directFileLimit || waitingFiles_ >= waitingFileLimit) {
    return false;
  }
  ++waitingFiles_;
  return true;
}

void HelperPool::releaseInputFile() {
  const std::lock_guard lock(mutex_);
  --waitingFiles_;
}

void HelperPool::submit(std::unique_ptr<PoolJob> job) {
  // The limit counts from here: waiting for a helper is part of the call.
  job->submitted = clock::steadyNow();
  job->deadline = job->submitted + settings_.timeLimit;
  {
    const std::lock_guard lock(mutex_);
    submitted_.push_back(std::move(job));
  }
  wake();
}

// The pool's thread: everything below runs here, each turn of the loop at one "now".
void HelperPool::run() {
  [[maybe_unused]] const auto spawned = spawn(); // the first call finds a helper ready
  epoll_event events[16];
  int count = 0;
  for (;;) {
    const clock::SteadyInstant now = clock::steadyNow();
    std::deque<std::unique_ptr<PoolJob>> dropped;
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) {
        break;
      }
      dropped.swap(dropped_);
    }
    for (auto &job : dropped) {
      complete(std::move(job));
    }
    for (int i = 0; i < count; ++i) {
      if (events[i].data.u64 == 0) {
        uint64_t ignored = 0;
        [[maybe_unused]] const ssize_t got = read(wake_.get(), &ignored, sizeof ignored);
        continue;
      }
      for (auto &helper : helpers_) {
        if (helper->id == events[i].data.u64 && !helper->retired) {
          readFrom(*helper, now);
        }
      }
    }
    // The queue takes what it has room for; what the policy drops makes room for the rest.
    for (;;) {
      const bool unseen = takeArrivals();
      applyPolicy(now);
      if (!unseen || !roomInQueue()) {
        break;
      }
    }
    dispatch(now);
    removeRetired();
    ending_.reapEnded();
    count = epoll_wait(epoll_.get(), events, 16, millisecondsToNextDeadline(now));
  }
  // Leaving: no helper outlives the pool (ending_ waits for them), and no job is answered.
  for (auto &helper : helpers_) {
    helper->job.reset();
    retire(*helper);
  }
  helpers_.clear();
  waiting_.clear();
  const std::lock_guard lock(mutex_);
  submitted_.clear();
  dropped_.clear();
}

bool HelperPool::roomInQueue() const {
  size_t bytes = 0;
  for (const auto &job : waiting_) {
    bytes += inputFootprint(static_cast<size_t>(job->inputSize));
  }
  return waiting_.empty() || (waiting_.size() < queuedCallLimit && bytes < queuedByteLimit);
}

// Moves submitted calls into the queue while it has room (the rest stay where admission can drop
// them); a call identical to one in flight shares that one's render instead. Whether calls are
// left unseen.
bool HelperPool::takeArrivals() {
  for (;;) {
    const bool room = roomInQueue();
    std::unique_ptr<PoolJob> job;
    {
      const std::lock_guard lock(mutex_);
      if (submitted_.empty() || !room) {
        return !submitted_.empty();
      }
      job = std::move(submitted_.front());
      submitted_.pop_front();
    }
    digestArrival(*job);
    if (PoolJob *lead = identicalInFlight(*job); lead != nullptr) {
      // One render answers both: the copy and the queue's room go now.
      job->input.reset();
      job->copy.reset();
      leaveQueue(*job);
      lead->sharers.push_back(std::move(job));
    } else {
      waiting_.push_back(std::move(job));
    }
  }
}

void HelperPool::complete(std::unique_ptr<PoolJob> job) {
  job->input.reset();
  job->copy.reset();
  leaveQueue(*job);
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

// The bytes of a call's attachment: its copy in memory, else its sealed memory file mapped (empty
// when neither is there).
class InputView {
public:
  explicit InputView(const PoolJob &job) : size_(static_cast<size_t>(job.inputSize)) {
    if (job.copy) {
      data_ = job.copy.data();
    } else if (job.input.get() >= 0 && size_ > 0) {
      void *mapped = mmap(nullptr, size_, PROT_READ, MAP_SHARED, job.input.get(), 0);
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

// The call in flight, waiting or with a helper, that `job` shares (see sharingCandidates()): the
// first whose bytes, not only its digest, are the same; or null.
PoolJob *HelperPool::identicalInFlight(const PoolJob &job) {
  for (const CallInFlight &candidate : sharingCandidates(inFlight(), job.digest)) {
    PoolJob *lead = nullptr;
    if (candidate.inHelper) {
      Helper *helper = helperOf(candidate.id);
      lead = helper != nullptr ? helper->job.get() : nullptr;
    } else {
      lead = waitingJob(candidate.id);
    }
    if (lead != nullptr && sameCall(*lead, job)) {
      return lead;
    }
  }
  return nullptr;
}

HelperPool::Helper *HelperPool::helperOf(uint64_t id) const {
  const auto at = std::find_if(helpers_.begin(), helpers_.end(), [id](const auto &helper) {
    return helper->id == id && !helper->retired;
  });
  return at != helpers_.end() ? at->get() : nullptr;
}

// Waiting calls are known to the policy by their jobs' addresses.
PoolJob *HelperPool::waitingJob(uint64_t id) const {
  const auto at = std::find_if(waiting_.begin(), waiting_.end(), [id](const auto &job) {
    return reinterpret_cast<uintptr_t>(job.get()) == id;
  });
  return at != waiting_.end() ? at->get() : nullptr;
}

std::unique_ptr<PoolJob> HelperPool::takeWaiting(uint64_t id) {
  const auto at = std::find_if(waiting_.begin(), waiting_.end(), [id](const auto &job) {
    return reinterpret_cast<uintptr_t>(job.get()) == id;
  });
  if (at == waiting_.end()) {
    return nullptr;
  }
  std::unique_ptr<PoolJob> job = std::move(*at);
  waiting_.erase(at);
  return job;
}

bool HelperPool::suspectInput(uint64_t digest) const {
  return std::any_of(timedOut_.begin(), timedOut_.end(),
                     [digest](const TimedOut &input) { return input.digest == digest; });
}

void HelperPool::rememberTimedOut(PoolJob &job) {
  digestWhole(job);
  timedOut_.push_back({job.key, job.digest});
  if (timedOut_.size() > timedOutMemory) {
    timedOut_.pop_front();
  }
}

void HelperPool::digestWhole(PoolJob &job) const {
  if (!job.whole) {
    // Unreadable (out of memory) stays 0, which shares with nothing: sameCall() cannot read it.
    const InputView bytes(job);
    const uint64_t digest =
        bytes.data() != nullptr ? inputDigest(bytes.data(), static_cast<size_t>(job.inputSize)) : 0;
    job.digest = withCall(digest, job) + 1;
    job.whole = true;
  }
}

// Calls in flight with the same key and inputs that ran out of time are told apart by digests of
// all their bytes; any other call by its key alone, which costs nothing to read. A key's calls
// are all digested whole as soon as two are in flight together, so that digests stay comparable.
void HelperPool::digestArrival(PoolJob &job) {
  job.key = withCall(job.sample, job);
  job.digest = job.key;
  bool alike = std::any_of(timedOut_.begin(), timedOut_.end(),
                           [&job](const TimedOut &input) { return input.key == job.key; });
  const auto consider = [&](PoolJob &other) {
    if (other.key == job.key && other.inputSize == job.inputSize) {
      digestWhole(other);
      alike = true;
    }
  };
  for (auto &waiting : waiting_) {
    consider(*waiting);
  }
  for (auto &helper : helpers_) {
    if (!helper->retired && helper->job) {
      consider(*helper->job);
    }
  }
  if (alike) {
    digestWhole(job);
  }
}

PoolLimits HelperPool::limits() const {
  return {settings_.timeLimit, settings_.maxHelpers, settings_.backstop};
}

// What the policy decides from: the waiting calls (by their jobs' addresses) and the helpers
// (by their ids).
PoolSnapshot HelperPool::snapshot() const {
  PoolSnapshot snapshot;
  for (const auto &job : waiting_) {
    snapshot.waiting.push_back({reinterpret_cast<uintptr_t>(job.get()), job->digest, job->submitted,
                                inputFootprint(static_cast<size_t>(job->inputSize)),
                                suspectInput(job->digest)});
  }
  for (const auto &helper : helpers_) {
    if (helper->retired) {
      continue;
    }
    if (helper->job) {
      snapshot.busy.push_back({helper->id, helper->job->digest, helper->started,
                               callCpuTime(*helper), helper->suspect});
    } else {
      snapshot.free.push_back({helper->id, helper->greeted});
    }
  }
  snapshot.backedUpSince = backedUpSince_;
  snapshot.spareDue = spareDue_;
  const std::lock_guard lock(mutex_);
  snapshot.queuedCalls = queuedCalls_;
  snapshot.queuedBytes = queuedBytes_;
  return snapshot;
}

// The calls in flight by their digests only: all that sharingCandidates() reads, taken for every
// arrival.
PoolSnapshot HelperPool::inFlight() const {
  PoolSnapshot snapshot;
  for (const auto &job : waiting_) {
    snapshot.waiting.push_back(
        {.id = reinterpret_cast<uintptr_t>(job.get()), .digest = job->digest});
  }
  for (const auto &helper : helpers_) {
    if (!helper->retired && helper->job) {
      snapshot.busy.push_back({.id = helper->id, .digest = helper->job->digest});
    }
  }
  return snapshot;
}

// Carries out what the policy decides now (see poolPolicy()).
void HelperPool::applyPolicy(clock::SteadyInstant now) {
  const PoolActions actions = poolPolicy(snapshot(), limits(), now);
  for (const auto *ids : {&actions.dropWaiting, &actions.expireWaiting}) {
    for (const uint64_t id : *ids) {
      if (auto job = takeWaiting(id)) {
        complete(std::move(job));
      }
    }
  }
  for (const uint64_t id : actions.endCalls) {
    if (Helper *helper = helperOf(id); helper != nullptr && helper->job) {
      std::unique_ptr<PoolJob> job = std::move(helper->job);
      rememberTimedOut(*job);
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
}

// Carries out the policy's plan (see planDispatch()); asks again whenever a step fails.
void HelperPool::dispatch(clock::SteadyInstant now) {
  if (!refusal_.empty()) {
    spareDue_.reset();
    while (!waiting_.empty()) {
      auto job = std::move(waiting_.front());
      waiting_.pop_front();
      complete(std::move(job));
    }
    return;
  }
  for (;;) {
    removeRetired(); // a dead helper must not count against the limit
    const DispatchPlan plan = planDispatch(snapshot(), limits(), now);
    backedUpSince_ = plan.backedUpSince;
    spareDue_ = plan.spareDue;
    bool failed = false;
    for (const Assignment &step : plan.assignments) {
      std::unique_ptr<PoolJob> job = takeWaiting(step.call);
      if (!job) {
        continue;
      }
      Helper *helper = helperOf(step.helper);
      if (step.helper == 0) {
        if (auto spawned = spawn(); !spawned) {
          job->helperFailure = std::move(spawned).error().message;
          complete(std::move(job)); // no helper, no preview
          failed = true;
          break;
        }
        helper = helpers_.back().get();
      }
      if (helper == nullptr) {
        waiting_.push_front(std::move(job));
        failed = true;
        break;
      }
      if (step.lowered) {
        // What was already waiting when the queue backed up (a flood, most likely) yields the
        // CPU to arriving calls (yet keeps moving on a busy machine, where idle priority starved).
        lowerPriority(helper->pid, false);
        helper->lowered = true;
      }
      startCall(*helper, now);
      if (!send(*helper, std::move(job), now)) {
        retire(*helper);
        if (!refusal_.empty()) {
          spareDue_.reset();
          return; // nothing is started once a helper has refused to run unconfined
        }
        failed = true;
        break;
      }
    }
    if (failed) {
      continue;
    }
    if (plan.startSpare) {
      [[maybe_unused]] const auto spawned = spawn();
    }
    return;
  }
}

bool HelperPool::send(Helper &helper, std::unique_ptr<PoolJob> job, clock::SteadyInstant now) {
  // The input's file is handed over as the call made it, or made now from its copy; the result
  // file is made only now.
  if (job->input.get() < 0) {
    job->input = sealedInput(job->copy.data(), static_cast<size_t>(job->inputSize));
  }
  const int64_t capacity = replyCapacity(job->kind, job->width);
  FileDescriptor resultFd = job->input.get() >= 0 ? resultFile(capacity) : FileDescriptor();
  if (resultFd.get() < 0) {
    complete(std::move(job));
    return true; // the helper is fine; this call could not be prepared
  }
  if (!sendRequest(helper.socket.get(), {job->kind, job->width, job->inputSize, capacity,
                                         job->input.get(), resultFd.get()})) {
    resultFd.reset();
    if (!helper.greeted) {
      std::string failure = startFailure(helper);
      // A helper that refused to run unconfined said so before it went: that, not the failed
      // send, is the reason every call gets.
      readFrom(helper, now);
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
  job->copy.reset();
  leaveQueue(*job);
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
  auto helper = std::make_unique<Helper>();
  helper->id = nextHelperId_++;
  helper->pid = launched->pid;
  helper->cpuClockKnown = clock_getcpuclockid(helper->pid, &helper->cpuClock) == 0;
  helper->socket = std::move(launched->socket);
  helper->errors = std::move(launched->errors);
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

void HelperPool::readFrom(Helper &helper, clock::SteadyInstant now) {
  for (;;) {
    const HelperMessage message = receiveMessage(helper.socket.get(), helper.greeted);
    switch (message.type) {
    case HelperMessage::Type::none:
      return;
    case HelperMessage::Type::refusal:
      refuseAll(message.why, now);
      return;
    case HelperMessage::Type::hello:
      helper.greeted = true;
      // Its call's budget and limits count from now: starting is not rendering.
      startCall(helper, now);
      helper.errors.reset(); // it no longer writes there
      continue;
    case HelperMessage::Type::reply:
      if (helper.job) {
        std::unique_ptr<PoolJob> job = std::move(helper.job);
        if (message.ok) {
          job->result =
              readReply(helper.resultFd, message.length, helper.capacity, job->kind, job->width);
          job->resultLength = job->result ? message.length : 0;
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
      break; // a reply to nothing: no longer speaking the protocol
    case HelperMessage::Type::gone:
      break;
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

std::string HelperPool::startFailure(Helper &helper) {
  return startComplaint(helper.errors, helperPath_);
}

// A helper found it cannot be confined on this system: none will be, so nothing is rendered.
void HelperPool::refuseAll(const std::string &why, clock::SteadyInstant now) {
  refusal_ = why;
  for (auto &helper : helpers_) {
    if (helper->job) {
      complete(std::move(helper->job));
    }
    retire(*helper);
  }
  dispatch(now);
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
    ending_.end(helper.pid);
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

void HelperPool::removeRetired() {
  std::erase_if(helpers_, [](const auto &helper) { return helper->retired; });
}

// The CPU time a helper has spent on its call so far.
clock::Duration HelperPool::callCpuTime(const Helper &helper) const {
  return cpuTimeOf(helper.pid, helper.cpuClockKnown ? &helper.cpuClock : nullptr) -
         helper.cpuAtStart;
}

void HelperPool::startCall(Helper &helper, clock::SteadyInstant now) {
  helper.started = now;
  helper.backstop = now + settings_.backstop;
  helper.cpuAtStart = cpuTimeOf(helper.pid, helper.cpuClockKnown ? &helper.cpuClock : nullptr);
}

int HelperPool::millisecondsToNextDeadline(clock::SteadyInstant now) const {
  int64_t nearest = -1;
  // epoll_wait counts whole milliseconds: rounded up, so it never wakes before the deadline.
  const auto consider = [&](clock::SteadyInstant when) {
    const double left = std::ceil((when - now).inMilliseconds());
    const int64_t wait = left <= 0 ? 0 : left >= double(INT_MAX) ? INT_MAX : int64_t(left);
    nearest = nearest < 0 ? wait : std::min(nearest, wait);
  };
  const clock::Duration budget = softBudget(settings_.timeLimit);
  const bool fresh = std::any_of(waiting_.begin(), waiting_.end(),
                                 [this](const auto &job) { return !suspectInput(job->digest); });
  // CPU time runs at most as fast as every processor at once.
  static const long processors = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  for (const auto &helper : helpers_) {
    if (!helper->retired && helper->job) {
      consider(helper->backstop);
      const clock::Duration left = truncatedToMilliseconds(
          (settings_.timeLimit - callCpuTime(*helper)) / static_cast<double>(processors));
      consider(now + std::max(left, clock::milliseconds(10)));
      if (!helper->suspect && fresh) {
        // When its CPU time could reach the soft budget, or the wall clock its sleeper's bound.
        const clock::Duration toBudget = truncatedToMilliseconds((budget - callCpuTime(*helper)) /
                                                                 static_cast<double>(processors));
        consider(now + std::max(toBudget, clock::milliseconds(10)));
        consider(helper->started + softBudgetWallFactor * budget);
      }
    }
  }
  for (const auto &job : waiting_) {
    consider(job->deadline);
  }
  if (spareDue_) {
    consider(*spareDue_);
  }
  if (!ending_.empty()) {
    consider(now + clock::milliseconds(50)); // to reap them soon
  }
  return static_cast<int>(std::min<int64_t>(nearest, INT_MAX));
}

} // namespace vornic::thumbnail
