#pragma once
// The AgendaWidget program's command line: the host drives the widget through it. Answers are JSON
// on `out`, diagnostics on `err`; the result is the exit status (2 for bad arguments).

#include "platform/clock/clock.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace vornic::app {

int runAgendaWidget(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
                    const clock::Clock &clock);

} // namespace vornic::app
