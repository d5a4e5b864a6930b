/*
 * Wraps a child node in layers and effects that leave its size alone: both classes answer size
 * questions with the child's own answer and place it in the same frame with the same proposal.
 * What they add goes into the shared Output, where the order of the calls in place becomes the
 * drawing order. Clips also keep a stack there, which links placed deeper in the tree read to cut
 * their hit regions.
 */
#include "platform/views/layout_node.h"

#include <string>
#include <utility>

namespace vornic::views::resolved {

namespace {

class LayerNode final : public Node {
public:
  LayerNode(NodePtr child, NodePtr layer, Alignment alignment, bool behind)
      : child_(std::move(child)), layer_(std::move(layer)), alignment_(alignment), behind_(behind) {
  }
  LaidOutNode place(const Rect &frame, ProposedSize p, Output &out) override {
    LaidOutNode node = laidOut(behind_ ? "background" : "overlay", frame);
    // The layer is offered the child's final frame, not `p`: if the child answered 40 by 20 to an
    // offer of 100 by 100, a shape laid over it gets 40 by 20.
    ProposedSize layerProposal{frame.width, frame.height};
    Size layerSize = layer_->sizeThatFits(layerProposal);
    Point origin = alignedOrigin(frame, layerSize, alignment_);
    Rect layerFrame{origin.x, origin.y, layerSize.width, layerSize.height};
    if (behind_) {
      // Placed with the proposal it was measured with, as Node::place expects; coming before the
      // child puts its commands underneath.
      node.children.push_back(layer_->place(layerFrame, layerProposal, out));
    }
    node.children.push_back(child_->place(frame, p, out));
    if (!behind_) {
      node.children.push_back(layer_->place(layerFrame, layerProposal, out));
    }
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
  EffectNode(NodePtr child, Effect effect, double opacity, std::string url,
             std::string accessibilityLabel = {})
      : child_(std::move(child)), effect_(effect), opacity_(opacity), url_(std::move(url)),
        accessibilityLabel_(std::move(accessibilityLabel)) {}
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
      // Each entry is already cut by those below it, so the top alone stands for every clip
      // around: x from 0 to 100, then 50 to 150, leaves 50 to 100.
      out.clips.push_back(out.clips.empty() ? frame : out.clips.back().intersection(frame));
      node.children.push_back(child_->place(frame, p, out));
      // Without this, links in later siblings would be cut by this clip too.
      out.clips.pop_back();
      out.commands.push_back(draw::PopClip{});
      return node;
    }
    case Effect::link: {
      LaidOutNode node = laidOut("link", frame);
      node.link = url_;
      if (!accessibilityLabel_.empty()) {
        node.accessibilityLabel = accessibilityLabel_;
      }
      // Added before the child is placed, so an outer link precedes those nested in it.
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
  std::string accessibilityLabel_;
};

} // namespace

NodePtr layerNode(NodePtr child, NodePtr layer, Alignment alignment, bool behind) {
  return std::make_unique<LayerNode>(std::move(child), std::move(layer), alignment, behind);
}

NodePtr opacityNode(NodePtr child, double opacity) {
  return std::make_unique<EffectNode>(std::move(child), EffectNode::Effect::opacity, opacity, "");
}

NodePtr clipNode(NodePtr child) {
  // The clip case reads neither the opacity nor the URL; 1 and the empty string only fill the
  // constructor.
  return std::make_unique<EffectNode>(std::move(child), EffectNode::Effect::clip, 1, "");
}

NodePtr linkNode(NodePtr child, std::string url, std::string accessibilityLabel) {
  return std::make_unique<EffectNode>(std::move(child), EffectNode::Effect::link, 1, std::move(url),
                                      std::move(accessibilityLabel));
}

} // namespace vornic::views::resolved
