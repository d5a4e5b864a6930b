/*
 * Serialises a finished layout by walking its nodes depth first and appending to a single
 * JsonWriter. Optional fields are written only when the node holds them, while kind, frame and
 * children appear on every node. Colours are resolved for one appearance, fixed when the walk
 * starts, so a light and a dark rendering need two calls. Keys and values must be appended in
 * strict alternation, and each object or array closed before its parent goes on.
 */
#include "platform/views/json.h"

#include "platform/json/json_writer.h"

namespace vornic::views {

namespace {

// Carries the appearance and the growing text through the recursion; take moves the text out, so
// it comes last.
class Writer {
public:
  explicit Writer(color::Appearance appearance) : appearance_(appearance) {}

  void node(const LaidOutNode &n) {
    json_.beginObject();
    json_.key("kind").string(n.kind);
    json_.key("frame").beginObject();
    json_.key("x").number(n.frame.x);
    json_.key("y").number(n.frame.y);
    json_.key("width").number(n.frame.width);
    json_.key("height").number(n.frame.height);
    json_.endObject();
    // A text block also writes font and colour keys, taken from its first run.
    if (n.text) {
      text(*n.text, n.textMetrics);
    }
    if (n.symbol) {
      json_.key("symbol").string(*n.symbol);
    }
    if (n.font) {
      font(*n.font);
    }
    if (n.color) {
      color("color", *n.color);
    }
    if (n.cornerRadius) {
      json_.key("cornerRadius").number(*n.cornerRadius);
    }
    if (n.cornerStyle) {
      json_.key("cornerStyle")
          .string(*n.cornerStyle == CornerStyle::continuous ? "continuous" : "circular");
    }
    if (n.lineWidth) {
      json_.key("lineWidth").number(*n.lineWidth);
    }
    if (n.opacity) {
      json_.key("opacity").number(*n.opacity);
    }
    if (n.link) {
      json_.key("link").string(*n.link);
    }
    if (n.accessibilityLabel) {
      json_.key("accessibilityLabel").string(*n.accessibilityLabel);
    }
    // Written even when empty, so a reader can descend without checking for the key.
    json_.key("children").beginArray();
    for (const LaidOutNode &child : n.children) {
      node(child);
    }
    json_.endArray();
    json_.endObject();
  }

  std::string take() { return json_.take(); }

private:
  void text(const TextBlock &block, const std::optional<TextMetrics> &metrics) {
    json_.key("text").string(block.string());
    json_.key("runs").beginArray();
    for (const auto &run : block.runs) {
      json_.beginObject();
      json_.key("text").string(run.text);
      color("color", run.color);
      if (run.strikethrough) {
        color("strikethrough", *run.strikethrough);
      }
      json_.endObject();
    }
    json_.endArray();
    // A text without runs has no font or colour to report and gets neither key.
    if (!block.runs.empty()) {
      font(block.runs.front().font);
      color("color", block.runs.front().color);
    }
    // The first struck run need not be the first run: with a plain run before a struck one, the
    // node still reports the second run's line colour.
    for (const auto &run : block.runs) {
      if (run.strikethrough) {
        color("strikethrough", *run.strikethrough);
        break;
      }
    }
    if (block.lineLimit) {
      json_.key("lineLimit").integer(*block.lineLimit);
    }
    // The limit comes from the block, but the lines shown and the cut are known only from
    // measuring.
    if (metrics) {
      json_.key("lines").integer(metrics->lineCount);
      json_.key("truncated").boolean(metrics->truncated);
    }
  }

  void font(const Font &f) {
    json_.key("font").beginObject();
    json_.key("size").number(f.size);
    json_.key("weight").string(weightName(f.weight));
    json_.endObject();
  }

  void color(std::string_view key, const color::DynamicColor &c) {
    json_.key(key).string(c.resolve(appearance_).hex());
  }

  color::Appearance appearance_;
  // Texts are valid UTF-8 already; URLs and names may come from anywhere, and the writer repairs
  // them.
  json::JsonWriter json_{json::NumberPolicy::geometry};
};

} // namespace

std::string layoutJson(const Layout &layout, color::Appearance appearance) {
  Writer writer(appearance);
  writer.node(layout.root);
  return writer.take();
}

} // namespace vornic::views
