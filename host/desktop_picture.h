#pragma once
// A desktop widget's picture as the widget program's `render` leaves it: the PNG and view tree
// written beside each other, read back together with the corners cut round. Cairo only: no
// display is needed to make one.

#include "host/glib_handles.h"
#include "platform/error/result.h"

#include <filesystem>
#include <glib.h>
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

// The picture `render --out base` wrote (base.png, base.json) at `pixelScale`; the files stay
// (see RenderFileRemover). An error saying which one is missing or unreadable. Safe on any thread.
error::Result<Picture> loadPicture(const std::filesystem::path &base, int pixelScale);

// Removes what renders leave (base.png, base.json) on a thread of its own: removing files waits on
// a busy disk for milliseconds, which a new picture on the way to the screen should not.
// Destroying it waits for the removals asked for.
class RenderFileRemover {
public:
  RenderFileRemover();
  RenderFileRemover(const RenderFileRemover &) = delete;
  RenderFileRemover &operator=(const RenderFileRemover &) = delete;
  ~RenderFileRemover();

  // Any thread.
  void remove(const std::filesystem::path &base);

private:
  GThreadPool *pool_;
};

} // namespace vornic::host
