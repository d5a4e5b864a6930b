#pragma once
// The widget-host program: a stand-in for the desktop's widget host. `add`, `remove` and `list`
// edit the registry of placed widgets; `run` serves reload requests on the host socket, asks each
// widget program for its timeline, and reports what every placed widget shows from when;
// `desktop` shows the placed widgets on the desktop, live; `autostart` starts that with the
// session or stops doing so; `click` prints the link under a point of a rendered widget; `preview`
// draws a contact sheet of a snapshot's timeline in every family, light and dark.
// Answers go to `out`, problems to `err`; the result is the exit status (2 for bad arguments).

#include "platform/clock/clock.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace vornic::host {

int runWidgetHost(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
                  const clock::Clock &clock);

} // namespace vornic::host
