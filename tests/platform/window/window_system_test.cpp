/*
 * Exercises the window layer through free functions that take ids: the tie between views and
 * windows, point conversion, the chain of scroll monitors, the haptic record and the main-thread
 * rule. A scroll event passes through the monitors in the order they were added; a handler returns
 * the event for the next one, or null to end the delivery. Monitors outlast the scope that adds
 * them, so the tests remove theirs before they end, since most handlers refer to locals of the
 * test.
 */
#include "platform/window/window_system.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace vornic::window {

namespace {

// Two calls with the same window give equal events, which lets a test check that an event came
// through unchanged.
ScrollEvent scrollIn(ObjectId win) {
  return {win, true, eventPhaseBegan, eventPhaseNone, {1, 2}, 0, 3, 4};
}

TEST(WindowSystem, AViewIsInAtMostOneWindow) {
  const ObjectId first = createWindow();
  const ObjectId second = createWindow();
  const ObjectId view = createView({{0, 0}, {100, 100}}, false);
  EXPECT_FALSE(isView(first));
  EXPECT_FALSE(isWindow(view));
  EXPECT_EQ(windowOfView(view), std::nullopt);

  ASSERT_TRUE(setContentView(first, view));
  EXPECT_EQ(windowOfView(view), first);
  EXPECT_EQ(contentView(first), view);

  // Becoming another window's content view takes it out of the first.
  ASSERT_TRUE(setContentView(second, view));
  EXPECT_EQ(windowOfView(view), second);
  EXPECT_EQ(contentView(first), std::nullopt);

  // A view added beside leaves the content view alone; adding the content view elsewhere clears it.
  const ObjectId beside = createView({{0, 0}, {10, 10}}, false);
  ASSERT_TRUE(addView(second, beside));
  EXPECT_EQ(contentView(second), view);
  ASSERT_TRUE(addView(first, view));
  EXPECT_EQ(contentView(second), std::nullopt);
  EXPECT_EQ(windowOfView(view), first);

  // A new content view pushes the previous one out of the window.
  const ObjectId replacement = createView({{0, 0}, {10, 10}}, false);
  // beside is already in this window as an added view. Once it has been the content view, being
  // replaced takes it out altogether; it does not fall back to being an added view.
  ASSERT_TRUE(setContentView(second, beside));
  ASSERT_TRUE(setContentView(second, replacement));
  EXPECT_EQ(windowOfView(beside), std::nullopt);
  ASSERT_TRUE(setContentView(second, std::nullopt));
  EXPECT_EQ(windowOfView(replacement), std::nullopt);

  // Leaving a window ends only the membership: the view keeps its id and can be added again.
  removeFromWindow(view);
  EXPECT_EQ(windowOfView(view), std::nullopt);
  EXPECT_TRUE(isView(view));

  // Windows and views share one id type, so the compiler cannot catch a mix-up. The calls
  // themselves refuse a window as content and a view as host.
  EXPECT_FALSE(setContentView(first, first));
  EXPECT_FALSE(addView(view, view));
}

TEST(WindowSystem, ClosingAWindowLeavesItsViewsOutsideAnyWindow) {
  const ObjectId win = createWindow();
  const ObjectId content = createView({{0, 0}, {100, 100}}, false);
  const ObjectId beside = createView({{0, 0}, {10, 10}}, false);
  setContentView(win, content);
  addView(win, beside);
  // Closing has to release the content view and the added view alike, without destroying either.
  closeWindow(win);
  EXPECT_FALSE(isWindow(win));
  EXPECT_EQ(windowOfView(content), std::nullopt);
  EXPECT_EQ(windowOfView(beside), std::nullopt);
  EXPECT_TRUE(isView(content));
  // Ids are never reused, so the old id stays dead.
  EXPECT_NE(createWindow(), win);
  EXPECT_FALSE(isWindow(win));
}

TEST(WindowSystem, ConvertsWindowPointsIntoViews) {
  struct Case {
    std::string label;
    Rect frame;
    bool flipped;
    Point inWindow;
    Point expected;
  };
  // The frame's origin is subtracted first; a flipped view then counts y from its top edge. With
  // origin (20, 50) and height 200, the window point (30, 240) becomes (10, 190), or (10, 200 -
  // 190) = (10, 10) when flipped. Points outside the view are not clamped.
  const std::vector<Case> cases = {
      {"at the origin", {{0, 0}, {400, 300}}, false, {30, 290}, {30, 290}},
      {"at the origin, flipped", {{0, 0}, {400, 300}}, true, {30, 290}, {30, 10}},
      {"placed inside", {{20, 50}, {300, 200}}, false, {30, 240}, {10, 190}},
      {"placed inside, flipped", {{20, 50}, {300, 200}}, true, {30, 240}, {10, 10}},
      {"outside the view", {{20, 50}, {300, 200}}, false, {0, 0}, {-20, -50}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const ObjectId view = createView(c.frame, c.flipped);
    EXPECT_EQ(isFlipped(view), c.flipped);
    EXPECT_EQ(bounds(view), (Rect{{0, 0}, c.frame.size}));
    EXPECT_EQ(convertPointFromWindow(view, c.inWindow), c.expected);
  }
}

TEST(WindowSystem, MonitorsRunInOrderBeforeDispatchAndMayConsume) {
  const ObjectId win = createWindow();
  std::vector<std::string> calls;
  // Handlers return a pointer, so the replacement lives in the test and outlasts the handler that
  // hands it on.
  ScrollEvent replaced = scrollIn(win);
  replaced.scrollingDeltaX = 99;

  auto first = addLocalMonitor(scrollWheelEventMask, [&](const ScrollEvent &event) {
    calls.push_back("first");
    return &event;
  });
  // This mask must not match a scroll event: the expected calls below have no entry for it.
  auto other = addLocalMonitor(std::uint64_t{1} << 1, [&](const ScrollEvent &e) {
    calls.push_back("other type");
    return &e;
  });
  auto second = addLocalMonitor(scrollWheelEventMask, [&](const ScrollEvent &) {
    calls.push_back("second");
    return &replaced;
  });
  auto third = addLocalMonitor(scrollWheelEventMask, [&](const ScrollEvent &event) {
    calls.push_back(event == replaced ? "third saw replaced" : "third saw original");
    return &event;
  });
  ASSERT_TRUE(first && other && second && third);

  EXPECT_EQ(sendScrollEvent(scrollIn(win)), replaced);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third saw replaced"}));

  // A consuming monitor ends the delivery: no later monitor, no dispatch.
  calls.clear();
  // With the replacing monitor gone, third sees the original event again. New monitors join at the
  // end, so consumer runs after third and before after.
  removeMonitor(second);
  auto consumer = addLocalMonitor(scrollWheelEventMask, [&](const ScrollEvent &) {
    calls.push_back("consumer");
    return nullptr;
  });
  auto after = addLocalMonitor(scrollWheelEventMask, [&](const ScrollEvent &event) {
    calls.push_back("after");
    return &event;
  });
  EXPECT_EQ(sendScrollEvent(scrollIn(win)), std::nullopt);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "third saw original", "consumer"}));

  for (const auto &token : {first, other, third, consumer, after}) {
    removeMonitor(token);
  }
}

TEST(WindowSystem, AMonitorRemovedDuringDeliveryIsNotCalledAgain) {
  const ObjectId win = createWindow();
  int laterCalls = 0;
  // Declared ahead of remover, whose handler captures it by reference, and filled in only once the
  // second monitor is added. That order also makes remover run first.
  EventMonitorToken later;
  auto remover = addLocalMonitor(scrollWheelEventMask, [&](const ScrollEvent &event) {
    // later is still due in this same delivery, so its removal must take effect while the monitors
    // are being run.
    removeMonitor(later);
    return &event;
  });
  later = addLocalMonitor(scrollWheelEventMask, [&](const ScrollEvent &event) {
    ++laterCalls;
    return &event;
  });
  EXPECT_EQ(sendScrollEvent(scrollIn(win)), scrollIn(win));
  EXPECT_EQ(laterCalls, 0);
  removeMonitor(remover);
}

TEST(WindowSystem, RefusesMonitorsWithoutEventsOrHandler) {
  auto pass = [](const ScrollEvent &event) { return &event; };
  EXPECT_EQ(addLocalMonitor(0, pass), nullptr);
  EXPECT_EQ(addLocalMonitor(scrollWheelEventMask, {}), nullptr);
  refuseEventMonitors(true);
  EXPECT_EQ(addLocalMonitor(scrollWheelEventMask, pass), nullptr);
  // The refusal stays on until it is reset; left on, the next registration would return null as
  // well.
  refuseEventMonitors(false);
  auto token = addLocalMonitor(scrollWheelEventMask, pass);
  EXPECT_NE(token, nullptr);
  removeMonitor(token);
}

// The result is the same nullopt that a consuming monitor produces, so a caller cannot tell the
// two apart.
TEST(WindowSystem, AnEventForNoOpenWindowIsNotDispatched) {
  const ObjectId win = createWindow();
  closeWindow(win);
  EXPECT_EQ(sendScrollEvent(scrollIn(win)), std::nullopt);
  EXPECT_EQ(sendScrollEvent(scrollIn(0)), std::nullopt);
}

TEST(WindowSystem, HapticPerformerKeepsTheLatestRequests) {
  // This oldest entry is followed by as many others as the limit allows, so one must go. If the
  // newest were dropped instead, front() would still be levelChange.
  performHapticFeedback(HapticPattern::levelChange, HapticPerformanceTime::drawCompleted);
  for (std::size_t i = 0; i < recentHapticPerformanceLimit; ++i) {
    performHapticFeedback(HapticPattern::generic, HapticPerformanceTime::now);
  }
  const auto recent = recentHapticPerformances();
  ASSERT_EQ(recent.size(), recentHapticPerformanceLimit);
  EXPECT_EQ(recent.front(),
            (HapticPerformance{HapticPattern::generic, HapticPerformanceTime::now}));
}

TEST(WindowSystem, OffTheMainThreadNothingIsReachable) {
  EXPECT_TRUE(isMainThread());
  const ObjectId win = createWindow();
  const ObjectId view = createView({{0, 0}, {10, 10}}, false);
  setContentView(win, view);
  const auto hapticsBefore = recentHapticPerformances();

  // Joined at once, so the captured locals stay alive and the checks after it see whatever the
  // thread changed.
  std::thread([&] {
    EXPECT_FALSE(isMainThread());
    EXPECT_EQ(createWindow(), 0u);
    EXPECT_FALSE(isView(view));
    EXPECT_EQ(windowOfView(view), std::nullopt);
    // These two calls return nothing; that they had no effect shows later, when the view is still
    // in win.
    closeWindow(win);
    removeFromWindow(view);
    EXPECT_EQ(
        addLocalMonitor(scrollWheelEventMask, [](const ScrollEvent &event) { return &event; }),
        nullptr);
    EXPECT_EQ(sendScrollEvent(scrollIn(win)), std::nullopt);
    // Reads false here although the setting is on, as the check after the join confirms.
    EXPECT_FALSE(isSwipeTrackingFromScrollEventsEnabled());
    setSwipeTrackingFromScrollEventsEnabled(false);
    performHapticFeedback(HapticPattern::generic, HapticPerformanceTime::now);
  }).join();

  EXPECT_EQ(windowOfView(view), win);
  EXPECT_TRUE(isSwipeTrackingFromScrollEventsEnabled());
  EXPECT_EQ(recentHapticPerformances(), hapticsBefore);
}

} // namespace

} // namespace vornic::window
