#pragma once
// The ring drawn around the link that has the keyboard: near-black or white, whichever stands out
// more from the picture where the ring runs, so it meets 3:1 against the widget's background in
// light, dark and high-contrast looks alike.

#include "host/rendered_widget.h"

#include <cairo.h>
#include <vector>

namespace vornic::host {

// A colour, each channel 0..1, not premultiplied.
struct Rgb {
  double r = 0, g = 0, b = 0;
  bool operator==(const Rgb &) const = default;
};

// WCAG's relative luminance and contrast ratio (1 to 21).
double relativeLuminance(const Rgb &colour);
double contrastRatio(const Rgb &a, const Rgb &b);

// The ring's colour over `behind` (the picture's colours where the ring runs): near-black or
// white, whichever stands out more from the colour it contrasts least with. Against any one
// colour the better of the two reaches 4.5:1.
Rgb focusRingColour(const std::vector<Rgb> &behind);

// The picture's opaque colours along a link's edge, where its ring is drawn: `frame` in points,
// the picture's device scale giving its pixels.
std::vector<Rgb> colorsAlongRing(cairo_surface_t *picture, const AccessibleLink &frame);

// The least contrast `ring` has with any of `behind` (21 for none).
double weakestContrast(const Rgb &ring, const std::vector<Rgb> &behind);

// Draws the focus ring of `link` on `cr`, whose origin is the link's top-left corner: 2 points
// wide, 1 point inside the link's edge; where no one colour stands out 3:1 from everything behind
// it, edged on both sides with the other colour.
void drawFocusRing(cairo_t *cr, cairo_surface_t *picture, const AccessibleLink &link);

} // namespace vornic::host
