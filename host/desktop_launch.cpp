// runDesktop in widget-host: the desktop's stack (GTK, gtk-layer-shell and what they load from the
// system) is linked only into widget-host-desktop, beside this program, which this process becomes.
// A module loaded here would meet the libraries this program carries for everything else (glib,
// cairo, pango), loaded already, instead of the system's ones GTK was built against.
#include "host/desktop_host.h"
#include "host/host_log.h"
#include "platform/bundle/main_bundle.h"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <unistd.h>

namespace vornic::host {

int runDesktop(std::ostream &out, std::ostream &err, clock::Clock, DesktopOptions options) {
  const auto folder = bundle::mainBundleDirectory();
  const std::string program = (folder / "widget-host-desktop").string();
  // Named as the program the user started, so its windows and processes look the same.
  const std::string name = (folder / "widget-host").string();
  const std::string timeout =
      std::to_string(static_cast<long long>(options.timeout.inMilliseconds()));
  const char *arguments[] = {name.c_str(), "desktop", "--timeout", timeout.c_str(), nullptr};
  out.flush();
  err.flush();
  execv(program.c_str(), const_cast<char *const *>(arguments));
  err << hostLog << "cannot start " << program << ": " << std::strerror(errno) << "\n";
  return 1;
}

} // namespace vornic::host
