// GestureBridge: reports the phases of two-finger trackpad scrolling on one window to JavaScript,
// for swipe navigation, and plays the trackpad's haptic tap.
//
// Everything here runs on the main thread, which in the desktop application's main process is also
// the JavaScript thread: the exports, the event handler and callJavaScript. That is why the
// registry and the id counter take no lock.
//
// The window system behind it is a backend chosen at build time (backend.h): GestureBridge.node
// observes the application's real X11 windows (x11_backend.cpp); GestureBridgeTestDriver.node is
// built over the in-process stand-in (standin_backend.cpp) with GESTURE_BRIDGE_TEST_DRIVER and
// test_driver.cpp, which also let tests make windows and views and send scroll events.

#include "addons/common/node_api_helpers.h"
#include "addons/gestures/backend.h"
#include "platform/window/window_system.h"

#ifdef GESTURE_BRIDGE_TEST_DRIVER
#include "addons/gestures/test_driver.h"
#endif

#include <cstdint>
#include <map>
#include <memory>

namespace vornic::gestures {

namespace {

using napi::throwError;
using napi::throwTypeError;
using napi::undefinedValue;

struct Observer {
  napi_threadsafe_function callback = nullptr;
  backend::MonitorToken monitor;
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
  if (handle->data == nullptr || handle->length < backend::handleLength()) {
    return throwTypeError(env, "Invalid native window handle");
  }
  std::optional<std::uint64_t> observedWindow = backend::windowOfHandle(env, handle->data);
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

  backend::MonitorToken monitor = backend::addMonitor(env, *observedWindow, callback);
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
  backend::removeMonitor(found->second.monitor);
  napi_release_threadsafe_function(found->second.callback, napi_tsfn_abort);
  observers.erase(found);
  return undefinedValue(env);
}

// Main thread (refused elsewhere): haptic() plays one generic tap now; arguments are ignored.
napi_value haptic(napi_env env, napi_callback_info /*info*/) {
  if (!window::isMainThread()) {
    return throwError(env, "Haptic feedback requires the main thread");
  }
  backend::playHaptic();
  return undefinedValue(env);
}

} // namespace

void deliver(napi_threadsafe_function callback, const SwipeEvent &event) {
  auto record = std::make_unique<SwipeEvent>(event);
  if (napi_call_threadsafe_function(callback, record.get(), napi_tsfn_nonblocking) == napi_ok) {
    static_cast<void>(record.release()); // callJavaScript owns it now
  }
}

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
