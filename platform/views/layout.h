#pragma once
// Layout of a view tree on a canvas. Pure: the same view, canvas, measurer and options give the
// same Layout. The result holds, from one pass:
//   - `root`: the laid-out tree (one node per view and modifier that shapes layout or drawing),
//     frames in points in canvas coordinates, colours still dynamic; the JSON writer reads it;
//   - `commands`: the flat, ordered draw list the renderer reads (nothing is sized while drawing);
//   - `links`: the hit regions of links, in tree order.
// Pixel rounding is not done here: see render.h.

#include "platform/color/color.h"
#include "platform/views/geometry.h"
#include "platform/views/text.h"
#include "platform/views/view.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vornic::views {

// One node of the laid-out tree. `kind` is one of: "root", "vstack", "hstack", "zstack", "text",
// "spacer", "rectangle", "roundedRectangle", "color", "image", "frame", "padding", "overlay",
// "background", "opacity", "clip", "link", "fixedSize", "geometryReader", "empty".
// Children are in drawing order (an overlay's content after its base, a background's before it).
struct LaidOutNode {
  std::string kind;
  Rect frame;
  std::vector<LaidOutNode> children;

  std::optional<TextBlock> text;          // "text"
  std::optional<TextMetrics> textMetrics; // "text": lines shown and whether it was cut
  std::optional<Font> font;               // "image": the font that sizes the symbol
  std::optional<std::string> symbol;      // "image"
  // A shape's fill or stroke, a colour view's colour, an image's colour, the root's background.
  std::optional<color::DynamicColor> color;
  std::optional<double> cornerRadius;            // "roundedRectangle"
  std::optional<CornerStyle> cornerStyle;        // "roundedRectangle"
  std::optional<double> lineWidth;               // shapes stroked along their border
  std::optional<double> opacity;                 // "opacity"
  std::optional<std::string> link;               // "link"; the root's widget URL
  std::optional<std::string> accessibilityLabel; // "link": its name when not its texts
};

namespace draw {
// Every command with a place names its box `frame` (points, canvas coordinates).
struct Shape {
  Rect frame;
  double cornerRadius = 0;
  CornerStyle cornerStyle = CornerStyle::circular;
  std::optional<double> strokeWidth; // nullopt: filled
  color::DynamicColor color;
  bool operator==(const Shape &) const = default;
};
struct Text {
  Rect frame;
  TextBlock text;
  std::optional<double> wrapWidth; // width the text was laid out in (nullopt: unwrapped)
  std::optional<int> maxLines;
  bool operator==(const Text &) const = default;
};
struct Symbol {
  Rect frame;
  std::string name;
  color::DynamicColor color;
  bool operator==(const Symbol &) const = default;
};
struct BeginGroup { // everything up to the matching EndGroup is drawn at `opacity`
  double opacity;
  bool operator==(const BeginGroup &) const = default;
};
struct EndGroup {
  bool operator==(const EndGroup &) const = default;
};
struct PushClip {
  Rect frame;
  bool operator==(const PushClip &) const = default;
};
struct PopClip {
  bool operator==(const PopClip &) const = default;
};
} // namespace draw

using DrawCommand = std::variant<draw::Shape, draw::Text, draw::Symbol, draw::BeginGroup,
                                 draw::EndGroup, draw::PushClip, draw::PopClip>;

struct LinkRegion {
  Rect rect; // already cut by every clip around the link
  std::string url;
  bool operator==(const LinkRegion &) const = default;
};

struct LayoutOptions {
  // The content is laid out inside the canvas inset by these margins; the container background
  // still fills the whole canvas.
  EdgeInsets contentMargins;
  // The render's text size factor, handed to geometry readers (GeometryProxy::textScale).
  double textScale = 1.0;
  // Right to left: the result is mirrored, so leading edges, leading alignment and the order of
  // a horizontal stack's children run from the right; texts align to the right when leading.
  LayoutDirection layoutDirection = LayoutDirection::leftToRight;
  // Handed to geometry readers (GeometryProxy::contrast).
  ColorContrast contrast = ColorContrast::standard;
};

struct Layout {
  Size canvas;
  LaidOutNode root;
  std::vector<DrawCommand> commands;
  std::vector<LinkRegion> links;
  std::optional<color::DynamicColor> containerBackground;
  std::optional<std::string> widgetURL;
};

Layout layout(const View &view, Size canvas, const TextMeasurer &measurer,
              const LayoutOptions &options = {});

// The URL a click at `point` (points, canvas coordinates) opens: the innermost link there, else
// the widget URL when the point is on the canvas, else nothing.
std::optional<std::string> linkAt(const Layout &layout, Point point);

} // namespace vornic::views
