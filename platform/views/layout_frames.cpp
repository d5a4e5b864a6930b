/*
 * Nodes that change the size offered to a child or the size reported for it: fixed and flexible
 * frames, padding, fixed size, and geometry readers, which build their content from the size they
 * get. Apart from the geometry reader, each turns its own proposal into one for the child through
 * `childProposal`, used both when sizing and when placing. The two steps agree only if `place`
 * receives the proposal that the node's size was computed from. Geometry readers accept what they
 * are offered and resolve their content during placement.
 */
#include "platform/views/layout_node.h"

#include <algorithm>
#include <utility>

namespace vornic::views::resolved {

namespace {

// Both frames place their child at the size it takes from the frame's proposal, aligned inside.
LaidOutNode placeFramed(Node &child, const Rect &frame, ProposedSize inner, Alignment alignment,
                        Output &out) {
  // The child keeps the size it chose and isn't stretched to the frame; alignment decides where
  // the spare room goes.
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
    // A set length is reported whatever the child takes, and an unset one follows the child. With
    // width 100 and no height, a child of 30 by 20 gives 100 by 20.
    return {width_.value_or(child.width), height_.value_or(child.height)};
  }

private:
  // A set length replaces the parent's offer on that axis, even when the parent offers nothing.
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
    // Runs each limit through `length` in the node's own copy, before any sizing reads them; the
    // caller's limits stay untouched.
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
  // What the child is offered on one axis. Without an offer it is the ideal length, which may
  // itself be absent, and the limits are not applied. Otherwise the offer is clamped, with the
  // minimum applied last so that it wins over a smaller maximum: an offer of 50 with minimum 80
  // and maximum 60 gives 80.
  static std::optional<double> axisProposal(std::optional<double> offered,
                                            std::optional<double> least,
                                            std::optional<double> ideal,
                                            std::optional<double> most) {
    if (!offered) {
      return ideal;
    }
    double value = *offered;
    if (most) {
      value = std::min(value, *most);
    }
    if (least) {
      value = std::max(value, *least);
    }
    return value;
  }
  // The content's length, grown or shrunk towards the offer within the limits; with nothing
  // offered the content's own length stands in for the offer.
  static double resultLength(double content, std::optional<double> offered,
                             std::optional<double> least, std::optional<double> most) {
    // A minimum alone lets the result shrink to the offer: content 120, offer 100 and minimum 50
    // give 100. A maximum alone lets it grow: content 30, offer 100 and maximum 200 give 100. With
    // minimum 50 and maximum 80, content 30 and offer 100 go to 50 and then 80. With neither limit
    // the content's length stands.
    double offer = offered.value_or(content);
    double result = content;
    if (least) {
      result = std::max(*least, std::min(result, offer));
    }
    if (most) {
      result = std::min(*most, std::max(result, offer));
    }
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
    // The child sits at its own size behind the leading and top insets; the other two insets only
    // affect the size computed below.
    node.children.push_back(child_->place(
        {frame.x + insets_.leading, frame.y + insets_.top, size.width, size.height}, inner, out));
    return node;
  }

protected:
  Size computeSize(ProposedSize p) override {
    Size size = child_->sizeThatFits(childProposal(p));
    // Negative insets can outweigh the child: 10 wide with -8 on both sides gives -6, reported as
    // 0.
    return {std::max(0.0, size.width + insets_.leading + insets_.trailing),
            std::max(0.0, size.height + insets_.top + insets_.bottom)};
  }

private:
  ProposedSize childProposal(ProposedSize p) const {
    // No offer stays no offer, rather than becoming a length of zero. An offer of 100 with 16 on
    // both sides leaves 68, and an offer of 20 leaves 0.
    auto shrink = [](std::optional<double> offered, double by) -> std::optional<double> {
      if (!offered) {
        return std::nullopt;
      }
      return std::max(0.0, *offered - by);
    };
    return {shrink(p.width, insets_.leading + insets_.trailing),
            shrink(p.height, insets_.top + insets_.bottom)};
  }
  NodePtr child_;
  EdgeInsets insets_;
};

// Withdraws the offer on the chosen axes, so the child picks its own length there and may exceed
// what the parent offered. This node reports exactly the child's size, which is why the child can
// be placed in the whole frame.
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
    // Calling an empty `std::function` would throw, so a reader without content becomes a node
    // without children.
    if (!content_) {
      return node;
    }
    GeometryProxy proxy{frame.size(), context_.textScale, context_.direction, context_.contrast,
                        nullptr};
    // The closure points at this node and must not be called after the node is gone.
    proxy.measure = [this](const View &view, ProposedSize proposal) {
      // A context of its own: a measured view's widget-level values must not reach the widget.
      Context scratch = context_;
      // The temporary tree may refer to `scratch`; it is destroyed at the end of this statement,
      // while `scratch` still exists.
      return resolve(view, env_, std::nullopt, scratch)->sizeThatFits(proposal);
    };
    View view = content_(proxy);
    // Uses the shared context, so a container background or widget URL set inside the content
    // reaches the layout. The resolved tree lasts only for this call; its results live on in
    // `node` and `out`.
    NodePtr child = resolve(view, env_, std::nullopt, context_);
    ProposedSize offer{frame.width, frame.height};
    Size size = child->sizeThatFits(offer);
    // The content starts at the reader's top leading corner and isn't centred.
    node.children.push_back(child->place({frame.x, frame.y, size.width, size.height}, offer, out));
    return node;
  }

protected:
  Size computeSize(ProposedSize p) override { return takeOffered(p); }

private:
  std::function<View(const GeometryProxy &)> content_;
  Environment env_;
  // Held by reference so that values found during placement reach `layout`; the context must
  // outlive this node.
  Context &context_;
};

} // namespace

NodePtr frameNode(NodePtr child, std::optional<double> width, std::optional<double> height,
                  Alignment alignment) {
  return std::make_unique<FrameNode>(std::move(child), width, height, alignment);
}

NodePtr flexFrameNode(NodePtr child, const FrameLimits &limits) {
  return std::make_unique<FlexFrameNode>(std::move(child), limits);
}

NodePtr paddingNode(NodePtr child, EdgeInsets insets) {
  return std::make_unique<PaddingNode>(std::move(child), insets);
}

NodePtr fixedSizeNode(NodePtr child, bool horizontal, bool vertical) {
  return std::make_unique<FixedSizeNode>(std::move(child), horizontal, vertical);
}

NodePtr geometryNode(std::function<View(const GeometryProxy &)> content, Environment env,
                     Context &context) {
  return std::make_unique<GeometryNode>(std::move(content), std::move(env), context);
}

} // namespace vornic::views::resolved
