#include "host/desktop_surface.h"

#include <gtk-layer-shell.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cmath>
#include <dlfcn.h>

namespace vornic::host {

namespace {

// gtk-layer-shell 0.6 replaced keyboard interactivity with keyboard modes; an older one (Debian 11
// has 0.5.2) has only the former, whose FALSE is the mode NONE. Looked up when called, so that the
// program starts against either.
void takeNoKeyboard(GtkWindow *window) {
  using SetMode = void (*)(GtkWindow *, GtkLayerShellKeyboardMode);
  using SetInteractivity = void (*)(GtkWindow *, gboolean);
  static void *const setMode = ::dlsym(RTLD_DEFAULT, "gtk_layer_set_keyboard_mode");
  static void *const setInteractivity =
      ::dlsym(RTLD_DEFAULT, "gtk_layer_set_keyboard_interactivity");
  if (setMode) {
    reinterpret_cast<SetMode>(setMode)(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  } else if (setInteractivity) {
    reinterpret_cast<SetInteractivity>(setInteractivity)(window, FALSE);
  }
}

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

// A move shorter than this, in points, is still a click.
constexpr double dragThreshold = 4;

} // namespace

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
    takeNoKeyboard(window);
    return;
  }
  if (!isWayland(display)) {
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_keep_below(window, TRUE);
    gtk_window_stick(window);
  }
}

GdkMonitor *outputNamed(GdkDisplay *display, const std::optional<std::string> &name) {
  const int count = gdk_display_get_n_monitors(display);
  if (name) {
    for (int i = 0; i < count; ++i) {
      GdkMonitor *monitor = gdk_display_get_monitor(display, i);
      if (outputName(monitor) == *name) {
        return monitor;
      }
    }
  }
  if (GdkMonitor *primary = gdk_display_get_primary_monitor(display)) {
    return primary;
  }
  return count > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

std::string outputName(GdkMonitor *monitor) {
  const char *model = monitor ? gdk_monitor_get_model(monitor) : nullptr;
  return model ? model : "";
}

bool canPlace(GtkWindow *window) {
  GdkDisplay *display = gtk_widget_get_display(GTK_WIDGET(window));
  return !isWayland(display) || gtk_layer_is_layer_window(window);
}

void placeDesktopWindow(GtkWindow *window, const DesktopPlace &place) {
  GdkDisplay *display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor *monitor = outputNamed(display, place.output);
  const int x = static_cast<int>(std::lround(place.x));
  const int y = static_cast<int>(std::lround(place.y));
  if (gtk_layer_is_layer_window(window)) {
    gtk_layer_set_monitor(window, monitor);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, x);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, y);
    return;
  }
  if (!isWayland(display)) {
    GdkRectangle area{0, 0, 0, 0};
    if (monitor) {
      gdk_monitor_get_geometry(monitor, &area);
    }
    gtk_window_move(window, area.x + x, area.y + y);
  }
}

WindowDrag::WindowDrag(GtkWindow *window, DesktopPlace start, const GdkEventButton &press)
    : window_(window), place_(start), start_(std::move(start)), pressX_(press.x), pressY_(press.y),
      pressRootX_(press.x_root), pressRootY_(press.y_root) {}

DesktopPlace WindowDrag::moved(const GdkEventMotion &motion) {
  if (gtk_layer_is_layer_window(window_)) {
    // A layer surface knows no global coordinates: the pointer's offset from where it pressed,
    // inside the surface, is how far the surface has still to go.
    const double dx = motion.x - pressX_, dy = motion.y - pressY_;
    if (!started_ && std::hypot(dx, dy) < dragThreshold) {
      return place_;
    }
    started_ = true;
    place_.x += dx;
    place_.y += dy;
    return place_;
  }
  const double dx = motion.x_root - pressRootX_, dy = motion.y_root - pressRootY_;
  if (!started_ && std::hypot(dx, dy) < dragThreshold) {
    return place_;
  }
  started_ = true;
  place_.x = start_.x + dx;
  place_.y = start_.y + dy;
  return place_;
}

} // namespace vornic::host
