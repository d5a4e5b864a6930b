#pragma once
// `widget-host preview`: a contact sheet of what a widget shows through a day, for the people who
// write snapshots. The widget program beside the host is asked for the timeline of a snapshot
// file, then renders each of the first entries (at most `previewEntryLimit`) in the four families,
// light and dark; the host lays the renders out on one PNG, a row per entry labelled with its
// local time.

#include "platform/clock/clock.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vornic::host {

inline constexpr std::size_t previewEntryLimit = 12;

// Where the sheet puts things, in pixels (renders are drawn at one pixel per point): the render of
// `entry` (a row) in family 0...3 (small, medium, large, extra large) and appearance 0 (light) or
// 1 (dark), and the whole sheet for `rows` entries.
struct PreviewRect {
  double x = 0, y = 0, width = 0, height = 0;
};
PreviewRect previewCellFrame(std::size_t entry, std::size_t family, std::size_t appearance);
PreviewRect previewSheetFrame(std::size_t rows);

// `arguments` starts with "preview". Exit status 0 when the sheet is written with every render, 1
// on a runtime failure (the sheet is still written when only some renders failed); bad arguments
// throw a cli::UsageError.
int runPreview(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
               const clock::Clock &clock);

} // namespace vornic::host
