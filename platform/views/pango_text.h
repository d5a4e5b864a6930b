#pragma once
// Text through pango with the Inter font; fontconfig falls back to the colour emoji font (installed
// with the other packages) for emoji. Metrics are unhinted and glyph positions unrounded, so a text
// measures the same at every pixel scale and draws exactly in the box it was measured in.

#include <memory>
#include <optional>

#include <glib-object.h>

#include "platform/views/color.h"
#include "platform/views/text.h"

typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;

namespace vornic::views {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Not thread-safe: one measurer per thread (pango contexts are not shared between threads).
class PangoTextMeasurer final : public TextMeasurer {
public:
  PangoTextMeasurer();
  TextMetrics measure(const TextBlock &text, std::optional<double> width,
                      std::optional<int> maxLines) const override;

private:
  GObjectPtr<PangoContext> context_;
};

namespace pango_text {
// Sets the font options every context of the toolkit uses (unhinted, grey antialiasing).
void configure(PangoContext *context);
struct PreparedLayout {
  GObjectPtr<PangoLayout> layout;
  bool truncated = false;
};
// The layout of `text` as measured and drawn; with an appearance, run colours and strike lines
// are resolved into attributes for drawing. At most `maxLines` lines in all, also when the text
// holds line breaks (pango's own limit counts per paragraph).
PreparedLayout makeLayout(PangoContext *context, const TextBlock &text, std::optional<double> width,
                          std::optional<int> maxLines, std::optional<Appearance> appearance);
} // namespace pango_text

} // namespace vornic::views
