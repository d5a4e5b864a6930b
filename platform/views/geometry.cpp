/*
 * Computes the overlap of two rectangles and the origin that places a box within another by
 * alignment, treating each axis on its own.
 */
#include "platform/views/geometry.h"

#include <algorithm>

namespace vornic::views {

Rect Rect::intersection(const Rect &other) const {
  double left = std::max(x, other.x), top = std::max(y, other.y);
  double right = std::min(maxX(), other.maxX()), bottom = std::min(maxY(), other.maxY());
  // Rectangles that don't meet give a zero length, not a negative one: spans 0–10 and 20–25 yield
  // width 0.
  return {left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
}

Point alignedOrigin(const Rect &outer, Size inner, Alignment alignment) {
  // For lengths 100 and 40 the offsets are 0, 30 and 60. An inner length of 120 centres at -10,
  // overhanging both sides equally.
  auto offset = [](double outerLength, double innerLength, int where) {
    return where == 0   ? 0.0
           : where == 1 ? (outerLength - innerLength) / 2
                        : outerLength - innerLength;
  };
  int h = alignment.horizontal == HorizontalAlignment::leading  ? 0
          : alignment.horizontal == HorizontalAlignment::center ? 1
                                                                : 2;
  int v = alignment.vertical == VerticalAlignment::top      ? 0
          : alignment.vertical == VerticalAlignment::center ? 1
                                                            : 2;
  return {outer.x + offset(outer.width, inner.width, h),
          outer.y + offset(outer.height, inner.height, v)};
}

} // namespace vornic::views
