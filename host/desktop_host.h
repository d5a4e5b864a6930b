#pragma once
// `widget-host desktop`: every placed widget as its own window on the user's desktop, live. The
// same socket, timelines and schedule as `run`; pictures and view trees come from the widget
// program's `render`, drawn at the output's pixel scale in the desktop's look. One GTK main loop
// owns all time: it wakes for the next entry date, ask date or retry, a reload request, a registry
// change, a desktop setting or the user, and sleeps otherwise.

#include "host/extension_process.h"
#include "platform/clock/clock.h"

#include <iosfwd>

namespace vornic::host {

struct DesktopOptions {
  clock::Duration timeout = defaultExtensionTimeout;
};

// Until SIGINT or SIGTERM; 0 also when another host already serves this user. The exit status.
// Defined by vornic_host_desktop (widget-host-desktop and the tests); widget-host defines it as
// starting widget-host-desktop (desktop_launch.cpp), so that it loads no GTK itself.
int runDesktop(std::ostream &out, std::ostream &err, clock::Clock clock, DesktopOptions options);

} // namespace vornic::host
