// The GestureBridge test driver, compiled only into GestureBridgeTestDriver.node.
//
// Makes windows and views, changes them, sends scroll events through the window system, switches
// the swipe setting and reads back what the haptic performer was asked to play. Views are handed to
// JavaScript as native window handles (8-byte Buffers), windows as numbers. Main thread only: every
// export runs on the JavaScript thread, which is the window system's main thread.

#include "addons/gestures/test_driver.h"

#include "platform/window/window_system.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace vornic::gestures {

namespace {

using napi::booleanValue;
using napi::numberValue;
using napi::throwTypeError;
using napi::undefinedValue;

constexpr const char *mainThreadMessage = "Test driver requires the main thread";
constexpr const char *argumentsMessage = "Unexpected test driver arguments";

using DriverArguments = napi::Arguments<2>;

// Up to two arguments; nothing (with an exception pending) off the main thread or when the
// arguments cannot be fetched.
std::optional<DriverArguments> driverArguments(napi_env env, napi_callback_info info) {
  if (!window::isMainThread()) {
    napi::throwError(env, mainThreadMessage);
    return std::nullopt;
  }
  auto arguments = napi::readArguments<2>(env, info);
  if (!arguments) {
    throwTypeError(env, argumentsMessage);
  }
  return arguments;
}

std::optional<window::ObjectId> objectIdValue(napi_env env, napi_value value) {
  std::optional<double> number = napi::readNumber(env, value);
  if (!number || *number < 0) {
    return std::nullopt;
  }
  return static_cast<window::ObjectId>(*number);
}

std::optional<window::ObjectId> viewOfHandle(napi_env env, napi_value value) {
  const auto handle = napi::readBuffer(env, value);
  if (!handle || handle->length < sizeof(window::ObjectId)) {
    return std::nullopt;
  }
  window::ObjectId view = 0;
  std::memcpy(&view, handle->data, sizeof view);
  return view;
}

// A property of an options object: its default when absent or undefined; nothing when it is there
// but not a number (or boolean, for the flags).
std::optional<double> numberProperty(napi_env env, napi_value object, const char *name,
                                     double fallback) {
  napi_value value = nullptr;
  if (object == nullptr) {
    return fallback;
  }
  if (napi_get_named_property(env, object, name, &value) != napi_ok) {
    return std::nullopt;
  }
  switch (napi::typeOf(env, value)) {
  case napi_undefined:
    return fallback;
  case napi_boolean:
    return napi::readBoolean(env, value).value_or(false) ? 1.0 : 0.0;
  default:
    return napi::readNumber(env, value);
  }
}

// createWindow() -> window id
napi_value createWindow(napi_env env, napi_callback_info info) {
  if (!driverArguments(env, info)) {
    return nullptr;
  }
  return numberValue(env, static_cast<double>(window::createWindow()));
}

// createView({x, y, width, height, flipped}) -> handle; the frame is in window coordinates.
napi_value createView(napi_env env, napi_callback_info info) {
  const auto arguments = driverArguments(env, info);
  if (!arguments) {
    return nullptr;
  }
  napi_value options = (*arguments)[0];
  std::optional<double> x = numberProperty(env, options, "x", 0);
  std::optional<double> y = numberProperty(env, options, "y", 0);
  std::optional<double> width = numberProperty(env, options, "width", 800);
  std::optional<double> height = numberProperty(env, options, "height", 600);
  std::optional<double> flipped = numberProperty(env, options, "flipped", 0);
  if (!x || !y || !width || !height || !flipped) {
    return throwTypeError(env, argumentsMessage);
  }
  window::ObjectId view = window::createView({{*x, *y}, {*width, *height}}, *flipped != 0);
  napi_value handle = nullptr;
  void *data = nullptr;
  napi_create_buffer(env, sizeof view, &data, &handle);
  std::memcpy(data, &view, sizeof view);
  return handle;
}

// setContentView(windowId, handle | null) -> whether both were known
napi_value setContentView(napi_env env, napi_callback_info info) {
  const auto arguments = driverArguments(env, info);
  if (!arguments) {
    return nullptr;
  }
  std::optional<window::ObjectId> windowId = objectIdValue(env, (*arguments)[0]);
  napi_value handle = (*arguments)[1];
  if (!windowId || handle == nullptr) {
    return throwTypeError(env, argumentsMessage);
  }
  std::optional<window::ObjectId> view;
  if (napi::typeOf(env, handle) != napi_null) {
    view = viewOfHandle(env, handle);
    if (!view) {
      return throwTypeError(env, argumentsMessage);
    }
  }
  return booleanValue(env, window::setContentView(*windowId, view));
}

// addView(windowId, handle) -> whether both were known
napi_value addView(napi_env env, napi_callback_info info) {
  const auto arguments = driverArguments(env, info);
  if (!arguments) {
    return nullptr;
  }
  std::optional<window::ObjectId> windowId = objectIdValue(env, (*arguments)[0]);
  std::optional<window::ObjectId> view = viewOfHandle(env, (*arguments)[1]);
  if (!windowId || !view) {
    return throwTypeError(env, argumentsMessage);
  }
  return booleanValue(env, window::addView(*windowId, *view));
}

// The exports that take one window or view, read by `read`, and hand it to `action`.
napi_value withOneObject(napi_env env, napi_callback_info info,
                         std::optional<window::ObjectId> (*read)(napi_env, napi_value),
                         void (*action)(window::ObjectId)) {
  const auto arguments = driverArguments(env, info);
  if (!arguments) {
    return nullptr;
  }
  std::optional<window::ObjectId> object = read(env, (*arguments)[0]);
  if (!object) {
    return throwTypeError(env, argumentsMessage);
  }
  action(*object);
  return undefinedValue(env);
}

// removeFromWindow(handle)
napi_value removeFromWindow(napi_env env, napi_callback_info info) {
  return withOneObject(env, info, viewOfHandle, window::removeFromWindow);
}

// closeWindow(windowId)
napi_value closeWindow(napi_env env, napi_callback_info info) {
  return withOneObject(env, info, objectIdValue, window::closeWindow);
}

// sendScroll({window, precise, phase, momentumPhase, x, y, modifierFlags, deltaX, deltaY})
//   -> whether the event reached its window unchanged
napi_value sendScroll(napi_env env, napi_callback_info info) {
  const auto arguments = driverArguments(env, info);
  if (!arguments) {
    return nullptr;
  }
  napi_value options = (*arguments)[0];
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
    return throwTypeError(env, argumentsMessage);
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
napi_value flagCall(napi_env env, napi_callback_info info, void (*apply)(bool)) {
  const auto arguments = driverArguments(env, info);
  if (!arguments) {
    return nullptr;
  }
  const std::optional<bool> flag = napi::readBoolean(env, (*arguments)[0]);
  if (!flag) {
    return throwTypeError(env, argumentsMessage);
  }
  apply(*flag);
  return undefinedValue(env);
}

// setSwipeTrackingEnabled(flag)
napi_value setSwipeTrackingEnabled(napi_env env, napi_callback_info info) {
  return flagCall(env, info, window::setSwipeTrackingFromScrollEventsEnabled);
}

// refuseEventMonitors(flag)
napi_value refuseEventMonitors(napi_env env, napi_callback_info info) {
  return flagCall(env, info, window::refuseEventMonitors);
}

// hapticPerformances() -> [{pattern, time}], oldest first
napi_value hapticPerformances(napi_env env, napi_callback_info info) {
  if (!driverArguments(env, info)) {
    return nullptr;
  }
  std::vector<window::HapticPerformance> performances = window::recentHapticPerformances();
  napi_value list = nullptr;
  napi_create_array_with_length(env, performances.size(), &list);
  for (size_t i = 0; i < performances.size(); ++i) {
    napi_value entry = nullptr;
    napi_create_object(env, &entry);
    napi_set_named_property(env, entry, "pattern",
                            numberValue(env, static_cast<double>(performances[i].pattern)));
    napi_set_named_property(env, entry, "time",
                            numberValue(env, static_cast<double>(performances[i].time)));
    napi_set_element(env, list, static_cast<uint32_t>(i), entry);
  }
  return list;
}

} // namespace

bool defineTestDriverFunctions(napi_env env, napi_value exports) {
  return napi::defineFunctions(env, exports,
                               {{"createWindow", createWindow},
                                {"createView", createView},
                                {"setContentView", setContentView},
                                {"addView", addView},
                                {"removeFromWindow", removeFromWindow},
                                {"closeWindow", closeWindow},
                                {"sendScroll", sendScroll},
                                {"setSwipeTrackingEnabled", setSwipeTrackingEnabled},
                                {"refuseEventMonitors", refuseEventMonitors},
                                {"hapticPerformances", hapticPerformances}});
}

} // namespace vornic::gestures
