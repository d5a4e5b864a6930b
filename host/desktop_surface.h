#pragma once
// The one place that knows which display server runs: chooses it, makes a GTK window a desktop
// widget and moves it. On Wayland with layer-shell (wlroots compositors, KDE Plasma) the window is
// a surface on the bottom layer (over the wallpaper, under every window) with no exclusive zone,
// placed by its margins on one output. A Wayland compositor without layer-shell (GNOME) is left
// for its XWayland where one answers. On X11 the window is a desktop window (EWMH type DESKTOP),
// kept below, on every workspace and out of the taskbar and pager: openbox, xfwm4 and mutter keep
// such windows under every other, out of the window switcher and on screen through "Show
// desktop", yet hand them clicks and honour their own moves (a UTILITY window, which GTK offers
// for the purpose, is hidden by openbox's and mutter's "Show desktop"). Only with neither is the
// widget an undecorated window the compositor places.

#include "host/desktop_placement.h"
#include "host/surface_choice.h"

#include <gtk/gtk.h>
#include <optional>
#include <string>

namespace vornic::host {

// Asks the compositor named by WAYLAND_DISPLAY for its globals and, where it lacks layer-shell,
// opens the X display named by DISPLAY (only then: `x11` stays false without Wayland). Nothing when
// GDK_BACKEND already names the backend.
std::optional<SessionOffer> probeSession();

// "X11", "Wayland (layer-shell)" or "Wayland": for the log.
std::string displayServerName(GdkDisplay *display);

// What the user loses when `display` gives ordinary windows only, to say once; else nothing.
std::optional<std::string> plainWindowNotice(GdkDisplay *display);

// Sets up `window` before it is realized.
void prepareDesktopWindow(GtkWindow *window);

// An output's connector name ("DP-1", "HEADLESS-2"), as stored with a widget's place: the RandR
// output's name on X11, the compositor's name for it (xdg-output) on Wayland; its model where
// neither is known.
std::string outputName(GdkMonitor *monitor);

// The output called `name`: by connector name, else by model (as older registries stored it);
// none when no such output is connected.
GdkMonitor *outputCalled(GdkDisplay *display, const std::string &name);

// The output called `name` where there is one, else the primary or first one.
GdkMonitor *outputNamed(GdkDisplay *display, const std::optional<std::string> &name);

// Whether the window can be put at a place of our choosing (not on Wayland without layer-shell).
bool canPlace(GtkWindow *window);

// Puts the window, `width` × `height` points, at `place`; where its output is gone, on the
// primary one. Either way it stays inside the output. Returns where it went.
DesktopPlace placeDesktopWindow(GtkWindow *window, const DesktopPlace &place, double width,
                                double height);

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
