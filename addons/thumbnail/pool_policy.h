// How DocPreview's calls share its helpers, decided without a clock, a process or a file: given
// what waits and what each helper is doing at `now`, which calls end (the queue overflowing,
// limits reached), which slow calls are set aside, which waiting call a free helper takes next,
// and whether a helper is replaced after a call. The pool's thread takes a snapshot, asks, and
// carries the answer out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vornic::thumbnail {

using PoolInstant = std::chrono::steady_clock::time_point;

// Calls waiting for a helper, at most, and the bytes they may hold together. Past either, the
// oldest waiting call that is not the newest (one whose input ran out of time before first)
// ends with no preview, so that the call the user just made is never the one dropped.
inline constexpr size_t queuedCallLimit = 256;
inline constexpr size_t queuedByteLimit = size_t{1} << 30;

// The wall-clock backstop of a call in a helper, in time limits: for a helper that sleeps or gets
// no CPU on a starved machine.
inline constexpr int backstopFactor = 4;

// A call's soft budget: a second, or a quarter of the time limit if that is less.
std::chrono::milliseconds softBudget(std::chrono::milliseconds timeLimit);

struct WaitingCall {
  uint64_t id = 0;
  uint64_t digest = 0; // of its input, kind and width
  PoolInstant submitted;
  size_t footprint = 0;      // the memory its input's copy holds
  bool suspectInput = false; // its input ran out of time before
};

struct BusyHelper {
  uint64_t id = 0;
  uint64_t digest = 0; // of its call's input, kind and width
  PoolInstant started; // when its call started (it was handed over, or the helper was ready)
  std::chrono::nanoseconds cpuUsed{}; // CPU time spent on the call
  bool setAside = false;
};

struct PoolSnapshot {
  std::vector<WaitingCall> waiting; // in the queue's order
  std::vector<BusyHelper> busy;     // helpers with a call
  size_t queuedCalls = 0;           // what the queue holds, admitted calls not yet seen included
  size_t queuedBytes = 0;
};

struct PoolLimits {
  std::chrono::milliseconds timeLimit{10000};
  int maxHelpers = 4;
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
