/*
 * Declares the command line of the widget host as a table and hands it to cli::run, which matches
 * the first argument against the command names and calls that entry's handler. The handlers only
 * forward to the functions that do the work, and their result travels back unchanged as the exit
 * status. The help texts sit in the same table, so help is printed without running a command.
 */
#include "host/widget_host.h"

#include "host/commands.h"
#include "host/preview.h"
#include "platform/cli/command_line.h"

namespace vornic::host {

// The streams and the clock come from the caller and are handed on by reference; of the commands,
// run, desktop and preview receive the clock.
int runWidgetHost(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
                  const clock::Clock &clock) {
  using Arguments = const std::vector<std::string> &;
  // The handlers capture the parameters by reference, which holds because cli::run returns before
  // they go out of scope. Each handler gets the whole argument vector, with the command word at
  // index 0. usage() puts seven characters before a synopsis, so wrapped synopsis lines carry
  // their own indent to land under the arguments. The environment text has to end with a newline,
  // since the footer continues straight after it.
  const cli::Program program{
      "widget-host",
      {
          {"add",
           "widget-host add small|medium|large|extraLarge [--kind KIND] [--extension PROGRAM]\n"
           "                       [--at X,Y [--output NAME]]",
           "places a widget (kind VornicCalendarWidget of the agenda-widget program beside\n"
           "        this one unless told otherwise) and prints its id; --at puts it X,Y points "
           "from\n"
           "        the top-left corner of the output NAME (default the first) on the desktop",
           [&](Arguments a) { return host::add(a, out, err); }},
          {"remove", "widget-host remove ID", "removes a placed widget",
           [&](Arguments a) { return host::remove(a, err); }},
          {"list", "widget-host list", "prints the registry of placed widgets",
           [&](Arguments a) { return host::list(a, out, err); }},
          {"run",
           "widget-host run [--timeout MS] [--out DIR] [--appearance light|dark] [--text-scale S]\n"
           "                       [--once [--now MS]]",
           "serves reload requests: asks each placed widget's program for its timeline, and\n"
           "        renders each widget to DIR/ID-FAMILY.png (and .json) whenever the entry it "
           "shows\n"
           "        changes; DIR defaults to $XDG_STATE_HOME/widget-host/renders; --once asks "
           "once,\n"
           "        renders once and exits",
           [&](Arguments a) { return host::run(a, out, err, clock); }},
          {"desktop", "widget-host desktop [--timeout MS]",
           "shows every placed widget on the desktop (Wayland or X11), live, in the\n"
           "        desktop's light or dark look and text size, until stopped; serves reload\n"
           "        requests as run does; drag a widget to move it, right-click it for its size\n"
           "        or to remove it. A second one for the same user exits at once",
           [&](Arguments a) { return host::desktop(a, out, err, clock); }},
          {"autostart", "widget-host autostart on|off",
           "makes the desktop widgets start with the session, or stop doing so (an XDG\n"
           "        autostart entry in $XDG_CONFIG_HOME/autostart)",
           [&](Arguments a) { return host::autostart(a, out, err); }},
          {"click", "widget-host click ID X Y [--out DIR]",
           "prints the link a click at X Y (points from the widget's top-left corner) opens",
           [&](Arguments a) { return host::click(a, out, err); }},
          {"preview", "widget-host preview --snapshot FILE [--now MS] --out SHEET.png",
           "draws a contact sheet of the snapshot FILE's timeline (from MS, default now): a row\n"
           "        per entry (the first 12), labelled with its local time, and the four families "
           "in\n"
           "        light and dark",
           [&](Arguments a) { return runPreview(a, out, err, clock); }},
      },
      "  XDG_STATE_HOME  where the registry of placed widgets, the host socket and the renders\n"
      "                  are kept (default ~/.local/state)\n"
      "  WAYLAND_DISPLAY, DISPLAY  the display desktop shows the widgets on\n"};
  // A UsageError thrown inside a handler is caught there and becomes the usage text and status 2;
  // other exceptions pass through.
  return cli::run(program, arguments, out, err);
}

} // namespace vornic::host
