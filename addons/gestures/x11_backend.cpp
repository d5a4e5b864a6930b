// GestureBridge on the application's own X11 windows (Xorg, or XWayland on a Wayland desktop).
//
// A native window handle holds an X window id in its first 4 bytes. The addon reads the window's
// input on a private xcb connection of its own, opened on the first observe and closed when the
// last observation goes. Its descriptor is watched by the JavaScript thread's event loop (an
// unreferenced uv_poll), so the events are handled on the main thread, as the exports are, and a
// pending observation never keeps the process alive.
//
// Everything goes through xcb with checked requests: Xlib's error path would end the whole process
// (its default handler exits, and replacing it is process-wide). The selection asks only for what
// a second client may share with the application's toolkit (XI motion, enter, leave, device changes
// and the root's hierarchy changes, plus the core structure events of the window): never buttons
// or gesture events, which one client holds. A second connection sees copies of the events; the
// application's own events are never consumed or changed.
//
// X11 has no scroll phases: a gesture begins with the first finger delta after idle, changes with
// each later one and ends after a quiet time (scroll_rules.h); leaving the window, its unmapping or
// destruction, a device change or the loss of the connection cancels it.

#include "addons/gestures/backend.h"
#include "addons/gestures/scroll_rules.h"
#include "platform/number/number.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unistd.h>
#include <uv.h>
#include <vector>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

namespace vornic::gestures::backend {

class Monitor {
public:
  Monitor(xcb_window_t window, napi_threadsafe_function callback)
      : window(window), callback(callback) {}
  const xcb_window_t window;
  const napi_threadsafe_function callback;
};

namespace {

struct FreeDeleter {
  void operator()(void *pointer) const { std::free(pointer); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
  void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

double fromFixed(xcb_input_fp3232_t value) {
  return value.integral + value.frac / 4294967296.0;
}
double fromFixed(xcb_input_fp1616_t value) {
  return value / 65536.0;
}

// The gesture on one observed window, shared by the observers of that window.
struct WindowWatch {
  std::vector<napi_threadsafe_function> callbacks;
  uv_timer_t *quietTimer = nullptr; // owned; freed by its close callback
  bool inProgress = false;
  bool gone = false; // destroyed: reports nothing more
  double x = 0;
  double y = 0;
  bool modified = false;
};

struct Device {
  DeviceScroll scroll;
};

// The connection and everything read through it. One per process, main thread only.
struct Session {
  Connection connection;
  uv_poll_t *poll = nullptr; // owned; freed by its close callback
  std::uint8_t inputOpcode = 0;
  xcb_window_t root = 0;
  double scale = 1;
  clock::Duration quietTime = gestureQuietTime;
  std::map<xcb_window_t, WindowWatch> watches;
  std::map<xcb_input_device_id_t, Device> devices;       // masters, by id
  std::map<xcb_input_device_id_t, ScrollSource> sources; // slaves, by id
  uv_loop_t *loop = nullptr;
};

// VORNIC_GESTURE_QUIET_MS (10 to 60000) lengthens the quiet time where injected input may pause
// longer than a finger does, as on a loaded test machine; otherwise the standard one.
clock::Duration quietTimeSetting() {
  const char *text = std::getenv("VORNIC_GESTURE_QUIET_MS");
  const std::optional<std::int64_t> value = text ? number::parseInteger(text) : std::nullopt;
  return value && *value >= 10 && *value <= 60000 ? clock::milliseconds(static_cast<double>(*value))
                                                  : gestureQuietTime;
}

std::unique_ptr<Session> &session() {
  static std::unique_ptr<Session> shared;
  return shared;
}

bool succeeded(xcb_connection_t *connection, xcb_void_cookie_t cookie) {
  Reply<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
  return error == nullptr;
}

void closeHandle(uv_handle_t *handle) {
  uv_close(handle, [](uv_handle_t *closed) {
    if (closed->type == UV_POLL) {
      delete reinterpret_cast<uv_poll_t *>(closed);
    } else {
      delete reinterpret_cast<uv_timer_t *>(closed);
    }
  });
}

void report(const WindowWatch &watch, const char *phase, ScrollDelta delta) {
  for (napi_threadsafe_function callback : watch.callbacks) {
    deliver(callback, SwipeEvent{phase, delta.x, delta.y, watch.x, watch.y, watch.modified});
  }
}

void finish(WindowWatch &watch, const char *phase) {
  if (!watch.inProgress) {
    return;
  }
  watch.inProgress = false;
  uv_timer_stop(watch.quietTimer);
  report(watch, phase, {});
}

void cancelAll(Session &state) {
  for (auto &[window, watch] : state.watches) {
    finish(watch, "cancelled");
  }
}

void setSelection(xcb_connection_t *connection, xcb_window_t window, std::uint16_t device,
                  std::uint32_t bits, xcb_void_cookie_t *cookie) {
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } mask{{device, 1}, bits};
  *cookie = xcb_input_xi_select_events_checked(connection, window, 1, &mask.head);
}

constexpr std::uint32_t windowEvents =
    XCB_INPUT_XI_EVENT_MASK_MOTION | XCB_INPUT_XI_EVENT_MASK_ENTER | XCB_INPUT_XI_EVENT_MASK_LEAVE |
    XCB_INPUT_XI_EVENT_MASK_DEVICE_CHANGED;

// Ends the session: the poll and timers close, the connection goes. Open gestures were cancelled
// (or nobody is left to tell).
void endSession() {
  std::unique_ptr<Session> state = std::move(session());
  if (!state) {
    return;
  }
  for (auto &[window, watch] : state->watches) {
    closeHandle(reinterpret_cast<uv_handle_t *>(watch.quietTimer));
  }
  if (state->poll != nullptr) {
    uv_poll_stop(state->poll);
    closeHandle(reinterpret_cast<uv_handle_t *>(state->poll));
  }
}

// ---- Devices ----

// The scroll axes of a master device, asked once per reset of its state.
Device &device(Session &state, xcb_input_device_id_t id) {
  auto found = state.devices.find(id);
  if (found != state.devices.end()) {
    return found->second;
  }
  std::vector<ScrollAxis> axes;
  Reply<xcb_input_xi_query_device_reply_t> reply(xcb_input_xi_query_device_reply(
      state.connection.get(), xcb_input_xi_query_device(state.connection.get(), id), nullptr));
  if (reply) {
    for (auto infos = xcb_input_xi_query_device_infos_iterator(reply.get()); infos.rem;
         xcb_input_xi_device_info_next(&infos)) {
      for (auto classes = xcb_input_xi_device_info_classes_iterator(infos.data); classes.rem;
           xcb_input_device_class_next(&classes)) {
        if (classes.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_SCROLL) {
          continue;
        }
        const auto *scroll = reinterpret_cast<const xcb_input_scroll_class_t *>(classes.data);
        axes.push_back({scroll->number, scroll->scroll_type == XCB_INPUT_SCROLL_TYPE_HORIZONTAL,
                        fromFixed(scroll->increment)});
      }
    }
  }
  return state.devices.emplace(id, Device{deviceScroll(std::move(axes))}).first->second;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// What a slave device is: XWayland's pointer by its name; on Xorg a touchpad by the properties only
// touchpad drivers set (libinput's tapping, synaptics' edges).
ScrollSource source(Session &state, xcb_input_device_id_t id) {
  auto found = state.sources.find(id);
  if (found != state.sources.end()) {
    return found->second;
  }
  xcb_connection_t *connection = state.connection.get();
  std::string name;
  Reply<xcb_input_xi_query_device_reply_t> device(xcb_input_xi_query_device_reply(
      connection, xcb_input_xi_query_device(connection, id), nullptr));
  if (device) {
    auto infos = xcb_input_xi_query_device_infos_iterator(device.get());
    if (infos.rem) {
      name.assign(xcb_input_xi_device_info_name(infos.data),
                  xcb_input_xi_device_info_name_length(infos.data));
    }
  }
  bool touchpad = false;
  Reply<xcb_input_xi_list_properties_reply_t> properties(xcb_input_xi_list_properties_reply(
      connection, xcb_input_xi_list_properties(connection, id), nullptr));
  if (properties) {
    const xcb_atom_t *atoms = xcb_input_xi_list_properties_properties(properties.get());
    const int count = xcb_input_xi_list_properties_properties_length(properties.get());
    for (const char *touchpadProperty : {"libinput Tapping Enabled", "Synaptics Edges"}) {
      const xcb_atom_t wanted = atom(connection, touchpadProperty);
      touchpad = touchpad || (wanted != XCB_ATOM_NONE &&
                              std::find(atoms, atoms + count, wanted) != atoms + count);
    }
  }
  return state.sources.emplace(id, scrollSource(name, touchpad)).first->second;
}

// ---- Events ----

void onQuiet(uv_timer_t *timer) {
  // Main thread (the loop's): no finger delta for the quiet time.
  finish(*static_cast<WindowWatch *>(timer->data), "ended");
}

void onMotion(Session &state, const xcb_input_motion_event_t *event) {
  auto found = state.watches.find(event->event);
  if (found == state.watches.end() || found->second.gone) {
    return;
  }
  const std::uint32_t *mask = xcb_input_button_press_valuator_mask(event);
  const xcb_input_fp3232_t *values = xcb_input_button_press_axisvalues(event);
  const int valueCount = xcb_input_button_press_axisvalues_length(event);
  // Scroll axes are few and low: a fixed buffer keeps this allocation-free for every event.
  std::array<Valuator, 16> valuators;
  std::size_t read = 0;
  int next = 0;
  for (std::uint16_t word = 0; word < event->valuators_len && next < valueCount; ++word) {
    for (std::uint16_t bit = 0; bit < 32 && next < valueCount; ++bit) {
      if ((mask[word] & (1u << bit)) == 0) {
        continue;
      }
      if (read < valuators.size()) {
        valuators[read++] = {static_cast<std::uint16_t>(word * 32 + bit), fromFixed(values[next])};
      }
      ++next;
    }
  }
  // Pointer-only motion carries just x and y (valuators 0 and 1).
  if (read == 0 || (read <= 2 && valuators[read - 1].number <= 1)) {
    return;
  }
  Device &master = device(state, event->deviceid);
  const ScrollDelta delta = readScroll(master.scroll, std::span(valuators.data(), read));
  // Steps emulated from wheel buttons keep the baselines current but are never reported.
  if ((event->flags & XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED) != 0 || delta.zero()) {
    return;
  }
  WindowWatch &watch = found->second;
  const ScrollSource kind = source(state, event->sourceid);
  if (!isFingerScroll(kind, delta, watch.inProgress)) {
    return;
  }
  watch.x = fromFixed(event->event_x) / state.scale;
  watch.y = fromFixed(event->event_y) / state.scale;
  watch.modified = modifiersCount(event->mods.effective);
  const char *phase = watch.inProgress ? "changed" : "began";
  watch.inProgress = true;
  uv_timer_start(watch.quietTimer, onQuiet,
                 static_cast<std::uint64_t>(state.quietTime.inMilliseconds()), 0);
  report(watch, phase, swipeDelta(kind, delta));
}

void forgetDevices(Session &state) {
  state.devices.clear();
  state.sources.clear();
}

void onInputEvent(Session &state, const xcb_ge_generic_event_t *event) {
  switch (event->event_type) {
  case XCB_INPUT_MOTION:
    onMotion(state, reinterpret_cast<const xcb_input_motion_event_t *>(event));
    break;
  case XCB_INPUT_ENTER: {
    // The values read before the pointer came in belong to another window's scrolling.
    const auto *enter = reinterpret_cast<const xcb_input_enter_event_t *>(event);
    if (auto found = state.devices.find(enter->deviceid); found != state.devices.end()) {
      resetBaselines(found->second.scroll);
    }
    break;
  }
  case XCB_INPUT_LEAVE: {
    const auto *leave = reinterpret_cast<const xcb_input_leave_event_t *>(event);
    // Into a child window is still inside this one.
    if (leave->detail == XCB_INPUT_NOTIFY_DETAIL_INFERIOR) {
      break;
    }
    if (auto found = state.watches.find(leave->event); found != state.watches.end()) {
      finish(found->second, "cancelled");
    }
    break;
  }
  case XCB_INPUT_DEVICE_CHANGED: {
    // A pointer's classes changed (another slave device took over): read them again. Keyboards'
    // changes (an XTest key press) are nothing to a gesture.
    const auto *changed = reinterpret_cast<const xcb_input_device_changed_event_t *>(event);
    if (state.devices.erase(changed->deviceid) != 0) {
      cancelAll(state);
    }
    break;
  }
  case XCB_INPUT_HIERARCHY:
    // New classes or devices: every baseline and source is read again, open gestures cancelled.
    forgetDevices(state);
    cancelAll(state);
    break;
  default:
    break;
  }
}

void onCoreEvent(Session &state, const xcb_generic_event_t *event) {
  xcb_window_t window = 0;
  bool destroyed = false;
  switch (event->response_type & 0x7f) {
  case XCB_UNMAP_NOTIFY:
    window = reinterpret_cast<const xcb_unmap_notify_event_t *>(event)->window;
    break;
  case XCB_DESTROY_NOTIFY:
    window = reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window;
    destroyed = true;
    break;
  default:
    return;
  }
  if (auto found = state.watches.find(window); found != state.watches.end()) {
    finish(found->second, "cancelled");
    found->second.gone = found->second.gone || destroyed;
  }
}

// Main thread: hands every event xcb holds to its handler, after one read of the socket when it
// is readable (what is left there wakes the loop again). A lost connection cancels the open
// gestures and ends the session quietly; the observations stay registered and report nothing.
void drain(bool readable) {
  Session *state = session().get();
  if (state == nullptr) {
    return;
  }
  xcb_connection_t *connection = state->connection.get();
  for (Reply<xcb_generic_event_t> event{readable ? xcb_poll_for_event(connection)
                                                 : xcb_poll_for_queued_event(connection)};
       event; event.reset(xcb_poll_for_queued_event(connection))) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
      const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event.get());
      if (generic->extension == state->inputOpcode) {
        onInputEvent(*state, generic);
      }
    } else if (type != 0) { // 0: an error of an unchecked request, which this code never sends
      onCoreEvent(*state, event.get());
    }
  }
  if (xcb_connection_has_error(connection) != 0) {
    cancelAll(*state);
    endSession();
  }
}

void onReadable(uv_poll_t * /*poll*/, int /*status*/, int /*events*/) {
  // Main thread (the loop's): X sent something, or the connection closed.
  drain(true);
}

// ---- The session ----

double readScale(xcb_connection_t *connection, xcb_window_t root) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 65536),
      nullptr));
  if (!reply || reply->format != 8) {
    return 1;
  }
  return desktopScale(
      std::string_view(static_cast<const char *>(xcb_get_property_value(reply.get())),
                       xcb_get_property_value_length(reply.get())));
}

// The session, opened when there is none: nothing without a display, XInput 2.1 (smooth scrolling)
// or X-Resource 1.2 (the owner of a window).
Session *openSession(napi_env env) {
  if (session()) {
    return session().get();
  }
  int screenNumber = 0;
  Connection connection(xcb_connect(nullptr, &screenNumber));
  if (xcb_connection_has_error(connection.get()) != 0) {
    return nullptr;
  }
  const xcb_query_extension_reply_t *input =
      xcb_get_extension_data(connection.get(), &xcb_input_id);
  const xcb_query_extension_reply_t *res = xcb_get_extension_data(connection.get(), &xcb_res_id);
  if (input == nullptr || !input->present || res == nullptr || !res->present) {
    return nullptr;
  }
  Reply<xcb_input_xi_query_version_reply_t> inputVersion(xcb_input_xi_query_version_reply(
      connection.get(), xcb_input_xi_query_version(connection.get(), 2, 4), nullptr));
  Reply<xcb_res_query_version_reply_t> resVersion(xcb_res_query_version_reply(
      connection.get(), xcb_res_query_version(connection.get(), 1, 2), nullptr));
  if (!inputVersion || inputVersion->major_version < 2 ||
      (inputVersion->major_version == 2 && inputVersion->minor_version < 1) || !resVersion ||
      resVersion->server_major < 1 ||
      (resVersion->server_major == 1 && resVersion->server_minor < 2)) {
    return nullptr;
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; i < screenNumber && screens.rem; ++i) {
    xcb_screen_next(&screens);
  }
  if (!screens.rem) {
    return nullptr;
  }
  uv_loop_t *loop = nullptr;
  if (napi_get_uv_event_loop(env, &loop) != napi_ok || loop == nullptr) {
    return nullptr;
  }
  auto state = std::make_unique<Session>();
  state->inputOpcode = input->major_opcode;
  state->root = screens.data->root;
  state->scale = readScale(connection.get(), state->root);
  state->quietTime = quietTimeSetting();
  state->loop = loop;
  xcb_void_cookie_t hierarchy{};
  setSelection(connection.get(), state->root, XCB_INPUT_DEVICE_ALL,
               XCB_INPUT_XI_EVENT_MASK_HIERARCHY, &hierarchy);
  if (!succeeded(connection.get(), hierarchy)) {
    return nullptr;
  }
  auto poll = std::make_unique<uv_poll_t>();
  if (uv_poll_init(loop, poll.get(), xcb_get_file_descriptor(connection.get())) != 0) {
    return nullptr;
  }
  state->poll = poll.release();
  // Observing never keeps the process alive.
  uv_unref(reinterpret_cast<uv_handle_t *>(state->poll));
  state->connection = std::move(connection);
  session() = std::move(state);
  if (uv_poll_start(session()->poll, UV_READABLE, onReadable) != 0) {
    endSession();
    return nullptr;
  }
  return session().get();
}

// Whether the window is alive and was made by a client of this very process.
bool ownedWindow(xcb_connection_t *connection, xcb_window_t window) {
  xcb_get_window_attributes_cookie_t attributes = xcb_get_window_attributes(connection, window);
  xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  xcb_res_query_client_ids_cookie_t owner = xcb_res_query_client_ids(connection, 1, &spec);
  xcb_generic_error_t *rawError = nullptr;
  Reply<xcb_get_window_attributes_reply_t> live(
      xcb_get_window_attributes_reply(connection, attributes, &rawError));
  Reply<xcb_generic_error_t> error(rawError);
  Reply<xcb_res_query_client_ids_reply_t> ids(
      xcb_res_query_client_ids_reply(connection, owner, &rawError));
  Reply<xcb_generic_error_t> ownerError(rawError);
  if (!live || !ids) {
    return false;
  }
  for (auto values = xcb_res_query_client_ids_ids_iterator(ids.get()); values.rem;
       xcb_res_client_id_value_next(&values)) {
    if ((values.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
        xcb_res_client_id_value_value_length(values.data) == 1) {
      return static_cast<pid_t>(*xcb_res_client_id_value_value(values.data)) == ::getpid();
    }
  }
  return false; // a remote client, or the server's own window: not ours to read
}

} // namespace

std::size_t handleLength() {
  return sizeof(xcb_window_t);
}

std::optional<std::uint64_t> windowOfHandle(napi_env env, const void *data) {
  xcb_window_t window = 0;
  std::memcpy(&window, data, sizeof window);
  Session *state = openSession(env);
  if (state == nullptr) {
    return std::nullopt;
  }
  const bool owned = window != 0 && ownedWindow(state->connection.get(), window);
  if (!owned && state->watches.empty()) {
    endSession();
  } else {
    drain(false); // events read while waiting for the replies
  }
  return owned ? std::optional<std::uint64_t>(window) : std::nullopt;
}

MonitorToken addMonitor(napi_env /*env*/, std::uint64_t window, napi_threadsafe_function callback) {
  Session *state = session().get();
  if (state == nullptr) {
    return nullptr;
  }
  const auto id = static_cast<xcb_window_t>(window);
  auto found = state->watches.find(id);
  if (found == state->watches.end()) {
    xcb_connection_t *connection = state->connection.get();
    xcb_void_cookie_t input{};
    setSelection(connection, id, XCB_INPUT_DEVICE_ALL_MASTER, windowEvents, &input);
    const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_void_cookie_t core =
        xcb_change_window_attributes_checked(connection, id, XCB_CW_EVENT_MASK, &structure);
    const bool selected = succeeded(connection, input) && succeeded(connection, core);
    auto timer = std::make_unique<uv_timer_t>();
    if (!selected || uv_timer_init(state->loop, timer.get()) != 0) {
      if (state->watches.empty()) {
        endSession();
      }
      return nullptr;
    }
    uv_unref(reinterpret_cast<uv_handle_t *>(timer.get()));
    found = state->watches.emplace(id, WindowWatch{}).first;
    found->second.quietTimer = timer.release();
    found->second.quietTimer->data = &found->second;
  }
  found->second.callbacks.push_back(callback);
  drain(false);
  return std::make_shared<Monitor>(id, callback);
}

void removeMonitor(const MonitorToken &token) {
  Session *state = session().get();
  if (!token || state == nullptr) {
    return;
  }
  auto found = state->watches.find(token->window);
  if (found == state->watches.end()) {
    return;
  }
  std::erase(found->second.callbacks, token->callback);
  if (!found->second.callbacks.empty()) {
    return;
  }
  // The last observer of the window: its selection goes (a window already destroyed may refuse).
  xcb_connection_t *connection = state->connection.get();
  xcb_void_cookie_t input{};
  setSelection(connection, token->window, XCB_INPUT_DEVICE_ALL_MASTER, 0, &input);
  const std::uint32_t none = 0;
  xcb_void_cookie_t core =
      xcb_change_window_attributes_checked(connection, token->window, XCB_CW_EVENT_MASK, &none);
  static_cast<void>(succeeded(connection, input));
  static_cast<void>(succeeded(connection, core));
  uv_timer_stop(found->second.quietTimer);
  closeHandle(reinterpret_cast<uv_handle_t *>(found->second.quietTimer));
  state->watches.erase(found);
  if (state->watches.empty()) {
    endSession();
  }
}

void playHaptic() {
  // Linux gives user space no path to a touchpad's actuator: nothing to play.
}

} // namespace vornic::gestures::backend
