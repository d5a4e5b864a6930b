#pragma once
// The laid-out view tree as JSON. Each node is
//   {"kind": "...", "frame": {"x","y","width","height"}, "children": [...]}
// (points, canvas coordinates; numbers rounded to 1/10000 point) plus, where they apply:
//   "text"          the whole string of a text (all runs, before any truncation)
//   "runs"          [{"text", "color", "strikethrough"?}] for every text, one per run
//   "font"          {"size", "weight": "regular|medium|semibold|bold"} (a text's first run; an
//                   image's sizing font)
//   "color"         "#RRGGBBAA" resolved for the appearance: a text's first run, a shape's fill or
//                   stroke, a colour view, an image, the root's container background
//   "strikethrough" "#RRGGBBAA" of the first struck run's line
//   "lineLimit", "lines" (lines shown), "truncated" (true when cut) on texts
//   "symbol" on images; "cornerRadius", "cornerStyle" ("circular|continuous"), "lineWidth" (only
//   when stroked) on shapes; "opacity"; "link" (URL; the root's is the widget URL).

#include "platform/color/color.h"
#include "platform/views/layout.h"

#include <string>

namespace vornic::views {

std::string layoutJson(const Layout &layout, color::Appearance appearance);

} // namespace vornic::views
