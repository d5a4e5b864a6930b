// Renders the sample snapshot at every family, in light and dark, at text sizes 1.0 and 1.6, to
// /tmp (or the folder given), for a person to look at. An optional second argument is the moment
// to show, in milliseconds since the epoch (default: now).

#include "platform/clock/instant.h"
#include "platform/views/pango_text.h"
#include "widget/presentation/widget_render.h"
#include "widget/timeline/sample_snapshot.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace vornic::presentation {
namespace {

int renderExamples(int argc, char **argv) {
  const std::string folder = argc > 1 ? argv[1] : "/tmp";
  const clock::Instant now = argc > 2 ? clock::fromMilliseconds(std::strtod(argv[2], nullptr))
                                      : clock::fromSeconds(static_cast<double>(std::time(nullptr)));
  const timeline::CalendarWidgetEntry entry{now, timeline::calendarWidgetSample(now)};
  const views::PangoTextMeasurer measurer;
  for (auto family :
       {hostclient::WidgetFamily::systemSmall, hostclient::WidgetFamily::systemMedium,
        hostclient::WidgetFamily::systemLarge, hostclient::WidgetFamily::systemExtraLarge}) {
    for (double textScale : {1.0, 1.6}) {
      for (auto appearance : {color::Appearance::light, color::Appearance::dark}) {
        const auto rendered = renderWidget(entry, family, appearance, textScale, 2, measurer);
        const std::string path = folder + "/widget-" + std::string(widgetFamilyName(family)) + "-" +
                                 (appearance == color::Appearance::dark ? "dark" : "light") + "-" +
                                 (textScale == 1.0 ? "1.0" : "1.6");
        if (!rendered.png) {
          std::fprintf(stderr, "could not draw %s\n", path.c_str());
          return 1;
        }
        std::ofstream(path + ".png", std::ios::binary)
            .write(reinterpret_cast<const char *>(rendered.png->data()),
                   static_cast<std::streamsize>(rendered.png->size()));
        std::ofstream(path + ".json") << rendered.json;
        std::printf("%s.png\n", path.c_str());
      }
    }
  }
  return 0;
}

} // namespace
} // namespace vornic::presentation

int main(int argc, char **argv) {
  return vornic::presentation::renderExamples(argc, argv);
}
