#pragma once
// Where the desktop host puts a widget, decided without a display: the first place of a widget
// that has none (stacked so as to overlap no other), keeping a widget inside its output, following
// the registry when another program moves a widget, and which drags are kept. The window moves
// itself (host/desktop_surface.h); these rules only say where.

#include "platform/hostclient/widget_registry.h"

#include <optional>
#include <string>
#include <vector>

namespace vornic::host {

// Points between stacked widgets and from the output's edges.
inline constexpr double stackMargin = 20;

// Points from the top-left corner of an output.
struct DesktopPlace {
  std::string output;
  double x = 0, y = 0;

  bool operator==(const DesktopPlace &) const = default;
};

struct PlaceRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// Where a widget of `width` × `height` goes when it has no place of its own: in columns from the
// top-right corner of an output of `outputWidth` × `outputHeight` (points), `margin` from its edges
// and other widgets, at the first spot that overlaps none of `taken`.
PlaceRect stackedPlace(double outputWidth, double outputHeight, double width, double height,
                       const std::vector<PlaceRect> &taken, double margin);

// `widget` moved the least so that it lies inside an output of the given size (at its top-left
// corner when it is larger than the output).
PlaceRect clampedInside(const PlaceRect &widget, double outputWidth, double outputHeight);

// An output by its name and the size of its work area, in points.
struct OutputArea {
  std::string name;
  double width = 0, height = 0;
};

// A widget on screen: where the desktop put it, and its size in points.
struct ShownWidget {
  DesktopPlace place;
  double width = 0, height = 0;
};

// Where a widget of `width` × `height` goes the first time it is shown: its place in the registry
// (on `primary` when the registry names no output), else stacked on `primary`, clear of the
// widgets `others` shows there.
DesktopPlace firstPlace(const hostclient::PlacedWidget &widget, const OutputArea &primary,
                        double width, double height, const std::vector<ShownWidget> &others);

// Where a widget goes when its registry entry changes from `was` to `is`: the entry's new place
// when its place or output changed and it has one; else nothing (it stays).
std::optional<DesktopPlace> placeFromRegistry(const hostclient::PlacedWidget &was,
                                              const hostclient::PlacedWidget &is);

// A drag, between button 1 going down and up, on a surface the host places (`canPlace`) or one
// the compositor places (a plain Wayland window, which the host cannot move).
struct DragStep {
  bool started = false; // the pointer went far enough for a drag rather than a click
  bool canPlace = false;
};

// Where a motion of the drag sends the widget now at `shown`: to `to`, the place the pointer asks
// for, once the drag has started and where the host can move the window; else nowhere.
std::optional<DesktopPlace> dragMovesTo(const DragStep &drag, const DesktopPlace &to,
                                        const DesktopPlace &shown);

// What the button going up means.
struct DragEnd {
  bool click = false;                 // no drag began: the press was a click
  std::optional<DesktopPlace> record; // the place to keep in the registry
};

// A drag the host carried out is recorded at `shown`, where the desktop put the widget; one it did
// not carry out is never recorded, whatever the pointer did.
DragEnd dragEnded(const DragStep &drag, const std::optional<DesktopPlace> &shown);

} // namespace vornic::host
