/*
 * Turns a snapshot of waiting calls and helpers into lists of ids and assignments, and changes
 * nothing itself. One path picks the calls to drop, expire, end or set aside; the other hands
 * waiting calls to helpers on local copies of the lists, asking nextCall() again after each
 * assignment. Both measure slowness with softBudget(). The backed-up mark and the spare's due time
 * come in with the snapshot and go out with the plan, so they last between rounds only if the
 * caller feeds them back.
 */
#include "addons/thumbnail/pool_policy.h"

#include <algorithm>
#include <cmath>

namespace vornic::thumbnail {

// A limit of 10 s gives 1 s, the cap, which applies from 4 s up; a limit of 102 ms gives 25 ms, as
// the fraction is floored.
clock::Duration softBudget(clock::Duration timeLimit) {
  return std::min(clock::seconds(1),
                  clock::milliseconds(std::floor(timeLimit.inMilliseconds() / 4)));
}

namespace {

bool contains(const std::vector<uint64_t> &ids, uint64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The queue's overflow: while over either limit, the oldest waiting call that is not the newest,
// suspects first.
std::vector<uint64_t> overflow(const PoolSnapshot &snapshot) {
  std::vector<uint64_t> dropped;
  std::vector<const WaitingCall *> left;
  for (const WaitingCall &call : snapshot.waiting) {
    left.push_back(&call);
  }
  // These totals may count calls that are not in the waiting list, so the loop can run down to its
  // last call and still be over a limit.
  size_t calls = snapshot.queuedCalls;
  size_t bytes = snapshot.queuedBytes;
  while (left.size() > 1 && (calls > queuedCallLimit || bytes > queuedByteLimit)) {
    // Found again each round, because the erase below invalidates iterators into the vector.
    const auto newest = std::max_element(
        left.begin(), left.end(), [](auto *a, auto *b) { return a->submitted < b->submitted; });
    auto victim = left.end();
    for (auto at = left.begin(); at != left.end(); ++at) {
      if (at == newest) {
        continue;
      }
      const bool earlier = victim == left.end() || ((*at)->suspectInput != (*victim)->suspectInput
                                                        ? (*at)->suspectInput
                                                        : (*at)->submitted < (*victim)->submitted);
      if (earlier) {
        victim = at;
      }
    }
    dropped.push_back((*victim)->id);
    // Both subtractions are held at zero: the totals are unsigned and would wrap to a huge value,
    // dropping nearly the whole queue.
    calls -= std::min<size_t>(calls, 1);
    bytes -= std::min(bytes, (*victim)->footprint);
    left.erase(victim);
  }
  return dropped;
}

} // namespace

PoolActions poolPolicy(const PoolSnapshot &snapshot, const PoolLimits &limits, PoolInstant now) {
  PoolActions actions;
  // Decided first, so that a dropped call is neither expired as well nor counted as a reason to
  // set helpers aside.
  actions.dropWaiting = overflow(snapshot);
  bool freshWaiting = false;
  for (const WaitingCall &call : snapshot.waiting) {
    if (contains(actions.dropWaiting, call.id)) {
      continue;
    }
    if (now - call.submitted >= limits.timeLimit) {
      actions.expireWaiting.push_back(call.id);
    } else {
      freshWaiting = freshWaiting || !call.suspectInput;
    }
  }
  // Only calls that are not being ended go on, so none is ended twice or takes up a set-aside
  // place.
  std::vector<const BusyHelper *> running;
  for (const BusyHelper &helper : snapshot.busy) {
    if (helper.cpuUsed >= limits.timeLimit || now - helper.started >= limits.backstop) {
      actions.endCalls.push_back(helper.id);
    } else {
      running.push_back(&helper);
    }
  }
  if (!freshWaiting) {
    return actions;
  }
  // Set aside, longest first, as the pool keeps them.
  std::vector<const BusyHelper *> suspects;
  for (const BusyHelper *helper : running) {
    if (helper->setAside) {
      suspects.push_back(helper);
    }
  }
  // Four helpers allow two set aside; one helper gives 0, raised to 1, so the list is never empty
  // when the oldest is looked for below.
  const size_t suspectLimit = static_cast<size_t>(std::max(1, limits.maxHelpers / 2));
  const auto budget = softBudget(limits.timeLimit);
  for (const BusyHelper *helper : running) {
    // Work, not waiting: on a loaded machine a sound call can take seconds of wall time while
    // using milliseconds of CPU, and set aside (at idle priority) it would starve. A helper that
    // sleeps is still set aside, once it has held its place several budgets long.
    const bool pastBudget =
        helper->cpuUsed >= budget || now - helper->started >= softBudgetWallFactor * budget;
    if (helper->setAside || !pastBudget) {
      continue;
    }
    // Oldest goes by when the call started. A call set aside earlier in this loop counts too, so
    // its id can end up in both lists.
    if (suspects.size() >= suspectLimit) {
      const auto oldest = std::min_element(suspects.begin(), suspects.end(), [](auto *a, auto *b) {
        return a->started < b->started;
      });
      actions.endCalls.push_back((*oldest)->id);
      suspects.erase(oldest);
    }
    actions.setAside.push_back(helper->id);
    suspects.push_back(helper);
  }
  return actions;
}

std::optional<size_t> nextCall(const std::vector<WaitingCall> &waiting,
                               const std::vector<uint64_t> &running,
                               std::optional<PoolInstant> backedUpSince, bool arrivalsOnly) {
  // The comparison with the backed-up mark is strict: a call submitted at that very instant counts
  // as already waiting.
  const auto eligible = [&](const WaitingCall &call, bool fresh) {
    return call.suspectInput != fresh && !contains(running, call.digest) &&
           (!arrivalsOnly || !backedUpSince || call.submitted > *backedUpSince);
  };
  for (const bool fresh : {true, false}) {
    for (size_t i = 0; i < waiting.size(); ++i) {
      // Walks from the back while backed up, but still yields an index into the list as given.
      const size_t at = backedUpSince ? waiting.size() - 1 - i : i;
      if (eligible(waiting[at], fresh)) {
        return at;
      }
    }
  }
  return std::nullopt;
}

std::vector<CallInFlight> sharingCandidates(const PoolSnapshot &snapshot, uint64_t digest) {
  std::vector<CallInFlight> candidates;
  for (const BusyHelper &helper : snapshot.busy) {
    if (helper.digest == digest) {
      candidates.push_back({helper.id, true});
    }
  }
  for (const WaitingCall &call : snapshot.waiting) {
    if (call.digest == digest) {
      candidates.push_back({call.id, false});
    }
  }
  return candidates;
}

DispatchPlan planDispatch(const PoolSnapshot &snapshot, const PoolLimits &limits, PoolInstant now) {
  DispatchPlan plan;
  std::vector<WaitingCall> waiting = snapshot.waiting;
  std::vector<FreeHelper> free = snapshot.free;
  std::vector<uint64_t> running;
  size_t busyRegular = 0;
  for (const BusyHelper &helper : snapshot.busy) {
    running.push_back(helper.digest);
    busyRegular += helper.setAside ? 0 : 1;
  }
  // Helpers set aside don't count towards the maximum: with a maximum of 4, three regular ones and
  // one set aside, another may still be started.
  size_t regular = free.size() + busyRegular;
  const auto maxHelpers = static_cast<size_t>(std::max(1, limits.maxHelpers));
  std::optional<PoolInstant> backedUp = snapshot.backedUpSince;
  // Once set, the mark holds until the queue empties, even if the condition that set it has
  // passed.
  if (waiting.empty()) {
    backedUp.reset();
  } else if (!backedUp && backsUp(snapshot, limits, now)) {
    backedUp = now;
  }
  while (!waiting.empty()) {
    const bool reserve = maxHelpers > 1 && backedUp.has_value();
    const auto ready = std::find_if(free.begin(), free.end(), [](auto &h) { return h.ready; });
    const auto starting = std::find_if(free.begin(), free.end(), [](auto &h) { return !h.ready; });
    const auto readyCount = static_cast<size_t>(
        std::count_if(free.begin(), free.end(), [](auto &h) { return h.ready; }));
    // Without a reserve this takes any eligible call, which then counts as an arrival and isn't
    // lowered.
    std::optional<size_t> at = nextCall(waiting, running, backedUp, reserve);
    const bool arrival = at.has_value();
    if (!arrival) {
      at = nextCall(waiting, running, backedUp, false);
      if (!at) {
        // What still waits has a digest that a helper is already working on.
        break;
      }
    }
    auto chosen = free.end();
    if (arrival) {
      chosen = ready != free.end() ? ready : starting;
    } else {
      if (busyRegular + 1 >= maxHelpers || readyCount == 0) {
        break; // the last regular helper is kept, and made ready first, for calls that arrive
      }
      // With a single ready helper and none starting, nothing is chosen, so a new helper is
      // started below if there is room and the ready one stays free for arrivals.
      chosen = starting != free.end() ? starting : readyCount > 1 ? ready : free.end();
    }
    uint64_t helper = 0;
    if (chosen != free.end()) {
      helper = chosen->id;
      free.erase(chosen);
    } else if (regular < maxHelpers) {
      ++regular; // started for it
    } else {
      break; // every helper is busy: the calls wait for one
    }
    plan.assignments.push_back({waiting[*at].id, helper, !arrival});
    // Keeps a second waiting call with the same digest from getting a helper in this same plan.
    running.push_back(waiting[*at].digest);
    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(*at));
    ++busyRegular;
    if (waiting.empty()) {
      backedUp.reset();
    }
  }
  plan.backedUpSince = backedUp;
  plan.spareDue = snapshot.spareDue;
  // Judged on what the assignments left: a helper still free, or no room for another, cancels the
  // spare.
  if (!free.empty() || regular >= maxHelpers) {
    plan.spareDue.reset();
  } else if (!plan.spareDue && !backedUp) {
    // Set once and then kept, so asking again before it is due doesn't push it back.
    plan.spareDue = now + spareDelay;
  } else if (backedUp || now >= *plan.spareDue) {
    plan.spareDue.reset();
    plan.startSpare = true;
  }
  return plan;
}

bool backsUp(const PoolSnapshot &snapshot, const PoolLimits &limits, PoolInstant now) {
  if (snapshot.waiting.empty()) {
    return false;
  }
  const auto budget = softBudget(limits.timeLimit);
  return std::any_of(snapshot.busy.begin(), snapshot.busy.end(),
                     [](const BusyHelper &helper) { return helper.setAside; }) ||
         std::any_of(snapshot.waiting.begin(), snapshot.waiting.end(),
                     [&](const WaitingCall &call) { return now - call.submitted >= budget; });
}

bool replaceAfterCall(const HelperAfterCall &helper, const RecycleLimits &limits) {
  // With the default limits, a helper goes after its 200th call, above 256 MiB, or from 30 s of
  // CPU time, half of 60.
  return helper.setAside || helper.lowered || helper.calls >= limits.calls ||
         helper.residentBytes > limits.residentBytes || helper.cpuSeconds * 2 >= limits.cpuSeconds;
}

} // namespace vornic::thumbnail
