#include "platform/views/render.h"

#include "platform/views/pango_text.h"
#include "platform/views/symbols.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <pango/pangocairo.h>

namespace vornic::views {

namespace {

struct CairoDestroy {
  void operator()(cairo_t *cr) const { cairo_destroy(cr); }
};

Rect snap(const Rect &r, double scale) {
  double left = std::round(r.x * scale) / scale, top = std::round(r.y * scale) / scale;
  double right = std::round(r.maxX() * scale) / scale;
  double bottom = std::round(r.maxY() * scale) / scale;
  return {left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
}

void setColor(cairo_t *cr, const color::Color &c) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

} // namespace

void appendRoundedRectPath(cairo_t *cr, const Rect &r, double radius, CornerStyle style) {
  double limit = std::min(r.width, r.height) / 2;
  radius = std::clamp(radius, 0.0, limit);
  if (radius <= 0) {
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    return;
  }
  constexpr double runIn = 1.52866483;
  if (style == CornerStyle::circular || radius * runIn > limit) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.maxX() - radius, r.y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, r.x + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    return;
  }
  // One corner in a frame where (a, b) is (distance along the edge we come from, distance along
  // the edge we go to), measured from the corner; mapped per corner by `at`.
  static constexpr double curve[][2] = {
      {1.52866483, 0.0},        {1.08849323, 0.0},        {0.86840689, 0.0},
      {0.66993427, 0.06549600}, {0.63149399, 0.07491100}, {0.37282392, 0.16905899},
      {0.16906013, 0.37282401}, {0.07491176, 0.63149399}, {0.06549569, 0.66993493},
      {0.0, 0.86840701},        {0.0, 1.08849299},        {0.0, 1.52866483},
  };
  struct Corner {
    double cx, cy; // the corner point
    double ax, ay; // unit vector back along the incoming edge
    double bx, by; // unit vector along the outgoing edge
  };
  const Corner corners[4] = {
      {r.maxX(), r.y, -1, 0, 0, 1},       // top trailing
      {r.maxX(), r.maxY(), 0, -1, -1, 0}, // bottom trailing
      {r.x, r.maxY(), 1, 0, 0, -1},       // bottom leading
      {r.x, r.y, 0, 1, 1, 0},             // top leading
  };
  cairo_new_sub_path(cr);
  for (int i = 0; i < 4; ++i) {
    const Corner &c = corners[i];
    auto at = [&](int k, double &x, double &y) {
      x = c.cx + radius * (curve[k][0] * c.ax + curve[k][1] * c.bx);
      y = c.cy + radius * (curve[k][0] * c.ay + curve[k][1] * c.by);
    };
    double x0, y0, x1, y1, x2, y2, x3, y3;
    at(0, x0, y0);
    if (i == 0) {
      cairo_move_to(cr, x0, y0);
    } else {
      cairo_line_to(cr, x0, y0);
    }
    at(1, x1, y1), at(2, x2, y2), at(3, x3, y3);
    cairo_curve_to(cr, x1, y1, x2, y2, x3, y3);
    at(4, x0, y0);
    cairo_line_to(cr, x0, y0);
    at(5, x1, y1), at(6, x2, y2), at(7, x3, y3);
    cairo_curve_to(cr, x1, y1, x2, y2, x3, y3);
    at(8, x0, y0);
    cairo_line_to(cr, x0, y0);
    at(9, x1, y1), at(10, x2, y2), at(11, x3, y3);
    cairo_curve_to(cr, x1, y1, x2, y2, x3, y3);
  }
  cairo_close_path(cr);
}

namespace {

void drawShape(cairo_t *cr, const draw::Shape &shape, color::Appearance appearance) {
  color::Color color = shape.color.resolve(appearance);
  if (color.alpha <= 0) {
    return;
  }
  setColor(cr, color);
  if (!shape.strokeWidth) {
    appendRoundedRectPath(cr, shape.frame, shape.cornerRadius, shape.cornerStyle);
    cairo_fill(cr);
    return;
  }
  double width = *shape.strokeWidth;
  if (!(width > 0)) {
    return;
  }
  // The border stays inside the bounds: the outline is inset by half the line width, and its
  // corner radius shrinks by as much.
  double half = width / 2;
  Rect inset{shape.frame.x + half, shape.frame.y + half, std::max(0.0, shape.frame.width - width),
             std::max(0.0, shape.frame.height - width)};
  appendRoundedRectPath(cr, inset, std::max(0.0, shape.cornerRadius - half), shape.cornerStyle);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, 10);
  cairo_stroke(cr);
}

cairo_status_t appendBytes(void *closure, const unsigned char *data, unsigned int length) {
  auto *bytes = static_cast<std::vector<std::uint8_t> *>(closure);
  bytes->insert(bytes->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// A growing bounding box; empty until the first rectangle.
struct Extent {
  bool empty = true;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  void add(const Rect &r) {
    if (!(r.width > 0 && r.height > 0)) {
      return;
    }
    minX = empty ? r.x : std::min(minX, r.x);
    minY = empty ? r.y : std::min(minY, r.y);
    maxX = empty ? r.maxX() : std::max(maxX, r.maxX());
    maxY = empty ? r.maxY() : std::max(maxY, r.maxY());
    empty = false;
  }
};

bool usable(cairo_surface_t *surface) {
  return surface && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
}

} // namespace

std::vector<DrawCommand> roundToPixels(const std::vector<DrawCommand> &commands,
                                       double pixelScale) {
  std::vector<DrawCommand> rounded;
  rounded.reserve(commands.size());
  for (const auto &command : commands) {
    DrawCommand copy = command;
    if (auto *shape = std::get_if<draw::Shape>(&copy)) {
      shape->frame = snap(shape->frame, pixelScale);
    }
    if (auto *symbol = std::get_if<draw::Symbol>(&copy)) {
      symbol->frame = snap(symbol->frame, pixelScale);
    }
    if (auto *clip = std::get_if<draw::PushClip>(&copy)) {
      clip->frame = snap(clip->frame, pixelScale);
    }
    if (auto *text = std::get_if<draw::Text>(&copy)) {
      text->frame.x = std::round(text->frame.x * pixelScale) / pixelScale;
      text->frame.y = std::round(text->frame.y * pixelScale) / pixelScale;
    }
    rounded.push_back(std::move(copy));
  }
  return rounded;
}

void Image::SurfaceDestroy::operator()(cairo_surface_t *surface) const {
  cairo_surface_destroy(surface);
}

int Image::width() const {
  return usable(surface_.get()) ? cairo_image_surface_get_width(surface_.get()) : 0;
}
int Image::height() const {
  return usable(surface_.get()) ? cairo_image_surface_get_height(surface_.get()) : 0;
}

Image::Pixel Image::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width() || y >= height()) {
    return {};
  }
  cairo_surface_flush(surface_.get());
  const unsigned char *data = cairo_image_surface_get_data(surface_.get());
  int stride = cairo_image_surface_get_stride(surface_.get());
  std::uint32_t argb;
  std::memcpy(&argb, data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
  // Premultiplied, native-endian ARGB.
  unsigned a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  if (a == 0) {
    return {};
  }
  auto straight = [a](unsigned c) {
    return static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
  };
  return {straight(r), straight(g), straight(b), static_cast<std::uint8_t>(a)};
}

error::Result<void> Image::writePng(const std::string &path) const {
  cairo_status_t status = usable(surface_.get())
                              ? cairo_surface_write_to_png(surface_.get(), path.c_str())
                              : CAIRO_STATUS_INVALID_SIZE;
  if (status != CAIRO_STATUS_SUCCESS) {
    return error::Error{"write PNG " + path + ": " + cairo_status_to_string(status)};
  }
  return {};
}

error::Result<std::vector<std::uint8_t>> Image::encodePng() const {
  std::vector<std::uint8_t> bytes;
  cairo_status_t status =
      usable(surface_.get())
          ? cairo_surface_write_to_png_stream(surface_.get(), appendBytes, &bytes)
          : CAIRO_STATUS_INVALID_SIZE;
  if (status != CAIRO_STATUS_SUCCESS) {
    return error::Error{std::string("encode PNG: ") + cairo_status_to_string(status)};
  }
  return bytes;
}

Image render(const Layout &layout, color::Appearance appearance, double pixelScale) {
  double scale = std::isnan(pixelScale) ? 2 : std::clamp(pixelScale, 0.25, 16.0);
  auto pixels = [&](double points) {
    double value = std::ceil(points * scale - 1e-6);
    return value > 32767 ? -1 : static_cast<int>(std::max(1.0, value));
  };
  int width = pixels(layout.canvas.width), height = pixels(layout.canvas.height);
  std::unique_ptr<cairo_surface_t, Image::SurfaceDestroy> surface(
      width < 0 || height < 0 ? nullptr
                              : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (!usable(surface.get())) {
    return Image(std::move(surface));
  }

  std::unique_ptr<cairo_t, CairoDestroy> owner(cairo_create(surface.get()));
  cairo_t *cr = owner.get();
  cairo_scale(cr, scale, scale);
  // A context that does not know the pixel scale: pango divides the strike line's position and
  // thickness by the device scale when metrics are unhinted, which sinks the line to the baseline
  // at 2x. Glyphs still rasterise at the surface's scale, as cairo picks the scaled font per
  // transform when drawing; text is then laid out exactly as the measurer measured it.
  GObjectPtr<PangoContext> context(
      pango_font_map_create_context(pango_cairo_font_map_get_default()));
  pango_text::configure(context.get());

  const std::vector<DrawCommand> commands = roundToPixels(layout.commands, scale);
  // Made when first needed: a group measures its texts' ink before drawing them.
  std::vector<GObjectPtr<PangoLayout>> textLayouts(commands.size());
  auto textLayout = [&](std::size_t index, const draw::Text &text) {
    if (!textLayouts[index]) {
      textLayouts[index] = pango_text::makeLayout(context.get(), text.text, text.wrapWidth,
                                                  text.maxLines, appearance)
                               .layout;
    }
    return textLayouts[index].get();
  };
  // Where the commands from `begin` up to the matching end of the group put ink, in points.
  auto groupInk = [&](std::size_t begin) {
    Extent ink;
    int depth = 0;
    for (std::size_t i = begin; i < commands.size(); ++i) {
      const DrawCommand &command = commands[i];
      if (std::holds_alternative<draw::BeginGroup>(command)) {
        ++depth;
      } else if (std::holds_alternative<draw::EndGroup>(command)) {
        if (--depth == 0) {
          break;
        }
      } else if (auto *shape = std::get_if<draw::Shape>(&command)) {
        ink.add(shape->frame); // a border stays inside the bounds
      } else if (auto *symbol = std::get_if<draw::Symbol>(&command)) {
        appendSymbolPath(cr, symbol->name, symbol->frame);
        double x1, y1, x2, y2;
        cairo_path_extents(cr, &x1, &y1, &x2, &y2);
        cairo_new_path(cr);
        ink.add({x1, y1, x2 - x1, y2 - y1});
      } else if (auto *text = std::get_if<draw::Text>(&command)) {
        PangoRectangle inkBox, logical;
        pango_layout_get_extents(textLayout(i, *text), &inkBox, &logical);
        // Glyphs may reach out of the logical box, and strike lines span all of it; the box is
        // centred on the frame as drawn below.
        const double top =
            text->frame.y +
            (text->frame.height - static_cast<double>(logical.height) / PANGO_SCALE) / 2;
        ink.add({text->frame.x + static_cast<double>(inkBox.x - logical.x) / PANGO_SCALE,
                 top + static_cast<double>(inkBox.y - logical.y) / PANGO_SCALE,
                 static_cast<double>(inkBox.width) / PANGO_SCALE,
                 static_cast<double>(inkBox.height) / PANGO_SCALE});
        ink.add({text->frame.x, top, static_cast<double>(logical.width) / PANGO_SCALE,
                 static_cast<double>(logical.height) / PANGO_SCALE});
      }
    }
    return ink;
  };

  std::vector<double> groups;
  for (std::size_t index = 0; index < commands.size(); ++index) {
    const DrawCommand &command = commands[index];
    if (auto *shape = std::get_if<draw::Shape>(&command)) {
      drawShape(cr, *shape, appearance);
    } else if (auto *text = std::get_if<draw::Text>(&command)) {
      PangoLayout *pango = textLayout(index, *text);
      PangoRectangle logical;
      pango_layout_get_extents(pango, nullptr, &logical);
      // The frame has the measured height; lines of mixed fonts may stand a little taller or
      // shorter: centre them on it.
      const double logicalHeight = static_cast<double>(logical.height) / PANGO_SCALE;
      cairo_move_to(cr, text->frame.x - static_cast<double>(logical.x) / PANGO_SCALE,
                    text->frame.y - static_cast<double>(logical.y) / PANGO_SCALE +
                        (text->frame.height - logicalHeight) / 2);
      pango_cairo_show_layout(cr, pango);
      cairo_new_path(cr);
      textLayouts[index].reset();
    } else if (auto *symbol = std::get_if<draw::Symbol>(&command)) {
      color::Color color = symbol->color.resolve(appearance);
      if (color.alpha <= 0) {
        continue;
      }
      setColor(cr, color);
      appendSymbolPath(cr, symbol->name, symbol->frame);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
      cairo_fill(cr);
    } else if (auto *group = std::get_if<draw::BeginGroup>(&command)) {
      // The group's bitmap is as large as the clip: without a clip of its own, a faded row would
      // cost a bitmap of the whole canvas. Its ink, widened to whole pixels with a pixel to spare
      // for antialiasing, loses nothing.
      cairo_save(cr);
      Extent ink = groupInk(index);
      double left = 0, top = 0, right = 0, bottom = 0;
      if (!ink.empty) {
        left = (std::floor(ink.minX * scale) - 1) / scale;
        top = (std::floor(ink.minY * scale) - 1) / scale;
        right = (std::ceil(ink.maxX * scale) + 1) / scale;
        bottom = (std::ceil(ink.maxY * scale) + 1) / scale;
      }
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
      cairo_rectangle(cr, left, top, right - left, bottom - top);
      cairo_clip(cr);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
      cairo_push_group(cr);
      groups.push_back(group->opacity);
    } else if (std::holds_alternative<draw::EndGroup>(command)) {
      if (groups.empty()) {
        continue;
      }
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, groups.back());
      cairo_restore(cr);
      groups.pop_back();
    } else if (auto *clip = std::get_if<draw::PushClip>(&command)) {
      cairo_save(cr);
      // The clip rectangle sits on the pixel grid: no partial coverage at its edges.
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
      cairo_rectangle(cr, clip->frame.x, clip->frame.y, clip->frame.width, clip->frame.height);
      cairo_clip(cr);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    } else if (std::holds_alternative<draw::PopClip>(command)) {
      cairo_restore(cr);
    }
  }
  owner.reset();
  cairo_surface_flush(surface.get());
  return Image(std::move(surface));
}

} // namespace vornic::views
