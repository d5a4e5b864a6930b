#pragma once
// Reading a laid-out pango line as a reader sees it, for tests of text direction.

#include <pango/pangocairo.h>
#include <string>
#include <vector>

namespace vornic::testsupport {

// The first line of `layout` from left to right: its runs in visual order, the characters of each
// right-to-left run reversed, and a cut shown as "…".
inline std::string visualOrder(PangoLayout *layout) {
  const char *all = pango_layout_get_text(layout);
  std::string visual;
  PangoLayoutLine *line = pango_layout_get_line_readonly(layout, 0);
  for (GSList *r = line ? line->runs : nullptr; r; r = r->next) {
    const PangoItem *item = static_cast<PangoGlyphItem *>(r->data)->item;
    std::string piece(all + item->offset, static_cast<size_t>(item->length));
    if (item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS) {
      piece = "\u2026"; // the run stands for the text it hides
    } else if (item->analysis.level % 2 == 1) {
      std::vector<std::string> characters;
      for (const char *c = piece.c_str(); *c; c = g_utf8_next_char(c)) {
        characters.emplace_back(c, static_cast<size_t>(g_utf8_next_char(c) - c));
      }
      piece.clear();
      for (auto it = characters.rbegin(); it != characters.rend(); ++it) {
        piece += *it;
      }
    }
    visual += piece;
  }
  return visual;
}

} // namespace vornic::testsupport
