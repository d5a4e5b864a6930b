// GestureBridge: reports the phases of two-finger trackpad scrolling on one window to JavaScript,
// for swipe navigation, and plays the trackpad's haptic tap.
//
// Everything here runs on the main thread, which in the desktop application's main process is also
// the JavaScript thread: the exports, the event handler and callJavaScript. That is why the
// registry and the id counter take no lock.
//
// Built twice from this one file: GestureBridge.node, which exports observe, unobserve and haptic,
// and, with GESTURE_BRIDGE_TEST_DRIVER, a test driver that also lets tests make windows and views
// and send scroll events through the window system.

#include "platform/window/window_system.h"

#include <node_api.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

namespace window = platform::window;

namespace {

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

napi_value throwError(napi_env env, const char *message) {
  napi_throw_error(env, nullptr, message);
  return nullptr;
}

napi_value throwTypeError(napi_env env, const char *message) {
  napi_throw_type_error(env, nullptr, message);
  return nullptr;
}

napi_value undefinedValue(napi_env env) {
  napi_value result = nullptr;
  napi_get_undefined(env, &result);
  return result;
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
  size_t argc = 2;
  napi_value argv[2] = {nullptr, nullptr};
  bool isBuffer = false;
  napi_valuetype callbackType = napi_undefined;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc != 2 ||
      napi_is_buffer(env, argv[0], &isBuffer) != napi_ok || !isBuffer ||
      napi_typeof(env, argv[1], &callbackType) != napi_ok || callbackType != napi_function) {
    return throwTypeError(env, "Expected (nativeWindowHandle, callback)");
  }

  void *data = nullptr;
  size_t length = 0;
  if (napi_get_buffer_info(env, argv[0], &data, &length) != napi_ok || data == nullptr ||
      length < sizeof(window::ObjectId)) {
    return throwTypeError(env, "Invalid native window handle");
  }
  std::optional<window::ObjectId> observedWindow = windowOfHandle(data);
  if (!observedWindow) {
    return throwError(env, "Native window handle has no window");
  }

  napi_value resourceName = nullptr;
  napi_threadsafe_function callback = nullptr;
  if (napi_create_string_utf8(env, "GestureBridge", NAPI_AUTO_LENGTH, &resourceName) != napi_ok ||
      napi_create_threadsafe_function(env, argv[1], nullptr, resourceName, 0, 1, nullptr, nullptr,
                                      nullptr, callJavaScript, &callback) != napi_ok) {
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
  size_t argc = 1;
  napi_value argv[1] = {nullptr};
  std::uint32_t id = 0;
  if (!window::isMainThread() ||
      napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc != 1 ||
      napi_get_value_uint32(env, argv[0], &id) != napi_ok) {
    return throwTypeError(env, "Expected an observer id on the main thread");
  }
  std::map<std::uint32_t, Observer> &observers = observations().observers;
  auto found = observers.find(id);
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

#ifdef GESTURE_BRIDGE_TEST_DRIVER
// ---- Test driver: only in the build that tests load ----
//
// Makes windows and views, changes them, sends scroll events through the window system, switches
// the swipe setting and reads back what the haptic performer was asked to play. Views are handed to
// JavaScript as native window handles (8-byte Buffers), windows as numbers. Main thread only.

constexpr const char *driverMainThreadMessage = "Test driver requires the main thread";
constexpr const char *driverArgumentsMessage = "Unexpected test driver arguments";

struct DriverArguments {
  size_t count = 0;
  napi_value values[2] = {nullptr, nullptr};
};

// Fetches up to two arguments; false (with an exception pending) off the main thread or when the
// arguments cannot be fetched.
bool driverArguments(napi_env env, napi_callback_info info, DriverArguments &arguments) {
  if (!window::isMainThread()) {
    throwError(env, driverMainThreadMessage);
    return false;
  }
  arguments.count = 2;
  if (napi_get_cb_info(env, info, &arguments.count, arguments.values, nullptr, nullptr) !=
      napi_ok) {
    throwTypeError(env, driverArgumentsMessage);
    return false;
  }
  return true;
}

napi_value driverArgument(const DriverArguments &arguments, size_t index) {
  return index < arguments.count ? arguments.values[index] : nullptr;
}

std::optional<double> numberValue(napi_env env, napi_value value) {
  double number = 0;
  if (value == nullptr || napi_get_value_double(env, value, &number) != napi_ok) {
    return std::nullopt;
  }
  return number;
}

std::optional<window::ObjectId> objectIdValue(napi_env env, napi_value value) {
  std::optional<double> number = numberValue(env, value);
  if (!number || *number < 0) {
    return std::nullopt;
  }
  return static_cast<window::ObjectId>(*number);
}

std::optional<window::ObjectId> viewOfHandle(napi_env env, napi_value value) {
  bool isBuffer = false;
  void *data = nullptr;
  size_t length = 0;
  if (value == nullptr || napi_is_buffer(env, value, &isBuffer) != napi_ok || !isBuffer ||
      napi_get_buffer_info(env, value, &data, &length) != napi_ok ||
      length < sizeof(window::ObjectId)) {
    return std::nullopt;
  }
  window::ObjectId view = 0;
  std::memcpy(&view, data, sizeof view);
  return view;
}

// A property of an options object: its default when absent or undefined; nothing when it is there
// but not a number (or boolean, for the flags).
std::optional<double> numberProperty(napi_env env, napi_value object, const char *name,
                                     double fallback) {
  napi_value value = nullptr;
  napi_valuetype type = napi_undefined;
  if (object == nullptr) {
    return fallback;
  }
  if (napi_get_named_property(env, object, name, &value) != napi_ok ||
      napi_typeof(env, value, &type) != napi_ok) {
    return std::nullopt;
  }
  if (type == napi_undefined) {
    return fallback;
  }
  if (type == napi_boolean) {
    bool flag = false;
    napi_get_value_bool(env, value, &flag);
    return flag ? 1.0 : 0.0;
  }
  return numberValue(env, value);
}

napi_value booleanValue(napi_env env, bool flag) {
  napi_value result = nullptr;
  napi_get_boolean(env, flag, &result);
  return result;
}

napi_value numberResult(napi_env env, double number) {
  napi_value result = nullptr;
  napi_create_double(env, number, &result);
  return result;
}

// createWindow() -> window id
napi_value driverCreateWindow(napi_env env, napi_callback_info info) {
  DriverArguments arguments;
  if (!driverArguments(env, info, arguments)) {
    return nullptr;
  }
  return numberResult(env, static_cast<double>(window::createWindow()));
}

// createView({x, y, width, height, flipped}) -> handle; the frame is in window coordinates.
napi_value driverCreateView(napi_env env, napi_callback_info info) {
  DriverArguments arguments;
  if (!driverArguments(env, info, arguments)) {
    return nullptr;
  }
  napi_value options = driverArgument(arguments, 0);
  std::optional<double> x = numberProperty(env, options, "x", 0);
  std::optional<double> y = numberProperty(env, options, "y", 0);
  std::optional<double> width = numberProperty(env, options, "width", 800);
  std::optional<double> height = numberProperty(env, options, "height", 600);
  std::optional<double> flipped = numberProperty(env, options, "flipped", 0);
  if (!x || !y || !width || !height || !flipped) {
    return throwTypeError(env, driverArgumentsMessage);
  }
  window::ObjectId view = window::createView({{*x, *y}, {*width, *height}}, *flipped != 0);
  napi_value handle = nullptr;
  void *data = nullptr;
  napi_create_buffer(env, sizeof view, &data, &handle);
  std::memcpy(data, &view, sizeof view);
  return handle;
}

// setContentView(windowId, handle | null) -> whether both were known
napi_value driverSetContentView(napi_env env, napi_callback_info info) {
  DriverArguments arguments;
  if (!driverArguments(env, info, arguments)) {
    return nullptr;
  }
  std::optional<window::ObjectId> windowId = objectIdValue(env, driverArgument(arguments, 0));
  napi_value handle = driverArgument(arguments, 1);
  napi_valuetype handleType = napi_undefined;
  if (!windowId || handle == nullptr || napi_typeof(env, handle, &handleType) != napi_ok) {
    return throwTypeError(env, driverArgumentsMessage);
  }
  std::optional<window::ObjectId> view;
  if (handleType != napi_null) {
    view = viewOfHandle(env, handle);
    if (!view) {
      return throwTypeError(env, driverArgumentsMessage);
    }
  }
  return booleanValue(env, window::setContentView(*windowId, view));
}

// addView(windowId, handle) -> whether both were known
napi_value driverAddView(napi_env env, napi_callback_info info) {
  DriverArguments arguments;
  if (!driverArguments(env, info, arguments)) {
    return nullptr;
  }
  std::optional<window::ObjectId> windowId = objectIdValue(env, driverArgument(arguments, 0));
  std::optional<window::ObjectId> view = viewOfHandle(env, driverArgument(arguments, 1));
  if (!windowId || !view) {
    return throwTypeError(env, driverArgumentsMessage);
  }
  return booleanValue(env, window::addView(*windowId, *view));
}

// removeFromWindow(handle)
napi_value driverRemoveFromWindow(napi_env env, napi_callback_info info) {
  DriverArguments arguments;
  if (!driverArguments(env, info, arguments)) {
    return nullptr;
  }
  std::optional<window::ObjectId> view = viewOfHandle(env, driverArgument(arguments, 0));
  if (!view) {
    return throwTypeError(env, driverArgumentsMessage);
  }
  window::removeFromWindow(*view);
  return undefinedValue(env);
}

// closeWindow(windowId)
napi_value driverCloseWindow(napi_env env, napi_callback_info info) {
  DriverArguments arguments;
  if (!driverArguments(env, info, arguments)) {
    return nullptr;
  }
  std::optional<window::ObjectId> windowId = objectIdValue(env, driverArgument(arguments, 0));
  if (!windowId) {
    return throwTypeError(env, driverArgumentsMessage);
  }
  window::closeWindow(*windowId);
  return undefinedValue(env);
}

// sendScroll({window, precise, phase, momentumPhase, x, y, modifierFlags, deltaX, deltaY})
//   -> whether the event reached its window unchanged
napi_value driverSendScroll(napi_env env, napi_callback_info info) {
  DriverArguments arguments;
  if (!driverArguments(env, info, arguments)) {
    return nullptr;
  }
  napi_value options = driverArgument(arguments, 0);
  std::optional<double> windowId = numberProperty(env, options, "window", 0);
  std::optional<double> precise = numberProperty(env, options, "precise", 1);
  std::optional<double> phase = numberProperty(env, options, "phase", window::eventPhaseNone);
  std::optional<double> momentum =
      numberProperty(env, options, "momentumPhase", window::eventPhaseNone);
  std::optional<double> x = numberProperty(env, options, "x", 0);
  std::optional<double> y = numberProperty(env, options, "y", 0);
  std::optional<double> modifiers = numberProperty(env, options, "modifierFlags", 0);
  std::optional<double> deltaX = numberProperty(env, options, "deltaX", 0);
  std::optional<double> deltaY = numberProperty(env, options, "deltaY", 0);
  if (!windowId || !precise || !phase || !momentum || !x || !y || !modifiers || !deltaX ||
      !deltaY || *windowId < 0 || *phase < 0 || *momentum < 0 || *modifiers < 0) {
    return throwTypeError(env, driverArgumentsMessage);
  }
  const window::ScrollEvent event{static_cast<window::ObjectId>(*windowId),
                                  *precise != 0,
                                  static_cast<std::uint64_t>(*phase),
                                  static_cast<std::uint64_t>(*momentum),
                                  {*x, *y},
                                  static_cast<std::uint64_t>(*modifiers),
                                  *deltaX,
                                  *deltaY};
  std::optional<window::ScrollEvent> dispatched = window::sendScrollEvent(event);
  return booleanValue(env, dispatched == event);
}

// A driver call taking one boolean: hands it to `apply`, or throws the driver's TypeError.
napi_value driverFlagCall(napi_env env, napi_callback_info info, void (*apply)(bool)) {
  DriverArguments arguments;
  if (!driverArguments(env, info, arguments)) {
    return nullptr;
  }
  bool flag = false;
  napi_value value = driverArgument(arguments, 0);
  if (value == nullptr || napi_get_value_bool(env, value, &flag) != napi_ok) {
    return throwTypeError(env, driverArgumentsMessage);
  }
  apply(flag);
  return undefinedValue(env);
}

// setSwipeTrackingEnabled(flag)
napi_value driverSetSwipeTrackingEnabled(napi_env env, napi_callback_info info) {
  return driverFlagCall(env, info, window::setSwipeTrackingFromScrollEventsEnabled);
}

// refuseEventMonitors(flag)
napi_value driverRefuseEventMonitors(napi_env env, napi_callback_info info) {
  return driverFlagCall(env, info, window::refuseEventMonitors);
}

// hapticPerformances() -> [{pattern, time}], oldest first
napi_value driverHapticPerformances(napi_env env, napi_callback_info info) {
  DriverArguments arguments;
  if (!driverArguments(env, info, arguments)) {
    return nullptr;
  }
  std::vector<window::HapticPerformance> performances = window::recentHapticPerformances();
  napi_value list = nullptr;
  napi_create_array_with_length(env, performances.size(), &list);
  for (size_t i = 0; i < performances.size(); ++i) {
    napi_value entry = nullptr;
    napi_create_object(env, &entry);
    napi_set_named_property(env, entry, "pattern",
                            numberResult(env, static_cast<double>(performances[i].pattern)));
    napi_set_named_property(env, entry, "time",
                            numberResult(env, static_cast<double>(performances[i].time)));
    napi_set_element(env, list, static_cast<uint32_t>(i), entry);
  }
  return list;
}

void registerTestDriver(napi_env env, napi_value exports) {
  const struct {
    const char *name;
    napi_callback function;
  } entries[] = {{"createWindow", driverCreateWindow},
                 {"createView", driverCreateView},
                 {"setContentView", driverSetContentView},
                 {"addView", driverAddView},
                 {"removeFromWindow", driverRemoveFromWindow},
                 {"closeWindow", driverCloseWindow},
                 {"sendScroll", driverSendScroll},
                 {"setSwipeTrackingEnabled", driverSetSwipeTrackingEnabled},
                 {"refuseEventMonitors", driverRefuseEventMonitors},
                 {"hapticPerformances", driverHapticPerformances}};
  for (const auto &entry : entries) {
    napi_value function = nullptr;
    napi_create_function(env, entry.name, NAPI_AUTO_LENGTH, entry.function, nullptr, &function);
    napi_set_named_property(env, exports, entry.name, function);
  }
}
#endif // GESTURE_BRIDGE_TEST_DRIVER

} // namespace

extern "C" {

// Main thread of each environment that loads the addon.
NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  const struct {
    const char *name;
    napi_callback function;
  } entries[] = {{"observe", observe}, {"unobserve", unobserve}, {"haptic", haptic}};
  for (const auto &entry : entries) {
    napi_value function = nullptr;
    napi_create_function(env, entry.name, NAPI_AUTO_LENGTH, entry.function, nullptr, &function);
    napi_set_named_property(env, exports, entry.name, function);
  }
#ifdef GESTURE_BRIDGE_TEST_DRIVER
  registerTestDriver(env, exports);
#endif
  return exports;
}

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1() {
  return 4;
}

} // extern "C"
