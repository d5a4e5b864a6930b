#pragma once
// The symbol glyphs the toolkit draws itself, as vector paths scaled by the font size.

#include "platform/views/geometry.h"

#include <string_view>

typedef struct _cairo cairo_t;

namespace vornic::views {

// The box of a symbol at a font size; unknown names get the box of a square glyph.
Size symbolSize(std::string_view name, double fontSize);

// Adds the symbol's outline, fitted to `box`, to the current path of `cr` (nothing for unknown
// names). Fill it with the winding rule.
void appendSymbolPath(cairo_t *cr, std::string_view name, const Rect &box);

} // namespace vornic::views
