#include "platform/views/pango_text.h"

#include <pango/pangocairo.h>

#include <cmath>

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

void insert(PangoAttrList *list, PangoAttribute *attribute, guint start, guint end) {
  attribute->start_index = start;
  attribute->end_index = end;
  pango_attr_list_insert(list, attribute);
}

} // namespace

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
                          std::optional<int> maxLines, std::optional<Appearance> appearance) {
  GObjectPtr<PangoLayout> layout(pango_layout_new(context));
  std::string joined = text.string();
  pango_layout_set_text(layout.get(), joined.data(), static_cast<int>(joined.size()));

  std::unique_ptr<PangoFontDescription, FontDescriptionFree> base(
      pango_font_description_from_string("Inter"));
  pango_font_description_set_absolute_size(base.get(), 13 * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), base.get());

  std::unique_ptr<PangoAttrList, AttrListUnref> attributes(pango_attr_list_new());
  guint start = 0;
  for (const auto &run : text.runs) {
    guint end = start + static_cast<guint>(run.text.size());
    std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(
        pango_font_description_from_string("Inter"));
    pango_font_description_set_absolute_size(font.get(), run.font.size * PANGO_SCALE);
    pango_font_description_set_weight(font.get(), pangoWeight(run.font.weight));
    insert(attributes.get(), pango_attr_font_desc_new(font.get()), start, end);
    if (appearance) {
      Color color = run.color.resolve(*appearance);
      insert(
          attributes.get(),
          pango_attr_foreground_new(channel(color.red), channel(color.green), channel(color.blue)),
          start, end);
      insert(attributes.get(), pango_attr_foreground_alpha_new(channel(color.alpha)), start, end);
      if (run.strikethrough) {
        Color strike = run.strikethrough->resolve(*appearance);
        insert(attributes.get(), pango_attr_strikethrough_new(TRUE), start, end);
        insert(attributes.get(),
               pango_attr_strikethrough_color_new(channel(strike.red), channel(strike.green),
                                                  channel(strike.blue)),
               start, end);
      }
    }
    start = end;
  }
  pango_layout_set_attributes(layout.get(), attributes.get());

  // Pango gives each paragraph the direction of its first strong letter (left to right without
  // one) and then swaps left and right alignment for a right-to-left paragraph; undo the swap,
  // so `leading` means the layout's leading side whatever the text's script.
  const bool rightToLeftLayout = text.direction == LayoutDirection::rightToLeft;
  PangoAlignment alignment = PANGO_ALIGN_CENTER;
  if (text.alignment != TextAlignment::center) {
    const bool right = (text.alignment == TextAlignment::leading) == rightToLeftLayout;
    PangoLayoutLine *first = pango_layout_get_line_readonly(layout.get(), 0);
    const bool swapped =
        first && pango_layout_line_get_resolved_direction(first) == PANGO_DIRECTION_RTL;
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
  if (maxLines && pango_layout_get_line_count(layout.get()) > std::max(1, *maxLines)) {
    // Line breaks in the text: keep the lines up to the limit and end the last with an ellipsis.
    // Attribute ranges still fit, as the text keeps its start.
    PangoLayoutLine *last =
        pango_layout_get_line_readonly(layout.get(), std::max(1, *maxLines) - 1);
    std::string kept = joined.substr(0, static_cast<size_t>(last->start_index) +
                                            static_cast<size_t>(last->length));
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r'))
      kept.pop_back();
    kept += "\u2026";
    pango_layout_set_text(layout.get(), kept.data(), static_cast<int>(kept.size()));
    cut = true;
  }
  bool truncated = cut || pango_layout_is_ellipsized(layout.get());
  return {std::move(layout), truncated};
}

} // namespace pango_text

PangoTextMeasurer::PangoTextMeasurer()
    : context_(pango_font_map_create_context(pango_cairo_font_map_get_default())) {
  pango_text::configure(context_.get());
}

TextMetrics PangoTextMeasurer::measure(const TextBlock &text, std::optional<double> width,
                                       std::optional<int> maxLines) const {
  auto [layout, truncated] =
      pango_text::makeLayout(context_.get(), text, width, maxLines, std::nullopt);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  TextMetrics metrics;
  metrics.size = {static_cast<double>(logical.width) / PANGO_SCALE,
                  static_cast<double>(logical.height) / PANGO_SCALE};
  metrics.lineCount = pango_layout_get_line_count(layout.get());
  metrics.truncated = truncated;
  return metrics;
}

} // namespace vornic::views

// Fontconfig keeps its match caches for the life of the process (pango's per-thread font map
// holds them and a helper thread of pango fills them); LeakSanitizer would report them at exit
// in every program that lays out text. Weak, so a program's own suppressions take precedence.
extern "C" __attribute__((weak, visibility("default"))) const char *__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
