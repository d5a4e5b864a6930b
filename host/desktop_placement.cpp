#include "host/desktop_placement.h"

#include <algorithm>

namespace vornic::host {

PlaceRect stackedPlace(double outputWidth, double outputHeight, double width, double height,
                       const std::vector<PlaceRect> &taken, double margin) {
  auto overlaps = [&](const PlaceRect &a) {
    return std::any_of(taken.begin(), taken.end(), [&](const PlaceRect &b) {
      return a.x < b.x + b.width + margin && b.x < a.x + a.width + margin &&
             a.y < b.y + b.height + margin && b.y < a.y + a.height + margin;
    });
  };
  // Columns right to left, each filled top to bottom; a spot is tried at every point where a
  // widget above it ends, so the first free one is found in a handful of steps.
  for (double x = outputWidth - margin - width; x >= margin; x -= width + margin) {
    double y = margin;
    while (y + height <= outputHeight - margin) {
      const PlaceRect candidate{x, y, width, height};
      if (!overlaps(candidate)) {
        return candidate;
      }
      // Below the nearest widget in the way: no free spot lies between here and there.
      double next = outputHeight;
      for (const auto &b : taken) {
        if (x < b.x + b.width + margin && b.x < x + width + margin && y < b.y + b.height + margin &&
            b.y < y + height + margin) {
          next = std::min(next, b.y + b.height + margin);
        }
      }
      y = next;
    }
  }
  // A full desktop: the top-right corner, over whatever is there.
  return {std::max(margin, outputWidth - margin - width), margin, width, height};
}

PlaceRect clampedInside(const PlaceRect &widget, double outputWidth, double outputHeight) {
  PlaceRect inside = widget;
  inside.x = std::max(0.0, std::min(widget.x, outputWidth - widget.width));
  inside.y = std::max(0.0, std::min(widget.y, outputHeight - widget.height));
  return inside;
}

DesktopPlace firstPlace(const hostclient::PlacedWidget &widget, const OutputArea &primary,
                        double width, double height, const std::vector<ShownWidget> &others) {
  if (widget.x && widget.y) {
    return {widget.output.value_or(primary.name), *widget.x, *widget.y};
  }
  std::vector<PlaceRect> taken;
  for (const auto &other : others) {
    if (other.place.output == primary.name) {
      taken.push_back({other.place.x, other.place.y, other.width, other.height});
    }
  }
  const PlaceRect spot =
      stackedPlace(primary.width, primary.height, width, height, taken, stackMargin);
  return {primary.name, spot.x, spot.y};
}

std::optional<DesktopPlace> placeFromRegistry(const hostclient::PlacedWidget &was,
                                              const hostclient::PlacedWidget &is) {
  const bool moved = is.x != was.x || is.y != was.y || is.output != was.output;
  if (!moved || !is.x || !is.y) {
    return std::nullopt;
  }
  return DesktopPlace{is.output.value_or(""), *is.x, *is.y};
}

std::optional<DesktopPlace> dragMovesTo(const DragStep &drag, const DesktopPlace &to,
                                        const DesktopPlace &shown) {
  if (!drag.started || !drag.canPlace || to == shown) {
    return std::nullopt;
  }
  return to;
}

DragEnd dragEnded(const DragStep &drag, const std::optional<DesktopPlace> &shown) {
  if (!drag.started) {
    return {true, std::nullopt};
  }
  if (!drag.canPlace || !shown) {
    return {};
  }
  return {false, shown};
}

} // namespace vornic::host
