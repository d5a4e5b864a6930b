/*
 * Supplies leaf nodes: an empty one, shapes, plain colour fills and symbols. Layout first asks a
 * node for its size through sizeThatFits, then calls place with the final frame, which appends at
 * most one draw command to the output and returns a matching entry for the laid-out tree. The node
 * classes stay private here, and callers reach them through the factory functions at the end.
 * Colours are kept dynamic, so light or dark is settled only when rendering.
 */
#include "platform/views/layout_node.h"
#include "platform/views/symbols.h"

#include <string>
#include <utility>

namespace vornic::views::resolved {

namespace {

class EmptyNode final : public Node {
public:
  bool isEmpty() const override { return true; }
  LaidOutNode place(const Rect &frame, ProposedSize, Output &) override {
    return laidOut("empty", frame);
  }

protected:
  Size computeSize(ProposedSize) override { return {}; }
};

class ShapeNode final : public Node {
public:
  ShapeNode(const node::Shape &shape, color::DynamicColor color) : shape_(shape), color_(color) {}
  LaidOutNode place(const Rect &frame, ProposedSize, Output &out) override {
    bool rounded = shape_.kind == Shape::Kind::roundedRectangle;
    // A plain rectangle gets radius 0 even if the shape carries one. An unset stroke width makes
    // the renderer fill the shape; a set one makes it draw a border inside the frame.
    out.commands.push_back(draw::Shape{frame, rounded ? length(shape_.cornerRadius) : 0,
                                       shape_.style, shape_.strokeWidth, color_});
    LaidOutNode node = laidOut(rounded ? "roundedRectangle" : "rectangle", frame);
    node.color = color_;
    if (rounded) {
      node.cornerRadius = length(shape_.cornerRadius);
      node.cornerStyle = shape_.style;
    }
    node.lineWidth = shape_.strokeWidth;
    return node;
  }

protected:
  Size computeSize(ProposedSize p) override { return takeOffered(p); }

private:
  node::Shape shape_;
  color::DynamicColor color_;
};

class FillNode final : public Node {
public:
  explicit FillNode(color::DynamicColor color) : color_(color) {}
  LaidOutNode place(const Rect &frame, ProposedSize, Output &out) override {
    // A clear colour draws nothing but still takes its space and appears in the laid-out tree.
    if (!color_.isClear()) {
      out.commands.push_back(draw::Shape{frame, 0, {}, {}, color_});
    }
    LaidOutNode node = laidOut("color", frame);
    node.color = color_;
    return node;
  }

protected:
  Size computeSize(ProposedSize p) override { return takeOffered(p); }

private:
  color::DynamicColor color_;
};

class SymbolNode final : public Node {
public:
  SymbolNode(std::string name, Font font, color::DynamicColor color)
      : name_(std::move(name)), font_(font), color_(color) {}
  LaidOutNode place(const Rect &frame, ProposedSize, Output &out) override {
    out.commands.push_back(draw::Symbol{frame, name_, color_});
    LaidOutNode node = laidOut("image", frame);
    node.symbol = name_;
    node.font = font_;
    node.color = color_;
    return node;
  }

protected:
  // The proposal is ignored, so a symbol keeps its size even when offered less, and a stack sees
  // it as having no flexibility.
  Size computeSize(ProposedSize) override { return symbolSize(name_, font_.size); }

private:
  std::string name_;
  Font font_;
  color::DynamicColor color_;
};

} // namespace

NodePtr emptyNode() {
  return std::make_unique<EmptyNode>();
}

NodePtr shapeNode(const node::Shape &shape, color::DynamicColor color) {
  return std::make_unique<ShapeNode>(shape, color);
}

NodePtr fillNode(color::DynamicColor color) {
  return std::make_unique<FillNode>(color);
}

NodePtr symbolNode(std::string name, Font font, color::DynamicColor color) {
  return std::make_unique<SymbolNode>(std::move(name), font, color);
}

} // namespace vornic::views::resolved
