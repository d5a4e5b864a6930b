#pragma once
// The one place that knows which display server runs: makes a GTK window a desktop widget and
// moves it. On Wayland with layer-shell (wlroots compositors, KDE Plasma) the window is a surface
// on the bottom layer (over the wallpaper, under every window) with no exclusive zone, placed by
// its margins on one output; on Wayland without it, an undecorated window the compositor places.
// On X11 it is undecorated, kept below, on every workspace and out of the taskbar and pager.

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace vornic::host {

// Points from the top-left corner of an output.
struct DesktopPlace {
  std::string output;
  double x = 0, y = 0;

  bool operator==(const DesktopPlace &) const = default;
};

// "X11", "Wayland (layer-shell)" or "Wayland": for the log.
std::string displayServerName(GdkDisplay *display);

// Sets up `window` before it is realized.
void prepareDesktopWindow(GtkWindow *window);

// The output named `name` (its model, as GDK reports it), else the primary or first one.
GdkMonitor *outputNamed(GdkDisplay *display, const std::optional<std::string> &name);
std::string outputName(GdkMonitor *monitor);

// Whether the window can be put at a place of our choosing (not on Wayland without layer-shell).
bool canPlace(GtkWindow *window);
void placeDesktopWindow(GtkWindow *window, const DesktopPlace &place);

// Follows a drag of a window with the pointer from the place it had when button 1 went down.
class WindowDrag {
public:
  WindowDrag(GtkWindow *window, DesktopPlace start, const GdkEventButton &press);
  // The place the window moves to for this motion.
  DesktopPlace moved(const GdkEventMotion &motion);
  // Whether the pointer has gone far enough for a drag rather than a click.
  bool started() const { return started_; }

private:
  GtkWindow *window_;
  DesktopPlace place_, start_;
  double pressX_, pressY_, pressRootX_, pressRootY_;
  bool started_ = false;
};

} // namespace vornic::host
