#pragma once
// A desktop widget's picture as the widget program's `render` leaves it: the PNG and view tree
// written beside each other, read back together with the corners cut round. Cairo only: no
// display is needed to make one.

#include "host/glib_handles.h"
#include "platform/error/result.h"

#include <filesystem>
#include <string>

namespace vornic::host {

// The radius of a widget's corners, in points: the host rounds them, as desktop widgets are.
inline constexpr double cornerRadius = 22;

// One render, image and view tree together: they are replaced as one, so a click always reads the
// links of the picture on screen.
struct Picture {
  CairoSurfacePtr image; // device scale set to the pixel scale
  std::string tree;
  double width = 0, height = 0; // points
};

// The picture with its corners cut round (transparent outside), at the same pixel size.
CairoSurfacePtr withRoundCorners(cairo_surface_t *image, int pixelScale);

// The picture `render --out base` wrote (base.png, base.json) at `pixelScale`; both files are
// removed, read or not. An error saying which one is missing or unreadable. Safe on any thread.
error::Result<Picture> loadPicture(const std::filesystem::path &base, int pixelScale);

} // namespace vornic::host
