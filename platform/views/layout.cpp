#include "platform/views/layout.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

#include "platform/views/symbols.h"
#include "platform/views/view_node.h"

namespace vornic::views {

Rect Rect::intersection(const Rect &other) const {
  double left = std::max(x, other.x), top = std::max(y, other.y);
  double right = std::min(maxX(), other.maxX()), bottom = std::min(maxY(), other.maxY());
  return {left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
}

Point alignedOrigin(const Rect &outer, Size inner, Alignment alignment) {
  auto offset = [](double outerLength, double innerLength, int where) {
    return where == 0   ? 0.0
           : where == 1 ? (outerLength - innerLength) / 2
                        : outerLength - innerLength;
  };
  int h = alignment.horizontal == HorizontalAlignment::leading  ? 0
          : alignment.horizontal == HorizontalAlignment::center ? 1
                                                                : 2;
  int v = alignment.vertical == VerticalAlignment::top      ? 0
          : alignment.vertical == VerticalAlignment::center ? 1
                                                            : 2;
  return {outer.x + offset(outer.width, inner.width, h),
          outer.y + offset(outer.height, inner.height, v)};
}

namespace {

// Lengths from callers: NaN and negative sizes count as zero.
double length(double value) {
  return std::isnan(value) || value < 0 ? 0 : value;
}
std::optional<double> length(std::optional<double> value) {
  if (!value)
    return std::nullopt;
  return length(*value);
}

// What environment modifiers hand down to texts and symbols.
struct Environment {
  Font font{13, FontWeight::regular};
  DynamicColor color = DynamicColor(Color::black, Color::white);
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
      if (asked == proposal)
        return answer;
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
  std::optional<DynamicColor> containerBackground;
  std::optional<std::string> widgetURL;
};

NodePtr resolve(const View &view, const Environment &env, std::optional<Axis> stackAxis,
                Context &context);

LaidOutNode laidOut(std::string kind, const Rect &frame) {
  LaidOutNode node;
  node.kind = std::move(kind);
  node.frame = frame;
  return node;
}

// Shapes, colours and geometry readers take what is offered; with nothing offered, 10 points.
Size takeOffered(ProposedSize p) {
  return {p.width.value_or(10), p.height.value_or(10)};
}

class EmptyNode final : public Node {
public:
  bool isEmpty() const override { return true; }
  LaidOutNode place(const Rect &frame, ProposedSize, Output &) override {
    return laidOut("empty", frame);
  }

protected:
  Size computeSize(ProposedSize) override { return {}; }
};

class TextNode final : public Node {
public:
  TextNode(TextBlock block, const TextMeasurer &measurer)
      : block_(std::move(block)), measurer_(measurer) {}

  LaidOutNode place(const Rect &frame, ProposedSize p, Output &out) override {
    auto [metrics, maxLines] = measure(p);
    out.commands.push_back(draw::Text{frame, block_, wrapWidth(p), maxLines});
    LaidOutNode node = laidOut("text", frame);
    node.text = block_;
    node.textMetrics = metrics;
    return node;
  }

protected:
  Size computeSize(ProposedSize p) override { return measure(p).first.size; }

private:
  static std::optional<double> wrapWidth(ProposedSize p) {
    if (!p.width || std::isinf(*p.width))
      return std::nullopt;
    return *p.width;
  }
  // A text offered less height than its lines need shows fewer lines (at least one), as when a
  // line limit cuts it.
  std::pair<TextMetrics, std::optional<int>> measure(ProposedSize p) {
    std::optional<int> maxLines = block_.lineLimit;
    TextMetrics metrics = measurer_.measure(block_, wrapWidth(p), maxLines);
    if (p.height && !std::isinf(*p.height) && metrics.lineCount > 1 &&
        metrics.size.height > *p.height + 1e-6) {
      double lineHeight = metrics.size.height / metrics.lineCount;
      int fit = std::max(1, static_cast<int>(std::floor(*p.height / lineHeight + 1e-6)));
      if (fit < metrics.lineCount) {
        maxLines = fit;
        metrics = measurer_.measure(block_, wrapWidth(p), maxLines);
      }
    }
    return {metrics, maxLines};
  }

  TextBlock block_;
  const TextMeasurer &measurer_;
};

class StackNode final : public Node {
public:
  StackNode(Axis axis, Alignment alignment, double spacing, std::vector<NodePtr> children)
      : axis_(axis), alignment_(alignment), spacing_(spacing), children_(std::move(children)) {}

  LaidOutNode place(const Rect &frame, ProposedSize p, Output &out) override {
    LaidOutNode node = laidOut(axis_ == Axis::vertical ? "vstack" : "hstack", frame);
    auto slots = distribute(p);
    double position = main(frame);
    for (size_t i = 0; i < children_.size(); ++i) {
      const auto &[proposal, size] = slots[i];
      Rect slot = axis_ == Axis::vertical ? Rect{frame.x, position, frame.width, size.height}
                                          : Rect{position, frame.y, size.width, frame.height};
      Point origin = alignedOrigin(slot, size, alignment_);
      node.children.push_back(
          children_[i]->place({origin.x, origin.y, size.width, size.height}, proposal, out));
      position += mainOf(size) + spacing_;
    }
    return node;
  }

protected:
  Size computeSize(ProposedSize p) override {
    auto slots = distribute(p);
    double mainTotal = children_.empty() ? 0 : spacing_ * static_cast<double>(children_.size() - 1);
    double crossMax = 0;
    for (const auto &slot : slots) {
      mainTotal += mainOf(slot.second);
      crossMax = std::max(crossMax, crossOf(slot.second));
    }
    return axis_ == Axis::vertical ? Size{crossMax, mainTotal} : Size{mainTotal, crossMax};
  }

private:
  double main(const Rect &r) const { return axis_ == Axis::vertical ? r.y : r.x; }
  double mainOf(Size s) const { return axis_ == Axis::vertical ? s.height : s.width; }
  double crossOf(Size s) const { return axis_ == Axis::vertical ? s.width : s.height; }
  std::optional<double> mainOf(ProposedSize p) const {
    return axis_ == Axis::vertical ? p.height : p.width;
  }
  std::optional<double> crossOf(ProposedSize p) const {
    return axis_ == Axis::vertical ? p.width : p.height;
  }
  ProposedSize proposal(std::optional<double> mainLength, std::optional<double> cross) const {
    return axis_ == Axis::vertical ? ProposedSize{cross, mainLength}
                                   : ProposedSize{mainLength, cross};
  }

  // Each child's proposal and answer along the axis: the least flexible child (smallest range
  // between its answers to zero and to infinity) is asked first, with an equal share of what
  // is left; so fixed views get their size and flexible ones, spacers included, share the rest.
  std::vector<std::pair<ProposedSize, Size>> distribute(ProposedSize p) {
    std::vector<std::pair<ProposedSize, Size>> slots(children_.size());
    auto cross = crossOf(p);
    auto offered = mainOf(p);
    if (!offered) {
      for (size_t i = 0; i < children_.size(); ++i) {
        auto proposal = this->proposal(std::nullopt, cross);
        slots[i] = {proposal, children_[i]->sizeThatFits(proposal)};
      }
      return slots;
    }
    std::vector<double> flexibility(children_.size());
    for (size_t i = 0; i < children_.size(); ++i) {
      double least = mainOf(children_[i]->sizeThatFits(proposal(0.0, cross)));
      double most = mainOf(children_[i]->sizeThatFits(proposal(infinity, cross)));
      flexibility[i] = most - least;
    }
    std::vector<size_t> order(children_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return flexibility[a] < flexibility[b]; });
    double remaining =
        *offered - (children_.empty() ? 0 : spacing_ * static_cast<double>(children_.size() - 1));
    size_t left = children_.size();
    for (size_t i : order) {
      double share = std::max(0.0, remaining / static_cast<double>(left));
      auto proposal = this->proposal(share, cross);
      Size size = children_[i]->sizeThatFits(proposal);
      slots[i] = {proposal, size};
      remaining -= mainOf(size);
      --left;
    }
    return slots;
  }

  Axis axis_;
  Alignment alignment_;
  double spacing_;
  std::vector<NodePtr> children_;
};

class ZStackNode final : public Node {
public:
  ZStackNode(Alignment alignment, std::vector<NodePtr> children)
      : alignment_(alignment), children_(std::move(children)) {}
  LaidOutNode place(const Rect &frame, ProposedSize p, Output &out) override {
    LaidOutNode node = laidOut("zstack", frame);
    for (auto &child : children_) {
      Size size = child->sizeThatFits(p);
      Point origin = alignedOrigin(frame, size, alignment_);
      node.children.push_back(child->place({origin.x, origin.y, size.width, size.height}, p, out));
    }
    return node;
  }

protected:
  Size computeSize(ProposedSize p) override {
    Size result;
    for (auto &child : children_) {
      Size size = child->sizeThatFits(p);
      result = {std::max(result.width, size.width), std::max(result.height, size.height)};
    }
    return result;
  }

private:
  Alignment alignment_;
  std::vector<NodePtr> children_;
};

class SpacerNode final : public Node {
public:
  SpacerNode(double minLength, std::optional<Axis> axis) : minLength_(minLength), axis_(axis) {}
  LaidOutNode place(const Rect &frame, ProposedSize, Output &) override {
    return laidOut("spacer", frame);
  }

protected:
  Size computeSize(ProposedSize p) override {
    auto grow = [&](std::optional<double> offered) {
      return std::max(minLength_, offered.value_or(minLength_));
    };
    if (axis_ == Axis::horizontal)
      return {grow(p.width), 0};
    if (axis_ == Axis::vertical)
      return {0, grow(p.height)};
    return {grow(p.width), grow(p.height)};
  }

private:
  double minLength_;
  std::optional<Axis> axis_;
};

class ShapeNode final : public Node {
public:
  ShapeNode(const node::Shape &shape, DynamicColor color) : shape_(shape), color_(color) {}
  LaidOutNode place(const Rect &frame, ProposedSize, Output &out) override {
    bool rounded = shape_.kind == Shape::Kind::roundedRectangle;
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
  DynamicColor color_;
};

class FillNode final : public Node {
public:
  explicit FillNode(DynamicColor color) : color_(color) {}
  LaidOutNode place(const Rect &frame, ProposedSize, Output &out) override {
    if (!color_.isClear())
      out.commands.push_back(draw::Shape{frame, 0, {}, {}, color_});
    LaidOutNode node = laidOut("color", frame);
    node.color = color_;
    return node;
  }

protected:
  Size computeSize(ProposedSize p) override { return takeOffered(p); }

private:
  DynamicColor color_;
};

class SymbolNode final : public Node {
public:
  SymbolNode(std::string name, Font font, DynamicColor color)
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
  Size computeSize(ProposedSize) override { return symbolSize(name_, font_.size); }

private:
  std::string name_;
  Font font_;
  DynamicColor color_;
};

// Both frames place their child at the size it takes from the frame's proposal, aligned inside.
LaidOutNode placeFramed(Node &child, const Rect &frame, ProposedSize inner, Alignment alignment,
                        Output &out) {
  LaidOutNode node = laidOut("frame", frame);
  Size size = child.sizeThatFits(inner);
  Point origin = alignedOrigin(frame, size, alignment);
  node.children.push_back(child.place({origin.x, origin.y, size.width, size.height}, inner, out));
  return node;
}

class FrameNode final : public Node {
public:
  FrameNode(NodePtr child, std::optional<double> width, std::optional<double> height,
            Alignment alignment)
      : child_(std::move(child)), width_(length(width)), height_(length(height)),
        alignment_(alignment) {}
  LaidOutNode place(const Rect &frame, ProposedSize p, Output &out) override {
    return placeFramed(*child_, frame, childProposal(p), alignment_, out);
  }

protected:
  Size computeSize(ProposedSize p) override {
    Size child = child_->sizeThatFits(childProposal(p));
    return {width_.value_or(child.width), height_.value_or(child.height)};
  }

private:
  ProposedSize childProposal(ProposedSize p) const {
    return {width_ ? width_ : p.width, height_ ? height_ : p.height};
  }
  NodePtr child_;
  std::optional<double> width_, height_;
  Alignment alignment_;
};

class FlexFrameNode final : public Node {
public:
  FlexFrameNode(NodePtr child, const FrameLimits &limits) : child_(std::move(child)) {
    limits_ = limits;
    for (auto *value : {&limits_.minWidth, &limits_.idealWidth, &limits_.maxWidth,
                        &limits_.minHeight, &limits_.idealHeight, &limits_.maxHeight}) {
      *value = length(*value);
    }
  }
  LaidOutNode place(const Rect &frame, ProposedSize p, Output &out) override {
    return placeFramed(*child_, frame, childProposal(p), limits_.alignment, out);
  }

protected:
  Size computeSize(ProposedSize p) override {
    Size child = child_->sizeThatFits(childProposal(p));
    return {resultLength(child.width, p.width, limits_.minWidth, limits_.maxWidth),
            resultLength(child.height, p.height, limits_.minHeight, limits_.maxHeight)};
  }

private:
  static std::optional<double> axisProposal(std::optional<double> offered,
                                            std::optional<double> least,
                                            std::optional<double> ideal,
                                            std::optional<double> most) {
    if (!offered)
      return ideal;
    double value = *offered;
    if (most)
      value = std::min(value, *most);
    if (least)
      value = std::max(value, *least);
    return value;
  }
  // The content's length, grown or shrunk towards the offer within the limits; with nothing
  // offered the content's own length stands in for the offer.
  static double resultLength(double content, std::optional<double> offered,
                             std::optional<double> least, std::optional<double> most) {
    double offer = offered.value_or(content);
    double result = content;
    if (least)
      result = std::max(*least, std::min(result, offer));
    if (most)
      result = std::min(*most, std::max(result, offer));
    return result;
  }
  ProposedSize childProposal(ProposedSize p) const {
    return {axisProposal(p.width, limits_.minWidth, limits_.idealWidth, limits_.maxWidth),
            axisProposal(p.height, limits_.minHeight, limits_.idealHeight, limits_.maxHeight)};
  }
  NodePtr child_;
  FrameLimits limits_;
};

class PaddingNode final : public Node {
public:
  PaddingNode(NodePtr child, EdgeInsets insets) : child_(std::move(child)), insets_(insets) {}
  LaidOutNode place(const Rect &frame, ProposedSize p, Output &out) override {
    LaidOutNode node = laidOut("padding", frame);
    ProposedSize inner = childProposal(p);
    Size size = child_->sizeThatFits(inner);
    node.children.push_back(child_->place(
        {frame.x + insets_.leading, frame.y + insets_.top, size.width, size.height}, inner, out));
    return node;
  }

protected:
  Size computeSize(ProposedSize p) override {
    Size size = child_->sizeThatFits(childProposal(p));
    return {std::max(0.0, size.width + insets_.leading + insets_.trailing),
            std::max(0.0, size.height + insets_.top + insets_.bottom)};
  }

private:
  ProposedSize childProposal(ProposedSize p) const {
    auto shrink = [](std::optional<double> offered, double by) -> std::optional<double> {
      if (!offered)
        return std::nullopt;
      return std::max(0.0, *offered - by);
    };
    return {shrink(p.width, insets_.leading + insets_.trailing),
            shrink(p.height, insets_.top + insets_.bottom)};
  }
  NodePtr child_;
  EdgeInsets insets_;
};

class LayerNode final : public Node {
public:
  LayerNode(NodePtr child, NodePtr layer, Alignment alignment, bool behind)
      : child_(std::move(child)), layer_(std::move(layer)), alignment_(alignment), behind_(behind) {
  }
  LaidOutNode place(const Rect &frame, ProposedSize p, Output &out) override {
    LaidOutNode node = laidOut(behind_ ? "background" : "overlay", frame);
    ProposedSize layerProposal{frame.width, frame.height};
    Size layerSize = layer_->sizeThatFits(layerProposal);
    Point origin = alignedOrigin(frame, layerSize, alignment_);
    Rect layerFrame{origin.x, origin.y, layerSize.width, layerSize.height};
    if (behind_)
      node.children.push_back(layer_->place(layerFrame, layerProposal, out));
    node.children.push_back(child_->place(frame, p, out));
    if (!behind_)
      node.children.push_back(layer_->place(layerFrame, layerProposal, out));
    return node;
  }

protected:
  Size computeSize(ProposedSize p) override { return child_->sizeThatFits(p); }

private:
  NodePtr child_, layer_;
  Alignment alignment_;
  bool behind_;
};

// Opacity, clipping and links change drawing and hit-testing, never sizes.
class EffectNode final : public Node {
public:
  enum class Effect { opacity, clip, link };
  EffectNode(NodePtr child, Effect effect, double opacity, std::string url)
      : child_(std::move(child)), effect_(effect), opacity_(opacity), url_(std::move(url)) {}
  LaidOutNode place(const Rect &frame, ProposedSize p, Output &out) override {
    switch (effect_) {
    case Effect::opacity: {
      LaidOutNode node = laidOut("opacity", frame);
      node.opacity = opacity_;
      out.commands.push_back(draw::BeginGroup{opacity_});
      node.children.push_back(child_->place(frame, p, out));
      out.commands.push_back(draw::EndGroup{});
      return node;
    }
    case Effect::clip: {
      LaidOutNode node = laidOut("clip", frame);
      out.commands.push_back(draw::PushClip{frame});
      out.clips.push_back(out.clips.empty() ? frame : out.clips.back().intersection(frame));
      node.children.push_back(child_->place(frame, p, out));
      out.clips.pop_back();
      out.commands.push_back(draw::PopClip{});
      return node;
    }
    case Effect::link: {
      LaidOutNode node = laidOut("link", frame);
      node.link = url_;
      out.links.push_back({out.clips.empty() ? frame : out.clips.back().intersection(frame), url_});
      node.children.push_back(child_->place(frame, p, out));
      return node;
    }
    }
    return {};
  }

protected:
  Size computeSize(ProposedSize p) override { return child_->sizeThatFits(p); }

private:
  NodePtr child_;
  Effect effect_;
  double opacity_;
  std::string url_;
};

class FixedSizeNode final : public Node {
public:
  FixedSizeNode(NodePtr child, bool horizontal, bool vertical)
      : child_(std::move(child)), horizontal_(horizontal), vertical_(vertical) {}
  LaidOutNode place(const Rect &frame, ProposedSize p, Output &out) override {
    LaidOutNode node = laidOut("fixedSize", frame);
    node.children.push_back(child_->place(frame, childProposal(p), out));
    return node;
  }

protected:
  Size computeSize(ProposedSize p) override { return child_->sizeThatFits(childProposal(p)); }

private:
  ProposedSize childProposal(ProposedSize p) const {
    return {horizontal_ ? std::nullopt : p.width, vertical_ ? std::nullopt : p.height};
  }
  NodePtr child_;
  bool horizontal_, vertical_;
};

class GeometryNode final : public Node {
public:
  GeometryNode(std::function<View(const GeometryProxy &)> content, Environment env,
               Context &context)
      : content_(std::move(content)), env_(std::move(env)), context_(context) {}
  LaidOutNode place(const Rect &frame, ProposedSize, Output &out) override {
    LaidOutNode node = laidOut("geometryReader", frame);
    if (!content_)
      return node;
    GeometryProxy proxy{frame.size(), context_.textScale, context_.direction, context_.contrast,
                        nullptr};
    proxy.measure = [this](const View &view, ProposedSize proposal) {
      // A context of its own: a measured view's widget-level values must not reach the widget.
      Context scratch = context_;
      return resolve(view, env_, std::nullopt, scratch)->sizeThatFits(proposal);
    };
    View view = content_(proxy);
    NodePtr child = resolve(view, env_, std::nullopt, context_);
    ProposedSize offer{frame.width, frame.height};
    Size size = child->sizeThatFits(offer);
    node.children.push_back(child->place({frame.x, frame.y, size.width, size.height}, offer, out));
    return node;
  }

protected:
  Size computeSize(ProposedSize p) override { return takeOffered(p); }

private:
  std::function<View(const GeometryProxy &)> content_;
  Environment env_;
  Context &context_;
};

TextBlock resolveText(const node::TextContent &content, const Environment &env,
                      LayoutDirection direction) {
  TextBlock block;
  block.direction = direction;
  block.lineLimit = env.lineLimit;
  if (block.lineLimit && *block.lineLimit < 1)
    block.lineLimit = 1;
  block.alignment = env.alignment;
  for (const auto &part : content.parts) {
    TextRun run;
    run.text = part.text;
    run.font = part.font.value_or(env.font);
    if (part.weight)
      run.font.weight = *part.weight;
    run.font.size = length(run.font.size);
    run.color = part.color.value_or(env.color);
    if (part.struck.value_or(false))
      run.strikethrough = part.strikeColor.value_or(run.color);
    block.runs.push_back(std::move(run));
  }
  return block;
}

NodePtr resolve(const View &view, const Environment &env, std::optional<Axis> stackAxis,
                Context &context) {
  const ViewNode *viewNode = view.node().get();
  if (!viewNode)
    return std::make_unique<EmptyNode>();
  auto children = [&](const std::vector<View> &views, std::optional<Axis> axis) {
    std::vector<NodePtr> nodes;
    for (const auto &child : views) {
      NodePtr node = resolve(child, env, axis, context);
      if (!node->isEmpty())
        nodes.push_back(std::move(node));
    }
    return nodes;
  };
  return std::visit(
      [&](const auto &n) -> NodePtr {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, node::Empty>) {
          return std::make_unique<EmptyNode>();
        } else if constexpr (std::is_same_v<T, node::TextContent>) {
          return std::make_unique<TextNode>(resolveText(n, env, context.direction),
                                            context.measurer);
        } else if constexpr (std::is_same_v<T, node::Stack>) {
          return std::make_unique<StackNode>(n.axis, n.alignment, n.spacing,
                                             children(n.children, n.axis));
        } else if constexpr (std::is_same_v<T, node::ZStack>) {
          return std::make_unique<ZStackNode>(n.alignment, children(n.children, std::nullopt));
        } else if constexpr (std::is_same_v<T, node::Spacer>) {
          return std::make_unique<SpacerNode>(length(n.minLength), stackAxis);
        } else if constexpr (std::is_same_v<T, node::Shape>) {
          return std::make_unique<ShapeNode>(n, n.color.value_or(env.color));
        } else if constexpr (std::is_same_v<T, node::Fill>) {
          return std::make_unique<FillNode>(n.color);
        } else if constexpr (std::is_same_v<T, node::Symbol>) {
          return std::make_unique<SymbolNode>(n.name, env.font, env.color);
        } else if constexpr (std::is_same_v<T, node::Frame>) {
          return std::make_unique<FrameNode>(resolve(n.child, env, std::nullopt, context), n.width,
                                             n.height, n.alignment);
        } else if constexpr (std::is_same_v<T, node::FlexFrame>) {
          return std::make_unique<FlexFrameNode>(resolve(n.child, env, std::nullopt, context),
                                                 n.limits);
        } else if constexpr (std::is_same_v<T, node::Padding>) {
          return std::make_unique<PaddingNode>(resolve(n.child, env, std::nullopt, context),
                                               n.insets);
        } else if constexpr (std::is_same_v<T, node::Layer>) {
          return std::make_unique<LayerNode>(resolve(n.child, env, stackAxis, context),
                                             resolve(n.layer, env, std::nullopt, context),
                                             n.alignment, n.behind);
        } else if constexpr (std::is_same_v<T, node::Opacity>) {
          double opacity = std::isnan(n.value) ? 1 : std::clamp(n.value, 0.0, 1.0);
          return std::make_unique<EffectNode>(resolve(n.child, env, stackAxis, context),
                                              EffectNode::Effect::opacity, opacity, "");
        } else if constexpr (std::is_same_v<T, node::Clip>) {
          return std::make_unique<EffectNode>(resolve(n.child, env, stackAxis, context),
                                              EffectNode::Effect::clip, 1, "");
        } else if constexpr (std::is_same_v<T, node::Link>) {
          return std::make_unique<EffectNode>(resolve(n.child, env, stackAxis, context),
                                              EffectNode::Effect::link, 1, n.url);
        } else if constexpr (std::is_same_v<T, node::FixedSize>) {
          return std::make_unique<FixedSizeNode>(resolve(n.child, env, std::nullopt, context),
                                                 n.horizontal, n.vertical);
        } else if constexpr (std::is_same_v<T, node::Environment>) {
          Environment inner = env;
          if (n.font)
            inner.font = *n.font;
          if (n.color)
            inner.color = *n.color;
          if (n.lineLimit)
            inner.lineLimit = *n.lineLimit;
          if (n.alignment)
            inner.alignment = *n.alignment;
          return resolve(n.child, inner, stackAxis, context);
        } else if constexpr (std::is_same_v<T, node::Geometry>) {
          return std::make_unique<GeometryNode>(n.content, env, context);
        } else if constexpr (std::is_same_v<T, node::ContainerBackground>) {
          if (!context.containerBackground)
            context.containerBackground = n.color;
          return resolve(n.child, env, stackAxis, context);
        } else {
          static_assert(std::is_same_v<T, node::WidgetURL>);
          if (!context.widgetURL)
            context.widgetURL = n.url;
          return resolve(n.child, env, stackAxis, context);
        }
      },
      viewNode->content);
}

// Right to left is left to right seen in a mirror: every frame, draw command and link region
// flips about the canvas's vertical centre line. Texts keep their own reading order inside
// their frames.
Rect mirrored(const Rect &r, double width) {
  return {width - r.maxX(), r.y, r.width, r.height};
}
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
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, draw::Shape> || std::is_same_v<T, draw::PushClip>) {
            c.rect = mirrored(c.rect, width);
          } else if constexpr (std::is_same_v<T, draw::Text> || std::is_same_v<T, draw::Symbol>) {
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
  canvas = {length(canvas.width), length(canvas.height)};
  Context context{measurer,         options.textScale, options.layoutDirection,
                  options.contrast, std::nullopt,      std::nullopt};
  NodePtr content = resolve(view, Environment{}, std::nullopt, context);

  const EdgeInsets &m = options.contentMargins;
  Rect area{m.leading, m.top, std::max(0.0, canvas.width - m.leading - m.trailing),
            std::max(0.0, canvas.height - m.top - m.bottom)};
  ProposedSize offer{area.width, area.height};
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
    result.root.color = context.containerBackground;
    out.commands.insert(out.commands.begin(),
                        draw::Shape{result.root.frame, 0, {}, {}, *context.containerBackground});
  }
  result.root.link = context.widgetURL;
  result.commands = std::move(out.commands);
  result.links = std::move(out.links);
  result.containerBackground = context.containerBackground;
  result.widgetURL = context.widgetURL;
  if (options.layoutDirection == LayoutDirection::rightToLeft) {
    mirror(result);
  }
  return result;
}

std::optional<std::string> linkAt(const Layout &layout, Point point) {
  // Links are recorded outer before inner and back before front, so the last hit is innermost.
  for (auto it = layout.links.rbegin(); it != layout.links.rend(); ++it) {
    if (it->rect.contains(point))
      return it->url;
  }
  if (layout.widgetURL && Rect{0, 0, layout.canvas.width, layout.canvas.height}.contains(point)) {
    return layout.widgetURL;
  }
  return std::nullopt;
}

} // namespace vornic::views
