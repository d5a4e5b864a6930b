#pragma once
// Which display server the desktop widgets use, from what the session offers: a pure choice.

#include <optional>
#include <string>

namespace vornic::host {

// What the session offers, as found before GTK opens a display.
struct SessionOffer {
  bool wayland = false;    // a Wayland compositor answers
  bool layerShell = false; // and it offers layer-shell
  bool x11 = false;        // an X display answers (Xorg, or XWayland beside the compositor)

  bool operator==(const SessionOffer &) const = default;
};

enum class Surface { layerShell, x11, plainWayland, none };

// The surface the widgets get: layer-shell where offered, else X11, else a plain Wayland window.
Surface chooseSurface(const SessionOffer &offer);

// The GDK backend to allow for `surface` ("x11" or "wayland"), none to leave GDK's own order.
std::optional<std::string> backendFor(Surface surface);

} // namespace vornic::host
