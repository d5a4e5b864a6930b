// GestureBridge over the in-process window-system stand-in (platform/window): the backend of the
// test-driver build, whose driver makes windows and views and sends scroll events through it.
// Handles are the 8-byte ids of views. Main thread only.

#include "addons/gestures/backend.h"
#include "platform/window/window_system.h"

#include <cstring>

namespace vornic::gestures::backend {

class Monitor {
public:
  explicit Monitor(window::EventMonitorToken token) : token(std::move(token)) {}
  const window::EventMonitorToken token;
};

namespace {

constexpr std::uint64_t deviceIndependentModifiers =
    window::modifierShift | window::modifierControl | window::modifierOption |
    window::modifierCommand;

const char *phaseText(std::uint64_t phase) {
  switch (phase) {
  case window::eventPhaseBegan:
    return "began";
  case window::eventPhaseChanged:
    return "changed";
  case window::eventPhaseEnded:
    return "ended";
  case window::eventPhaseCancelled:
    return "cancelled";
  default:
    return nullptr;
  }
}

// Main thread, inside the window system's delivery of a scroll event, before dispatch. Reports the
// event when it is a phase of a trackpad gesture on the observed window; always lets it pass.
const window::ScrollEvent *handleScrollEvent(window::ObjectId observedWindow,
                                             napi_threadsafe_function callback,
                                             const window::ScrollEvent &event) {
  // Cheap tests first: this runs for every scroll event of the application.
  if (!window::isWindow(observedWindow) || event.window != observedWindow ||
      !event.hasPreciseScrollingDeltas || event.momentumPhase != window::eventPhaseNone) {
    return &event;
  }
  const char *phase = phaseText(event.phase);
  if (phase == nullptr || !window::isSwipeTrackingFromScrollEventsEnabled()) {
    return &event;
  }

  window::Point position = event.locationInWindow;
  if (std::optional<window::ObjectId> content = window::contentView(observedWindow)) {
    position = window::convertPointFromWindow(*content, position);
    if (!window::isFlipped(*content)) {
      position.y = window::bounds(*content).size.height - position.y;
    }
  }
  deliver(callback,
          SwipeEvent{phase, -event.scrollingDeltaX, -event.scrollingDeltaY, position.x, position.y,
                     (event.modifierFlags & deviceIndependentModifiers) != 0});
  return &event;
}

} // namespace

std::size_t handleLength() {
  return sizeof(window::ObjectId);
}

// The handle's first 8 bytes are the id of a view of this process's window system. An id naming
// no view, or a view in no window, has no window.
std::optional<std::uint64_t> windowOfHandle(napi_env /*env*/, const void *data) {
  window::ObjectId view = 0;
  std::memcpy(&view, data, sizeof view);
  return window::windowOfView(view);
}

MonitorToken addMonitor(napi_env /*env*/, std::uint64_t observedWindow,
                        napi_threadsafe_function callback) {
  window::EventMonitorToken token = window::addLocalMonitor(
      window::scrollWheelEventMask, [observedWindow, callback](const window::ScrollEvent &event) {
        return handleScrollEvent(observedWindow, callback, event);
      });
  return token ? std::make_shared<Monitor>(std::move(token)) : nullptr;
}

void removeMonitor(const MonitorToken &token) {
  if (token) {
    window::removeMonitor(token->token);
  }
}

void playHaptic() {
  window::performHapticFeedback(window::HapticPattern::generic, window::HapticPerformanceTime::now);
}

} // namespace vornic::gestures::backend
