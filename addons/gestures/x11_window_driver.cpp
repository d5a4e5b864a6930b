// Test-only addon: makes X windows in the process that loads it, on an xcb connection of its own,
// as an application's toolkit does, so GestureBridge's X11 backend can observe them. Like a
// toolkit, it selects the core button and pointer events of its windows. Windows are handed to
// JavaScript as native window handles: 4-byte Buffers holding the id. JavaScript thread only.

#include "addons/common/node_api_helpers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <xcb/xcb.h>

namespace vornic::gestures {

namespace {

using napi::throwError;
using napi::throwTypeError;

constexpr const char *argumentsMessage = "Unexpected X11 window driver arguments";

// xcb hands out replies, errors and events as malloc memory that the caller owns, so they go back
// through free, not delete.
struct FreeDeleter {
  void operator()(void *pointer) const { std::free(pointer); }
};
// Null means no reply, no error or no event, depending on the call that filled it.
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// Disconnecting also frees the connection object, and by default the X server then destroys the
// windows made through it.
struct ConnectionDeleter {
  void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

// State shared by all calls. The screen pointer refers to setup data owned by the connection, so
// it is valid only while that connection is open.
struct Driver {
  std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection;
  xcb_screen_t *screen = nullptr;
  // Running totals by window id; destroying a window does not remove its entry.
  std::map<xcb_window_t, std::uint32_t> buttonPresses;
};

Driver &driver() {
  static Driver shared;
  return shared;
}

// The driver's connection to $DISPLAY, opened on first use; null (with an Error pending) when none.
xcb_connection_t *connection(napi_env env) {
  Driver &state = driver();
  if (!state.connection) {
    int screenNumber = 0;
    // xcb_connect returns an object even when it fails, so failure is read from the connection's
    // error state, not from a null pointer.
    state.connection.reset(xcb_connect(nullptr, &screenNumber));
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(state.connection.get()));
    if (xcb_connection_has_error(state.connection.get()) != 0 || !screens.rem) {
      // Dropping the failed connection lets the next call try again.
      state.connection.reset();
      throwError(env, "No X display");
      return nullptr;
    }
    // The display string may name a screen: with screenNumber 1 the iterator advances once, to the
    // second root.
    for (int i = 0; i < screenNumber && screens.rem; ++i) {
      xcb_screen_next(&screens);
    }
    state.screen = screens.data;
  }
  return state.connection.get();
}

// Reads what the server sent: the button presses each window got.
void drain(xcb_connection_t *c) {
  // Polling does not block; it returns null once nothing is queued, which ends the loop. Each
  // event is freed before the next is fetched.
  while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
    // The top bit marks events sent by another client through SendEvent. Masking it counts those
    // too: 0x84 becomes 4, a button press.
    if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS) {
      ++driver().buttonPresses[reinterpret_cast<xcb_button_press_event_t *>(event.get())->event];
    }
  }
}

// A missing or undefined property, or an argument that is not an object, gives the fallback. An
// empty result comes only from readNumber, and createWindow rejects it.
std::optional<double> property(napi_env env, napi_value object, const char *name, double fallback) {
  napi_value value = nullptr;
  if (object == nullptr || napi::typeOf(env, object) != napi_object ||
      napi_get_named_property(env, object, name, &value) != napi_ok ||
      napi::typeOf(env, value) == napi_undefined) {
    return fallback;
  }
  return napi::readNumber(env, value);
}

// An empty result means a TypeError is already pending, so callers return at once.
std::optional<xcb_window_t> windowArgument(napi_env env, napi_callback_info info) {
  const auto arguments = napi::readArguments<1>(env, info);
  const auto handle = arguments ? napi::readBuffer(env, (*arguments)[0]) : std::nullopt;
  // A longer buffer is accepted, but only its first four bytes are used.
  if (!handle || handle->length < sizeof(xcb_window_t)) {
    throwTypeError(env, argumentsMessage);
    return std::nullopt;
  }
  xcb_window_t window = 0;
  // Copied because the buffer's bytes need not be aligned for a 32-bit read.
  std::memcpy(&window, handle->data, sizeof window);
  return window;
}

// createWindow({x, y, width, height}) -> handle; the window is mapped.
napi_value createWindow(napi_env env, napi_callback_info info) {
  const auto arguments = napi::readArguments<1>(env, info);
  if (!arguments) {
    return throwTypeError(env, argumentsMessage);
  }
  const auto x = property(env, (*arguments)[0], "x", 0);
  const auto y = property(env, (*arguments)[0], "y", 0);
  const auto width = property(env, (*arguments)[0], "width", 400);
  const auto height = property(env, (*arguments)[0], "height", 300);
  // X refuses windows of zero size, and the casts below drop fractions: 0.5 would become 0 and is
  // refused here, while 1.9 becomes 1.
  if (!x || !y || !width || !height || *width < 1 || *height < 1) {
    return throwTypeError(env, argumentsMessage);
  }
  xcb_connection_t *c = connection(env);
  if (c == nullptr) {
    return nullptr;
  }
  const xcb_window_t window = xcb_generate_id(c);
  // X reads these values in ascending order of their mask bits, so the background pixel must come
  // before the event mask.
  const std::uint32_t values[] = {driver().screen->white_pixel,
                                  XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                      XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                                      XCB_EVENT_MASK_LEAVE_WINDOW};
  const xcb_void_cookie_t created = xcb_create_window_checked(
      c, XCB_COPY_FROM_PARENT, window, driver().screen->root, static_cast<std::int16_t>(*x),
      static_cast<std::int16_t>(*y), static_cast<std::uint16_t>(*width),
      static_cast<std::uint16_t>(*height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
      driver().screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  // The check waits for the server's verdict, so the window exists there before its handle is
  // returned and the toolkit-side backend can look it up.
  Reply<xcb_generic_error_t> error(xcb_request_check(c, created));
  // Success means the map request was accepted, not that the window is visible yet: a window
  // manager may map it later, which is what viewable in state() shows.
  Reply<xcb_generic_error_t> mapError(xcb_request_check(c, xcb_map_window_checked(c, window)));
  if (error || mapError) {
    return throwError(env, "Unable to create an X window");
  }
  napi_value handle = nullptr;
  void *data = nullptr;
  napi_create_buffer(env, sizeof window, &data, &handle);
  // The id is stored in native byte order, as windowArgument reads it back.
  std::memcpy(data, &window, sizeof window);
  return handle;
}

// state(handle) -> {viewable, x, y, width, height, buttonPresses}: the place in root coordinates;
// null when the window is gone.
napi_value state(napi_env env, napi_callback_info info) {
  const auto window = windowArgument(env, info);
  // Without a valid handle no connection is opened; either failure leaves its exception pending.
  xcb_connection_t *c = window ? connection(env) : nullptr;
  if (c == nullptr) {
    return nullptr;
  }
  // With a null error argument, xcb discards the error and returns a null reply, which is how a
  // destroyed window shows up.
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, *window), nullptr));
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, *window), nullptr));
  // Geometry positions are relative to the parent, which may be a window manager's frame.
  // Translating the window's own origin gives root coordinates: a window at (2, 20) in a frame at
  // (100, 50) yields (102, 70).
  Reply<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, *window, driver().screen->root, 0, 0), nullptr));
  // Drained after the replies: waiting for them also queues the events the server sent earlier, so
  // presses made before the queries are counted.
  drain(c);
  napi_value result = nullptr;
  // The window can vanish between the three requests, so each reply is tested.
  if (!attributes || !geometry || !place) {
    napi_get_null(env, &result);
    return result;
  }
  napi_create_object(env, &result);
  // A mapped window with an unmapped ancestor is not viewable.
  napi_set_named_property(env, result, "viewable",
                          napi::booleanValue(env, attributes->map_state == XCB_MAP_STATE_VIEWABLE));
  napi_set_named_property(env, result, "x", napi::numberValue(env, place->dst_x));
  napi_set_named_property(env, result, "y", napi::numberValue(env, place->dst_y));
  napi_set_named_property(env, result, "width", napi::numberValue(env, geometry->width));
  napi_set_named_property(env, result, "height", napi::numberValue(env, geometry->height));
  // A window without presses gets a zero entry here. Reading does not reset the count.
  napi_set_named_property(env, result, "buttonPresses",
                          napi::numberValue(env, driver().buttonPresses[*window]));
  return result;
}

// The calls that change one window: unmapWindow(handle), destroyWindow(handle).
napi_value windowCall(napi_env env, napi_callback_info info,
                      xcb_void_cookie_t (*request)(xcb_connection_t *, xcb_window_t)) {
  const auto window = windowArgument(env, info);
  xcb_connection_t *c = window ? connection(env) : nullptr;
  if (c == nullptr) {
    return nullptr;
  }
  // The request must be a checked variant, as xcb_request_check requires. A server error, such as
  // an unknown window, becomes false rather than an exception.
  Reply<xcb_generic_error_t> error(xcb_request_check(c, request(c, *window)));
  return napi::booleanValue(env, error == nullptr);
}

// The window still exists afterwards, so state() reports viewable as false, not null.
napi_value unmapWindow(napi_env env, napi_callback_info info) {
  return windowCall(env, info, xcb_unmap_window_checked);
}

// Destroying the same handle twice returns true, then false.
napi_value destroyWindow(napi_env env, napi_callback_info info) {
  return windowCall(env, info, xcb_destroy_window_checked);
}

// Main thread of each environment that loads the driver.
napi_value init(napi_env env, napi_value exports) {
  if (!napi::defineFunctions(env, exports,
                             {{"createWindow", createWindow},
                              {"state", state},
                              {"unmapWindow", unmapWindow},
                              {"destroyWindow", destroyWindow}})) {
    return nullptr;
  }
  return exports;
}

} // namespace

} // namespace vornic::gestures

VORNIC_NODE_API_MODULE(vornic::gestures::init)
