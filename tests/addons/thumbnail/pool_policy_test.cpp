// The pool's rules on an injected clock: what ends, what is set aside, what runs next, and when a
// helper is replaced.
#include "addons/thumbnail/pool_policy.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace vornic::thumbnail {
namespace {

using clock::milliseconds;

// Test time zero lies an hour past the clock's epoch, so at(0) is never equal to a
// default-constructed PoolInstant, and subtracting a time limit from it stays above the epoch.
const PoolInstant start = PoolInstant{} + clock::hours(1);
PoolInstant at(int ms) {
  return start + milliseconds(ms);
}

// Waiting call `id`, made at `ms`, of input `digest` (its id unless said).
WaitingCall waiting(uint64_t id, int ms, bool suspect = false, uint64_t digest = 0) {
  // A digest of 0 means "use the id", so calls are distinct inputs unless a case gives two the
  // same digest. The fixed footprint of 1000 is what the byte totals in these tests are built
  // from.
  return {id, digest != 0 ? digest : id, at(ms), 1000, suspect};
}

// Helper `id` on a call that started at `ms` and has used `cpuMs` of CPU time on it.
BusyHelper busy(uint64_t id, int ms, int cpuMs = 0, bool setAside = false) {
  // The helper's input digest is 1000 plus its id, which keeps it apart from the small ids that
  // waiting calls use as digests. A case that wants a waiting call with the same input as helper 7
  // passes 1007.
  return {id, 1000 + id, at(ms), milliseconds(cpuMs), setAside};
}

// Fills in the queue totals to match the listed calls. `extraCalls` raises the call count without
// listing the calls, so a case can pass queuedCallLimit with a handful of entries; they add
// nothing to queuedBytes.
PoolSnapshot snapshotOf(std::vector<WaitingCall> calls, std::vector<BusyHelper> helpers,
                        size_t extraCalls = 0) {
  PoolSnapshot snapshot{.waiting = std::move(calls), .busy = std::move(helpers)};
  // Counted from the snapshot, since `calls` has been moved from by now.
  snapshot.queuedCalls = snapshot.waiting.size() + extraCalls;
  for (const WaitingCall &call : snapshot.waiting) {
    snapshot.queuedBytes += call.footprint;
  }
  return snapshot;
}

// A queue of `count` fresh calls made 1 ms apart, with `suspects` (by position) marked.
std::vector<WaitingCall> queueOf(size_t count, std::vector<size_t> suspects = {}) {
  // Suspects are given by position but ids start at 1, so queueOf(4, {2}) marks the call with id
  // 3, made at 2 ms.
  std::vector<WaitingCall> calls;
  for (size_t i = 0; i < count; ++i) {
    const bool suspect = std::find(suspects.begin(), suspects.end(), i) != suspects.end();
    calls.push_back(waiting(i + 1, static_cast<int>(i), suspect));
  }
  return calls;
}

TEST(PoolPolicy, DecidesWhatEndsAndWhatIsSetAside) {
  // Time limit 2 s: soft budget 500 ms, backstop 8 s; with 4 helpers at most 2 set aside.
  const PoolLimits limits{milliseconds(2000), 4, milliseconds(8000)};
  struct Case {
    const char *name;
    PoolSnapshot snapshot;
    int nowMs;
    // Lists a case leaves out are empty, so each case also checks that nothing else is ended,
    // dropped or set aside.
    PoolActions expected;
  };
  // Overflow cases add up listed and extra calls: 3 listed plus the limit less 2 is one too many,
  // so one goes; with 4 listed, two go. In the last case the queue is 7 over, yet just id 1 is
  // dropped because id 2 is the newest. At the backstop, helper 7 has run 8000 ms and ends, while
  // helper 8, started at 100, has run 7900 and stays. Under the set-aside cap, helper 7 started at
  // 0 and helper 8 at 100, so 7 makes room for 9.
  const Case cases[] = {
      {"nothing to do", snapshotOf({waiting(1, 0)}, {busy(7, 0, 100)}), 100, {}},
      {"a call that waited the limit ends",
       snapshotOf({waiting(1, 0), waiting(2, 500)}, {}),
       2000,
       {.expireWaiting = {1}}},
      {"a call whose helper spent the limit in CPU time ends",
       snapshotOf({}, {busy(7, 0, 2000)}),
       2100,
       {.endCalls = {7}}},
      {"a sleeping helper's call ends at the backstop, not before",
       snapshotOf({}, {busy(7, 0, 0), busy(8, 100, 0)}),
       8000,
       {.endCalls = {7}}},
      {"past its budget while a fresh call waits: set aside",
       snapshotOf({waiting(1, 400)}, {busy(7, 0, 600), busy(8, 200, 300)}),
       600,
       {.setAside = {7}}},
      {"past its budget on the wall clock only, as on a loaded machine: left alone",
       snapshotOf({waiting(1, 400)}, {busy(7, 0, 50)}),
       1900,
       {}},
      {"a sleeping helper past four budgets on the wall clock: set aside",
       snapshotOf({waiting(1, 400)}, {busy(7, 0, 0)}),
       2000,
       {.setAside = {7}}},
      {"past its budget while only a suspect input waits: left alone",
       snapshotOf({waiting(1, 400, true)}, {busy(7, 0, 600)}),
       600,
       {}},
      {"the set-aside cap reached: the one set aside longest ends to make room",
       snapshotOf({waiting(1, 400)},
                  {busy(7, 0, 100, true), busy(8, 100, 100, true), busy(9, 50, 600)}),
       600,
       {.endCalls = {7}, .setAside = {9}}},
      {"a call that ran out of time makes room under the cap by itself",
       snapshotOf({waiting(1, 400)},
                  {busy(7, 0, 2000, true), busy(8, 100, 100, true), busy(9, 50, 600)}),
       600,
       {.endCalls = {7}, .setAside = {9}}},
      {"the queue over its limit: the oldest waiting call that is not the newest goes",
       snapshotOf(queueOf(3), {}, queuedCallLimit - 2),
       10,
       {.dropWaiting = {1}}},
      {"suspect inputs go first, then the oldest",
       snapshotOf(queueOf(4, {2}), {}, queuedCallLimit - 2),
       10,
       {.dropWaiting = {3, 1}}},
      {"the newest is never dropped, suspect or not",
       snapshotOf(queueOf(2, {1}), {}, queuedCallLimit + 5),
       10,
       {.dropWaiting = {1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const PoolActions actions = poolPolicy(c.snapshot, limits, at(c.nowMs));
    // The vectors are compared in order, so the order of dropping counts too: {3, 1} means the
    // suspect goes before the oldest.
    EXPECT_EQ(actions.dropWaiting, c.expected.dropWaiting);
    EXPECT_EQ(actions.expireWaiting, c.expected.expireWaiting);
    EXPECT_EQ(actions.endCalls, c.expected.endCalls);
    EXPECT_EQ(actions.setAside, c.expected.setAside);
  }
}

TEST(PoolPolicy, OverflowCountsBytesToo) {
  PoolSnapshot snapshot = snapshotOf(queueOf(3), {});
  // Replaces the 3000 bytes that snapshotOf summed. Dropping call 1 still leaves the queue 500
  // over, dropping call 2 brings it 500 under, so call 3 stays. The call count is far from
  // deciding here: the bytes alone force the drops.
  snapshot.queuedBytes = queuedByteLimit + 1500; // two calls of 1000 bytes must go
  EXPECT_EQ(poolPolicy(snapshot, {}, at(10)).dropWaiting, (std::vector<uint64_t>{1, 2}));
}

TEST(PoolPolicy, PicksTheNextCall) {
  struct Case {
    const char *name;
    std::vector<WaitingCall> calls;
    std::vector<uint64_t> running; // digests
    // In milliseconds for at(); empty means the queue is not backed up. A 0 is a real instant, not
    // "unset".
    std::optional<int> backedUpSinceMs;
    bool arrivalsOnly;
    // A position in `calls`, not a call id; empty when no call may run.
    std::optional<size_t> expected;
  };
  // In queueOf the digest equals the id, so running {1} rules out position 0. In the first
  // arrivals case the calls were made at 0, 1, 2 and 3 ms and the queue backed up at 1. Newest
  // first would pick position 3, but a helper already has digest 4, so position 2 is next.
  const Case cases[] = {
      {"oldest first", queueOf(3), {}, {}, false, 0},
      {"fresh inputs before suspect ones", queueOf(3, {0}), {}, {}, false, 1},
      {"a suspect when nothing else waits", queueOf(1, {0}), {}, {}, false, 0},
      {"never an input a helper has", queueOf(3), {1}, {}, false, 1},
      {"only an input a helper has: none", queueOf(1), {1}, {}, false, std::nullopt},
      {"newest first while backed up", queueOf(3), {}, 0, false, 2},
      {"backed up, fresh before suspect", queueOf(3, {2}), {}, 0, false, 1},
      {"arrivals only: calls made after the queue backed up", queueOf(4), {4}, 1, true, 2},
      {"arrivals only, none", queueOf(3), {}, 5, true, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The explicit optional gives both branches a common type; a PoolInstant and nullopt have
    // none.
    const auto since =
        c.backedUpSinceMs ? std::optional<PoolInstant>(at(*c.backedUpSinceMs)) : std::nullopt;
    EXPECT_EQ(nextCall(c.calls, c.running, since, c.arrivalsOnly), c.expected);
  }
}

TEST(PoolPolicy, BacksUpOnceACallIsSetAsideOrWaitsPastItsBudget) {
  const PoolLimits limits{milliseconds(2000), 4};
  // With nothing waiting, a set-aside helper alone does not back up the queue.
  EXPECT_FALSE(backsUp(snapshotOf({}, {busy(7, 0, 0, true)}), limits, at(1000)));
  EXPECT_FALSE(backsUp(snapshotOf({waiting(1, 0)}, {busy(7, 0)}), limits, at(499)));
  // The soft budget is a quarter of 2 s, and the bound is inclusive: waiting 499 ms is not enough,
  // 500 ms is.
  EXPECT_TRUE(backsUp(snapshotOf({waiting(1, 0)}, {busy(7, 0)}), limits, at(500)));
  // This call has waited a mere 1 ms; the set-aside helper is what backs the queue up.
  EXPECT_TRUE(backsUp(snapshotOf({waiting(1, 400)}, {busy(7, 0, 0, true)}), limits, at(401)));
}

TEST(PoolPolicy, PlansWhichHelperTakesWhichCallAndWhenASpareStarts) {
  // Time limit 2 s (soft budget 500 ms), at most 4 helpers unless said.
  const FreeHelper ready5{5, true};
  // The flag tells whether the helper is ready; this one is still starting.
  const FreeHelper starting6{6, false};
  // An assignment is the call's id, the helper's id (0 for one to be started) and whether it runs
  // at lowered priority. Times left out stay unset in the expected plan, so a case also checks
  // that a spare or a backed-up mark from the snapshot has been cleared.
  const auto plan = [](std::vector<Assignment> assignments, std::optional<int> spareDueMs = {},
                       bool startSpare = false, std::optional<int> backedUpMs = {}) {
    DispatchPlan expected{.assignments = std::move(assignments), .startSpare = startSpare};
    if (spareDueMs) {
      expected.spareDue = at(*spareDueMs);
    }
    if (backedUpMs) {
      expected.backedUpSince = at(*backedUpMs);
    }
    return expected;
  };
  struct Case {
    const char *name;
    PoolSnapshot snapshot;
    int nowMs;
    DispatchPlan expected;
    // Last and defaulted, so a case names it just when it departs from 4.
    int maxHelpers = 4;
  };
  const auto with = [](PoolSnapshot snapshot, std::vector<FreeHelper> free,
                       std::optional<int> spareDueMs = {}, std::optional<int> backedUpMs = {}) {
    snapshot.free = std::move(free);
    if (spareDueMs) {
      snapshot.spareDue = at(*spareDueMs);
    }
    if (backedUpMs) {
      snapshot.backedUpSince = at(*backedUpMs);
    }
    return snapshot;
  };
  // When the queue first backs up, helpers 7 and 8 plus a new one for call 2 make three, and ready
  // helper 5 is the fourth, so call 1 waits. In the arrival case, call 3 was made at 650, after
  // the mark at 600, and takes helper 5; that makes three busy, leaving room for the spare. Where
  // a set-aside helper is among four busy ones, three count, so one more may start, and no spare
  // is due after it because the maximum is reached.
  const Case cases[] = {
      {"a ready helper takes the oldest call, a new one the next; a spare is then due",
       with(snapshotOf({waiting(1, 0), waiting(2, 10)}, {}), {ready5}), 20,
       plan({{1, 5, false}, {2, 0, false}}, 20 + 200)},
      {"a ready helper before a starting one, which stays free: no spare",
       with(snapshotOf({waiting(1, 0)}, {}), {starting6, ready5}), 20, plan({{1, 5, false}})},
      {"every helper busy at the maximum: calls wait, no spare",
       snapshotOf({waiting(1, 0)}, {busy(7, 0), busy(8, 0), busy(9, 0), busy(10, 0)}), 20,
       plan({})},
      {"a set-aside helper does not count against the maximum",
       with(
           snapshotOf({waiting(1, 15)}, {busy(7, 0), busy(8, 0), busy(9, 0), busy(10, 0, 0, true)}),
           {}, {}, 10),
       20, plan({{1, 0, false}})},
      {"never an input a helper has: it waits",
       with(snapshotOf({waiting(1, 0, false, 1007)}, {busy(7, 0)}), {ready5}), 20, plan({})},
      {"every helper busy: a spare is due in 200 ms", snapshotOf({}, {busy(7, 0)}), 20,
       plan({}, 220)},
      {"not due yet: still due then", with(snapshotOf({}, {busy(7, 0)}), {}, 220), 100,
       plan({}, 220)},
      {"due: the spare starts", with(snapshotOf({}, {busy(7, 0)}), {}, 220), 220,
       plan({}, {}, true)},
      {"a helper free again: no spare due", with(snapshotOf({}, {busy(7, 0)}), {ready5}, 220), 220,
       plan({})},
      {"backed up: what already waited goes newest first at nice 10, and leaves the last regular "
       "helper (and the ready one) to arrivals",
       with(snapshotOf({waiting(1, 0), waiting(2, 10)}, {busy(7, 0), busy(8, 0)}), {ready5}), 600,
       plan({{2, 0, true}}, {}, false, 600)},
      {"backed up: an arrival takes the ready helper at normal priority, and a spare starts for "
       "the next",
       with(snapshotOf({waiting(1, 0), waiting(2, 10), waiting(3, 650)}, {busy(7, 0), busy(8, 0)}),
            {ready5}, {}, 600),
       700, plan({{3, 5, false}}, {}, true, 600)},
      {"backed up with no helper left for arrivals: the spare starts at once",
       snapshotOf({waiting(1, 0), waiting(2, 10)}, {busy(7, 0), busy(8, 0), busy(9, 0)}), 600,
       plan({}, {}, true, 600)},
      {"one helper in all serves both: newest first, at normal priority",
       with(snapshotOf({waiting(1, 0), waiting(2, 10)}, {}), {ready5}, {}, 500), 600,
       plan({{2, 5, false}}, {}, false, 500), 1},
      {"the queue emptied: no longer backed up; the ready helper stays for arrivals",
       with(snapshotOf({waiting(1, 0)}, {}), {ready5}, {}, 500), 600, plan({{1, 0, true}})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const DispatchPlan actual =
        planDispatch(c.snapshot, {milliseconds(2000), c.maxHelpers}, at(c.nowMs));
    EXPECT_EQ(actual.assignments, c.expected.assignments);
    EXPECT_EQ(actual.startSpare, c.expected.startSpare);
    EXPECT_EQ(actual.spareDue, c.expected.spareDue);
    EXPECT_EQ(actual.backedUpSince, c.expected.backedUpSince);
  }
}

TEST(PoolPolicy, ACallSharesTheRenderOfAnIdenticalOneInFlight) {
  // Those in helpers first, then the waiting ones in the queue's order; other digests never.
  const PoolSnapshot snapshot = snapshotOf(
      {waiting(1, 0, false, 1007), waiting(2, 5), waiting(3, 10, true, 1007)}, {busy(7, 0)});
  // The flag marks an entry that is in a helper, whose id is then the helper's (7); otherwise it
  // is the waiting call's. Call 3 is listed although it is suspect.
  EXPECT_EQ(sharingCandidates(snapshot, 1007),
            (std::vector<CallInFlight>{{7, true}, {1, false}, {3, false}}));
  EXPECT_EQ(sharingCandidates(snapshot, 2), (std::vector<CallInFlight>{{2, false}}));
  EXPECT_TRUE(sharingCandidates(snapshot, 99).empty());
}

TEST(PoolPolicy, ReplacesAHelperAfterACall) {
  // Limits on calls served, resident bytes and CPU time, in the order the last three fields of
  // HelperAfterCall are given.
  const RecycleLimits limits{200, int64_t{256} << 20, 60};
  struct Case {
    const char *name;
    HelperAfterCall helper;
    bool replaced;
  };
  // Each replaced case trips one rule, with the other values harmless. The call limit is inclusive
  // (200 of 200), memory is tried one byte over, and CPU time counts from half its limit: 30 of 60
  // replaces, 29 does not.
  const Case cases[] = {
      {"a fresh helper stays", {false, false, 1, 50 << 20, 1}, false},
      {"set aside", {true, false, 1, 0, 0}, true},
      {"lowered for a backed-up queue", {false, true, 1, 0, 0}, true},
      {"its calls used up", {false, false, 200, 0, 0}, true},
      {"grown past the resident limit", {false, false, 1, (int64_t{256} << 20) + 1, 0}, true},
      {"half its CPU-time backstop used", {false, false, 1, 0, 30}, true},
      {"just under half", {false, false, 1, 0, 29}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replaceAfterCall(c.helper, limits), c.replaced);
  }
}

// The smaller of the two wins: a quarter of 10 s would be 2500 ms, so the one-second cap applies,
// while 400 ms gives 100. A quarter of 1001 is 250.25, cut to 250.
TEST(PoolPolicy, SoftBudgetIsASecondOrAQuarterOfTheLimit) {
  EXPECT_EQ(softBudget(milliseconds(10000)), milliseconds(1000));
  EXPECT_EQ(softBudget(milliseconds(400)), milliseconds(100));
  EXPECT_EQ(softBudget(milliseconds(1001)), milliseconds(250)) << "in whole milliseconds";
}

} // namespace
} // namespace vornic::thumbnail
