#include "widget/presentation/widget_render.h"

#include "platform/views/json.h"
#include "platform/views/pango_text.h"
#include "platform/views/render.h"

using namespace platform::views;

Size widgetSize(WidgetFamily family) {
  switch (family) {
  case WidgetFamily::systemSmall:
    return {170, 170};
  case WidgetFamily::systemMedium:
    return {364, 170};
  case WidgetFamily::systemLarge:
    return {364, 382};
  case WidgetFamily::systemExtraLarge:
    break;
  }
  return {769, 382};
}

EdgeInsets widgetContentMargins(WidgetFamily) {
  return {16, 16, 16, 16};
}

Layout layoutWidget(const CalendarWidgetEntry &entry, WidgetFamily family, double textScale,
                    const TextMeasurer &measurer) {
  return layout(CalendarWidgetView{entry, family}.body(), widgetSize(family), measurer,
                {.contentMargins = widgetContentMargins(family), .textScale = textScale});
}

RenderedWidget renderWidget(const CalendarWidgetEntry &entry, WidgetFamily family,
                            Appearance appearance, double textScale, double pixelScale) {
  const PangoTextMeasurer measurer;
  return renderWidget(entry, family, appearance, textScale, pixelScale, measurer);
}

RenderedWidget renderWidget(const CalendarWidgetEntry &entry, WidgetFamily family,
                            Appearance appearance, double textScale, double pixelScale,
                            const TextMeasurer &measurer) {
  RenderedWidget result;
  result.layout = layoutWidget(entry, family, textScale, measurer);
  const Image image = render(result.layout, appearance, pixelScale);
  result.pixelWidth = image.width();
  result.pixelHeight = image.height();
  result.png = image.encodePng();
  result.json = layoutJson(result.layout, appearance);
  return result;
}

std::optional<std::string> widgetLinkAt(const Layout &layout, Point point) {
  return linkAt(layout, point);
}
