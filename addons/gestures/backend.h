#pragma once
// What GestureBridge's observation code (addon.cpp) asks of a window system. Two backends implement
// it, chosen at build time: the X11 one (x11_backend.cpp) that the shipped addon observes real
// windows with, and the in-process stand-in (standin_backend.cpp) that the test-driver build uses
// for the rules that need no server. Main thread only, like the exports that call it.

#include "addons/common/node_api_helpers.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace vornic::gestures {

// One reported phase of a gesture, on its way from the backend to JavaScript.
struct SwipeEvent {
  const char *phase;
  double deltaX;
  double deltaY;
  double x;
  double y;
  bool modified;
};

// Queues a copy of the event on an observer's threadsafe function without blocking; an event that
// cannot be queued is dropped. Defined by the observation code.
void deliver(napi_threadsafe_function callback, const SwipeEvent &event);

namespace backend {

// The fewest bytes a native window handle has.
std::size_t handleLength();

// The window a handle names (it has handleLength() bytes at least), when it is a live window of
// this process that the backend can observe.
std::optional<std::uint64_t> windowOfHandle(napi_env env, const void *data);

// An installed observation; dropping the token does not remove it, removeMonitor does.
class Monitor;
using MonitorToken = std::shared_ptr<Monitor>;

// Starts reporting the window's gesture phases to callback; null when the window system refuses.
MonitorToken addMonitor(napi_env env, std::uint64_t window, napi_threadsafe_function callback);
// Stops it: nothing is queued on the callback afterwards.
void removeMonitor(const MonitorToken &token);

// Plays one generic haptic tap now, where the platform can.
void playHaptic();

} // namespace backend

} // namespace vornic::gestures
