// How DocPreview's calls share its helpers, decided without a clock, a process or a file: given
// what waits and what each helper is doing at `now`, which calls end (the queue overflowing,
// limits reached), which slow calls are set aside, which call shares another's render, which
// waiting call which helper takes (and at what priority), when a spare helper is started, and
// whether a helper is replaced after a call. The pool's thread takes a snapshot, asks, and
// carries the answer out.
#pragma once

#include "platform/clock/steady.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vornic::thumbnail {

using PoolInstant = clock::SteadyInstant;

// Calls waiting for a helper, at most, and the bytes they may hold together. Past either, the
// oldest waiting call that is not the newest (one whose input ran out of time before first)
// ends with no preview, so that the call the user just made is never the one dropped.
inline constexpr size_t queuedCallLimit = 256;
inline constexpr size_t queuedByteLimit = size_t{1} << 30;

// A spare helper is started once every helper has been busy this long: a starting helper's
// loading and warm-up took the CPU a first preview was rendering with (on two cores).
inline constexpr clock::Duration spareDelay = clock::milliseconds(200);

// A call's soft budget: a second, or a quarter of the time limit if that is less, of its helper's
// CPU time (in whole milliseconds); or this many times as long on the wall clock, for a helper
// that sleeps.
clock::Duration softBudget(clock::Duration timeLimit);
inline constexpr int softBudgetWallFactor = 4;

struct WaitingCall {
  uint64_t id = 0;
  uint64_t digest = 0; // of its input, kind and width
  PoolInstant submitted{};
  size_t footprint = 0;      // the memory its input's copy holds
  bool suspectInput = false; // its input ran out of time before
};

struct BusyHelper {
  uint64_t id = 0;
  uint64_t digest = 0;       // of its call's input, kind and width
  PoolInstant started{};     // when its call started (it was handed over, or the helper was ready)
  clock::Duration cpuUsed{}; // CPU time spent on the call
  bool setAside = false;
};

// A helper without a call.
struct FreeHelper {
  uint64_t id = 0;
  bool ready = false; // it has said hello; else it is still starting
};

struct PoolSnapshot {
  std::vector<WaitingCall> waiting{}; // in the queue's order
  std::vector<BusyHelper> busy{};     // helpers with a call
  size_t queuedCalls = 0;             // what the queue holds, admitted calls not yet seen included
  size_t queuedBytes = 0;
  std::vector<FreeHelper> free{}; // in the pool's order
  std::optional<PoolInstant> backedUpSince{};
  std::optional<PoolInstant> spareDue{};
};

struct PoolLimits {
  clock::Duration timeLimit = clock::seconds(10);
  int maxHelpers = 4;
  // The wall-clock limit of a call in a helper: for a helper that sleeps or gets no CPU on a
  // starved machine.
  clock::Duration backstop = clock::seconds(40);
};

// What to do now; each list by id, in the order to do it.
struct PoolActions {
  std::vector<uint64_t> dropWaiting{};   // the queue overflows: no preview
  std::vector<uint64_t> expireWaiting{}; // waited the time limit: no preview
  // Calls in helpers that ran out of time (the time limit in CPU time, or the backstop), or
  // were set aside and are ended to make room for another: no preview, their helper killed,
  // their input remembered as one that ran out of time.
  std::vector<uint64_t> endCalls{};
  std::vector<uint64_t> setAside{}; // slow calls whose helpers drop to idle priority

  bool operator==(const PoolActions &) const = default;
};

// In order: the queue's overflow is dropped; calls past their limits end; then, while a call
// whose input has not run out of time waits, every call past its soft budget is set aside, at
// most half the maximum of helpers (one at least) at once, the one set aside longest ending to
// make room.
PoolActions poolPolicy(const PoolSnapshot &snapshot, const PoolLimits &limits, PoolInstant now);

// Which waiting call (its index) a free helper takes next, or none: fresh inputs before those
// that ran out of time before, never an input a helper has already (`running`, digests); oldest
// first, or newest first while the queue is backed up (`backedUpSince` set), then with
// `arrivalsOnly` only calls made since it has been.
std::optional<size_t> nextCall(const std::vector<WaitingCall> &waiting,
                               const std::vector<uint64_t> &running,
                               std::optional<PoolInstant> backedUpSince, bool arrivalsOnly);

// A call in flight: a helper's (by the helper's id) or a waiting one (by its id).
struct CallInFlight {
  uint64_t id = 0;
  bool inHelper = false;

  bool operator==(const CallInFlight &) const = default;
};

// The calls in flight whose input, kind and width have `digest`, those with a helper first, then
// the waiting ones in the queue's order: a new call of that digest shares the render of the first
// whose bytes are found to be the same, and is not queued. Suspect or not, that render is the one
// that call would wait behind anyway.
std::vector<CallInFlight> sharingCandidates(const PoolSnapshot &snapshot, uint64_t digest);

// One call handed to a helper.
struct Assignment {
  uint64_t call = 0;
  uint64_t helper = 0;  // 0: a helper started for it
  bool lowered = false; // at nice 10: the queue is backed up and the call was already waiting

  bool operator==(const Assignment &) const = default;
};

struct DispatchPlan {
  std::vector<Assignment> assignments{}; // in order
  bool startSpare = false;
  std::optional<PoolInstant> spareDue{}; // when a spare is due next; none: none due
  std::optional<PoolInstant> backedUpSince{};

  bool operator==(const DispatchPlan &) const = default;
};

// Which waiting calls go to which helpers now (see nextCall()), a ready helper before a starting
// one, a new helper while fewer than the maximum are regular ones (not set aside). While the
// queue is backed up, the calls that were already waiting leave one regular helper (with one
// helper in all, it serves both) to calls that arrive afterwards: they wait until that one is
// ready, then take a starting one rather than a ready one, and run at nice 10. Then a spare: once
// every helper has been busy for spareDelay (at once while the queue is backed up, so that the
// helper kept for arrivals is ready when they come), one more is started, up to the maximum.
// The pool carries the plan out in order; if a step fails, it asks again.
DispatchPlan planDispatch(const PoolSnapshot &snapshot, const PoolLimits &limits, PoolInstant now);

// Whether the queue is backed up from `now` on: something waits and a call has been set aside
// or has waited past its soft budget.
bool backsUp(const PoolSnapshot &snapshot, const PoolLimits &limits, PoolInstant now);

struct HelperAfterCall {
  bool setAside = false;
  bool lowered = false; // ran a call at lower priority for a backed-up queue
  int calls = 0;
  int64_t residentBytes = 0;
  long long cpuSeconds = 0; // used in all
};

struct RecycleLimits {
  int calls = 200;
  int64_t residentBytes = int64_t{256} << 20;
  long long cpuSeconds = 60; // its CPU-time backstop: replaced at half
};

// Whether a helper is replaced after a call: decoders keep caches and heaps keep freed pages,
// and a helper at lower priority cannot raise it again.
bool replaceAfterCall(const HelperAfterCall &helper, const RecycleLimits &limits);

} // namespace vornic::thumbnail
