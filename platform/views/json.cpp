#include "platform/views/json.h"

#include "platform/json/json_writer.h"

#include <charconv>
#include <cmath>

namespace vornic::views {

namespace {

class Writer {
public:
  explicit Writer(Appearance appearance) : appearance_(appearance) {}

  void node(const LaidOutNode &n) {
    out_ += "{\"kind\":";
    string(n.kind);
    out_ += ",\"frame\":{\"x\":";
    number(n.frame.x);
    out_ += ",\"y\":";
    number(n.frame.y);
    out_ += ",\"width\":";
    number(n.frame.width);
    out_ += ",\"height\":";
    number(n.frame.height);
    out_ += '}';
    if (n.text)
      text(*n.text, n.textMetrics);
    if (n.symbol) {
      out_ += ",\"symbol\":";
      string(*n.symbol);
    }
    if (n.font)
      font(*n.font);
    if (n.color) {
      out_ += ",\"color\":";
      color(*n.color);
    }
    if (n.cornerRadius) {
      out_ += ",\"cornerRadius\":";
      number(*n.cornerRadius);
    }
    if (n.cornerStyle) {
      out_ += ",\"cornerStyle\":";
      string(*n.cornerStyle == CornerStyle::continuous ? "continuous" : "circular");
    }
    if (n.lineWidth) {
      out_ += ",\"lineWidth\":";
      number(*n.lineWidth);
    }
    if (n.opacity) {
      out_ += ",\"opacity\":";
      number(*n.opacity);
    }
    if (n.link) {
      out_ += ",\"link\":";
      string(*n.link);
    }
    out_ += ",\"children\":[";
    for (size_t i = 0; i < n.children.size(); ++i) {
      if (i)
        out_ += ',';
      node(n.children[i]);
    }
    out_ += "]}";
  }

  std::string take() { return std::move(out_); }

private:
  void text(const TextBlock &block, const std::optional<TextMetrics> &metrics) {
    out_ += ",\"text\":";
    string(block.string());
    out_ += ",\"runs\":[";
    for (size_t i = 0; i < block.runs.size(); ++i) {
      const auto &run = block.runs[i];
      if (i)
        out_ += ',';
      out_ += "{\"text\":";
      string(run.text);
      out_ += ",\"color\":";
      color(run.color);
      if (run.strikethrough) {
        out_ += ",\"strikethrough\":";
        color(*run.strikethrough);
      }
      out_ += '}';
    }
    out_ += ']';
    if (!block.runs.empty()) {
      font(block.runs.front().font);
      out_ += ",\"color\":";
      color(block.runs.front().color);
    }
    for (const auto &run : block.runs) {
      if (run.strikethrough) {
        out_ += ",\"strikethrough\":";
        color(*run.strikethrough);
        break;
      }
    }
    if (block.lineLimit) {
      out_ += ",\"lineLimit\":";
      out_ += std::to_string(*block.lineLimit);
    }
    if (metrics) {
      out_ += ",\"lines\":";
      out_ += std::to_string(metrics->lineCount);
      out_ += ",\"truncated\":";
      out_ += metrics->truncated ? "true" : "false";
    }
  }

  void font(const Font &f) {
    out_ += ",\"font\":{\"size\":";
    number(f.size);
    out_ += ",\"weight\":";
    string(weightName(f.weight));
    out_ += '}';
  }

  void color(const DynamicColor &c) { string(c.resolve(appearance_).hex()); }

  void number(double value) {
    if (!std::isfinite(value)) {
      // JSON has no infinity; an unbounded length never reaches a placed frame, but stay valid.
      out_ += value > 0 ? "1e308" : value < 0 ? "-1e308" : "0";
      return;
    }
    double rounded = std::round(value * 10000) / 10000;
    if (rounded == 0)
      rounded = 0; // no "-0"
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded);
    out_.append(buffer, result.ptr);
  }

  // Texts are valid UTF-8 already; URLs and names may come from anywhere, and are repaired.
  void string(std::string_view raw) { out_ += json::jsonQuoted(raw); }

  Appearance appearance_;
  std::string out_;
};

} // namespace

std::string layoutJson(const Layout &layout, Appearance appearance) {
  Writer writer(appearance);
  writer.node(layout.root);
  return writer.take();
}

} // namespace vornic::views
