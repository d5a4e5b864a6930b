// The addon's side of the helper programs: a pool of sandboxed vornic-thumbnailer processes,
// started ahead of need and kept warm, and one thread of the pool's own that hands them requests,
// waits for their answers, checks them and enforces the limits. Knows nothing of Node-API.
#pragma once

#include "addons/thumbnail/helper_process.h"
#include "addons/thumbnail/input_copy.h"
#include "addons/thumbnail/pool_policy.h"
#include "addons/thumbnail/pool_settings.h"
#include "addons/thumbnail/reply_check.h"
#include "platform/clock/steady.h"
#include "platform/container/file_descriptor.h"
#include "platform/error/result.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace vornic::thumbnail {

// The queue's limits are in pool_policy.h. The pool's thread holds no more than those; calls made
// faster than it takes them in wait for it up to twice the limits, and past that the oldest of
// those it has not seen yet give no preview at once, so that the newest call is admitted.

// One request. The pool owns it from submit() until it hands it to the completion.
struct PoolJob {
  int32_t kind = 0;
  int32_t width = 0;
  // The caller's copy: a sealed memory file (helper_files.h), handed to the helper as is and kept
  // until the call completes, to compare identical calls against. A very large call, or one made
  // while others wait holding files (see claimInputFile()), copies into plain memory instead
  // (`copy`), which the pool's thread puts in a file when a helper takes it.
  container::FileDescriptor input;
  InputCopy copy;
  bool holdsFileClaim = false;
  int64_t inputSize = 0;
  uint64_t sample = 0; // inputSample() of it
  MallocBytes result;  // checked encoded image, or null: no preview
  int64_t resultLength = 0;
  std::string warning; // set when no helper can be confined: said once, then every call is null
  std::string helperFailure; // why no helper could start for it (the loader's words), or empty
  void *caller = nullptr;    // whatever the submitter needs to settle the request

  // The pool's own.
  clock::SteadyInstant submitted;
  clock::SteadyInstant deadline; // for waiting; a helper's limits are its own
  bool queued = true; // counts against the queue's limits: until a helper takes it or it shares
  // Of its sample, kind and width; of all its bytes instead (`whole`) once another call in flight
  // or an input that ran out of time has the same sample, kind and width: the pool reads an
  // input whole only when it might be one it has seen.
  uint64_t key = 0;
  uint64_t digest = 0;
  bool whole = false;
  // Identical calls made while this one was in flight: each gets a copy of its outcome.
  std::vector<std::unique_ptr<PoolJob>> sharers;
};

// How calls share the helpers (all of it on the pool's thread; the decisions are pool_policy's,
// which this class feeds with snapshots and carries out):
// - a call identical to one in flight (same bytes, kind and width), waiting or rendering, is
//   not queued: it shares that call's outcome, with a copy of its own;
// - a call still rendering after its soft budget (a second, or a quarter of the time limit if
//   that is less, of its helper's CPU time; four times that on the wall clock for a helper that
//   sleeps) while fresh calls wait is a suspect: its helper drops to idle priority, which it
//   cannot undo, so it is replaced after that call, and it no longer counts against the
//   helpers' maximum, so that the waiting calls get a helper of their own. At most half the
//   maximum (one at least) are suspects at once; to make room, the oldest suspect's call ends
//   with null, as it would at its time limit;
// - calls are served in order of arrival until the queue is backed up: a call has been set
//   aside, or the oldest waiting call has waited past the soft budget. From then until the
//   queue is empty the newest call goes first (the one the user most likely waits for; the
//   oldest are nearest their limits anyway), and the calls that were already waiting leave one
//   regular helper free (and ready) for calls that arrive afterwards, and run at nice 10.
class HelperPool {
public:
  // Runs on the pool's thread, once for every submitted job, unless the pool is destroyed first.
  using Completion = std::function<void(std::unique_ptr<PoolJob>)>;

  HelperPool(std::string helperPath, PoolSettings settings, Completion completion);
  HelperPool(const HelperPool &) = delete;
  HelperPool &operator=(const HelperPool &) = delete;
  // Kills every helper at once and drops the jobs not completed yet.
  ~HelperPool();

  // False when the pool's thread could not be started. Starts a helper ahead of the first call.
  bool start();
  // Any thread: room for one more call of `bytes`, reserved until the job leaves the queue, made
  // by dropping the oldest calls the pool's thread has not seen yet if need be; false only for a
  // call larger than twice the queue's byte limit by itself.
  bool admit(size_t bytes);
  // Gives back what admit() reserved, for a job that will not be submitted.
  void withdraw(size_t bytes);
  // Any thread, after admit(): whether a call of `bytes` may make its input's file now (see
  // PoolJob). Bounds the descriptors waiting calls hold, whatever the queue's length.
  bool claimInputFile(size_t bytes);
  void releaseInputFile();
  // Any thread, after admit().
  void submit(std::unique_ptr<PoolJob> job);

private:
  struct Helper;

  void run();
  void wake();
  bool roomInQueue() const;
  bool takeArrivals();
  PoolSnapshot snapshot() const;
  PoolSnapshot inFlight() const;
  PoolLimits limits() const;
  void applyPolicy(clock::SteadyInstant now);
  void dispatch(clock::SteadyInstant now);
  Helper *helperOf(uint64_t id) const;
  PoolJob *waitingJob(uint64_t id) const;
  std::unique_ptr<PoolJob> takeWaiting(uint64_t id);
  bool suspectInput(uint64_t digest) const;
  void rememberTimedOut(PoolJob &job);
  void digestWhole(PoolJob &job) const;
  void digestArrival(PoolJob &job);
  bool send(Helper &helper, std::unique_ptr<PoolJob> job, clock::SteadyInstant now);
  error::Result<void> spawn();
  std::string startFailure(Helper &helper);
  void readFrom(Helper &helper, clock::SteadyInstant now);
  void refuseAll(const std::string &why, clock::SteadyInstant now);
  void finish(Helper &helper, std::unique_ptr<PoolJob> job);
  void complete(std::unique_ptr<PoolJob> job);
  void leaveQueue(PoolJob &job);
  void retire(Helper &helper);
  void removeRetired();
  void startCall(Helper &helper, clock::SteadyInstant now);
  clock::Duration callCpuTime(const Helper &helper) const;
  PoolJob *identicalInFlight(const PoolJob &job);
  int millisecondsToNextDeadline(clock::SteadyInstant now) const;

  const std::string helperPath_;
  const PoolSettings settings_;
  const Completion completion_;
  container::FileDescriptor epoll_;
  container::FileDescriptor wake_;
  std::thread thread_;

  mutable std::mutex mutex_;                       // guards the members up to the next comment
  std::deque<std::unique_ptr<PoolJob>> submitted_; // not seen by the pool's thread yet
  std::deque<std::unique_ptr<PoolJob>> dropped_;   // dropped by admit(), to be answered null
  bool stopping_ = false;
  size_t queuedCalls_ = 0;
  size_t queuedBytes_ = 0;
  size_t waitingFiles_ = 0; // claimed by calls not handed to a helper yet

  // The pool's thread only.
  std::deque<std::unique_ptr<PoolJob>> waiting_;
  std::vector<std::unique_ptr<Helper>> helpers_;
  EndingHelpers ending_; // killed helpers not reaped yet
  struct TimedOut {
    uint64_t key = 0;
    uint64_t digest = 0; // whole
  };
  std::deque<TimedOut> timedOut_; // inputs that ran out of time, newest last
  std::string refusal_;           // why helpers cannot be confined; then nothing is rendered
  uint64_t nextHelperId_ = 1;
  std::optional<PoolInstant> spareDue_;      // when a spare is started; unset: none due
  std::optional<PoolInstant> backedUpSince_; // unset while the queue is not backed up
};

} // namespace vornic::thumbnail
