#include "platform/views/symbols.h"

#include "platform/views/render.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>

namespace vornic::views {

namespace {

// A polygon with each corner rounded by a circular arc of radius r.
void roundedPolygon(cairo_t *cr, const double (*points)[2], int count, double r) {
  cairo_new_sub_path(cr);
  for (int i = 0; i < count; ++i) {
    const double *prev = points[(i + count - 1) % count];
    const double *at = points[i];
    const double *next = points[(i + 1) % count];
    double ax = prev[0] - at[0], ay = prev[1] - at[1];
    double bx = next[0] - at[0], by = next[1] - at[1];
    double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    ax /= la, ay /= la, bx /= lb, by /= lb;
    double angle = std::acos(std::clamp(ax * bx + ay * by, -1.0, 1.0));
    double cut = std::min({r / std::tan(angle / 2), la / 2, lb / 2});
    double startX = at[0] + ax * cut, startY = at[1] + ay * cut;
    double endX = at[0] + bx * cut, endY = at[1] + by * cut;
    if (i == 0) {
      cairo_move_to(cr, startX, startY);
    } else {
      cairo_line_to(cr, startX, startY);
    }
    // A quadratic corner through the vertex, written as a cubic.
    cairo_curve_to(cr, startX + 2.0 / 3 * (at[0] - startX), startY + 2.0 / 3 * (at[1] - startY),
                   endX + 2.0 / 3 * (at[0] - endX), endY + 2.0 / 3 * (at[1] - endY), endX, endY);
  }
  cairo_close_path(cr);
}

} // namespace

Size symbolSize(std::string_view name, double fontSize) {
  // A video camera is wider than tall; the box is close to the glyph's ink, as symbol images are.
  if (name == "video.fill") {
    return {fontSize * 1.45, fontSize * 0.92};
  }
  return {fontSize, fontSize};
}

void appendSymbolPath(cairo_t *cr, std::string_view name, const Rect &box) {
  if (name != "video.fill") {
    return;
  }
  double w = box.width, h = box.height, x = box.x, y = box.y;
  // The body: a rounded rectangle over the left two thirds.
  appendRoundedRectPath(cr, {x, y, w * 0.66, h}, h * 0.22);
  // The lens: a trapezoid widening to the right.
  const double lens[4][2] = {{x + w * 0.72, y + h * 0.36},
                             {x + w, y + h * 0.10},
                             {x + w, y + h * 0.90},
                             {x + w * 0.72, y + h * 0.64}};
  roundedPolygon(cr, lens, 4, h * 0.12);
}

} // namespace vornic::views
