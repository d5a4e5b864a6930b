#pragma once
// Rendering one entry of the widget as the host does: the family's size, the host's default
// content margins, the appearance and text size of the render, then a PNG, the laid-out view tree
// as JSON, and the layout itself for hit-testing clicks. `agenda-widget render` writes the first
// two; a host linking this library can call renderWidget directly.
//
// Family sizes are the desktop widget sizes the platform's design guidelines publish, in points:
//
//   systemSmall        170 × 170
//   systemMedium       364 × 170
//   systemLarge        364 × 382
//   systemExtraLarge   769 × 382
//
// The host keeps 16 points of content margin on every edge for each of them; the container
// background still fills the whole widget.

#include "platform/views/color.h"
#include "platform/views/geometry.h"
#include "platform/views/layout.h"
#include "platform/views/text.h"
#include "widget/presentation/calendar_widget.h"
#include "widget/timeline/calendar_widget_provider.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vornic::presentation {

// The family's size in points.
views::Size widgetSize(hostclient::WidgetFamily family);
// The host's default content margins for the family.
views::EdgeInsets widgetContentMargins(hostclient::WidgetFamily family);

// The laid-out widget: CalendarWidgetView of the entry at the family's size and margins, with
// `textScale` as the host's text size factor (1 is the default text size) and `contrast` as the
// desktop's contrast setting; mirrored when the locale (VornicWidgetFormat's) is written right to
// left.
views::Layout layoutWidget(const timeline::CalendarWidgetEntry &entry,
                           hostclient::WidgetFamily family, double textScale,
                           const views::TextMeasurer &measurer,
                           views::ColorContrast contrast = views::ColorContrast::standard);

struct RenderedWidget {
  views::Layout layout; // for widgetLinkAt
  // The PNG, family size × pixel scale pixels (rounded up); nothing when the bitmap could not be
  // made or encoded.
  std::optional<std::vector<std::uint8_t>> png;
  int pixelWidth = 0;
  int pixelHeight = 0;
  std::string json; // the laid-out tree, colours resolved for the appearance
};

// Lays out, draws and encodes one entry. `pixelScale` is clamped to 0.25...16 (not a number gives
// 2). Text is measured with pango and Inter; the measurer is made per call unless one is given
// (one measurer per thread).
RenderedWidget renderWidget(const timeline::CalendarWidgetEntry &entry,
                            hostclient::WidgetFamily family, views::Appearance appearance,
                            double textScale = 1, double pixelScale = 2,
                            views::ColorContrast contrast = views::ColorContrast::standard);
RenderedWidget renderWidget(const timeline::CalendarWidgetEntry &entry,
                            hostclient::WidgetFamily family, views::Appearance appearance,
                            double textScale, double pixelScale,
                            const views::TextMeasurer &measurer,
                            views::ColorContrast contrast = views::ColorContrast::standard);

// The link a click at `point` (points, widget coordinates) opens: an event row's link, the join
// button's link, else the widget's own link anywhere on the widget; nothing outside it.
std::optional<std::string> widgetLinkAt(const views::Layout &layout, views::Point point);

} // namespace vornic::presentation
