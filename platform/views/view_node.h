#pragma once
// The node behind a View handle. Internal to the toolkit: views build nodes, layout reads them.

#include "platform/views/view.h"

#include <variant>

namespace vornic::views {

enum class Axis { horizontal, vertical };

namespace node {
struct Empty {};
struct TextContent {
  std::vector<Text::Part> parts;
};
struct Stack {
  Axis axis;
  // Cross-axis alignment: the horizontal part for a vertical stack, the vertical for a horizontal.
  Alignment alignment;
  double spacing;
  std::vector<View> children;
};
struct ZStack {
  Alignment alignment;
  std::vector<View> children;
};
struct Spacer {
  double minLength;
};
struct Shape {
  views::Shape::Kind kind;
  double cornerRadius;
  CornerStyle style;
  std::optional<color::DynamicColor> color; // nullopt: the foreground colour
  std::optional<double> strokeWidth;        // set: stroke the border inside the bounds
};
struct Fill {
  color::DynamicColor color;
};
struct Symbol {
  std::string name;
};
struct Frame {
  View child;
  std::optional<double> width, height;
  Alignment alignment;
};
struct FlexFrame {
  View child;
  FrameLimits limits;
};
struct Padding {
  View child;
  EdgeInsets insets;
};
struct Layer {
  View child;
  View layer;
  Alignment alignment;
  bool behind; // background when true, overlay when false
};
struct Opacity {
  View child;
  double value;
};
struct Clip {
  View child;
};
struct Link {
  View child;
  std::string url;
  std::string accessibilityLabel; // empty: the label's own texts name the link
};
struct FixedSize {
  View child;
  bool horizontal, vertical;
};
struct Environment {
  View child;
  std::optional<Font> font;
  std::optional<color::DynamicColor> color;
  std::optional<std::optional<int>> lineLimit;
  std::optional<TextAlignment> alignment;
};
struct Geometry {
  std::function<View(const GeometryProxy &)> content;
};
struct ContainerBackground {
  View child;
  color::DynamicColor color;
};
struct WidgetURL {
  View child;
  std::string url;
};
} // namespace node

struct ViewNode {
  std::variant<node::Empty, node::TextContent, node::Stack, node::ZStack, node::Spacer, node::Shape,
               node::Fill, node::Symbol, node::Frame, node::FlexFrame, node::Padding, node::Layer,
               node::Opacity, node::Clip, node::Link, node::FixedSize, node::Environment,
               node::Geometry, node::ContainerBackground, node::WidgetURL>
      content;
};

} // namespace vornic::views
