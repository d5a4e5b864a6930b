#pragma once
// A rectangle with circular corners as a cairo path, for the host's own drawing (the contact
// sheet's outlines, the focus ring), which takes cairo alone and nothing of the view toolkit.
#include <algorithm>
#include <cairo.h>
#include <cmath>

namespace vornic::host {

// Appends the outline as a closed sub-path; the radius is cut to what the size allows.
inline void appendRoundedRectPath(cairo_t *cr, double x, double y, double width, double height,
                                  double radius) {
  const double r = std::max(0.0, std::min({radius, width / 2, height / 2}));
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + width - r, y + height - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + height - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

} // namespace vornic::host
