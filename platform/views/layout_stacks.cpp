/*
 * Arranges children in a line or on top of each other, and provides the spacers that push them
 * apart. A stack splits the length it is offered in distribute, which both the size answer and the
 * placement call with the same proposal, so the slots add up to the frame. Children remember their
 * answers, which keeps the repeated asking cheap and the two results equal. Placement runs in
 * child order, so later children write their draw commands after earlier ones and end up on top.
 */
#include "platform/views/layout_node.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace vornic::views::resolved {

namespace {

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
      // The slot spans the whole frame across the stack but only the child's own length along it,
      // so the alignment moves the child crosswise only: a 20 wide child centred in a 100 wide
      // vertical stack starts 40 in.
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
    // Gaps lie only between children: three children with spacing 8 add 16. The empty case is
    // handled apart because size() - 1 would wrap around to a huge unsigned number.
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
    // With no length offered there is nothing to share: the children are asked without one too,
    // and the stack becomes as long as their answers and the gaps add up to.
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
    // A stable sort keeps equally flexible children in their given order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return flexibility[a] < flexibility[b]; });
    // Gaps come off first. Offered 100 with spacing 10, a fixed child of 30 and a spacer of
    // minimum 0: 90 remain, the fixed child is offered 45 and takes 30, and the spacer then gets
    // the other 60.
    double remaining =
        *offered - (children_.empty() ? 0 : spacing_ * static_cast<double>(children_.size() - 1));
    size_t left = children_.size();
    for (size_t i : order) {
      // A child may take more than its share and push the remainder below zero; the next child is
      // then offered 0 instead of a negative length.
      double share = std::max(0.0, remaining / static_cast<double>(left));
      auto proposal = this->proposal(share, cross);
      Size size = children_[i]->sizeThatFits(proposal);
      // Stored under the child's own index, not the order of asking, because placement walks the
      // children in their original order.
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
      // Width and height are taken separately, so children of 50 by 10 and 20 by 40 give 50 by 40.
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
    // The minimum wins over a smaller offer: with minimum 8, an offer of 5 gives 8, an offer of 20
    // gives 20 and no offer gives 8.
    auto grow = [&](std::optional<double> offered) {
      return std::max(minLength_, offered.value_or(minLength_));
    };
    // Zero across the axis keeps a spacer from widening its stack; without an axis it grows both
    // ways.
    if (axis_ == Axis::horizontal) {
      return {grow(p.width), 0};
    }
    if (axis_ == Axis::vertical) {
      return {0, grow(p.height)};
    }
    return {grow(p.width), grow(p.height)};
  }

private:
  double minLength_;
  std::optional<Axis> axis_;
};

} // namespace

NodePtr stackNode(Axis axis, Alignment alignment, double spacing, std::vector<NodePtr> children) {
  return std::make_unique<StackNode>(axis, alignment, spacing, std::move(children));
}

NodePtr zStackNode(Alignment alignment, std::vector<NodePtr> children) {
  return std::make_unique<ZStackNode>(alignment, std::move(children));
}

NodePtr spacerNode(double minLength, std::optional<Axis> axis) {
  return std::make_unique<SpacerNode>(minLength, axis);
}

} // namespace vornic::views::resolved
