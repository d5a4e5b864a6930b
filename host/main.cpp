#include "host/widget_host.h"
#include "platform/bundle/main_bundle.h"
#include "platform/views/pango_text.h"

#include <glib.h>
#include <iostream>

int main(int argc, char **argv) {
  // widget-host-desktop's windows belong to widget-host, the program the user starts.
  g_set_prgname("widget-host");
  // A packaged program carries Inter in fonts/ beside it; a build uses the system's.
  vornic::views::addApplicationFonts(vornic::bundle::mainBundleDirectory() / "fonts");
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return vornic::host::runWidgetHost(arguments, std::cout, std::cerr, vornic::clock::systemClock());
}
