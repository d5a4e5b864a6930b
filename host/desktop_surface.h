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
#include "host/glib_handles.h"
#include "host/layer_drag.h"
#include "host/surface_choice.h"

#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>

struct wl_callback;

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

// Follows a drag of a window with the pointer from the place it had when button 1 went down,
// moving it through `place` (which puts it at a place and says where it went, inside its output).
// A drag the desktop carried out ends with `keep` and the place the window is at: at the release
// on X11; on layer-shell, where the window stays hidden while an image of `picture` follows the
// pointer (host/layer_drag.h), once the compositor has applied its move, from the main loop. A drag
// of a window the host cannot place moves nothing and keeps nothing.
class WindowDrag {
public:
  using Picture = std::function<cairo_surface_t *()>;
  using Place = std::function<DesktopPlace(const DesktopPlace &)>;
  using Keep = std::function<void(const DesktopPlace &)>;

  WindowDrag(GtkWindow *window, DesktopPlace start, const GdkEventButton &press, Picture picture,
             Place place, Keep keep);
  WindowDrag(const WindowDrag &) = delete;
  WindowDrag &operator=(const WindowDrag &) = delete;
  ~WindowDrag();

  // Whether the button is still down: motions are the drag's.
  bool following() const { return following_; }
  // Whether the window draws nothing: its image shows it.
  bool hidesWindow() const { return layer_ && layer_->started && !layer_->released; }
  void moved(const GdkEventMotion &motion);
  // Whether the release ends a click rather than a drag.
  bool released(const GdkEventButton &release);

private:
  void follow(const LayerDragStep &step);
  void showImage(const DesktopPlace &place);
  void waitForCompositor();
  static void frameDone(void *data, wl_callback *callback, uint32_t time);

  GtkWindow *window_;
  Picture picture_;
  Place place_;
  Keep keep_;
  bool following_ = true;
  // On X11: the root coordinates of the press, and where the window was and is.
  DesktopPlace start_, shown_;
  double pressRootX_, pressRootY_;
  bool started_ = false;
  // On layer-shell: the drag's state, the image (a window of its own), the frame callback of the
  // commit that carries the window's move, and the main loop's turn that follows its answer.
  struct CallbackDestroy {
    void operator()(wl_callback *callback) const;
  };
  std::optional<LayerDrag> layer_;
  GtkWidget *image_ = nullptr;
  std::unique_ptr<wl_callback, CallbackDestroy> frame_;
  SourceId landed_;
};

} // namespace vornic::host
