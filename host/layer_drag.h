#pragma once
// A drag of a layer-shell surface, decided without a display. Such a surface sees the pointer only
// relative to itself, and compositors differ on which place of the surface that is while a button
// is down: sway reports it relative to where the surface was at the press, KWin relative to where
// the surface is now, so a surface that moved under the pointer cannot tell how far the pointer
// went. The surface therefore stays where it was, hidden, until the button goes up, while an image
// of it that takes no input follows the pointer; then it moves once, to where the pointer put it,
// and that place is kept once the compositor has applied the move.

#include "host/desktop_placement.h"

#include <optional>

namespace vornic::host {

// A move shorter than this, in points, is still a click.
inline constexpr double dragThreshold = 4;

struct LayerDrag {
  DesktopPlace start;                  // where the surface is, and stays while the button is down
  double pressX = 0, pressY = 0;       // where button 1 went down, in the surface
  bool started = false;                // the pointer went far enough for a drag rather than a click
  bool released = false;               // button 1 went up
  std::optional<DesktopPlace> landing; // released: where the surface went, until applied

  bool operator==(const LayerDrag &) const = default;
};

// What an event of the drag asks for.
struct LayerDragStep {
  LayerDrag drag;                     // the drag after it
  std::optional<DesktopPlace> show;   // the image goes here
  std::optional<DesktopPlace> move;   // the surface goes here; then say where it went
  std::optional<DesktopPlace> record; // the drag is over, carried out: keep this place
  bool click = false;                 // the button went up without a drag

  bool operator==(const LayerDragStep &) const = default;
};

// Button 1 went down at `x`, `y` in a surface at `start`.
LayerDrag layerDragStart(DesktopPlace start, double x, double y);

// The pointer at `x`, `y` in the surface: once past the threshold, the image goes where it keeps
// the pressed point under the pointer.
LayerDragStep layerDragMoved(const LayerDrag &drag, double x, double y);

// Button 1 up at `x`, `y`: a click before the drag started, else the surface's one move.
LayerDragStep layerDragReleased(const LayerDrag &drag, double x, double y);

// The surface was put at `went` for the release (inside its output): it lands there.
LayerDragStep layerDragAsked(const LayerDrag &drag, const DesktopPlace &went);

// The compositor applied the surface's move: where it landed is kept.
LayerDragStep layerDragApplied(const LayerDrag &drag);

} // namespace vornic::host
