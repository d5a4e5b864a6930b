#include "host/widget_host.h"

#include "host/extension_process.h"
#include "host/host_socket.h"
#include "host/host_timeline.h"
#include "host/preview.h"
#include "host/rendered_widget.h"
#include "host/schedule.h"
#include "platform/bundle/main_bundle.h"
#include "platform/container/file_descriptor.h"
#include "platform/container/files.h"
#include "platform/hostclient/widget_family.h"
#include "platform/hostclient/widget_kind.h"
#include "platform/hostclient/widget_registry.h"
#include "platform/json/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <ostream>
#include <poll.h>
#include <unistd.h>

namespace {

using platform::FileDescriptor;
using platform::PlacedWidget;
using platform::WidgetRegistry;
namespace Registry = platform::WidgetRegistryFile;
namespace schedule = vornic::host;

constexpr const char *usage =
    "usage: widget-host add small|medium|large|extraLarge [--kind KIND] [--extension PROGRAM]\n"
    "       widget-host remove ID\n"
    "       widget-host list\n"
    "       widget-host run [--timeout MS] [--out DIR] [--appearance light|dark] [--text-scale S]\n"
    "                       [--once [--now MS]]\n"
    "       widget-host click ID X Y [--out DIR]\n"
    "       widget-host preview --snapshot FILE [--now MS] --out SHEET.png\n"
    "\n"
    "add     places a widget (kind "
    "VornicCalendarWidget"
    " of the agenda-widget program beside\n"
    "        this one unless told otherwise) and prints its id\n"
    "remove  removes a placed widget\n"
    "list    prints the registry of placed widgets\n"
    "run     serves reload requests: asks each placed widget's program for its timeline, and\n"
    "        renders each widget to DIR/ID-FAMILY.png (and .json) whenever the entry it shows\n"
    "        changes; DIR defaults to $XDG_STATE_HOME/widget-host/renders; --once asks once,\n"
    "        renders once and exits\n"
    "click   prints the link a click at X Y (points from the widget's top-left corner) opens\n"
    "preview draws a contact sheet of the snapshot FILE's timeline (from MS, default now): a row\n"
    "        per entry (the first 12), labelled with its local time, and the four families in\n"
    "        light and dark\n";

struct UsageError {
  std::string message;
};

std::optional<std::int64_t> parseInteger(const std::string &text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> parseNumber(const std::string &text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// `--name value` options after the command word and its positional arguments.
std::map<std::string, std::string> options(const std::vector<std::string> &arguments, size_t first,
                                           const std::vector<std::string> &valued,
                                           const std::vector<std::string> &flags) {
  std::map<std::string, std::string> found;
  for (size_t i = first; i < arguments.size(); ++i) {
    const auto &name = arguments[i];
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
      found[name] = "";
    } else if (std::find(valued.begin(), valued.end(), name) != valued.end()) {
      if (i + 1 >= arguments.size()) {
        throw UsageError{name + " needs a value"};
      }
      found[name] = arguments[++i];
    } else {
      throw UsageError{"unknown argument '" + name + "'"};
    }
  }
  return found;
}

std::string familyName(const std::string &text) {
  if (const std::optional<WidgetFamily> family = widgetFamilyNamed(text)) {
    return std::string(widgetFamilyName(*family));
  }
  throw UsageError{"unknown family '" + text + "'"};
}

// Held from reading the registry to writing it back, so that concurrent edits never lose one.
std::optional<Registry::EditLock> lockRegistry(std::ostream &err) {
  auto lock = Registry::lockForEditing();
  if (auto *error = std::get_if<platform::WidgetHostError>(&lock)) {
    err << "widget-host: " << error->description << "\n";
    return std::nullopt;
  }
  return std::get<Registry::EditLock>(std::move(lock));
}

std::optional<WidgetRegistry> readRegistry(std::ostream &err) {
  auto registry = Registry::read();
  if (auto *error = std::get_if<platform::WidgetHostError>(&registry)) {
    err << "widget-host: " << error->description << "\n";
    return std::nullopt;
  }
  return std::get<WidgetRegistry>(std::move(registry));
}

bool writeRegistry(const WidgetRegistry &widgets, std::ostream &err) {
  if (auto error = Registry::write(widgets)) {
    err << "widget-host: " << error->description << "\n";
    return false;
  }
  // A running host reads the registry again when told.
  platform::WidgetHostMessage::send(platform::WidgetHostMessage::registryChanged);
  return true;
}

int add(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err) {
  if (arguments.size() < 2) {
    throw UsageError{"add needs a family"};
  }
  auto family = familyName(arguments[1]);
  auto given = options(arguments, 2, {"--kind", "--extension"}, {});
  PlacedWidget widget;
  widget.family = family;
  widget.kind = given.contains("--kind") ? given["--kind"] : std::string(calendarWidgetKind);
  std::filesystem::path extension = given.contains("--extension")
                                        ? std::filesystem::path(given["--extension"])
                                        : platform::mainBundleDirectory() / "agenda-widget";
  std::error_code ignored;
  widget.extension = std::filesystem::absolute(extension, ignored).lexically_normal().string();
  if (widget.kind.empty()) {
    throw UsageError{"--kind needs a non-empty kind"};
  }
  if (!isValidUtf8(widget.kind) || !isValidUtf8(widget.extension)) {
    throw UsageError{"--kind and --extension must be UTF-8 text"};
  }
  auto lock = lockRegistry(err);
  auto widgets = lock ? readRegistry(err) : std::nullopt;
  if (!widgets) {
    return 1;
  }
  std::int64_t highest = 0;
  for (const auto &placed : *widgets) {
    highest = std::max(highest, placed.id);
  }
  widget.id = highest + 1;
  widgets->push_back(widget);
  if (!writeRegistry(*widgets, err)) {
    return 1;
  }
  out << widget.id << "\n";
  return 0;
}

int remove(const std::vector<std::string> &arguments, std::ostream &err) {
  if (arguments.size() != 2) {
    throw UsageError{"remove needs one widget id"};
  }
  auto id = parseInteger(arguments[1]);
  if (!id) {
    throw UsageError{"'" + arguments[1] + "' is not a widget id"};
  }
  auto lock = lockRegistry(err);
  auto widgets = lock ? readRegistry(err) : std::nullopt;
  if (!widgets) {
    return 1;
  }
  auto kept = std::erase_if(*widgets, [&](const PlacedWidget &w) { return w.id == *id; });
  if (kept == 0) {
    err << "widget-host: no widget with id " << *id << " is placed\n";
    return 1;
  }
  return writeRegistry(*widgets, err) ? 0 : 1;
}

int list(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err) {
  options(arguments, 1, {}, {});
  auto widgets = readRegistry(err);
  if (!widgets) {
    return 1;
  }
  out << Registry::encode(*widgets);
  return 0;
}

// Milliseconds in the shortest form that reads back as the same double.
std::string instantMilliseconds(double ms) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, ms);
  return std::string(text, written.ec == std::errc{} ? written.ptr : text);
}

std::string instantText(double ms) {
  char buffer[64] = "?";
  std::time_t seconds = static_cast<std::time_t>(std::floor(ms / 1000));
  std::tm local{};
  if (::localtime_r(&seconds, &local)) {
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S %z", &local);
  }
  // Whole milliseconds are enough for a person reading the log; the widget gets every digit.
  char text[96];
  std::snprintf(text, sizeof text, "%.0f (%s)", ms, buffer);
  return text;
}

std::string widgetName(const PlacedWidget &widget) {
  return "widget " + std::to_string(widget.id) + " (" + widget.family + ")";
}

// The folder rendered widgets go to: --out, else the host's own state folder.
std::optional<std::filesystem::path>
outputDirectory(const std::map<std::string, std::string> &given) {
  if (auto found = given.find("--out"); found != given.end()) {
    return std::filesystem::path(found->second);
  }
  auto state = platform::stateDirectory("widget-host");
  if (!state) {
    return std::nullopt;
  }
  return *state / "renders";
}

// DIR/ID-FAMILY: the widget program adds .png and .json.
std::filesystem::path renderedWidgetBase(const std::filesystem::path &dir,
                                         const PlacedWidget &widget) {
  return dir / (std::to_string(widget.id) + "-" + widget.family);
}

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void requestStop(int) {
  stopRequested = 1;
}

// The host: one timeline per widget program and kind (the timeline does not depend on the family),
// shown by every placed widget of that program and kind.
class HostServer {
public:
  struct Settings {
    std::chrono::milliseconds timeout{5000};
    bool once = false;
    std::optional<double> now; // passed to the widget programs (with --once)
    std::filesystem::path out; // where rendered widgets go
    std::string appearance = "light";
    std::string textScale = "1";
  };

  HostServer(std::ostream &out, std::ostream &err, platform::Clock clock, Settings settings)
      : out_(out), err_(err), clock_(std::move(clock)), settings_(settings) {}

  int run() {
    if (settings_.once) {
      refreshRegistry();
      fetchDue();
      presentDue();
      return failures_ == 0 ? 0 : 1;
    }
    auto socketPath = Registry::socketPath();
    if (!socketPath) {
      err_ << "widget-host: no home folder is known\n";
      return 1;
    }
    auto listening = vornic::host::listenAt(*socketPath);
    if (auto *problem = std::get_if<std::string>(&listening)) {
      err_ << "widget-host: " << *problem << "\n";
      return 1;
    }
    const FileDescriptor socket = std::get<FileDescriptor>(std::move(listening));
    struct sigaction stop {};
    stop.sa_handler = requestStop; // no SA_RESTART: poll returns at once
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    out_ << "widget-host: serving reload requests on " << socketPath->string() << std::endl;
    while (!stopRequested) {
      refreshRegistry();
      fetchDue();
      presentDue();
      out_.flush();
      pollfd wait{socket.get(), POLLIN, 0};
      int ready = ::poll(&wait, 1, schedule::sleepMs(sources_, nowMs()));
      if (ready > 0) {
        receiveRequests(socket);
      }
    }
    ::unlink(socketPath->c_str());
    out_ << "widget-host: stopped" << std::endl;
    return 0;
  }

private:
  double nowMs() const { return settings_.now ? *settings_.now : std::floor(clock_() * 1000); }

  void receiveRequests(const FileDescriptor &socket) {
    for (const auto &message : vornic::host::receiveWaiting(socket)) {
      std::string_view text(message);
      if (text.starts_with(platform::WidgetHostMessage::reloadPrefix)) {
        reload(text.substr(platform::WidgetHostMessage::reloadPrefix.size()));
      } else if (text != platform::WidgetHostMessage::registryChanged) {
        err_ << "widget-host: ignoring an unknown request of " << text.size() << " bytes\n";
      }
    }
  }

  void reload(std::string_view kind) {
    size_t asked = 0;
    for (auto &[key, source] : sources_) {
      if (key.second == kind) {
        source.askAt = nowMs();
        ++asked;
      }
    }
    out_ << "reload requested for " << kind
         << (asked == 0 ? " (no widget of that kind is placed)" : "") << "\n";
  }

  void refreshRegistry() {
    auto registry = Registry::read();
    if (auto *error = std::get_if<platform::WidgetHostError>(&registry)) {
      if (error->description != lastRegistryError_) {
        err_ << "widget-host: " << error->description << "; keeping the widgets known before\n";
        lastRegistryError_ = error->description;
      }
      return;
    }
    lastRegistryError_.clear();
    widgets_ = std::get<WidgetRegistry>(std::move(registry));
    sources_ = schedule::sourcesFor(widgets_, std::move(sources_), nowMs());
    shown_ = schedule::shownFor(widgets_, std::move(shown_));
  }

  void fetchDue() {
    for (const auto &key : schedule::dueFetches(sources_, nowMs())) {
      fetch(key, sources_.at(key));
    }
  }

  void fetch(const schedule::SourceKey &key, schedule::Source &source) {
    const auto &[extension, kind] = key;
    std::vector<std::string> arguments{"timeline"};
    if (settings_.now) {
      arguments.insert(arguments.end(), {"--now", instantArgument(*settings_.now)});
    }
    auto run = runExtension(extension, arguments, settings_.timeout);
    std::string failure = run.failure;
    if (run.succeeded) {
      auto decoded = decodeHostTimeline(run.output);
      if (auto *timeline = std::get_if<HostTimeline>(&decoded)) {
        source.timeline = std::move(*timeline);
        source.askAt = schedule::askAfterTimeline(*source.timeline, nowMs());
        ++source.generation;
        report(key, *source.timeline);
        return;
      }
      failure = "answered no timeline: " + std::get<std::string>(decoded);
    }
    ++failures_;
    source.askAt = schedule::askAfterFailure(nowMs());
    err_ << "widget-host: timeline of " << kind << " from '" << extension
         << "' failed: " << failure;
    if (auto last = lastLine(run.diagnostics); !last.empty()) {
      err_ << " (it said: " << last << ")";
    }
    err_ << (source.timeline ? "; keeping its previous timeline" : "") << "; asking again in "
         << static_cast<long>(schedule::retryAfterMs / 1000) << " s" << std::endl;
  }

  // The entry's date exactly as the timeline gave it: rounded, an entry at ...426.4 would be drawn
  // at ...426, before the meeting it was placed for has begun.
  static std::string instantArgument(double ms) { return instantMilliseconds(ms); }

  static std::string lastLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
      text.remove_suffix(1);
    }
    if (auto cut = text.rfind('\n'); cut != std::string_view::npos) {
      text.remove_prefix(cut + 1);
    }
    return std::string(text.substr(0, 200));
  }

  void report(const schedule::SourceKey &key, const HostTimeline &timeline) {
    out_ << "timeline of " << key.second << " from " << key.first << ": " << timeline.entries.size()
         << (timeline.entries.size() == 1 ? " entry" : " entries") << ", reload after "
         << instantText(timeline.reloadAfter) << "\n";
    for (const auto &entry : timeline.entries) {
      out_ << "  from " << instantText(entry.date) << ": "
           << (entry.hasSnapshot ? "snapshot" : "no snapshot") << "\n";
    }
  }

  // Shows, for every placed widget, the entry whose date has come, when it differs from the one
  // shown before or comes from a new timeline.
  void presentDue() {
    for (const auto &[id, shown] : schedule::dueShowings(widgets_, sources_, shown_, nowMs())) {
      shown_[id] = shown;
      if (!shown.entry) {
        continue;
      }
      const auto &widget = *std::find_if(widgets_.begin(), widgets_.end(),
                                         [&](const PlacedWidget &w) { return w.id == id; });
      present(widget, sources_.at(schedule::sourceOf(widget)).timeline->entries[*shown.entry]);
    }
  }

  // One widget starts showing one entry: the widget program renders it to the widget's image.
  void present(const PlacedWidget &widget, const HostTimelineEntry &entry) {
    out_ << widgetName(widget) << " shows the entry from " << instantText(entry.date) << ": "
         << (entry.hasSnapshot ? "snapshot" : "no snapshot") << "\n";
    if (auto error = platform::createDirectories(settings_.out, 0700)) {
      err_ << "widget-host: " << error->message << "\n";
      ++failures_;
      return;
    }
    const auto image = renderedWidgetBase(settings_.out, widget);
    auto run = runExtension(widget.extension,
                            {"render", "--family", renderFamilyName(widget.family), "--now",
                             instantArgument(entry.date), "--appearance", settings_.appearance,
                             "--text-scale", settings_.textScale, "--out", image.string()},
                            settings_.timeout);
    if (!run.succeeded) {
      ++failures_;
      err_ << "widget-host: rendering " << widgetName(widget) << " with '" << widget.extension
           << "' failed: " << run.failure;
      if (auto last = lastLine(run.diagnostics); !last.empty()) {
        err_ << " (it said: " << last << ")";
      }
      err_ << "; its previous image stays" << std::endl;
      return;
    }
    out_ << "  rendered " << image.string() << ".png\n";
  }

  std::ostream &out_;
  std::ostream &err_;
  platform::Clock clock_;
  Settings settings_;
  WidgetRegistry widgets_;
  schedule::Sources sources_;
  schedule::ShownByWidget shown_;
  std::string lastRegistryError_;
  int failures_ = 0;
};

int run(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
        const platform::Clock &clock) {
  auto given = options(arguments, 1,
                       {"--timeout", "--now", "--out", "--appearance", "--text-scale"}, {"--once"});
  HostServer::Settings settings;
  auto outDir = outputDirectory(given);
  if (!outDir) {
    err << "widget-host: no home folder is known; name the output folder with --out\n";
    return 1;
  }
  settings.out = *outDir;
  if (given.contains("--appearance")) {
    settings.appearance = given["--appearance"];
    if (settings.appearance != "light" && settings.appearance != "dark") {
      throw UsageError{"--appearance is light or dark"};
    }
  }
  if (given.contains("--text-scale")) {
    auto scale = parseNumber(given["--text-scale"]);
    if (!scale || *scale <= 0) {
      throw UsageError{"--text-scale needs a positive number"};
    }
    settings.textScale = given["--text-scale"];
  }
  settings.once = given.contains("--once");
  if (given.contains("--timeout")) {
    auto ms = parseInteger(given["--timeout"]);
    if (!ms || *ms <= 0 || *ms > 600'000) {
      throw UsageError{"--timeout needs milliseconds between 1 and 600000"};
    }
    settings.timeout = std::chrono::milliseconds(*ms);
  }
  if (given.contains("--now")) {
    if (!settings.once) {
      throw UsageError{"--now goes with --once"};
    }
    settings.now = parseNumber(given["--now"]);
    // The range of instants a date can hold: beyond it the widget has no day to show.
    if (!settings.now || std::abs(*settings.now) > 8.64e15) {
      throw UsageError{"--now needs milliseconds from -8.64e15 to 8.64e15"};
    }
  }
  return HostServer(out, err, clock, settings).run();
}

int click(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err) {
  if (arguments.size() < 4) {
    throw UsageError{"click needs ID X Y"};
  }
  auto id = parseInteger(arguments[1]);
  auto x = parseNumber(arguments[2]);
  auto y = parseNumber(arguments[3]);
  if (!id || !x || !y) {
    throw UsageError{"click needs a widget id and a point in points"};
  }
  auto given = options(arguments, 4, {"--out"}, {});
  auto outDir = outputDirectory(given);
  auto widgets = readRegistry(err);
  if (!widgets || !outDir) {
    return 1;
  }
  auto widget = std::find_if(widgets->begin(), widgets->end(),
                             [&](const PlacedWidget &w) { return w.id == *id; });
  if (widget == widgets->end()) {
    err << "widget-host: no widget " << *id << " is placed\n";
    return 1;
  }
  const auto tree = renderedWidgetBase(*outDir, *widget).string() + ".json";
  auto json = platform::readWholeFile(tree);
  if (!json) {
    err << "widget-host: " << widgetName(*widget) << " has not been rendered into '"
        << outDir->string() << "' yet; run widget-host run first\n";
    return 1;
  }
  auto link = linkAtPoint(*json, *x, *y);
  if (auto *problem = std::get_if<std::string>(&link)) {
    err << "widget-host: '" << tree << "': " << *problem << "\n";
    return 1;
  }
  auto &found = std::get<std::optional<std::string>>(link);
  if (!found) {
    err << "widget-host: nothing to open at " << arguments[2] << " " << arguments[3] << "\n";
    return 1;
  }
  out << *found << "\n";
  return 0;
}

} // namespace

int runWidgetHost(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
                  const platform::Clock &clock) {
  try {
    if (arguments.empty()) {
      throw UsageError{"a command is needed"};
    }
    const std::string &command = arguments[0];
    if (command == "--help" || command == "-h" || command == "help") {
      out << usage;
      return 0;
    }
    if (command == "add") {
      return add(arguments, out, err);
    }
    if (command == "remove") {
      return remove(arguments, err);
    }
    if (command == "list") {
      return list(arguments, out, err);
    }
    if (command == "run") {
      return run(arguments, out, err, clock);
    }
    if (command == "click") {
      return click(arguments, out, err);
    }
    if (command == "preview") {
      return runPreview(arguments, out, err, clock, usage);
    }
    throw UsageError{"unknown command '" + command + "'"};
  } catch (const UsageError &error) {
    err << "widget-host: " << error.message << "\n" << usage;
    return 2;
  }
}
