#include "platform/window/window_system.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace window = platform::window;

namespace {

window::ScrollEvent scrollIn(window::ObjectId win) {
  return {win, true, window::eventPhaseBegan, window::eventPhaseNone, {1, 2}, 0, 3, 4};
}

TEST(WindowSystem, AViewIsInAtMostOneWindow) {
  const window::ObjectId first = window::createWindow();
  const window::ObjectId second = window::createWindow();
  const window::ObjectId view = window::createView({{0, 0}, {100, 100}}, false);
  EXPECT_FALSE(window::isView(first));
  EXPECT_FALSE(window::isWindow(view));
  EXPECT_EQ(window::windowOfView(view), std::nullopt);

  ASSERT_TRUE(window::setContentView(first, view));
  EXPECT_EQ(window::windowOfView(view), first);
  EXPECT_EQ(window::contentView(first), view);

  // Becoming another window's content view takes it out of the first.
  ASSERT_TRUE(window::setContentView(second, view));
  EXPECT_EQ(window::windowOfView(view), second);
  EXPECT_EQ(window::contentView(first), std::nullopt);

  // A view added beside leaves the content view alone; adding the content view elsewhere clears it.
  const window::ObjectId beside = window::createView({{0, 0}, {10, 10}}, false);
  ASSERT_TRUE(window::addView(second, beside));
  EXPECT_EQ(window::contentView(second), view);
  ASSERT_TRUE(window::addView(first, view));
  EXPECT_EQ(window::contentView(second), std::nullopt);
  EXPECT_EQ(window::windowOfView(view), first);

  // A new content view pushes the previous one out of the window.
  const window::ObjectId replacement = window::createView({{0, 0}, {10, 10}}, false);
  ASSERT_TRUE(window::setContentView(second, beside));
  ASSERT_TRUE(window::setContentView(second, replacement));
  EXPECT_EQ(window::windowOfView(beside), std::nullopt);
  ASSERT_TRUE(window::setContentView(second, std::nullopt));
  EXPECT_EQ(window::windowOfView(replacement), std::nullopt);

  window::removeFromWindow(view);
  EXPECT_EQ(window::windowOfView(view), std::nullopt);
  EXPECT_TRUE(window::isView(view));

  EXPECT_FALSE(window::setContentView(first, first));
  EXPECT_FALSE(window::addView(view, view));
}

TEST(WindowSystem, ClosingAWindowLeavesItsViewsOutsideAnyWindow) {
  const window::ObjectId win = window::createWindow();
  const window::ObjectId content = window::createView({{0, 0}, {100, 100}}, false);
  const window::ObjectId beside = window::createView({{0, 0}, {10, 10}}, false);
  window::setContentView(win, content);
  window::addView(win, beside);
  window::closeWindow(win);
  EXPECT_FALSE(window::isWindow(win));
  EXPECT_EQ(window::windowOfView(content), std::nullopt);
  EXPECT_EQ(window::windowOfView(beside), std::nullopt);
  EXPECT_TRUE(window::isView(content));
  // Ids are never reused, so the old id stays dead.
  EXPECT_NE(window::createWindow(), win);
  EXPECT_FALSE(window::isWindow(win));
}

TEST(WindowSystem, ConvertsWindowPointsIntoViews) {
  struct Case {
    std::string label;
    window::Rect frame;
    bool flipped;
    window::Point inWindow;
    window::Point expected;
  };
  const std::vector<Case> cases = {
      {"at the origin", {{0, 0}, {400, 300}}, false, {30, 290}, {30, 290}},
      {"at the origin, flipped", {{0, 0}, {400, 300}}, true, {30, 290}, {30, 10}},
      {"placed inside", {{20, 50}, {300, 200}}, false, {30, 240}, {10, 190}},
      {"placed inside, flipped", {{20, 50}, {300, 200}}, true, {30, 240}, {10, 10}},
      {"outside the view", {{20, 50}, {300, 200}}, false, {0, 0}, {-20, -50}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const window::ObjectId view = window::createView(c.frame, c.flipped);
    EXPECT_EQ(window::isFlipped(view), c.flipped);
    EXPECT_EQ(window::bounds(view), (window::Rect{{0, 0}, c.frame.size}));
    EXPECT_EQ(window::convertPointFromWindow(view, c.inWindow), c.expected);
  }
}

TEST(WindowSystem, MonitorsRunInOrderBeforeDispatchAndMayConsume) {
  const window::ObjectId win = window::createWindow();
  std::vector<std::string> calls;
  window::ScrollEvent replaced = scrollIn(win);
  replaced.scrollingDeltaX = 99;

  auto first =
      window::addLocalMonitor(window::scrollWheelEventMask, [&](const window::ScrollEvent &event) {
        calls.push_back("first");
        return &event;
      });
  auto other = window::addLocalMonitor(std::uint64_t{1} << 1, [&](const window::ScrollEvent &e) {
    calls.push_back("other type");
    return &e;
  });
  auto second =
      window::addLocalMonitor(window::scrollWheelEventMask, [&](const window::ScrollEvent &) {
        calls.push_back("second");
        return &replaced;
      });
  auto third =
      window::addLocalMonitor(window::scrollWheelEventMask, [&](const window::ScrollEvent &event) {
        calls.push_back(event == replaced ? "third saw replaced" : "third saw original");
        return &event;
      });
  ASSERT_TRUE(first && other && second && third);

  EXPECT_EQ(window::sendScrollEvent(scrollIn(win)), replaced);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third saw replaced"}));

  // A consuming monitor ends the delivery: no later monitor, no dispatch.
  calls.clear();
  window::removeMonitor(second);
  auto consumer =
      window::addLocalMonitor(window::scrollWheelEventMask, [&](const window::ScrollEvent &) {
        calls.push_back("consumer");
        return nullptr;
      });
  auto after =
      window::addLocalMonitor(window::scrollWheelEventMask, [&](const window::ScrollEvent &event) {
        calls.push_back("after");
        return &event;
      });
  EXPECT_EQ(window::sendScrollEvent(scrollIn(win)), std::nullopt);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "third saw original", "consumer"}));

  for (const auto &token : {first, other, third, consumer, after}) {
    window::removeMonitor(token);
  }
}

TEST(WindowSystem, AMonitorRemovedDuringDeliveryIsNotCalledAgain) {
  const window::ObjectId win = window::createWindow();
  int laterCalls = 0;
  window::EventMonitorToken later;
  auto remover =
      window::addLocalMonitor(window::scrollWheelEventMask, [&](const window::ScrollEvent &event) {
        window::removeMonitor(later);
        return &event;
      });
  later =
      window::addLocalMonitor(window::scrollWheelEventMask, [&](const window::ScrollEvent &event) {
        ++laterCalls;
        return &event;
      });
  EXPECT_EQ(window::sendScrollEvent(scrollIn(win)), scrollIn(win));
  EXPECT_EQ(laterCalls, 0);
  window::removeMonitor(remover);
}

TEST(WindowSystem, RefusesMonitorsWithoutEventsOrHandler) {
  auto pass = [](const window::ScrollEvent &event) { return &event; };
  EXPECT_EQ(window::addLocalMonitor(0, pass), nullptr);
  EXPECT_EQ(window::addLocalMonitor(window::scrollWheelEventMask, {}), nullptr);
  window::refuseEventMonitors(true);
  EXPECT_EQ(window::addLocalMonitor(window::scrollWheelEventMask, pass), nullptr);
  window::refuseEventMonitors(false);
  auto token = window::addLocalMonitor(window::scrollWheelEventMask, pass);
  EXPECT_NE(token, nullptr);
  window::removeMonitor(token);
}

TEST(WindowSystem, AnEventForNoOpenWindowIsNotDispatched) {
  const window::ObjectId win = window::createWindow();
  window::closeWindow(win);
  EXPECT_EQ(window::sendScrollEvent(scrollIn(win)), std::nullopt);
  EXPECT_EQ(window::sendScrollEvent(scrollIn(0)), std::nullopt);
}

TEST(WindowSystem, HapticPerformerKeepsTheLatestRequests) {
  window::performHapticFeedback(window::HapticPattern::levelChange,
                                window::HapticPerformanceTime::drawCompleted);
  for (std::size_t i = 0; i < window::recentHapticPerformanceLimit; ++i) {
    window::performHapticFeedback(window::HapticPattern::generic,
                                  window::HapticPerformanceTime::now);
  }
  const auto recent = window::recentHapticPerformances();
  ASSERT_EQ(recent.size(), window::recentHapticPerformanceLimit);
  EXPECT_EQ(recent.front(), (window::HapticPerformance{window::HapticPattern::generic,
                                                       window::HapticPerformanceTime::now}));
}

TEST(WindowSystem, OffTheMainThreadNothingIsReachable) {
  EXPECT_TRUE(window::isMainThread());
  const window::ObjectId win = window::createWindow();
  const window::ObjectId view = window::createView({{0, 0}, {10, 10}}, false);
  window::setContentView(win, view);
  const auto hapticsBefore = window::recentHapticPerformances();

  std::thread([&] {
    EXPECT_FALSE(window::isMainThread());
    EXPECT_EQ(window::createWindow(), 0u);
    EXPECT_FALSE(window::isView(view));
    EXPECT_EQ(window::windowOfView(view), std::nullopt);
    window::closeWindow(win);
    window::removeFromWindow(view);
    EXPECT_EQ(window::addLocalMonitor(window::scrollWheelEventMask,
                                      [](const window::ScrollEvent &event) { return &event; }),
              nullptr);
    EXPECT_EQ(window::sendScrollEvent(scrollIn(win)), std::nullopt);
    EXPECT_FALSE(window::isSwipeTrackingFromScrollEventsEnabled());
    window::setSwipeTrackingFromScrollEventsEnabled(false);
    window::performHapticFeedback(window::HapticPattern::generic,
                                  window::HapticPerformanceTime::now);
  }).join();

  EXPECT_EQ(window::windowOfView(view), win);
  EXPECT_TRUE(window::isSwipeTrackingFromScrollEventsEnabled());
  EXPECT_EQ(window::recentHapticPerformances(), hapticsBefore);
}

} // namespace
