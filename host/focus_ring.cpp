/*
 * Draws a focus ring just inside a link's edge, in near-black or white, whichever stands out
 * better from the picture there. Drawing first samples the picture's pixels along the ring, then
 * judges each candidate by its lowest contrast with those samples, and adds a halo when even the
 * better one falls below 3. Sampling uses the link's position in the picture, but the stroke
 * starts from the origin, so the cairo context must already be translated to the link's top left
 * corner.
 */
#include "host/focus_ring.h"

#include "host/cairo_path.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vornic::host {

namespace {

// Points: the ring's width, its inset from the link's edge and the radius of its corners.
constexpr double ringWidth = 2;
constexpr double ringInset = 1;
constexpr double ringRadius = 6;

constexpr Rgb nearBlack{0.07, 0.07, 0.08};
constexpr Rgb white{1, 1, 1};

double linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

} // namespace

// Starts from 21, the ratio of white to black (1.05 / 0.05), so an empty `behind` counts as full
// contrast.
double weakestContrast(const Rgb &ring, const std::vector<Rgb> &behind) {
  double least = 21;
  for (const Rgb &colour : behind) {
    least = std::min(least, contrastRatio(ring, colour));
  }
  return least;
}

double relativeLuminance(const Rgb &c) {
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrastRatio(const Rgb &a, const Rgb &b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A tie goes to near-black, which is also the answer when nothing could be sampled.
Rgb focusRingColour(const std::vector<Rgb> &behind) {
  return weakestContrast(nearBlack, behind) >= weakestContrast(white, behind) ? nearBlack : white;
}

std::vector<Rgb> colorsAlongRing(cairo_surface_t *picture, const AccessibleLink &link) {
  std::vector<Rgb> colours;
  if (!picture || cairo_image_surface_get_format(picture) != CAIRO_FORMAT_ARGB32) {
    return colours;
  }
  // Pending drawing must reach the image's memory before the pixels are read directly.
  cairo_surface_flush(picture);
  double scaleX = 1, scaleY = 1;
  cairo_surface_get_device_scale(picture, &scaleX, &scaleY);
  const int width = cairo_image_surface_get_width(picture);
  const int height = cairo_image_surface_get_height(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  const unsigned char *data = cairo_image_surface_get_data(picture);
  auto sample = [&](double x, double y) {
    const int px = static_cast<int>(std::floor(x * scaleX));
    const int py = static_cast<int>(std::floor(y * scaleY));
    if (px < 0 || py < 0 || px >= width || py >= height) {
      return;
    }
    // The stride counts bytes, so the row is found before the cast and `px` then steps in whole
    // pixels.
    const uint32_t pixel =
        reinterpret_cast<const uint32_t *>(data + static_cast<std::ptrdiff_t>(py) * stride)[px];
    const double alpha = (pixel >> 24) / 255.0;
    if (alpha < 0.5) {
      return; // outside the rounded corners: the desktop shows there
    }
    // ARGB32 channels are premultiplied: red 102 with alpha 204 is 0.4 / 0.8 = 0.5.
    colours.push_back({((pixel >> 16) & 0xff) / 255.0 / alpha,
                       ((pixel >> 8) & 0xff) / 255.0 / alpha, (pixel & 0xff) / 255.0 / alpha});
  };
  // Beside the ring on both sides and under it, every half point around the edge.
  for (const double inset : {0.5, ringInset + ringWidth / 2, ringInset + ringWidth + 0.5}) {
    // The insets come to 0.5, 2 and 3.5, around a ring covering 1 to 3.
    const double left = link.x + inset, top = link.y + inset;
    const double right = link.x + link.width - inset, bottom = link.y + link.height - inset;
    for (double x = left; x <= right; x += 0.5) {
      sample(x, top);
      sample(x, bottom);
    }
    for (double y = top; y <= bottom; y += 0.5) {
      sample(left, y);
      sample(right, y);
    }
  }
  return colours;
}

void drawFocusRing(cairo_t *cr, cairo_surface_t *picture, const AccessibleLink &link) {
  const std::vector<Rgb> behind = colorsAlongRing(picture, link);
  const Rgb colour = focusRingColour(behind);
  cairo_save(cr);
  // Cairo centres a stroke on its path, so the path runs 2 points in: a link 100 wide gets one 96
  // wide.
  const double half = ringWidth / 2;
  appendRoundedRectPath(cr, ringInset + half, ringInset + half, link.width - 2 * (ringInset + half),
                        link.height - 2 * (ringInset + half), ringRadius);
  if (weakestContrast(colour, behind) < 3) {
    // Light and dark both lie behind it: a point of the other colour on each side keeps the ring
    // standing out from either.
    const Rgb halo = colour == white ? nearBlack : white;
    cairo_set_source_rgb(cr, halo.r, halo.g, halo.b);
    // Four points wide, it covers 0 to 4 from the edge; the path is preserved for the ring stroked
    // over its middle.
    cairo_set_line_width(cr, ringWidth + 2);
    cairo_stroke_preserve(cr);
  }
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_set_line_width(cr, ringWidth);
  cairo_stroke(cr);
  cairo_restore(cr);
}

} // namespace vornic::host
