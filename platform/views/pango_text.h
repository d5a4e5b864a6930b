#pragma once
// Text through pango with the Inter font; fontconfig falls back, per character, to the fonts
// installed with the other packages: Noto for the scripts Inter lacks (Arabic, Hebrew, the Indic
// scripts, Thai, Ethiopic...), WenQuanYi Micro Hei for Chinese, Japanese and Korean, and the colour
// emoji font. Metrics are unhinted and glyph positions unrounded, so a text measures the same at
// every pixel scale and draws exactly in the box it was measured in.

#include "platform/color/color.h"
#include "platform/views/text.h"

#include <filesystem>
#include <glib-object.h>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;

namespace vornic::views {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Not thread-safe: one measurer per thread (pango contexts are not shared between threads).
// Remembers what it measured (a layout asks for the same texts many times), up to a bound.
// Adds the fonts in `folder` to this process's font configuration only: the user's configuration
// and font folders stay as they are, and their fonts still serve the characters these lack. For a
// program that carries its own fonts; call it before the first text is measured or drawn. False
// when the folder is missing or holds no font fontconfig accepts.
bool addApplicationFonts(const std::filesystem::path &folder);

class PangoTextMeasurer final : public TextMeasurer {
public:
  PangoTextMeasurer();
  TextMetrics measure(const TextBlock &text, std::optional<double> width,
                      std::optional<int> maxLines) const override;

private:
  GObjectPtr<PangoContext> context_;
  mutable std::unordered_map<std::string, TextMetrics> measured_;
};

namespace pango_text {
// Sets the font options every context of the toolkit uses (unhinted, grey antialiasing).
void configure(PangoContext *context);
struct PreparedLayout {
  GObjectPtr<PangoLayout> layout;
  bool truncated = false;
  // The height the text is measured at: its lines at the system font's line height for the
  // largest size in it. Lines mixing scripts from fonts of other proportions may reach a little
  // beyond it; the renderer centres them on it.
  double height = 0;
};
// The layout of `text` as measured and drawn; with an appearance, run colours and strike lines
// are resolved into attributes for drawing. At most `maxLines` lines in all, also when the text
// holds line breaks (pango's own limit counts per paragraph).
PreparedLayout makeLayout(PangoContext *context, const TextBlock &text, std::optional<double> width,
                          std::optional<int> maxLines, std::optional<color::Appearance> appearance);
} // namespace pango_text

} // namespace vornic::views
