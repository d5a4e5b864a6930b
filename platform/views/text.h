#pragma once
// Text values and the measuring seam. A text is a list of runs, each with its own string, font,
// colour and optional strike line; layout asks an injected `TextMeasurer` for sizes, so layout
// tests run with `ApproximateTextMeasurer` and no fonts, and real renders use
// `PangoTextMeasurer` (pango_text.h).

#include "platform/color/color.h"
#include "platform/views/geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace vornic::views {

enum class FontWeight { regular, medium, semibold, bold };

// The system font (Inter here) at a point size and weight.
struct Font {
  double size = 13;
  FontWeight weight = FontWeight::regular;

  static constexpr Font system(double size, FontWeight weight = FontWeight::regular) {
    return {size, weight};
  }
  bool operator==(const Font &) const = default;
};

// "regular", "medium", "semibold" or "bold".
const char *weightName(FontWeight weight);

enum class TextAlignment { leading, center, trailing };

// One run of a text after the environment has filled in what the run did not set itself.
struct TextRun {
  std::string text; // valid UTF-8
  Font font;
  color::DynamicColor color;
  std::optional<color::DynamicColor> strikethrough; // the strike line's colour when struck
  bool operator==(const TextRun &) const = default;
};

// A text ready to measure and draw.
// Each text is one paragraph direction of its own, taken from its first strong letter (left to
// right when it has none, as for a time range "14:00 – 15:00"), so a Hebrew title cut short
// loses its end on the left while a Latin one loses it on the right. `direction` is the layout's:
// it decides only which side `leading` alignment means.
struct TextBlock {
  std::vector<TextRun> runs;
  std::optional<int> lineLimit; // nullopt: as many lines as it needs
  TextAlignment alignment = TextAlignment::leading;
  LayoutDirection direction = LayoutDirection::leftToRight;

  std::string string() const; // all runs joined
  bool operator==(const TextBlock &) const = default;
};

struct TextMetrics {
  Size size;
  int lineCount = 0;
  bool truncated = false; // the text was cut (trailing ellipsis)
  bool operator==(const TextMetrics &) const = default;
};

// Measures a text laid out in at most `width` points (nullopt or infinity: unwrapped) and at most
// `maxLines` lines (nullopt: unlimited), truncating the last line with a trailing ellipsis.
// Implementations must be deterministic: layout calls them several times per text.
class TextMeasurer {
public:
  virtual ~TextMeasurer() = default;
  virtual TextMetrics measure(const TextBlock &text, std::optional<double> width,
                              std::optional<int> maxLines) const = 0;
};

// A font-free measurer for tests: each code point advances `advance` × its run's font size, a line
// is `lineHeight` × the largest font size of the text, lines break greedily at any code point
// (and at "\n"), and a truncated last line is reported as filling the width.
class ApproximateTextMeasurer final : public TextMeasurer {
public:
  explicit ApproximateTextMeasurer(double advance = 0.5, double lineHeight = 1.2)
      : advance_(advance), lineHeight_(lineHeight) {}
  TextMetrics measure(const TextBlock &text, std::optional<double> width,
                      std::optional<int> maxLines) const override;

private:
  double advance_;
  double lineHeight_;
};

} // namespace vornic::views
