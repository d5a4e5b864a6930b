/*
 * Keeps windows, views, scroll monitors and haptic requests in one registry and answers for them
 * by id. Each lookup goes through findView or findWindow, which give null off the main thread as
 * well as for an unknown id, so callers need one test for both. Membership is held on two sides: a
 * view names its window, and a window names its content view. The functions that move views or
 * close windows must update both sides together. Scroll events pass through the installed monitors
 * before the target window is checked.
 */
#include "platform/window/window_system.h"

#include <algorithm>
#include <deque>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

namespace vornic::window {

class EventMonitor {
public:
  EventMonitor(std::uint64_t mask, ScrollEventHandler handler)
      : mask(mask), handler(std::move(handler)) {}
  const std::uint64_t mask;
  const ScrollEventHandler handler;
  // Needed besides erasing the token from the registry, because sendScrollEvent walks a copy that
  // still holds it.
  bool removed = false;
};

namespace {

struct WindowRecord {
  // When set, that view's window field names this window. Views put in by addView are recorded
  // only on their own side.
  std::optional<ObjectId> contentView;
};

struct ViewRecord {
  Rect frame;
  bool flipped = false;
  std::optional<ObjectId> window;
};

// The window system's own state. Only the main thread reaches it (every entry tests the thread
// first), so it needs no lock.
struct Registry {
  // Starts at 1, so 0 stays free as the id that names nothing and as the failure result of the
  // create functions.
  ObjectId nextId = 1;
  std::unordered_map<ObjectId, WindowRecord> windows;
  std::unordered_map<ObjectId, ViewRecord> views;
  std::vector<EventMonitorToken> monitors;
  bool swipeTrackingEnabled = true;
  bool refusesMonitors = false;
  std::deque<HapticPerformance> haptics;
};

Registry &registry() {
  static Registry shared;
  return shared;
}

// The pointer stays good while other views are added, since unordered_map does not move its
// elements on a rehash.
ViewRecord *findView(ObjectId view) {
  if (!isMainThread()) {
    return nullptr;
  }
  auto found = registry().views.find(view);
  return found == registry().views.end() ? nullptr : &found->second;
}

WindowRecord *findWindow(ObjectId window) {
  if (!isMainThread()) {
    return nullptr;
  }
  auto found = registry().windows.find(window);
  return found == registry().windows.end() ? nullptr : &found->second;
}

// Clears the window's side only if this view is its content view, so taking out a view added
// beside it leaves the content view in place.
void detach(ObjectId viewId, ViewRecord &view) {
  if (view.window) {
    if (WindowRecord *window = findWindow(*view.window); window && window->contentView == viewId) {
      window->contentView.reset();
    }
    view.window.reset();
  }
}

} // namespace

bool isMainThread() {
  // Each thread asks once: its thread id equals the process id only on the initial thread.
  // (The system call rather than gettid(), which glibc offers from 2.30 only.)
  static thread_local const bool onMainThread = syscall(SYS_gettid) == getpid();
  return onMainThread;
}

ObjectId createWindow() {
  if (!isMainThread()) {
    return 0;
  }
  ObjectId id = registry().nextId++;
  registry().windows.emplace(id, WindowRecord{});
  return id;
}

ObjectId createView(Rect frame, bool flipped) {
  if (!isMainThread()) {
    return 0;
  }
  ObjectId id = registry().nextId++;
  registry().views.emplace(id, ViewRecord{frame, flipped, std::nullopt});
  return id;
}

bool isWindow(ObjectId window) {
  return findWindow(window) != nullptr;
}
bool isView(ObjectId view) {
  return findView(view) != nullptr;
}

std::optional<ObjectId> windowOfView(ObjectId view) {
  const ViewRecord *record = findView(view);
  return record ? record->window : std::nullopt;
}

std::optional<ObjectId> contentView(ObjectId window) {
  const WindowRecord *record = findWindow(window);
  return record ? record->contentView : std::nullopt;
}

bool setContentView(ObjectId windowId, std::optional<ObjectId> viewId) {
  WindowRecord *window = findWindow(windowId);
  ViewRecord *view = viewId ? findView(*viewId) : nullptr;
  // Both ids are checked before anything changes, so a failed call leaves the old content view
  // where it was.
  if (!window || (viewId && !view)) {
    return false;
  }
  if (window->contentView && window->contentView != viewId) {
    if (ViewRecord *previous = findView(*window->contentView)) {
      previous->window.reset();
    }
  }
  // Cleared before detach, which then finds nothing to undo here when the same view is set again.
  // In that case the view leaves and re-enters its window.
  window->contentView.reset();
  if (view) {
    detach(*viewId, *view);
    view->window = windowId;
    window->contentView = viewId;
  }
  return true;
}

bool addView(ObjectId windowId, ObjectId viewId) {
  ViewRecord *view = findView(viewId);
  if (!view || !isWindow(windowId)) {
    return false;
  }
  detach(viewId, *view);
  view->window = windowId;
  return true;
}

void removeFromWindow(ObjectId viewId) {
  if (ViewRecord *view = findView(viewId)) {
    detach(viewId, *view);
  }
}

void closeWindow(ObjectId window) {
  if (!isWindow(window)) {
    return;
  }
  // The window record knows only its content view, so finding the views added beside it takes a
  // pass over all views.
  for (auto &[id, view] : registry().views) {
    if (view.window == window) {
      view.window.reset();
    }
  }
  registry().windows.erase(window);
}

bool isFlipped(ObjectId view) {
  const ViewRecord *record = findView(view);
  return record && record->flipped;
}

Rect bounds(ObjectId view) {
  const ViewRecord *record = findView(view);
  return record ? Rect{{0, 0}, record->frame.size} : Rect{};
}

Point convertPointFromWindow(ObjectId view, Point pointInWindow) {
  const ViewRecord *record = findView(view);
  if (!record) {
    return pointInWindow;
  }
  // With a frame origin of (10, 20) and height 100, window point (15, 50) becomes (5, 30), or (5,
  // 70) in a flipped view. Points outside the frame are not clamped.
  Point local{pointInWindow.x - record->frame.origin.x, pointInWindow.y - record->frame.origin.y};
  if (record->flipped) {
    local.y = record->frame.size.height - local.y;
  }
  return local;
}

EventMonitorToken addLocalMonitor(std::uint64_t mask, ScrollEventHandler handler) {
  if (!isMainThread() || mask == 0 || !handler || registry().refusesMonitors) {
    return nullptr;
  }
  auto token = std::make_shared<EventMonitor>(mask, std::move(handler));
  // A monitor added by a handler joins the registry at once but first runs for the next event
  // sent.
  registry().monitors.push_back(token);
  return token;
}

void removeMonitor(const EventMonitorToken &token) {
  if (!isMainThread() || !token) {
    return;
  }
  token->removed = true;
  std::erase(registry().monitors, token);
}

std::optional<ScrollEvent> sendScrollEvent(const ScrollEvent &event) {
  if (!isMainThread()) {
    return std::nullopt;
  }
  // A handler may add or remove monitors: walk a copy, and skip those removed on the way.
  const std::vector<EventMonitorToken> monitors = registry().monitors;
  ScrollEvent current = event;
  for (const EventMonitorToken &monitor : monitors) {
    if (monitor->removed || (monitor->mask & scrollWheelEventMask) == 0) {
      continue;
    }
    // The copied tokens keep this monitor alive even if its handler removes it during the call.
    const ScrollEvent *returned = monitor->handler(current);
    if (!returned) {
      return std::nullopt;
    }
    if (returned != &current) {
      current = *returned;
    }
  }
  // Checked after the monitors, since a handler may close the window or return an event for
  // another one.
  if (!isWindow(current.window)) {
    return std::nullopt;
  }
  return current;
}

bool isSwipeTrackingFromScrollEventsEnabled() {
  return isMainThread() && registry().swipeTrackingEnabled;
}

void setSwipeTrackingFromScrollEventsEnabled(bool enabled) {
  if (isMainThread()) {
    registry().swipeTrackingEnabled = enabled;
  }
}

void refuseEventMonitors(bool refuse) {
  if (isMainThread()) {
    registry().refusesMonitors = refuse;
  }
}

void performHapticFeedback(HapticPattern pattern, HapticPerformanceTime time) {
  if (!isMainThread()) {
    return;
  }
  std::deque<HapticPerformance> &haptics = registry().haptics;
  haptics.push_back({pattern, time});
  // Each call adds one entry, so dropping one is enough: the 65th request pushes out the first.
  if (haptics.size() > recentHapticPerformanceLimit) {
    haptics.pop_front();
  }
}

std::vector<HapticPerformance> recentHapticPerformances() {
  if (!isMainThread()) {
    return {};
  }
  return {registry().haptics.begin(), registry().haptics.end()};
}

} // namespace vornic::window
