#pragma once
// Drawing a Layout with cairo into a bitmap, and PNG output. The renderer only reads the layout's
// draw list: it first snaps it to the pixel grid (roundToPixels), then draws each command,
// resolving dynamic colours against the appearance of this render. One layout can therefore be
// drawn in light and dark, at any pixel scale.

#include "platform/color/color.h"
#include "platform/error/result.h"
#include "platform/views/layout.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace vornic::views {

// Moves every edge of a shape, symbol and clip, and the origin of every text, to the nearest
// pixel boundary at `pixelScale` pixels per point; sizes follow from the rounded edges, so
// neighbours stay adjacent.
std::vector<DrawCommand> roundToPixels(const std::vector<DrawCommand> &commands, double pixelScale);

// Adds a rectangle with rounded corners to the current path of `cr`; the radius is clamped to half
// the shorter side. Continuous corners start 1.528 radii before the corner and bend with smoothly
// growing curvature (three cubic segments per corner), the curve of "squircle" icons; when the
// rectangle is too small for that run-in, the corner falls back to a circular arc.
void appendRoundedRectPath(cairo_t *cr, const Rect &r, double radius,
                           CornerStyle style = CornerStyle::circular);

// A rendered bitmap (cairo ARGB32 underneath). Empty (width and height 0) when the surface could
// not be made, for example for a canvas beyond cairo's 32767-pixel limit.
class Image {
public:
  struct Pixel {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0; // straight alpha
    bool operator==(const Pixel &) const = default;
  };

  int width() const;
  int height() const;
  // The pixel at column x, row y; transparent black outside the image.
  Pixel pixel(int x, int y) const;
  // Writes a PNG file; an error ("write PNG <path>: <reason>") for an empty image too.
  error::Result<void> writePng(const std::string &path) const;
  // The PNG bytes; an error ("encode PNG: <reason>") for an empty image.
  error::Result<std::vector<std::uint8_t>> encodePng() const;

  struct SurfaceDestroy {
    void operator()(cairo_surface_t *surface) const;
  };
  explicit Image(std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface)
      : surface_(std::move(surface)) {}

private:
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface_;
};

// Draws the layout at `pixelScale` pixels per point (clamped to 0.25...16; not a number gives 2)
// into a bitmap of ceil(canvas × scale) pixels, transparent where nothing is drawn.
Image render(const Layout &layout, color::Appearance appearance, double pixelScale = 2);

} // namespace vornic::views
