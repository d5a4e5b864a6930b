/*
 * Turns a view tree into placed frames, draw commands and link regions. First resolve converts
 * views into layout nodes, handing the environment and the enclosing stack's axis downward; then
 * the root content is sized against the area inside the margins and placed, which fills the output
 * lists. A shared context collects the container background and widget URL along the way, and
 * placing can still add to it, so both are read only afterwards. Right-to-left layouts are
 * computed like left-to-right ones and flipped at the very end. linkAt then answers hits on the
 * finished result.
 */
#include "platform/views/layout.h"

#include "platform/views/layout_node.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace vornic::views {

namespace resolved {

// Builds the node for one view and, through recursion, for its content. env holds inherited text
// settings, stackAxis the direction of the stack the view sits in directly (none outside one), and
// context what the whole tree shares. A view without a node resolves to the empty node, so callers
// never get null from that path.
NodePtr resolve(const View &view, const Environment &env, std::optional<Axis> stackAxis,
                Context &context) {
  const ViewNode *viewNode = view.node().get();
  if (!viewNode) {
    return emptyNode();
  }
  auto children = [&](const std::vector<View> &views, std::optional<Axis> axis) {
    std::vector<NodePtr> nodes;
    for (const auto &child : views) {
      NodePtr node = resolve(child, env, axis, context);
      // Empty views are dropped here, so stacks are built only from children that are really
      // there.
      if (!node->isEmpty()) {
        nodes.push_back(std::move(node));
      }
    }
    return nodes;
  };
  // A modifier's content: `inStack` when the modifier leaves the content's place in a stack to it.
  auto content = [&](const View &child, bool inStack) {
    // Without the axis, a Spacer inside a frame or padding is no longer tied to the surrounding
    // stack; inside a link, clip or opacity it still is.
    return resolve(child, env, inStack ? stackAxis : std::nullopt, context);
  };
  return std::visit(
      [&](const auto &n) -> NodePtr {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, node::Empty>) {
          return emptyNode();
        } else if constexpr (std::is_same_v<T, node::TextContent>) {
          return textNode(n, env, context);
        } else if constexpr (std::is_same_v<T, node::Stack>) {
          return stackNode(n.axis, n.alignment, n.spacing, children(n.children, n.axis));
        } else if constexpr (std::is_same_v<T, node::ZStack>) {
          return zStackNode(n.alignment, children(n.children, std::nullopt));
        } else if constexpr (std::is_same_v<T, node::Spacer>) {
          return spacerNode(length(n.minLength), stackAxis);
        } else if constexpr (std::is_same_v<T, node::Shape>) {
          // A shape's own colour wins over the inherited one.
          return shapeNode(n, n.color.value_or(env.color));
        } else if constexpr (std::is_same_v<T, node::Fill>) {
          return fillNode(n.color);
        } else if constexpr (std::is_same_v<T, node::Symbol>) {
          return symbolNode(n.name, env.font, env.color);
        } else if constexpr (std::is_same_v<T, node::Frame>) {
          return frameNode(content(n.child, false), n.width, n.height, n.alignment);
        } else if constexpr (std::is_same_v<T, node::FlexFrame>) {
          return flexFrameNode(content(n.child, false), n.limits);
        } else if constexpr (std::is_same_v<T, node::Padding>) {
          return paddingNode(content(n.child, false), n.insets);
        } else if constexpr (std::is_same_v<T, node::Layer>) {
          // Only the child stands in the stack; the layer attached to it is resolved as if outside
          // one.
          return layerNode(content(n.child, true), content(n.layer, false), n.alignment, n.behind);
        } else if constexpr (std::is_same_v<T, node::Opacity>) {
          // std::clamp would hand NaN straight back, since its comparisons are all false, so NaN
          // is made fully opaque first.
          double opacity = std::isnan(n.value) ? 1 : std::clamp(n.value, 0.0, 1.0);
          return opacityNode(content(n.child, true), opacity);
        } else if constexpr (std::is_same_v<T, node::Clip>) {
          return clipNode(content(n.child, true));
        } else if constexpr (std::is_same_v<T, node::Link>) {
          return linkNode(content(n.child, true), n.url, n.accessibilityLabel);
        } else if constexpr (std::is_same_v<T, node::FixedSize>) {
          return fixedSizeNode(content(n.child, false), n.horizontal, n.vertical);
        } else if constexpr (std::is_same_v<T, node::Environment>) {
          // Working on a copy keeps the change from reaching siblings. Settings nearer to a view
          // override outer ones, because each level overwrites the copy before going deeper. The
          // modifier leaves no node of its own, and the stack axis passes through.
          Environment inner = env;
          if (n.font) {
            inner.font = *n.font;
          }
          if (n.color) {
            inner.color = *n.color;
          }
          if (n.lineLimit) {
            inner.lineLimit = *n.lineLimit;
          }
          if (n.alignment) {
            inner.alignment = *n.alignment;
          }
          return resolve(n.child, inner, stackAxis, context);
        } else if constexpr (std::is_same_v<T, node::Geometry>) {
          // The content is resolved later, during placement, so context has to outlive the node
          // tree.
          return geometryNode(n.content, env, context);
        } else if constexpr (std::is_same_v<T, node::ContainerBackground>) {
          // Set before descending and only when still unset, so the outermost background wins over
          // nested ones, the reverse of how environment settings behave. Among siblings, the first
          // one resolved wins.
          if (!context.containerBackground) {
            context.containerBackground = n.color;
          }
          return resolve(n.child, env, stackAxis, context);
        } else {
          static_assert(std::is_same_v<T, node::WidgetURL>);
          // The same first-come rule as for the background: an outer URL keeps nested ones out.
          if (!context.widgetURL) {
            context.widgetURL = n.url;
          }
          return resolve(n.child, env, stackAxis, context);
        }
      },
      viewNode->content);
}

} // namespace resolved

namespace {

using resolved::Context;
using resolved::Environment;
using resolved::laidOut;
using resolved::length;
using resolved::NodePtr;
using resolved::Output;
using resolved::resolve;

// Right to left is left to right seen in a mirror: every frame, draw command and link region
// flips about the canvas's vertical centre line. Texts keep their own reading order inside
// their frames.
Rect mirrored(const Rect &r, double width) {
  // The old right edge becomes the new left edge: on a canvas 100 wide, x 10 with width 30 turns
  // into 100 - 40 = 60. Mirroring twice gives the original back.
  return {width - r.maxX(), r.y, r.width, r.height};
}
// Frames are in canvas coordinates, not relative to the parent, so every level flips about the
// same width.
void mirror(LaidOutNode &node, double width) {
  node.frame = mirrored(node.frame, width);
  for (auto &child : node.children) {
    mirror(child, width);
  }
}
void mirror(Layout &layout) {
  const double width = layout.canvas.width;
  mirror(layout.root, width);
  for (auto &command : layout.commands) {
    std::visit(
        [&](auto &c) {
          // Commands of a type without a frame member are passed over unchanged.
          if constexpr (requires { c.frame; }) {
            c.frame = mirrored(c.frame, width);
          }
        },
        command);
  }
  for (auto &link : layout.links) {
    link.rect = mirrored(link.rect, width);
  }
}

} // namespace

Layout layout(const View &view, Size canvas, const TextMeasurer &measurer,
              const LayoutOptions &options) {
  // Done before anything reads the canvas, so margins, root frame and mirroring all work from the
  // same numbers.
  canvas = {length(canvas.width), length(canvas.height)};
  Context context{measurer,         options.textScale, options.layoutDirection,
                  options.contrast, std::nullopt,      std::nullopt};
  NodePtr content = resolve(view, Environment{}, std::nullopt, context);

  const EdgeInsets &m = options.contentMargins;
  // Margins wider than the canvas leave a zero extent, not a negative one: 20 points with 16 on
  // both sides gives 0 instead of -12. The origin still moves in by the leading and top margins.
  Rect area{m.leading, m.top, std::max(0.0, canvas.width - m.leading - m.trailing),
            std::max(0.0, canvas.height - m.top - m.bottom)};
  ProposedSize offer{area.width, area.height};
  // Sizing and placing must get the same offer, or the content could be arranged for a size other
  // than the one it reported.
  Size size = content->sizeThatFits(offer);
  // The content sits centred in the area it was offered, as a widget's content does.
  Point origin = alignedOrigin(area, size, Alignment::center);
  Output out;
  LaidOutNode contentNode =
      content->place({origin.x, origin.y, size.width, size.height}, offer, out);

  Layout result;
  result.canvas = canvas;
  result.root = laidOut("root", {0, 0, canvas.width, canvas.height});
  result.root.children.push_back(std::move(contentNode));
  // Geometry readers resolve their content while being placed, so the container background is
  // known only now; it goes first in the draw list.
  if (context.containerBackground) {
    // The colour is recorded on the root node for the tree and as a full-canvas shape for drawing;
    // being first, the shape lies beneath the content.
    result.root.color = context.containerBackground;
    out.commands.insert(out.commands.begin(),
                        draw::Shape{result.root.frame, 0, {}, {}, *context.containerBackground});
  }
  // Read after placing for the same reason as the background: a geometry reader's content may have
  // set it.
  result.root.link = context.widgetURL;
  result.commands = std::move(out.commands);
  result.links = std::move(out.links);
  result.containerBackground = context.containerBackground;
  result.widgetURL = context.widgetURL;
  // Must come last, when all nodes, commands and links are in the result; anything added later
  // would stay unflipped. The root spans the canvas and maps onto itself.
  if (options.layoutDirection == LayoutDirection::rightToLeft) {
    mirror(result);
  }
  return result;
}

// Finds the URL under a point in canvas coordinates, with the widget's own URL as fallback.
// Mirroring moves the link regions without reordering them, so the search works for both
// directions.
std::optional<std::string> linkAt(const Layout &layout, Point point) {
  // Links are recorded outer before inner and back before front, so the last hit is innermost.
  for (auto it = layout.links.rbegin(); it != layout.links.rend(); ++it) {
    if (it->rect.contains(point)) {
      return it->url;
    }
  }
  // The fallback covers the canvas only: at width 100, a point at x 100 is already outside and
  // gets no URL.
  if (layout.widgetURL && Rect{0, 0, layout.canvas.width, layout.canvas.height}.contains(point)) {
    return layout.widgetURL;
  }
  return std::nullopt;
}

} // namespace vornic::views
