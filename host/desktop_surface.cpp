#include "host/desktop_surface.h"

#include <gtk-layer-shell.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "host/desktop_placement.h"
#include "host/widget_keyboard.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <wayland-client.h>

namespace vornic::host {

namespace {

bool isWayland(GdkDisplay *display) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(display);
#else
  (void)display;
  return false;
#endif
}

bool layerShellOffered(GdkDisplay *display) {
  return isWayland(display) && gtk_layer_is_supported();
}

struct WaylandDisconnect {
  void operator()(wl_display *display) const { wl_display_disconnect(display); }
};
struct RegistryDestroy {
  void operator()(wl_registry *registry) const { wl_registry_destroy(registry); }
};
struct XDisplayClose {
  void operator()(Display *display) const { XCloseDisplay(display); }
};

// The few requests the host makes itself, marshalled with the calls every libwayland-client has
// had since 1.11: the generated helpers call wl_proxy_marshal_flags, which only 1.20 and later
// export, so widget-host would not start on older systems (Debian 11 has 1.18).
wl_registry *getRegistry(wl_display *display) {
  return reinterpret_cast<wl_registry *>(
      wl_proxy_marshal_constructor(reinterpret_cast<wl_proxy *>(display), WL_DISPLAY_GET_REGISTRY,
                                   &wl_registry_interface, nullptr));
}

void *bindGlobal(wl_registry *registry, uint32_t name, const wl_interface *interface,
                 uint32_t version) {
  return wl_proxy_marshal_constructor_versioned(reinterpret_cast<wl_proxy *>(registry),
                                                WL_REGISTRY_BIND, interface, version, name,
                                                interface->name, version, nullptr);
}

// A destructor request, then the proxy.
template <typename T> void destroyWith(T *proxy, uint32_t opcode) {
  wl_proxy_marshal(reinterpret_cast<wl_proxy *>(proxy), opcode);
  wl_proxy_destroy(reinterpret_cast<wl_proxy *>(proxy));
}

bool nonEmpty(const char *variable) {
  const char *value = std::getenv(variable);
  return value && *value;
}

// Whether the compositor announces layer-shell among its globals.
bool announcesLayerShell(wl_display *display) {
  const std::unique_ptr<wl_registry, RegistryDestroy> registry(getRegistry(display));
  bool found = false;
  static const wl_registry_listener listener{
      // Run inside wl_display_roundtrip, on this thread.
      [](void *data, wl_registry *, uint32_t, const char *interface, uint32_t) {
        if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) {
          *static_cast<bool *>(data) = true;
        }
      },
      [](void *, wl_registry *, uint32_t) {}};
  wl_registry_add_listener(registry.get(), &listener, &found);
  return wl_display_roundtrip(display) >= 0 && found;
}

#ifdef GDK_WINDOWING_WAYLAND
struct QueueDestroy {
  void operator()(wl_event_queue *queue) const { wl_event_queue_destroy(queue); }
};

// A proxy like `proxy` whose events go to `queue`: asked on a queue of our own, the compositor's
// answers never run GDK's handlers here.
template <typename T> T *onQueue(T *proxy, wl_event_queue *queue) {
  auto *wrapper = static_cast<T *>(wl_proxy_create_wrapper(proxy));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
  return wrapper;
}

// The compositor's name for `output` (xdg-output), or "" where it offers none.
std::string xdgOutputName(wl_display *display, wl_output *output) {
  const std::unique_ptr<wl_event_queue, QueueDestroy> queue(wl_display_create_queue(display));
  wl_display *wrapped = onQueue(display, queue.get());
  const std::unique_ptr<wl_registry, RegistryDestroy> registry(getRegistry(wrapped));
  wl_proxy_wrapper_destroy(wrapped);
  struct Global {
    uint32_t id = 0, version = 0;
  } manager;
  static const wl_registry_listener globals{
      // Run inside wl_display_roundtrip_queue, on this thread.
      [](void *data, wl_registry *, uint32_t id, const char *interface, uint32_t version) {
        if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
          *static_cast<Global *>(data) = {id, version};
        }
      },
      [](void *, wl_registry *, uint32_t) {}};
  wl_registry_add_listener(registry.get(), &globals, &manager);
  if (wl_display_roundtrip_queue(display, queue.get()) < 0 || manager.version < 2) {
    return ""; // the name came with version 2
  }
  auto *outputs = static_cast<zxdg_output_manager_v1 *>(
      bindGlobal(registry.get(), manager.id, &zxdg_output_manager_v1_interface,
                 std::min(manager.version, 3u)));
  wl_output *ours = onQueue(output, queue.get());
  auto *described = reinterpret_cast<zxdg_output_v1 *>(wl_proxy_marshal_constructor(
      reinterpret_cast<wl_proxy *>(outputs), ZXDG_OUTPUT_MANAGER_V1_GET_XDG_OUTPUT,
      &zxdg_output_v1_interface, nullptr, ours));
  wl_proxy_wrapper_destroy(ours);
  std::string name;
  static const zxdg_output_v1_listener description{
      [](void *, zxdg_output_v1 *, int32_t, int32_t) {},
      [](void *, zxdg_output_v1 *, int32_t, int32_t) {}, [](void *, zxdg_output_v1 *) {},
      [](void *data, zxdg_output_v1 *, const char *given) {
        *static_cast<std::string *>(data) = given;
      },
      [](void *, zxdg_output_v1 *, const char *) {}};
  zxdg_output_v1_add_listener(described, &description, &name);
  wl_display_roundtrip_queue(display, queue.get());
  destroyWith(described, ZXDG_OUTPUT_V1_DESTROY);
  destroyWith(outputs, ZXDG_OUTPUT_MANAGER_V1_DESTROY);
  return name;
}
#endif

// The connector's name as the display server knows it, or "".
std::string connectorName(GdkMonitor *monitor) {
  GdkDisplay *display = gdk_monitor_get_display(monitor);
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    wl_output *output = gdk_wayland_monitor_get_wl_output(monitor);
    return output ? xdgOutputName(gdk_wayland_display_get_wl_display(display), output) : "";
  }
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    Display *x = GDK_DISPLAY_XDISPLAY(display);
    XRRScreenResources *resources = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
    if (!resources) {
      return "";
    }
    std::string name;
    if (XRROutputInfo *info = XRRGetOutputInfo(x, resources, gdk_x11_monitor_get_output(monitor))) {
      name.assign(info->name, info->nameLen);
      XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    return name;
  }
#endif
  return "";
}

} // namespace

std::optional<SessionOffer> probeSession() {
  if (nonEmpty("GDK_BACKEND")) {
    return std::nullopt; // the user's choice
  }
  SessionOffer offer;
  if (nonEmpty("WAYLAND_DISPLAY")) {
    const std::unique_ptr<wl_display, WaylandDisconnect> wayland(wl_display_connect(nullptr));
    offer.wayland = wayland != nullptr;
    offer.layerShell = wayland && announcesLayerShell(wayland.get());
  }
  // Only a compositor without layer-shell makes X worth asking for: without Wayland, GDK's own
  // order comes to X anyway, and a bare X server whose only client was this probe would reset
  // when it left, refusing GDK's connection a moment later.
  if (offer.wayland && !offer.layerShell && nonEmpty("DISPLAY")) {
    offer.x11 = std::unique_ptr<Display, XDisplayClose>(XOpenDisplay(nullptr)) != nullptr;
  }
  return offer;
}

std::optional<std::string> plainWindowNotice(GdkDisplay *display) {
  if (!isWayland(display) || layerShellOffered(display)) {
    return std::nullopt;
  }
  return "this Wayland compositor offers no layer-shell and no X display answers: the widgets are "
         "ordinary windows, placed by the compositor rather than where you put them, not kept "
         "below other windows, listed in the window switcher and hidden by \"Show desktop\"";
}

std::string displayServerName(GdkDisplay *display) {
  if (!isWayland(display)) {
    return "X11";
  }
  return layerShellOffered(display) ? "Wayland (layer-shell)" : "Wayland";
}

void prepareDesktopWindow(GtkWindow *window) {
  GdkDisplay *display = gtk_widget_get_display(GTK_WIDGET(window));
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_focus_on_map(window, FALSE);
  if (layerShellOffered(display)) {
    gtk_layer_init_for_window(window);
    gtk_layer_set_namespace(window, "vornic-widget");
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_BOTTOM);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
    gtk_layer_set_exclusive_zone(window, 0);
    setLayerKeyboard(window, true); // focused on a click
    return;
  }
  if (!isWayland(display)) {
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DESKTOP);
    gtk_window_set_keep_below(window, TRUE);
    gtk_window_stick(window);
  }
}

GdkMonitor *outputCalled(GdkDisplay *display, const std::string &name) {
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor *monitor = gdk_display_get_monitor(display, i);
    if (outputName(monitor) == name) {
      return monitor;
    }
  }
  for (int i = 0; i < count; ++i) {
    GdkMonitor *monitor = gdk_display_get_monitor(display, i);
    const char *model = gdk_monitor_get_model(monitor);
    if (model && name == model) {
      return monitor;
    }
  }
  return nullptr;
}

GdkMonitor *outputNamed(GdkDisplay *display, const std::optional<std::string> &name) {
  if (name) {
    if (GdkMonitor *monitor = outputCalled(display, *name)) {
      return monitor;
    }
  }
  if (GdkMonitor *primary = gdk_display_get_primary_monitor(display)) {
    return primary;
  }
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

std::string outputName(GdkMonitor *monitor) {
  if (!monitor) {
    return "";
  }
  // Asked of the display server once per output, kept with GDK's object for it.
  static constexpr const char *key = "vornic-output-name";
  if (const auto *known = static_cast<const char *>(g_object_get_data(G_OBJECT(monitor), key))) {
    return known;
  }
  std::string name = connectorName(monitor);
  if (name.empty()) {
    const char *model = gdk_monitor_get_model(monitor);
    name = model ? model : "";
  }
  g_object_set_data_full(G_OBJECT(monitor), key, g_strdup(name.c_str()), g_free);
  return name;
}

bool canPlace(GtkWindow *window) {
  GdkDisplay *display = gtk_widget_get_display(GTK_WIDGET(window));
  return !isWayland(display) || gtk_layer_is_layer_window(window);
}

DesktopPlace placeDesktopWindow(GtkWindow *window, const DesktopPlace &place, double width,
                                double height) {
  GdkDisplay *display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor *monitor = outputNamed(display, place.output);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor) {
    gdk_monitor_get_geometry(monitor, &area);
  }
  const PlaceRect inside =
      clampedInside({place.x, place.y, width, height}, area.width, area.height);
  // Where the window is: the display servers place it in whole points.
  const int x = static_cast<int>(std::lround(inside.x));
  const int y = static_cast<int>(std::lround(inside.y));
  const DesktopPlace went{outputName(monitor), double(x), double(y)};
  if (gtk_layer_is_layer_window(window)) {
    gtk_layer_set_monitor(window, monitor);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, x);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, y);
  } else if (!isWayland(display)) {
    gtk_window_move(window, area.x + x, area.y + y);
  }
  return went;
}

void WindowDrag::CallbackDestroy::operator()(wl_callback *callback) const {
  wl_proxy_destroy(reinterpret_cast<wl_proxy *>(callback));
}

WindowDrag::WindowDrag(GtkWindow *window, DesktopPlace start, const GdkEventButton &press,
                       Picture picture, Place place, Keep keep)
    : window_(window), picture_(std::move(picture)), place_(std::move(place)),
      keep_(std::move(keep)), start_(start), shown_(std::move(start)), pressRootX_(press.x_root),
      pressRootY_(press.y_root) {
  if (gtk_layer_is_layer_window(window)) {
    layer_ = layerDragStart(shown_, press.x, press.y);
  }
}

WindowDrag::~WindowDrag() {
  if (image_) {
    gtk_widget_destroy(image_);
  }
  if (hidesWindow()) {
    gtk_widget_queue_draw(GTK_WIDGET(window_));
  }
}

void WindowDrag::moved(const GdkEventMotion &motion) {
  if (!following_) {
    return;
  }
  if (layer_) {
    follow(layerDragMoved(*layer_, motion.x, motion.y));
    return;
  }
  const double dx = motion.x_root - pressRootX_, dy = motion.y_root - pressRootY_;
  if (!started_ && std::hypot(dx, dy) < dragThreshold) {
    return;
  }
  started_ = true;
  const DragStep drag{true, canPlace(window_)};
  if (auto to = dragMovesTo(drag, {start_.output, start_.x + dx, start_.y + dy}, shown_)) {
    shown_ = place_(*to);
  }
}

bool WindowDrag::released(const GdkEventButton &release) {
  if (!following_) {
    return false;
  }
  following_ = false;
  if (layer_) {
    const LayerDragStep step = layerDragReleased(*layer_, release.x, release.y);
    follow(step);
    return step.click;
  }
  const DragEnd end = dragEnded({started_, canPlace(window_)}, shown_);
  if (end.record) {
    keep_(*end.record);
  }
  return end.click;
}

void WindowDrag::follow(const LayerDragStep &event) {
  const bool hidden = hidesWindow();
  LayerDragStep step = event;
  if (step.show) {
    showImage(*step.show);
  }
  if (step.move) {
    step = layerDragAsked(step.drag, place_(*step.move));
  }
  layer_ = step.drag;
  if (hidden != hidesWindow()) {
    gtk_widget_queue_draw(GTK_WIDGET(window_));
  }
  if (layer_->landing && !frame_) {
    waitForCompositor();
  }
  if (step.record) {
    // The window shows itself where it landed: its image goes.
    if (image_) {
      gtk_widget_destroy(image_);
      image_ = nullptr;
    }
    keep_(*step.record); // last: the drag may be dropped from it
  }
}

// A window of the picture on the window's layer that takes no input, so the pointer stays with
// the window while it follows the pointer.
void WindowDrag::showImage(const DesktopPlace &place) {
  cairo_surface_t *picture = picture_();
  if (!picture) {
    return;
  }
  double scaleX = 1, scaleY = 1;
  cairo_surface_get_device_scale(picture, &scaleX, &scaleY);
  const double width = cairo_image_surface_get_width(picture) / scaleX;
  const double height = cairo_image_surface_get_height(picture) / scaleY;
  if (!image_) {
    image_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow *image = GTK_WINDOW(image_);
    gtk_widget_set_app_paintable(image_, TRUE);
    if (GdkVisual *rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(image_))) {
      gtk_widget_set_visual(image_, rgba);
    }
    gtk_window_set_decorated(image, FALSE);
    gtk_window_set_resizable(image, FALSE);
    gtk_window_set_accept_focus(image, FALSE);
    gtk_layer_init_for_window(image);
    gtk_layer_set_namespace(image, "vornic-widget");
    gtk_layer_set_layer(image, gtk_layer_get_layer(window_));
    gtk_layer_set_anchor(image, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
    gtk_layer_set_anchor(image, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
    gtk_layer_set_exclusive_zone(image, 0);
    setLayerKeyboard(image, false);
    gtk_widget_set_size_request(image_, static_cast<int>(std::lround(width)),
                                static_cast<int>(std::lround(height)));
    const CairoRegionPtr none(cairo_region_create());
    gtk_widget_input_shape_combine_region(image_, none.get());
    // The image dies before the drag.
    g_signal_connect(image_, "draw", G_CALLBACK(+[](GtkWidget *, cairo_t *cr, gpointer data) {
                       cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                       if (cairo_surface_t *shown = static_cast<WindowDrag *>(data)->picture_()) {
                         cairo_set_source_surface(cr, shown, 0, 0);
                       } else {
                         cairo_set_source_rgba(cr, 0, 0, 0, 0);
                       }
                       cairo_paint(cr);
                       return TRUE;
                     }),
                     this);
  } else {
    gtk_widget_queue_draw(image_); // the picture may be a new one
  }
  placeDesktopWindow(GTK_WINDOW(image_), place, width, height);
  gtk_widget_show(image_);
}

// The margins go with the window's next commit, which also draws it again, and a frame callback
// asked for now answers once the compositor has applied that commit and shown it. Without an
// answer the move is never taken as carried out, so nothing is kept.
void WindowDrag::waitForCompositor() {
  GdkWindow *window = gtk_widget_get_window(GTK_WIDGET(window_));
  wl_surface *surface = nullptr;
#ifdef GDK_WINDOWING_WAYLAND
  surface = window ? gdk_wayland_window_get_wl_surface(window) : nullptr;
#endif
  if (!surface) {
    return;
  }
  frame_.reset(reinterpret_cast<wl_callback *>(wl_proxy_marshal_constructor(
      reinterpret_cast<wl_proxy *>(surface), WL_SURFACE_FRAME, &wl_callback_interface, nullptr)));
  static const wl_callback_listener listener{frameDone};
  wl_callback_add_listener(frame_.get(), &listener, this);
  gtk_widget_queue_draw(GTK_WIDGET(window_)); // a commit even where the margins stay
}

// Run while GDK reads the compositor's events; the drag goes on from the main loop, where windows
// may be destroyed.
void WindowDrag::frameDone(void *data, wl_callback *, uint32_t) {
  auto *drag = static_cast<WindowDrag *>(data);
  drag->frame_.reset();
  drag->landed_.reset(g_idle_add(
      [](gpointer self) {
        auto *landed = static_cast<WindowDrag *>(self);
        landed->landed_.release();
        landed->follow(layerDragApplied(*landed->layer_));
        return G_SOURCE_REMOVE;
      },
      drag));
}

} // namespace vornic::host
