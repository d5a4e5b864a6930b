/*
 * Turns the PNG and view tree left by one render into a Picture with transparent corners, and
 * deletes such files on a worker thread. loadPicture cuts the corners while the surface still
 * counts in plain pixels, and only then sets its device scale and works out its size in points.
 * The corner shape is drawn in points, so one radius serves every pixel scale.
 */
#include "host/desktop_picture.h"

#include "platform/container/files.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unistd.h>

namespace vornic::host {

namespace {

void roundRectangle(cairo_t *cr, double w, double h) {
  // A small picture gets a smaller radius so that the arcs never cross: 100 × 30 points gives 15
  // instead of 22.
  const double r = std::min({cornerRadius, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, w - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, w - r, h - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

} // namespace

CairoSurfacePtr withRoundCorners(cairo_surface_t *image, int pixelScale) {
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const double w = width / double(pixelScale), h = height / double(pixelScale);
  CairoSurfacePtr rounded(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  cairo_t *cr = cairo_create(rounded.get());
  cairo_scale(cr, pixelScale, pixelScale);
  roundRectangle(cr, w, h);
  cairo_clip(cr);
  // The clip keeps the shape it got under the scale, while the image is painted pixel for pixel,
  // without resampling.
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return rounded;
}

namespace {

// A picture with an alpha channel has its corners cleared where it lies, not copied: only the
// corners' pixels are touched.
CairoSurfacePtr cutCorners(CairoSurfacePtr image, int pixelScale) {
  if (cairo_image_surface_get_format(image.get()) != CAIRO_FORMAT_ARGB32) {
    return withRoundCorners(image.get(), pixelScale); // no alpha to clear: a copy that has one
  }
  const double w = cairo_image_surface_get_width(image.get()) / double(pixelScale);
  const double h = cairo_image_surface_get_height(image.get()) / double(pixelScale);
  cairo_t *cr = cairo_create(image.get());
  cairo_scale(cr, pixelScale, pixelScale);
  cairo_rectangle(cr, 0, 0, w, h);
  roundRectangle(cr, w, h);
  // Even-odd leaves out the area inside both shapes, so the clear reaches only what lies between
  // the rectangle and the arcs.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(image.get());
  return image;
}

} // namespace

error::Result<Picture> loadPicture(const std::filesystem::path &base, int pixelScale) {
  const std::string pngPath = base.string() + ".png";
  const std::string treePath = base.string() + ".json";
  CairoSurfacePtr image(cairo_image_surface_create_from_png(pngPath.c_str()));
  auto tree = container::readWholeFile(treePath);
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
    return error::Error{"it wrote no readable picture"};
  }
  if (!tree) {
    return error::Error{"it wrote no view tree"};
  }
  image = cutCorners(std::move(image), pixelScale);
  // Set after the cutting, which scales by itself and would otherwise be scaled twice. The width
  // and height read below stay in pixels: 340 at scale 2 gives 170 points.
  cairo_surface_set_device_scale(image.get(), pixelScale, pixelScale);
  Picture picture;
  picture.width = cairo_image_surface_get_width(image.get()) / double(pixelScale);
  picture.height = cairo_image_surface_get_height(image.get()) / double(pixelScale);
  picture.image = std::move(image);
  picture.tree = *std::move(tree);
  return picture;
}

RenderFileRemover::RenderFileRemover()
    : pool_(g_thread_pool_new(
          [](gpointer data, gpointer) {
            // Runs on the pool's thread.
            const std::unique_ptr<std::string> base(static_cast<std::string *>(data));
            ::unlink((*base + ".png").c_str());
            ::unlink((*base + ".json").c_str());
          },
          nullptr, 1, FALSE, nullptr)) {}

RenderFileRemover::~RenderFileRemover() {
  g_thread_pool_free(pool_, FALSE, TRUE);
}

void RenderFileRemover::remove(const std::filesystem::path &base) {
  // The worker's unique_ptr takes over this string and frees it.
  g_thread_pool_push(pool_, new std::string(base.string()), nullptr);
}

} // namespace vornic::host
