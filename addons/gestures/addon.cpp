// GestureBridge: reports the phases of two-finger trackpad scrolling on one window to JavaScript,
// for swipe navigation, and plays the trackpad's haptic tap.
//
// Everything here runs on the main thread, which in the desktop application's main process is also
// the JavaScript thread: the exports, the event handler and callJavaScript. That is why the
// registry and the id counter take no lock.
//
// Built twice: GestureBridge.node, which exports observe, unobserve and haptic, and, with
// GESTURE_BRIDGE_TEST_DRIVER and test_driver.cpp, a test driver that also lets tests
// make windows and views and send scroll events through the window system.

#include "addons/common/node_api_helpers.h"
#include "platform/window/window_system.h"

#ifdef GESTURE_BRIDGE_TEST_DRIVER
#include "addons/gestures/test_driver.h"
#endif

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

namespace vornic::gestures {

namespace {

using napi::throwError;
using napi::throwTypeError;
using napi::undefinedValue;

struct Observer {
  napi_threadsafe_function callback = nullptr;
  window::EventMonitorToken monitor;
};

// The observations of this process, by id. Ids start at 1, are taken only by a successful observe,
// and are never reused. Main thread only.
struct Observations {
  std::map<std::uint32_t, Observer> observers;
  std::uint32_t nextObserverId = 1;
};

Observations &observations() {
  static Observations shared;
  return shared;
}

// One reported scroll event, on its way from the event handler to JavaScript.
struct SwipeEvent {
  const char *phase;
  double deltaX;
  double deltaY;
  double x;
  double y;
  bool modified;
};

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

// JavaScript thread: the threadsafe function hands over one record. During an abort or teardown
// the environment and the callback are absent; the record is only freed then.
void callJavaScript(napi_env env, napi_value jsCallback, void * /*context*/, void *data) {
  std::unique_ptr<SwipeEvent> event(static_cast<SwipeEvent *>(data));
  if (env == nullptr || jsCallback == nullptr) {
    return;
  }
  napi_value object = nullptr;
  napi_value phase = nullptr;
  napi_value deltaX = nullptr;
  napi_value deltaY = nullptr;
  napi_value x = nullptr;
  napi_value y = nullptr;
  napi_value modified = nullptr;
  napi_value receiver = nullptr;
  if (napi_create_object(env, &object) != napi_ok ||
      napi_create_string_utf8(env, event->phase, NAPI_AUTO_LENGTH, &phase) != napi_ok ||
      napi_set_named_property(env, object, "phase", phase) != napi_ok ||
      napi_create_double(env, event->deltaX, &deltaX) != napi_ok ||
      napi_set_named_property(env, object, "deltaX", deltaX) != napi_ok ||
      napi_create_double(env, event->deltaY, &deltaY) != napi_ok ||
      napi_set_named_property(env, object, "deltaY", deltaY) != napi_ok ||
      napi_create_double(env, event->x, &x) != napi_ok ||
      napi_set_named_property(env, object, "x", x) != napi_ok ||
      napi_create_double(env, event->y, &y) != napi_ok ||
      napi_set_named_property(env, object, "y", y) != napi_ok ||
      napi_get_boolean(env, event->modified, &modified) != napi_ok ||
      napi_set_named_property(env, object, "modified", modified) != napi_ok ||
      napi_get_undefined(env, &receiver) != napi_ok) {
    return;
  }
  napi_call_function(env, receiver, jsCallback, 1, &object, nullptr);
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
  auto record = std::make_unique<SwipeEvent>(
      SwipeEvent{phase, -event.scrollingDeltaX, -event.scrollingDeltaY, position.x, position.y,
                 (event.modifierFlags & deviceIndependentModifiers) != 0});
  if (napi_call_threadsafe_function(callback, record.get(), napi_tsfn_nonblocking) == napi_ok) {
    static_cast<void>(record.release()); // callJavaScript owns it now
  }
  return &event;
}

// The window whose view the handle names: the handle's first 8 bytes are the id of a view of this
// process's window system. An id naming no view, or a view in no window, has no window.
std::optional<window::ObjectId> windowOfHandle(const void *data) {
  window::ObjectId view = 0;
  std::memcpy(&view, data, sizeof view);
  return window::windowOfView(view);
}

// Main thread (refused elsewhere): observe(nativeWindowHandle, callback) -> observer id.
napi_value observe(napi_env env, napi_callback_info info) {
  if (!window::isMainThread()) {
    return throwError(env, "Swipe observation requires the main thread");
  }
  const auto arguments = napi::readArguments<2>(env, info);
  const auto handle = arguments ? napi::readBuffer(env, (*arguments)[0]) : std::nullopt;
  if (!arguments || arguments->count != 2 || !handle ||
      napi::typeOf(env, (*arguments)[1]) != napi_function) {
    return throwTypeError(env, "Expected (nativeWindowHandle, callback)");
  }
  if (handle->data == nullptr || handle->length < sizeof(window::ObjectId)) {
    return throwTypeError(env, "Invalid native window handle");
  }
  std::optional<window::ObjectId> observedWindow = windowOfHandle(handle->data);
  if (!observedWindow) {
    return throwError(env, "Native window handle has no window");
  }

  napi_value resourceName = nullptr;
  napi_threadsafe_function callback = nullptr;
  if (napi_create_string_utf8(env, "GestureBridge", NAPI_AUTO_LENGTH, &resourceName) != napi_ok ||
      napi_create_threadsafe_function(env, (*arguments)[1], nullptr, resourceName, 0, 1, nullptr,
                                      nullptr, nullptr, callJavaScript, &callback) != napi_ok) {
    return throwError(env, "Unable to create swipe callback");
  }
  // A pending observation must never keep the event loop alive.
  napi_unref_threadsafe_function(env, callback);

  window::EventMonitorToken monitor = window::addLocalMonitor(
      window::scrollWheelEventMask,
      [observed = *observedWindow, callback](const window::ScrollEvent &event) {
        return handleScrollEvent(observed, callback, event);
      });
  if (!monitor) {
    napi_release_threadsafe_function(callback, napi_tsfn_abort);
    return throwError(env, "Unable to observe scroll events");
  }

  Observations &state = observations();
  std::uint32_t id = state.nextObserverId++;
  state.observers[id] = Observer{callback, std::move(monitor)};
  napi_value result = nullptr;
  napi_create_uint32(env, id, &result);
  return result;
}

// Main thread (refused elsewhere): unobserve(id). An id not registered is ignored.
napi_value unobserve(napi_env env, napi_callback_info info) {
  const auto arguments = window::isMainThread() ? napi::readArguments<1>(env, info) : std::nullopt;
  const auto id =
      arguments && arguments->count == 1 ? napi::readUint32(env, (*arguments)[0]) : std::nullopt;
  if (!id) {
    return throwTypeError(env, "Expected an observer id on the main thread");
  }
  std::map<std::uint32_t, Observer> &observers = observations().observers;
  auto found = observers.find(*id);
  if (found == observers.end()) {
    return undefinedValue(env);
  }
  // The monitor goes first, so that nothing is queued on a function being aborted.
  window::removeMonitor(found->second.monitor);
  napi_release_threadsafe_function(found->second.callback, napi_tsfn_abort);
  observers.erase(found);
  return undefinedValue(env);
}

// Main thread (refused elsewhere): haptic() plays one generic tap now; arguments are ignored.
napi_value haptic(napi_env env, napi_callback_info /*info*/) {
  if (!window::isMainThread()) {
    return throwError(env, "Haptic feedback requires the main thread");
  }
  window::performHapticFeedback(window::HapticPattern::generic, window::HapticPerformanceTime::now);
  return undefinedValue(env);
}

} // namespace

namespace {

// Main thread of each environment that loads the addon.
napi_value init(napi_env env, napi_value exports) {
  if (!napi::defineFunctions(
          env, exports, {{"observe", observe}, {"unobserve", unobserve}, {"haptic", haptic}})) {
    return nullptr;
  }
#ifdef GESTURE_BRIDGE_TEST_DRIVER
  if (!defineTestDriverFunctions(env, exports)) {
    return nullptr;
  }
#endif
  return exports;
}

} // namespace

} // namespace vornic::gestures

VORNIC_NODE_API_MODULE(vornic::gestures::init)
