#include "host/host_server.h"

#include "host/extension_process.h"
#include "host/host_log.h"
#include "host/host_socket.h"
#include "host/host_timeline.h"
#include "host/rendered_widget.h"
#include "host/schedule.h"
#include "platform/clock/milliseconds.h"
#include "platform/clock/wall_clock_steps.h"
#include "platform/container/file_descriptor.h"
#include "platform/container/files.h"
#include "platform/hostclient/widget_family.h"

#include <algorithm>
#include <csignal>
#include <ostream>
#include <poll.h>
#include <unistd.h>

namespace vornic::host {

using container::FileDescriptor;
using hostclient::PlacedWidget;
using hostclient::WidgetRegistry;
namespace registry_file = hostclient::registry_file;

namespace {

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void requestStop(int) {
  stopRequested = 1;
}

// The host: one timeline per widget program and kind (the timeline does not depend on the family),
// shown by every placed widget of that program and kind.
class HostServer {
public:
  HostServer(std::ostream &out, std::ostream &err, clock::Clock clock, ServerSettings settings)
      : out_(out), err_(err), clock_(std::move(clock)), settings_(settings) {}

  int run() {
    if (settings_.once) {
      refreshRegistry();
      fetchDue();
      presentDue();
      return failures_ == 0 ? 0 : 1;
    }
    auto socketPath = registry_file::socketPath();
    if (!socketPath) {
      err_ << hostLog << "no home folder is known\n";
      return 1;
    }
    auto listening = listenAt(*socketPath);
    if (!listening) {
      err_ << hostLog << listening.error().message << "\n";
      return 1;
    }
    const FileDescriptor socket = *std::move(listening);
    struct sigaction stop {};
    stop.sa_handler = requestStop;
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // The stop signals arrive only while the host waits: one that came while it fetched or
    // rendered would otherwise be noticed only after the next wait, which may last hours. (The
    // widget programs start with nothing blocked.)
    sigset_t stopSignals, before, waiting;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &stopSignals, &before);
    waiting = before;
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTERM);
    auto clockSteps = clock::WallClockSteps::open();
    out_ << hostLog << "serving reload requests on " << socketPath->string() << std::endl;
    while (!stopRequested) {
      refreshRegistry();
      fetchDue();
      presentDue();
      out_.flush();
      pollfd wait[2] = {{socket.get(), POLLIN, 0}, {clockSteps.descriptor(), POLLIN, 0}};
      const std::optional<clock::Duration> sleep = sleepFor(sources_, nowMs());
      const auto ms = static_cast<long long>(sleep.value_or(clock::Duration{}).inMilliseconds());
      const timespec timeout{ms / 1000, (ms % 1000) * 1'000'000L};
      int ready = ::ppoll(wait, 2, sleep ? &timeout : nullptr, &waiting);
      if (ready > 0 && wait[0].revents != 0) {
        receiveRequests(socket);
      }
      if (ready > 0 && wait[1].revents != 0) {
        clockSet(clockSteps.takeStep());
      }
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::unlink(socketPath->c_str());
    out_ << hostLog << "stopped" << std::endl;
    return 0;
  }

private:
  clock::MsInstant nowMs() const {
    return settings_.now ? *settings_.now : clock::msInstantOf(clock_());
  }

  void receiveRequests(const FileDescriptor &socket) {
    for (const auto &message : receiveWaiting(socket)) {
      std::string_view text(message);
      if (text.starts_with(hostclient::host_message::reloadPrefix)) {
        reload(text.substr(hostclient::host_message::reloadPrefix.size()));
      } else if (text != hostclient::host_message::registryChanged) {
        err_ << hostLog << "ignoring an unknown request of " << text.size() << " bytes\n";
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

  // Timelines were worked out for a time the clock no longer shows: their entries may lie far
  // ahead (nothing is shown until then) or long past, so every program is asked again.
  void clockSet(std::optional<clock::Duration> step) {
    if (step && clock::stepMatters(*step)) {
      clockSetLine(out_, *step);
      sources_ = askedAgainAt(std::move(sources_), nowMs());
    }
  }

  void refreshRegistry() {
    auto registry = registry_file::read();
    if (!registry) {
      const std::string &message = registry.error().message;
      if (message != lastRegistryError_) {
        err_ << hostLog << message << "; keeping the widgets known before\n";
        lastRegistryError_ = message;
      }
      return;
    }
    lastRegistryError_.clear();
    widgets_ = *std::move(registry);
    sources_ = sourcesFor(widgets_, std::move(sources_), nowMs());
    shown_ = shownFor(widgets_, std::move(shown_));
  }

  void fetchDue() {
    for (const auto &key : dueFetches(sources_, nowMs())) {
      fetch(key, sources_.at(key));
    }
  }

  void fetch(const SourceKey &key, Source &source) {
    const auto &[extension, kind] = key;
    std::vector<std::string> arguments{"timeline"};
    if (settings_.now) {
      arguments.insert(arguments.end(), {"--now", instantArgument(*settings_.now)});
    }
    auto answer = timelineAnswer(runExtension(extension, arguments, settings_.timeout));
    if (answer) {
      source.timeline = *std::move(answer);
      source.askAt = askAfterTimeline(*source.timeline, nowMs());
      ++source.generation;
      report(key, *source.timeline);
      return;
    }
    ++failures_;
    source.askAt = askAfterFailure(nowMs());
    err_ << hostLog << "timeline of " << kind << " from '" << extension
         << "' failed: " << describeFailure(answer.error());
    err_ << (source.timeline ? "; keeping its previous timeline" : "") << "; asking again in "
         << static_cast<long>(retryAfter.inMilliseconds() / 1000) << " s" << std::endl;
  }

  void report(const SourceKey &key, const HostTimeline &timeline) {
    out_ << "timeline of " << key.second << " from " << key.first << ": " << timeline.entries.size()
         << (timeline.entries.size() == 1 ? " entry" : " entries") << ", reload after "
         << logInstant(timeline.reloadAfter) << "\n";
    for (const auto &entry : timeline.entries) {
      out_ << "  from " << logInstant(entry.date) << ": "
           << (entry.hasSnapshot ? "snapshot" : "no snapshot") << "\n";
    }
  }

  // Shows, for every placed widget, the entry whose date has come, when it differs from the one
  // shown before or comes from a new timeline.
  void presentDue() {
    for (const auto &[id, shown] : dueShowings(widgets_, sources_, shown_, nowMs())) {
      shown_[id] = shown;
      if (!shown.entry) {
        continue;
      }
      const auto widgetId = id; // clang 14 (the lint) cannot capture a structured binding
      const auto &widget = *std::find_if(widgets_.begin(), widgets_.end(),
                                         [&](const PlacedWidget &w) { return w.id == widgetId; });
      present(widget, sources_.at(sourceOf(widget)).timeline->entries[*shown.entry]);
    }
  }

  // One widget starts showing one entry: the widget program renders it to the widget's image.
  void present(const PlacedWidget &widget, const HostTimelineEntry &entry) {
    out_ << widgetName(widget) << " shows the entry from " << logInstant(entry.date) << ": "
         << (entry.hasSnapshot ? "snapshot" : "no snapshot") << std::endl; // before a slow render
    if (auto created = container::createDirectories(settings_.out, 0700); !created) {
      err_ << hostLog << created.error().message << "\n";
      ++failures_;
      return;
    }
    const auto image = renderedWidgetBase(settings_.out, widget);
    auto run = runExtension(widget.extension,
                            renderArguments({.family = widget.family,
                                             .now = entry.date,
                                             .appearance = settings_.appearance,
                                             .out = image,
                                             .textScale = numberArgument(settings_.textScale)}),
                            settings_.timeout);
    if (!run) {
      ++failures_;
      err_ << hostLog << "rendering " << widgetName(widget) << " with '" << widget.extension
           << "' failed: " << describeFailure(run.error());
      err_ << "; its previous image stays" << std::endl;
      return;
    }
    out_ << "  rendered " << image.string() << ".png\n";
  }

  std::ostream &out_;
  std::ostream &err_;
  clock::Clock clock_;
  ServerSettings settings_;
  WidgetRegistry widgets_;
  Sources sources_;
  ShownByWidget shown_;
  std::string lastRegistryError_;
  int failures_ = 0;
};

} // namespace

std::string widgetName(const PlacedWidget &widget) {
  return "widget " + std::to_string(widget.id) + " (" +
         std::string(widgetFamilyName(widget.family)) + ")";
}

std::filesystem::path renderedWidgetBase(const std::filesystem::path &dir,
                                         const PlacedWidget &widget) {
  return dir / (std::to_string(widget.id) + "-" + std::string(widgetFamilyName(widget.family)));
}

int serve(std::ostream &out, std::ostream &err, clock::Clock clock, ServerSettings settings) {
  return HostServer(out, err, std::move(clock), std::move(settings)).run();
}

} // namespace vornic::host
