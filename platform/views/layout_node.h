#pragma once
// The layout pass's working tree, internal to the toolkit: each view becomes a Node resolved
// against the environment it inherits. The driver (layout.cpp) resolves views and places the
// root; each kind of node lives with its concern: stacks, texts, shapes, frames, effects.

#include "platform/views/layout.h"
#include "platform/views/view_node.h"

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vornic::views::resolved {

// Lengths from callers: NaN and negative sizes count as zero.
inline double length(double value) {
  return std::isnan(value) || value < 0 ? 0 : value;
}
inline std::optional<double> length(std::optional<double> value) {
  if (!value) {
    return std::nullopt;
  }
  return length(*value);
}

// What environment modifiers hand down to texts and symbols.
struct Environment {
  Font font{13, FontWeight::regular};
  color::DynamicColor color = color::DynamicColor(color::Color::black, color::Color::white);
  std::optional<int> lineLimit;
  TextAlignment alignment = TextAlignment::leading;
};

struct Output {
  std::vector<DrawCommand> commands;
  std::vector<LinkRegion> links;
  std::vector<Rect> clips;
};

struct Context;

// A view resolved against its environment, with a memo of the sizes it has answered: layout asks
// a child several times (stacks probe flexibility), and the answers never change within a pass.
class Node {
public:
  virtual ~Node() = default;
  Size sizeThatFits(ProposedSize proposal) {
    for (const auto &[asked, answer] : memo_) {
      if (asked == proposal) {
        return answer;
      }
    }
    Size size = computeSize(proposal);
    memo_.emplace_back(proposal, size);
    return size;
  }
  // Fixes the frame (of the size this node answered for `proposal`) and writes draw commands.
  virtual LaidOutNode place(const Rect &frame, ProposedSize proposal, Output &out) = 0;
  virtual bool isEmpty() const { return false; }

protected:
  virtual Size computeSize(ProposedSize proposal) = 0;

private:
  std::vector<std::pair<ProposedSize, Size>> memo_;
};

using NodePtr = std::unique_ptr<Node>;

struct Context {
  const TextMeasurer &measurer;
  double textScale;
  LayoutDirection direction;
  ColorContrast contrast;
  std::optional<color::DynamicColor> containerBackground;
  std::optional<std::string> widgetURL;
};

// Resolves a view against `env`; `stackAxis` is the axis of the stack the view sits in directly,
// which a spacer grows along.
NodePtr resolve(const View &view, const Environment &env, std::optional<Axis> stackAxis,
                Context &context);

inline LaidOutNode laidOut(std::string kind, const Rect &frame) {
  LaidOutNode node;
  node.kind = std::move(kind);
  node.frame = frame;
  return node;
}

// Shapes, colours and geometry readers take what is offered; with nothing offered, 10 points.
inline Size takeOffered(ProposedSize p) {
  return {p.width.value_or(10), p.height.value_or(10)};
}

// Shapes and symbols (layout_shapes.cpp).
NodePtr emptyNode();
NodePtr shapeNode(const node::Shape &shape, color::DynamicColor color);
NodePtr fillNode(color::DynamicColor color);
NodePtr symbolNode(std::string name, Font font, color::DynamicColor color);

// Texts (layout_text.cpp).
NodePtr textNode(const node::TextContent &content, const Environment &env, const Context &context);

// Stacks and spacers (layout_stacks.cpp).
NodePtr stackNode(Axis axis, Alignment alignment, double spacing, std::vector<NodePtr> children);
NodePtr zStackNode(Alignment alignment, std::vector<NodePtr> children);
NodePtr spacerNode(double minLength, std::optional<Axis> axis);

// Frames, padding, fixed sizes and geometry readers (layout_frames.cpp).
NodePtr frameNode(NodePtr child, std::optional<double> width, std::optional<double> height,
                  Alignment alignment);
NodePtr flexFrameNode(NodePtr child, const FrameLimits &limits);
NodePtr paddingNode(NodePtr child, EdgeInsets insets);
NodePtr fixedSizeNode(NodePtr child, bool horizontal, bool vertical);
NodePtr geometryNode(std::function<View(const GeometryProxy &)> content, Environment env,
                     Context &context);

// Layers, opacity, clips and links (layout_effects.cpp).
NodePtr layerNode(NodePtr child, NodePtr layer, Alignment alignment, bool behind);
NodePtr opacityNode(NodePtr child, double opacity);
NodePtr clipNode(NodePtr child);
NodePtr linkNode(NodePtr child, std::string url, std::string accessibilityLabel = {});

} // namespace vornic::views::resolved
