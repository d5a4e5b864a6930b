#pragma once
// The host's commands, each given the whole argument list with the command word first. Answers go
// to `out`, problems to `err`; bad arguments throw a cli::UsageError. The result is the exit
// status.

#include "platform/clock/clock.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace vornic::host {

// Places a widget and prints its id.
int add(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err);
// Removes a placed widget.
int remove(const std::vector<std::string> &arguments, std::ostream &err);
// Prints the registry of placed widgets.
int list(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err);
// Serves reload requests, or with --once asks and renders once.
int run(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
        const clock::Clock &clock);
// Shows the placed widgets on the desktop until stopped.
int desktop(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
            const clock::Clock &clock);
// Writes or removes the XDG autostart entry that starts `desktop` with the session.
int autostart(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err);
// Prints the link a click on a rendered widget opens.
int click(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err);

} // namespace vornic::host
