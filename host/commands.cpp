/*
 * Carries out the host's command line, one function for each command, over a registry and files
 * that outlast the process. add and remove change the registry through editRegistry, which also
 * tells a running host; list and click only read it. run and desktop turn options into settings
 * and hand over to serve and runDesktop. click depends on an earlier render: it looks the point up
 * in the tree file left in the output folder.
 */
#include "host/commands.h"

#include "host/autostart.h"
#include "host/desktop_host.h"
#include "host/host_log.h"
#include "host/host_server.h"
#include "host/rendered_widget.h"
#include "platform/bundle/main_bundle.h"
#include "platform/cli/command_line.h"
#include "platform/container/files.h"
#include "platform/hostclient/widget_family.h"
#include "platform/hostclient/widget_kind.h"
#include "platform/hostclient/widget_registry.h"
#include "platform/json/json_writer.h"
#include "platform/number/number.h"

#include <algorithm>
#include <glib.h>
#include <ostream>
#include <tuple>

namespace vornic::host {

using hostclient::PlacedWidget;
using hostclient::WidgetRegistry;
namespace registry_file = hostclient::registry_file;

namespace {

hostclient::WidgetFamily familyNamed(const std::string &text) {
  if (const std::optional<hostclient::WidgetFamily> family = hostclient::widgetFamilyNamed(text)) {
    return *family;
  }
  throw cli::UsageError{"unknown family '" + text + "'"};
}

// The problem is already printed when this gives nothing, so callers just return 1.
std::optional<WidgetRegistry> readRegistry(std::ostream &err) {
  auto registry = registry_file::read();
  if (!registry) {
    err << hostLog << registry.error().message << "\n";
    return std::nullopt;
  }
  return *std::move(registry);
}

// One edit of the registry under its lock; a running host reads the registry again when told.
bool editRegistry(const registry_file::Change &change, std::ostream &err) {
  auto edited = registry_file::edit(change);
  if (!edited) {
    err << hostLog << edited.error().message << "\n";
    return false;
  }
  // The flag from the edit decides whether a host is told and is also the result. False therefore
  // covers both a failed edit, printed above, and one that changed nothing.
  if (*edited) {
    hostclient::host_message::send(hostclient::host_message::registryChanged);
  }
  return *edited;
}

// The folder rendered widgets go to: --out, else the host's own state folder.
std::optional<std::filesystem::path> outputDirectory(const cli::Options &given) {
  // run and click both resolve their folder here, so a click without --out looks where a run
  // without --out has written.
  if (auto out = given.text("--out")) {
    return std::filesystem::path(*out);
  }
  auto state = container::stateDirectory("widget-host");
  if (!state) {
    return std::nullopt;
  }
  return *state / "renders";
}

// --timeout of run and desktop: how long one call of a widget program may take.
std::optional<clock::Duration> timeoutOption(const cli::Options &given) {
  // The upper bound is ten minutes. Without the option the result is empty and the caller's
  // settings keep their own default.
  if (auto ms = given.integerIn("--timeout", 1, 600'000, "milliseconds")) {
    return clock::milliseconds(static_cast<double>(*ms));
  }
  return std::nullopt;
}

} // namespace

int add(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err) {
  if (arguments.size() < 2) {
    throw cli::UsageError{"add needs a family"};
  }
  const auto family = familyNamed(arguments[1]);
  // Options begin at index 2, after the command word and the family.
  const cli::Options given(arguments, 2, {"--kind", "--extension", "--at", "--output"}, {});
  PlacedWidget widget;
  widget.family = family;
  widget.kind =
      given.has("--kind") ? *given.text("--kind") : std::string(hostclient::calendarWidgetKind);
  std::filesystem::path extension = given.has("--extension")
                                        ? std::filesystem::path(*given.text("--extension"))
                                        : bundle::mainBundleDirectory() / "agenda-widget";
  std::error_code ignored;
  // The registry outlives this process and is read by a host that may run in another folder, so a
  // relative path is resolved now. The normal form drops "." and ".." by text alone: /a/b/../w
  // becomes /a/w.
  widget.extension = std::filesystem::absolute(extension, ignored).lexically_normal().string();
  if (widget.kind.empty()) {
    throw cli::UsageError{"--kind needs a non-empty kind"};
  }
  // Checked before the edit begins, so refused text leaves the registry and the record of ids
  // untouched.
  if (!json::isValidUtf8(widget.kind) || !json::isValidUtf8(widget.extension)) {
    throw cli::UsageError{"--kind and --extension must be UTF-8 text"};
  }
  if (auto at = given.text("--at")) {
    // "10,20" gives x 10 and y 20. With no comma, substr(0, npos) is the whole text, so x may
    // still parse; y is then left empty on purpose and the check below refuses the argument.
    auto comma = at->find(',');
    auto x = number::parseNumber(at->substr(0, comma));
    auto y = comma == std::string::npos ? std::nullopt : number::parseNumber(at->substr(comma + 1));
    if (!x || !y || std::abs(*x) > 1e6 || std::abs(*y) > 1e6) {
      throw cli::UsageError{"--at needs X,Y in points"};
    }
    widget.x = x;
    widget.y = y;
  }
  if (auto output = given.text("--output")) {
    // x and y are set together above, so x alone tells whether --at was given. This block has to
    // stay after that one.
    if (!widget.x || !json::isValidUtf8(*output)) {
      throw cli::UsageError{"--output names an output (UTF-8) and goes with --at"};
    }
    widget.output = *output;
  }
  const bool added = editRegistry(
      [&](WidgetRegistry &widgets) -> error::Result<bool> {
        // Never an id given before: a host that missed a removal would take the new widget for
        // the old.
        widget.id = registry_file::nextId(widgets);
        // The id is recorded before the widget joins the list. If recording fails, the error ends
        // the edit, so no widget is placed under an id that could be handed out again.
        if (auto recorded = registry_file::recordIdGiven(widget.id); !recorded) {
          return std::move(recorded).error();
        }
        widgets.push_back(widget);
        return true;
      },
      err);
  if (!added) {
    return 1;
  }
  out << widget.id << "\n";
  return 0;
}

int remove(const std::vector<std::string> &arguments, std::ostream &err) {
  if (arguments.size() != 2) {
    throw cli::UsageError{"remove needs one widget id"};
  }
  auto id = number::parseInteger(arguments[1]);
  if (!id) {
    throw cli::UsageError{"'" + arguments[1] + "' is not a widget id"};
  }
  const bool removed = editRegistry(
      [&](WidgetRegistry &widgets) -> error::Result<bool> {
        // Erasing nothing is turned into an error, so an unknown id is reported and gives exit
        // status 1 instead of passing for a removal.
        if (std::erase_if(widgets, [&](const PlacedWidget &w) { return w.id == *id; }) == 0) {
          return error::Error{"no widget with id " + std::to_string(*id) + " is placed"};
        }
        return true;
      },
      err);
  return removed ? 0 : 1;
}

int list(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err) {
  [[maybe_unused]] const cli::Options options(arguments, 1, {}); // refuses stray arguments
  auto widgets = readRegistry(err);
  if (!widgets) {
    return 1;
  }
  out << registry_file::encode(*widgets);
  return 0;
}

int run(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
        const clock::Clock &clock) {
  // --once is the one flag without a value. Options left out keep the defaults of ServerSettings.
  const cli::Options given(
      arguments, 1, {"--timeout", "--now", "--out", "--appearance", "--text-scale"}, {"--once"});
  ServerSettings settings;
  auto outDir = outputDirectory(given);
  if (!outDir) {
    err << hostLog << "no home folder is known; name the output folder with --out\n";
    return 1;
  }
  settings.out = *outDir;
  if (auto appearance =
          given.choice<std::string_view>("--appearance", {{"light", "light"}, {"dark", "dark"}})) {
    settings.appearance = *appearance;
  }
  if (auto scale = given.positiveNumber("--text-scale")) {
    settings.textScale = *scale;
  }
  settings.once = given.has("--once");
  if (auto timeout = timeoutOption(given)) {
    settings.timeout = *timeout;
  }
  // A fixed instant is accepted only for a single pass. The check reads settings.once, so that has
  // to be filled in first.
  if (given.has("--now")) {
    if (!settings.once) {
      throw cli::UsageError{"--now goes with --once"};
    }
    settings.now = given.instant("--now");
  }
  return serve(out, err, clock, settings);
}

namespace {

// Where autostart is on and the package has moved since, the launcher starts this copy from now.
void followMovedProgram(std::ostream &err) {
  const std::filesystem::path launcher = session_start::launcherPath();
  // The launcher file itself is the switch: `autostart off` removes it, and a launcher that cannot
  // be read counts as off, so nothing is created here for a user who did not ask for it.
  auto old = container::readWholeFile(launcher);
  if (!old) {
    return; // autostart is off
  }
  const std::string script =
      session_start::launcherScript(bundle::mainBundleDirectory() / "widget-host");
  // Comparing the whole script catches a moved program, because its path stands in the exec line,
  // and also a changed script text. An unchanged one is not written again.
  if (*old == script) {
    return;
  }
  // A failure is only reported: the widgets can still be shown in this session, and the next start
  // tries again.
  if (auto written = container::writeFileAtomically(launcher, script, 0755); !written) {
    err << hostLog << written.error().message << "\n";
  }
}

} // namespace

int desktop(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
            const clock::Clock &clock) {
  const cli::Options given(arguments, 1, {"--timeout"}, {});
  DesktopOptions options;
  if (auto timeout = timeoutOption(given)) {
    options.timeout = *timeout;
  }
  // Done before runDesktop, which blocks until the host stops. The launcher is thus brought up to
  // date even when runDesktop finds another host serving and returns at once.
  followMovedProgram(err);
  return runDesktop(out, err, clock, options);
}

int autostart(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err) {
  if (arguments.size() != 2 || (arguments[1] != "on" && arguments[1] != "off")) {
    throw cli::UsageError{"autostart needs on or off"};
  }
  const std::filesystem::path entry = session_start::entryPath();
  const std::filesystem::path launcher = session_start::launcherPath();
  if (arguments[1] == "off") {
    // The entry goes first. If removing the launcher then fails, what is left is a script that
    // nothing starts, not an entry naming a missing script.
    for (const auto &path : {entry, launcher}) {
      if (auto removed = container::removeFileIfPresent(path); !removed) {
        err << hostLog << removed.error().message << "\n";
        return 1;
      }
    }
    out << hostLog << "the desktop widgets no longer start with the session\n";
    return 0;
  }
  // Worked out before the first write, so a launcher path that cannot be named leaves no files
  // behind.
  const auto text = session_start::desktopEntry(launcher);
  if (!text) {
    err << hostLog << "cannot name '" << launcher.string() << "' in a desktop entry\n";
    return 1;
  }
  const std::filesystem::path program = bundle::mainBundleDirectory() / "widget-host";
  // The reverse of the order for off: the launcher is in place before the entry that names it. The
  // explicit mode_t gives both tuples one type, which the braced list needs to be a range.
  for (const auto &[path, bytes, mode] :
       {std::tuple{launcher, session_start::launcherScript(program), mode_t(0755)},
        std::tuple{entry, *text, mode_t(0644)}}) {
    if (auto created = container::createDirectories(path.parent_path(), 0700); !created) {
      err << hostLog << created.error().message << "\n";
      return 1;
    }
    if (auto written = container::writeFileAtomically(path, bytes, mode); !written) {
      err << hostLog << written.error().message << "\n";
      return 1;
    }
  }
  out << hostLog << "the desktop widgets start with the session (" << entry.string()
      << ", which runs " << launcher.string() << ")\n";
  return 0;
}

int click(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err) {
  if (arguments.size() < 4) {
    throw cli::UsageError{"click needs ID X Y"};
  }
  auto id = number::parseInteger(arguments[1]);
  auto x = number::parseNumber(arguments[2]);
  auto y = number::parseNumber(arguments[3]);
  if (!id || !x || !y) {
    throw cli::UsageError{"click needs a widget id and a point in points"};
  }
  const cli::Options given(arguments, 4, {"--out"}, {});
  auto outDir = outputDirectory(given);
  auto widgets = readRegistry(err);
  if (!widgets || !outDir) {
    return 1;
  }
  auto widget = std::find_if(widgets->begin(), widgets->end(),
                             [&](const PlacedWidget &w) { return w.id == *id; });
  if (widget == widgets->end()) {
    err << hostLog << "no widget " << *id << " is placed\n";
    return 1;
  }
  // The suffix is appended to the base as text, so dots in the base name stay as they are.
  const auto tree = renderedWidgetBase(*outDir, *widget).string() + ".json";
  auto json = container::readWholeFile(tree);
  if (!json) {
    err << hostLog << widgetName(*widget) << " has not been rendered into '" << outDir->string()
        << "' yet; run widget-host run first\n";
    return 1;
  }
  // Three outcomes: an error when the tree cannot be used, an empty value when the point opens
  // nothing, and otherwise the link. The first two both give exit status 1, with different
  // messages.
  auto link = linkAtPoint(*json, *x, *y);
  if (!link) {
    err << hostLog << "'" << tree << "': " << link.error().message << "\n";
    return 1;
  }
  const std::optional<std::string> &found = *link;
  if (!found) {
    err << hostLog << "nothing to open at " << arguments[2] << " " << arguments[3] << "\n";
    return 1;
  }
  out << *found << "\n";
  return 0;
}

} // namespace vornic::host
