#include "widget/presentation/widget_render.h"

#include "platform/views/json.h"
#include "platform/views/pango_text.h"
#include "platform/views/render.h"
#include "widget/presentation/spoken_labels.h"
#include "widget/presentation/widget_format.h"

namespace vornic::presentation {

using namespace views;

Size widgetSize(hostclient::WidgetFamily family) {
  const auto &traits = hostclient::widgetFamilyTraits(family);
  return {traits.width, traits.height};
}

EdgeInsets widgetContentMargins(hostclient::WidgetFamily) {
  return {16, 16, 16, 16};
}

Layout layoutWidget(const timeline::CalendarWidgetEntry &entry, hostclient::WidgetFamily family,
                    double textScale, const TextMeasurer &measurer, ColorContrast contrast) {
  const bool rightToLeft = VornicWidgetFormat::Styles::current().isRightToLeft();
  Layout laidOut = layout(
      CalendarWidgetView{entry, family}.body(), widgetSize(family), measurer,
      {.contentMargins = widgetContentMargins(family),
       .textScale = textScale,
       .layoutDirection = rightToLeft ? LayoutDirection::rightToLeft : LayoutDirection::leftToRight,
       .contrast = contrast});
  laidOut.root.accessibilityLabel = spoken::widgetName(family);
  return laidOut;
}

RenderedWidget renderWidget(const timeline::CalendarWidgetEntry &entry,
                            hostclient::WidgetFamily family, color::Appearance appearance,
                            double textScale, double pixelScale, ColorContrast contrast) {
  const PangoTextMeasurer measurer;
  return renderWidget(entry, family, appearance, textScale, pixelScale, measurer, contrast);
}

RenderedWidget renderWidget(const timeline::CalendarWidgetEntry &entry,
                            hostclient::WidgetFamily family, color::Appearance appearance,
                            double textScale, double pixelScale, const TextMeasurer &measurer,
                            ColorContrast contrast) {
  RenderedWidget result;
  result.layout = layoutWidget(entry, family, textScale, measurer, contrast);
  const Image image = render(result.layout, appearance, pixelScale);
  result.pixelWidth = image.width();
  result.pixelHeight = image.height();
  if (auto png = image.encodePng()) {
    result.png = *std::move(png);
  }
  result.json = layoutJson(result.layout, appearance);
  return result;
}

std::optional<std::string> widgetLinkAt(const Layout &layout, Point point) {
  return linkAt(layout, point);
}

} // namespace vornic::presentation
