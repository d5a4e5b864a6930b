#pragma once
// The widget-host program: a stand-in for the desktop's widget host. `add`, `remove` and `list`
// edit the registry of placed widgets; `run` serves reload requests on the host socket, asks each
// widget program for its timeline, and reports what every placed widget shows from when.
// Answers go to `out`, problems to `err`; the result is the exit status (2 for bad arguments).

#include "platform/clock/clock.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace vornic::host {

int runWidgetHost(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
                  const clock::Clock &clock);

} // namespace vornic::host
