/*
 * Turns text content and its inherited environment into one block of styled runs, and lays that
 * block out through the measurer. Size and placement both go through measure, so the draw command
 * carries the same wrap width and line limit that the size was computed with.
 */
#include "platform/views/layout_node.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vornic::views::resolved {

namespace {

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
  // No width, or an infinite one, means the text is not wrapped; only its own line breaks split
  // it.
  static std::optional<double> wrapWidth(ProposedSize p) {
    if (!p.width || std::isinf(*p.width)) {
      return std::nullopt;
    }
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
      // Lines are taken as equally tall: 3 lines of 60 in all, offered 45, are 20 each, so 2 fit
      // and the text is measured again with that limit. The 1e-6 keeps rounding from costing a
      // line that just fits.
      int fit = std::max(1, static_cast<int>(std::floor(*p.height / lineHeight + 1e-6)));
      if (fit < metrics.lineCount) {
        maxLines = fit;
        metrics = measurer_.measure(block_, wrapWidth(p), maxLines);
      }
    }
    return {metrics, maxLines};
  }

  TextBlock block_;
  // Held by reference, so the measurer must outlive the node.
  const TextMeasurer &measurer_;
};

TextBlock resolveText(const node::TextContent &content, const Environment &env,
                      LayoutDirection direction) {
  TextBlock block;
  block.direction = direction;
  block.lineLimit = env.lineLimit;
  if (block.lineLimit && *block.lineLimit < 1) {
    block.lineLimit = 1;
  }
  block.alignment = env.alignment;
  for (const auto &part : content.parts) {
    TextRun run;
    run.text = part.text;
    run.font = part.font.value_or(env.font);
    if (part.weight) {
      run.font.weight = *part.weight;
    }
    run.font.size = length(run.font.size);
    run.color = part.color.value_or(env.color);
    if (part.struck.value_or(false)) {
      // Needs the run's colour settled above, since a strike without a colour of its own takes it.
      run.strikethrough = part.strikeColor.value_or(run.color);
    }
    block.runs.push_back(std::move(run));
  }
  return block;
}

} // namespace

NodePtr textNode(const node::TextContent &content, const Environment &env, const Context &context) {
  return std::make_unique<TextNode>(resolveText(content, env, context.direction), context.measurer);
}

} // namespace vornic::views::resolved
