#include "platform/views/pango_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <string_view>
#include <vector>

namespace vornic::views {

namespace {

PangoWeight pangoWeight(FontWeight weight) {
  switch (weight) {
  case FontWeight::regular:
    return PANGO_WEIGHT_NORMAL;
  case FontWeight::medium:
    return PANGO_WEIGHT_MEDIUM;
  case FontWeight::semibold:
    return PANGO_WEIGHT_SEMIBOLD;
  case FontWeight::bold:
    return PANGO_WEIGHT_BOLD;
  }
  return PANGO_WEIGHT_NORMAL;
}

struct FontDescriptionFree {
  void operator()(PangoFontDescription *d) const { pango_font_description_free(d); }
};
struct AttrListUnref {
  void operator()(PangoAttrList *list) const { pango_attr_list_unref(list); }
};

guint16 channel(double c) {
  c = std::isnan(c) ? 0 : c < 0 ? 0 : c > 1 ? 1 : c;
  return static_cast<guint16>(std::lround(c * 65535.0));
}

// Absolute line heights came with pango 1.50. An older pango (Debian 11 has 1.46; widget-host
// takes pango from the system) has none, and lays each line out at its fonts' own height:
// nothing, then. Looked up when called, so that the program starts against either.
PangoAttribute *absoluteLineHeight(int height) {
  using Make = PangoAttribute *(*)(int);
  static void *const make = ::dlsym(RTLD_DEFAULT, "pango_attr_line_height_new_absolute");
  return make ? reinterpret_cast<Make>(make)(height) : nullptr;
}

void insert(PangoAttrList *list, PangoAttribute *attribute, guint start, guint end) {
  if (!attribute) {
    return;
  }
  attribute->start_index = start;
  attribute->end_index = end;
  pango_attr_list_insert(list, attribute);
}

// The system font's line height per point of size (ascent plus descent), read once from the font.
double systemLineHeightPerPoint() {
  static const double perPoint = [] {
    GObjectPtr<PangoContext> context(
        pango_font_map_create_context(pango_cairo_font_map_get_default()));
    std::unique_ptr<PangoFontDescription, FontDescriptionFree> description(
        pango_font_description_from_string("Inter"));
    constexpr double size = 1000;
    pango_font_description_set_absolute_size(description.get(), size * PANGO_SCALE);
    GObjectPtr<PangoFont> font(pango_font_map_load_font(pango_context_get_font_map(context.get()),
                                                        context.get(), description.get()));
    if (!font) {
      return 1.2;
    }
    PangoFontMetrics *metrics = pango_font_get_metrics(font.get(), nullptr);
    const double height = static_cast<double>(pango_font_metrics_get_ascent(metrics) +
                                              pango_font_metrics_get_descent(metrics)) /
                          PANGO_SCALE;
    pango_font_metrics_unref(metrics);
    return height > 0 ? height / size : 1.2;
  }();
  return perPoint;
}

// The runs' fonts, line heights and (with an appearance) colours as attributes of `layout`, whose
// text is the first `kept` bytes of the runs followed by `added` bytes (an ellipsis) that take the
// style of the run they follow.
void setAttributes(PangoLayout *layout, const TextBlock &text,
                   std::optional<color::Appearance> appearance, std::size_t kept,
                   std::size_t added) {
  std::unique_ptr<PangoAttrList, AttrListUnref> attributes(pango_attr_list_new());
  guint start = 0;
  for (const auto &run : text.runs) {
    if (start >= kept && start > 0) {
      break;
    }
    guint end = start + static_cast<guint>(run.text.size());
    if (end >= kept) {
      end = static_cast<guint>(kept + added);
    }
    std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(
        pango_font_description_from_string("Inter"));
    pango_font_description_set_absolute_size(font.get(), run.font.size * PANGO_SCALE);
    pango_font_description_set_weight(font.get(), pangoWeight(run.font.weight));
    insert(attributes.get(), pango_attr_font_desc_new(font.get()), start, end);
    // Lines keep the system font's height whatever script they hold: a fallback font that
    // stands taller (Thai, Devanagari) reaches a little into the spacing instead of growing the
    // text, so every row of a list keeps the height it was planned with.
    insert(attributes.get(),
           absoluteLineHeight(static_cast<int>(
               std::lround(run.font.size * systemLineHeightPerPoint() * PANGO_SCALE))),
           start, end);
    if (appearance) {
      color::Color color = run.color.resolve(*appearance);
      insert(
          attributes.get(),
          pango_attr_foreground_new(channel(color.red), channel(color.green), channel(color.blue)),
          start, end);
      insert(attributes.get(), pango_attr_foreground_alpha_new(channel(color.alpha)), start, end);
      if (run.strikethrough) {
        color::Color strike = run.strikethrough->resolve(*appearance);
        insert(attributes.get(), pango_attr_strikethrough_new(TRUE), start, end);
        insert(attributes.get(),
               pango_attr_strikethrough_color_new(channel(strike.red), channel(strike.green),
                                                  channel(strike.blue)),
               start, end);
      }
    }
    start = end;
  }
  pango_layout_set_attributes(layout, attributes.get());
}

// Pango's own ellipsis cuts a line in visual order: in a right-to-left title that ends in a Latin
// run it lands between the two runs ("Sarah … مع"), and the text reads as something else. Cut
// the text in logical order instead, keeping the longest start (at a cursor position, without
// trailing spaces) that fits `width` with an ellipsis after it: the ellipsis then marks the true
// end of the text in its own paragraph direction.
void cutInLogicalOrder(PangoLayout *layout, const TextBlock &text, const std::string &joined,
                       double width, std::optional<color::Appearance> appearance) {
  static constexpr std::string_view ellipsis = "\u2026";
  std::vector<std::size_t> cuts; // byte offsets of cursor positions, in increasing order
  {
    int count = 0;
    const PangoLogAttr *attributes = pango_layout_get_log_attrs_readonly(layout, &count);
    const char *characters = joined.c_str();
    for (int i = 0; i < count; ++i) {
      if (attributes[i].is_cursor_position) {
        cuts.push_back(
            static_cast<std::size_t>(g_utf8_offset_to_pointer(characters, i) - characters));
      }
    }
  }
  auto keptOf = [&](std::size_t cutAt) {
    std::string kept = joined.substr(0, std::min(cutAt, joined.size()));
    while (!kept.empty()) {
      const gchar *last = g_utf8_find_prev_char(kept.c_str(), kept.c_str() + kept.size());
      if (!last || !g_unichar_isspace(g_utf8_get_char(last))) {
        break;
      }
      kept.resize(static_cast<std::size_t>(last - kept.c_str()));
    }
    return kept;
  };
  auto show = [&](const std::string &kept) {
    const std::string shown = kept + std::string(ellipsis);
    pango_layout_set_text(layout, shown.data(), static_cast<int>(shown.size()));
    setAttributes(layout, text, appearance, kept.size(), ellipsis.size());
  };
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
  const int limit = static_cast<int>(std::max(0.0, width) * PANGO_SCALE);
  auto fits = [&](std::size_t cutAt) {
    show(keptOf(cutAt));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return logical.width <= limit && pango_layout_get_line_count(layout) == 1;
  };
  // The longest start that fits; the empty start when none does (the ellipsis alone).
  std::size_t low = 0;
  std::size_t high = cuts.size();
  while (low + 1 < high) {
    const std::size_t middle = (low + high) / 2;
    if (fits(cuts[middle])) {
      low = middle;
    } else {
      high = middle;
    }
  }
  show(keptOf(cuts.empty() ? 0 : cuts[low]));
}

} // namespace

bool addApplicationFonts(const std::filesystem::path &folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    return false;
  }
  // The current configuration, loaded from the user's files if nothing has loaded it yet.
  return FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8 *>(folder.c_str())) ==
         FcTrue;
}

namespace pango_text {

void configure(PangoContext *context) {
  cairo_font_options_t *options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context, FALSE);
}

PreparedLayout makeLayout(PangoContext *context, const TextBlock &text, std::optional<double> width,
                          std::optional<int> maxLines,
                          std::optional<color::Appearance> appearance) {
  GObjectPtr<PangoLayout> layout(pango_layout_new(context));
  std::string joined = text.string();
  pango_layout_set_text(layout.get(), joined.data(), static_cast<int>(joined.size()));

  std::unique_ptr<PangoFontDescription, FontDescriptionFree> base(
      pango_font_description_from_string("Inter"));
  pango_font_description_set_absolute_size(base.get(), 13 * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), base.get());

  setAttributes(layout.get(), text, appearance, joined.size(), 0);

  // Pango gives each paragraph the direction of its first strong letter (left to right without
  // one) and then swaps left and right alignment for a right-to-left paragraph; undo the swap,
  // so `leading` means the layout's leading side whatever the text's script.
  const bool rightToLeftLayout = text.direction == LayoutDirection::rightToLeft;
  PangoAlignment alignment = PANGO_ALIGN_CENTER;
  if (text.alignment != TextAlignment::center) {
    const bool right = (text.alignment == TextAlignment::leading) == rightToLeftLayout;
    PangoLayoutLine *first = pango_layout_get_line_readonly(layout.get(), 0);
    // The field, public since pango 1.4, rather than its accessor of 1.50.
    const bool swapped =
        first && static_cast<PangoDirection>(first->resolved_dir) == PANGO_DIRECTION_RTL;
    alignment = right != swapped ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
  }
  pango_layout_set_alignment(layout.get(), alignment);
  if (width && !std::isinf(*width)) {
    pango_layout_set_width(layout.get(), static_cast<int>(std::max(0.0, *width) * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    if (maxLines) {
      pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
      pango_layout_set_height(layout.get(), -std::max(1, *maxLines));
    }
  }
  bool cut = false;
  if (maxLines && *maxLines <= 1 && pango_layout_is_ellipsized(layout.get()) &&
      joined.find_first_of("\n\r") == std::string::npos) {
    cutInLogicalOrder(layout.get(), text, joined, *width, appearance);
    cut = true;
  }
  if (maxLines && pango_layout_get_line_count(layout.get()) > std::max(1, *maxLines)) {
    // Line breaks in the text: keep the lines up to the limit and end the last with an ellipsis.
    // Attribute ranges still fit, as the text keeps its start.
    PangoLayoutLine *last =
        pango_layout_get_line_readonly(layout.get(), std::max(1, *maxLines) - 1);
    std::string kept = joined.substr(0, static_cast<size_t>(last->start_index) +
                                            static_cast<size_t>(last->length));
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) {
      kept.pop_back();
    }
    kept += "\u2026";
    pango_layout_set_text(layout.get(), kept.data(), static_cast<int>(kept.size()));
    cut = true;
  }
  bool truncated = cut || pango_layout_is_ellipsized(layout.get());
  double largest = 0;
  for (const auto &run : text.runs) {
    largest = std::max(largest, run.font.size);
  }
  const double height =
      pango_layout_get_line_count(layout.get()) * largest * systemLineHeightPerPoint();
  return {std::move(layout), truncated, height};
}

} // namespace pango_text

PangoTextMeasurer::PangoTextMeasurer()
    : context_(pango_font_map_create_context(pango_cairo_font_map_get_default())) {
  pango_text::configure(context_.get());
}

TextMetrics PangoTextMeasurer::measure(const TextBlock &text, std::optional<double> width,
                                       std::optional<int> maxLines) const {
  // Everything that shapes the text's size, and nothing else (colours do not); lengths exactly.
  auto exact = [](double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a", value);
    return std::string(buffer);
  };
  std::string key;
  for (const auto &run : text.runs) {
    key += std::to_string(run.text.size()) + ':' + run.text + '/' + exact(run.font.size) + '/' +
           weightName(run.font.weight) + ';';
  }
  key += '|' + (width ? exact(*width) : std::string("-")) + '|' +
         (maxLines ? std::to_string(*maxLines) : std::string("-")) + '|' +
         (text.lineLimit ? std::to_string(*text.lineLimit) : std::string("-"));
  if (auto hit = measured_.find(key); hit != measured_.end()) {
    return hit->second;
  }
  const pango_text::PreparedLayout prepared =
      pango_text::makeLayout(context_.get(), text, width, maxLines, std::nullopt);
  PangoLayout *layout = prepared.layout.get();
  const bool truncated = prepared.truncated;
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  TextMetrics metrics;
  metrics.size = {static_cast<double>(logical.width) / PANGO_SCALE, prepared.height};
  metrics.lineCount = pango_layout_get_line_count(layout);
  metrics.truncated = truncated;
  constexpr std::size_t bound = 4096;
  if (measured_.size() >= bound) {
    measured_.clear();
  }
  measured_.emplace(std::move(key), metrics);
  return metrics;
}

} // namespace vornic::views

// Fontconfig keeps its match caches for the life of the process (pango's per-thread font map
// holds them and a helper thread of pango fills them); LeakSanitizer would report them at exit
// in every program that lays out text. Weak, so a program's own suppressions take precedence.
extern "C" __attribute__((weak, visibility("default"))) const char *__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
