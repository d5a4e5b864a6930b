/*
 * Carries a drag from press to landing with functions that take the old state and return a new one
 * with at most one thing to do. Moves place the image, and the release gives a click or the
 * surface's single move. The caller then reports the place through layerDragAsked, and
 * layerDragApplied hands it back to be recorded. An event that does not fit the state changes
 * nothing.
 */
#include "host/layer_drag.h"

#include <cmath>
#include <utility>

namespace vornic::host {

namespace {

LayerDragStep only(LayerDrag drag) {
  return {std::move(drag), std::nullopt, std::nullopt, std::nullopt, false};
}

// The place that puts the pressed point under the pointer at `x`, `y`. The surface has not moved
// since the press, so either compositor's coordinates mean the same.
DesktopPlace underPointer(const LayerDrag &drag, double x, double y) {
  // A surface at x 100, pressed at 10 with the pointer now at 35, goes to 100 + 35 - 10 = 125.
  return {drag.start.output, drag.start.x + x - drag.pressX, drag.start.y + y - drag.pressY};
}

} // namespace

LayerDrag layerDragStart(DesktopPlace start, double x, double y) {
  return {std::move(start), x, y, false, false, std::nullopt};
}

LayerDragStep layerDragMoved(const LayerDrag &drag, double x, double y) {
  // The distance counts only until the drag starts, so going back to the pressed point does not
  // turn it into a click.
  if (drag.released ||
      (!drag.started && std::hypot(x - drag.pressX, y - drag.pressY) < dragThreshold)) {
    return only(drag);
  }
  LayerDrag next = drag;
  next.started = true;
  const DesktopPlace to = underPointer(next, x, y);
  return {std::move(next), to, std::nullopt, std::nullopt, false};
}

LayerDragStep layerDragReleased(const LayerDrag &drag, double x, double y) {
  if (drag.released) {
    return only(drag);
  }
  LayerDrag next = drag;
  next.released = true;
  if (!drag.started) {
    return {std::move(next), std::nullopt, std::nullopt, std::nullopt, true};
  }
  const DesktopPlace to = underPointer(next, x, y);
  return {std::move(next), std::nullopt, to, std::nullopt, false};
}

LayerDragStep layerDragAsked(const LayerDrag &drag, const DesktopPlace &went) {
  if (!drag.released || !drag.started || drag.landing) {
    return only(drag);
  }
  LayerDrag next = drag;
  next.landing = went;
  return only(std::move(next));
}

LayerDragStep layerDragApplied(const LayerDrag &drag) {
  if (!drag.landing) {
    return only(drag);
  }
  LayerDrag next = drag;
  const DesktopPlace landed = *next.landing;
  next.start = landed;
  next.landing.reset();
  return {std::move(next), std::nullopt, std::nullopt, landed, false};
}

} // namespace vornic::host
