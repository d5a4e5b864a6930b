/*
 * Estimates text sizes by arithmetic on code points, with no font loaded. One pass over the runs
 * fills a list of line widths, from which line count, truncation and size are derived. Nothing is
 * stored between calls, so equal input gives equal sizes.
 */
#include "platform/views/text.h"

#include <algorithm>
#include <cmath>

namespace vornic::views {

const char *weightName(FontWeight weight) {
  switch (weight) {
  case FontWeight::regular:
    return "regular";
  case FontWeight::medium:
    return "medium";
  case FontWeight::semibold:
    return "semibold";
  case FontWeight::bold:
    return "bold";
  }
  return "regular";
}

std::string TextBlock::string() const {
  std::string joined;
  for (const auto &run : runs) {
    joined += run.text;
  }
  return joined;
}

TextMetrics ApproximateTextMeasurer::measure(const TextBlock &text, std::optional<double> width,
                                             std::optional<int> maxLines) const {
  double largest = 0;
  for (const auto &run : text.runs) {
    largest = std::max(largest, run.font.size);
  }
  double lineHeight = largest * lineHeight_;
  bool wraps = width && !std::isinf(*width);

  // Starts with one empty line, so a text without characters still counts as one line.
  std::vector<double> lines{0};
  for (const auto &run : text.runs) {
    double step = run.font.size * advance_;
    for (unsigned char c : run.text) {
      if ((c & 0xC0) == 0x80) {
        continue; // continuation byte: same code point
      }
      if (c == '\n') {
        lines.push_back(0);
        continue;
      }
      // A line's first code point is placed even if it is wider than the limit; 1e-9 absorbs
      // rounding. With step 5 and width 12, five letters give lines of 10, 10 and 5.
      if (wraps && lines.back() > 0 && lines.back() + step > *width + 1e-9) {
        lines.push_back(0);
      }
      lines.back() += step;
    }
  }
  TextMetrics metrics;
  metrics.lineCount = static_cast<int>(lines.size());
  if (maxLines && metrics.lineCount > *maxLines) {
    // A limit of zero or less still leaves one line, so lines.back() below stays valid.
    metrics.lineCount = std::max(1, *maxLines);
    metrics.truncated = true;
    lines.resize(metrics.lineCount);
    lines.back() = wraps ? *width : lines.back() + advance_ * largest; // ellipsis
  }
  double widest = *std::max_element(lines.begin(), lines.end());
  metrics.size = {widest, lineHeight * metrics.lineCount};
  return metrics;
}

} // namespace vornic::views
