/*
 * Shows the placed widgets as desktop windows and keeps their pictures current. runDesktop checks
 * for another host, opens the display and the socket, and DesktopHost::run then holds the main
 * loop. Timer, socket, registry, clock, look and output events lead to update(), which asks the
 * reload machine what is due, starts those calls and sets the next timer. Calls run programs on
 * their own threads; their continuations return to the main loop as fetched or rendered, tell the
 * machine the outcome and update again. Members belong to the main loop, except renderFiles_,
 * which call threads use too.
 */
#include "host/desktop_host.h"

#include "host/background_calls.h"
#include "host/desktop_picture.h"
#include "host/desktop_placement.h"
#include "host/desktop_reload.h"
#include "host/desktop_settings.h"
#include "host/desktop_surface.h"
#include "host/desktop_window.h"
#include "host/extension_process.h"
#include "host/glib_handles.h"
#include "host/host_log.h"
#include "host/host_server.h"
#include "host/host_socket.h"
#include "host/host_timeline.h"
#include "host/rendered_widget.h"
#include "host/schedule.h"
#include "platform/clock/milliseconds.h"
#include "platform/clock/wall_clock_steps.h"
#include "platform/hostclient/widget_registry.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <ostream>
#include <unistd.h>
#include <variant>

namespace vornic::host {

using container::FileDescriptor;
using hostclient::PlacedWidget;
using hostclient::WidgetRegistry;
namespace registry_file = hostclient::registry_file;

namespace {

using clock::never;

// The main loop's wiring: the reload machine decides, the windows show and report, this starts the
// calls, edits the registry and keeps the timer.
class DesktopHost final : public DesktopWindowDelegate {
public:
  // The callback leads to update(), which uses reload_ and windows_. Both are declared after
  // settings_ and not built yet at this point, so DesktopSettings must not call back from its
  // constructor.
  DesktopHost(std::ostream &out, std::ostream &err, clock::Clock clock, DesktopOptions options)
      : out_(out), err_(err), clock_(std::move(clock)), options_(options),
        settings_([this] { lookChanged(); }) {}

  // The calls are stopped while the other members still exist: their threads use renderFiles_, and
  // stop() runs pending main loop sources whose callbacks reach the windows and the reload
  // machine. This also covers the return from run() before its own clean-up.
  ~DesktopHost() {
    calls_.stop();
    windows_.clear();
  }

  int run(FileDescriptor socket, const std::filesystem::path &socketPath) {
    char folderTemplate[] = "widget-host-XXXXXX";
    GErrorPtr error;
    GError *raw = nullptr;
    // GLib replaces the six X with a unique name in the temporary folder and creates it for this
    // user alone. Each host therefore draws into its own folder, which run() removes at the end.
    gchar *folder = g_dir_make_tmp(folderTemplate, &raw);
    error.reset(raw);
    if (!folder) {
      err_ << hostLog << "cannot create a folder for renders: " << error->message << "\n";
      return 1;
    }
    renders_ = folder;
    g_free(folder);

    socket_ = std::move(socket);
    // The descriptor is taken from the member after the move, since the source watches it for as
    // long as the loop runs.
    socketSource_ = SourceId(g_unix_fd_add(socket_.get(), G_IO_IN, &DesktopHost::onSocket, this));
    SourceId clockSet;
    // A negative descriptor means that clock steps cannot be watched; the host then runs without
    // that source. clockSet is declared outside the block so that the watch lasts through
    // gtk_main.
    if (clockSteps_.descriptor() >= 0) {
      clockSet = SourceId(
          g_unix_fd_add(clockSteps_.descriptor(), G_IO_IN, &DesktopHost::onClockSet, this));
    }
    SourceId interrupt(g_unix_signal_add(SIGINT, &DesktopHost::onStop, this));
    SourceId terminate(g_unix_signal_add(SIGTERM, &DesktopHost::onStop, this));
    // Writing to a pipe whose reader has gone now gives an error instead of ending the host.
    std::signal(SIGPIPE, SIG_IGN);
    // Watching starts before the first read below, so a change made between the two still arrives
    // as an event.
    watchRegistry();
    // Outputs coming and going (the display's signals: GDK on Wayland leaves the screen's alone),
    // and sizes changing.
    GdkDisplay *display = gdk_display_get_default();
    // The order counts: the third handler sits on the screen, the first two on the display, and
    // the clean-up after the loop tells them apart by comparing with index 2.
    const gulong outputSignals[] = {
        g_signal_connect_swapped(display, "monitor-added", G_CALLBACK(&DesktopHost::onOutputs),
                                 this),
        g_signal_connect_swapped(display, "monitor-removed", G_CALLBACK(&DesktopHost::onOutputs),
                                 this),
        g_signal_connect_swapped(gdk_screen_get_default(), "monitors-changed",
                                 G_CALLBACK(&DesktopHost::onOutputs), this)};

    const DesktopLook look = settings_.look();
    out_ << hostLog << "showing widgets on the desktop ("
         << displayServerName(gdk_display_get_default()) << "), " << (look.dark ? "dark" : "light")
         << (look.highContrast ? ", high contrast" : "") << ", text scale " << look.textScale
         << (settings_.portalAnswered() ? " from the desktop portal" : "")
         << "; serving reload requests on " << socketPath.string() << std::endl;
    // Creates the windows and starts the first calls. Their continuations wait until gtk_main runs
    // the loop.
    refreshRegistry();
    update();
    gtk_main();
    // A handler has to be disconnected from the object it was connected to. Left in place, it
    // would call into a host that no longer exists.
    for (const gulong signal : outputSignals) {
      g_signal_handler_disconnect(signal == outputSignals[2] ? G_OBJECT(gdk_screen_get_default())
                                                             : G_OBJECT(display),
                                  signal);
    }

    // Stopped before the render folder is removed, so no program is still writing into it.
    calls_.stop();
    windows_.clear();
    ::unlink(socketPath.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(renders_, ignored);
    out_ << hostLog << "stopped" << std::endl;
    return 0;
  }

  // --- What the windows report (main loop) ---

  void openLink(const PlacedWidget &widget, const std::string &url) override {
    out_ << widgetName(widget) << " opens " << url << std::endl;
    GError *raw = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
      const GErrorPtr error(raw);
      err_ << hostLog << "cannot open " << url << ": " << (error ? error->message : "?")
           << std::endl;
    }
  }

  // The log shows the place as reported, while the registry gets whole points: 120.6 is stored as
  // 121. No refresh follows, because the window already stands there. A widget removed meanwhile
  // is not found, and false leaves the registry as it is.
  void keepPlace(const PlacedWidget &widget, const DesktopPlace &place) override {
    const std::int64_t id = widget.id;
    out_ << widgetName(widget) << " moved to " << place.x << "," << place.y
         << (place.output.empty() ? "" : " on " + place.output) << std::endl;
    editWidget(id, [&](WidgetRegistry &registry) {
      for (auto &placed : registry) {
        if (placed.id == id) {
          placed.x = std::round(place.x);
          placed.y = std::round(place.y);
          placed.output = place.output;
          return true;
        }
      }
      return false;
    });
  }

  // An unknown family name keeps the family the widget has. The registry is read again at once
  // instead of waiting for the file monitor, so the new size is asked for without delay.
  void chooseFamily(std::int64_t id, const std::string &family) override {
    out_ << "widget " << id << " resized to " << family << std::endl;
    if (editWidget(id, [&](WidgetRegistry &registry) {
          for (auto &placed : registry) {
            if (placed.id == id) {
              placed.family = hostclient::widgetFamilyNamed(family).value_or(placed.family);
              return true;
            }
          }
          return false;
        })) {
      refreshRegistry();
      update();
    }
  }

  // After a successful edit, refreshRegistry can destroy the window of this id before the call
  // returns, so whoever reports the removal must not use that window afterwards.
  void removeWidget(std::int64_t id) override {
    out_ << "widget " << id << " removed" << std::endl;
    if (editWidget(id, [&](WidgetRegistry &registry) {
          return std::erase_if(registry, [&](const PlacedWidget &w) { return w.id == id; }) > 0;
        })) {
      refreshRegistry();
      update();
    }
  }

  // update() builds the looks anew through lookOf, which reads the window's pixel scale at that
  // moment.
  void scaleChanged() override { update(); }

  void outputAway(const PlacedWidget &widget, const DesktopPlace &went, const std::string &own,
                  bool away) override {
    if (away) {
      out_ << widgetName(widget) << " shows on " << went.output << " while " << own << " is away"
           << std::endl;
    } else {
      out_ << widgetName(widget) << " is back on " << went.output << std::endl;
    }
  }

  static void onOutputs(DesktopHost *host) {
    // Runs on the main loop.
    host->outputsChanged();
  }

  // Outputs came, went or changed size: every widget goes back inside its own, or the primary.
  void outputsChanged() {
    // Windows are moved first, so update() works with the pixel scales of the outputs they are on
    // now.
    for (auto &[id, window] : windows_) {
      window->reposition();
    }
    update();
  }

private:
  clock::MsInstant nowMs() const { return clock::msInstantOf(clock_()); }

  // --- Registry ---

  void watchRegistry() {
    // Without a path there is nothing to watch; changes then arrive through registryChanged
    // messages alone.
    auto path = registry_file::registryPath();
    if (!path) {
      return;
    }
    GObjectPtr<GFile> file(g_file_new_for_path(path->c_str()));
    registryMonitor_.reset(
        g_file_monitor_file(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr));
    if (registryMonitor_) {
      g_signal_connect(registryMonitor_.get(), "changed", G_CALLBACK(&DesktopHost::onRegistryFile),
                       this);
    }
  }

  static void onRegistryFile(GFileMonitor *, GFile *, GFile *, GFileMonitorEvent event,
                             gpointer self) {
    // Runs on the main loop. An atomic replacement arrives as a rename onto the file.
    if (event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT || event == G_FILE_MONITOR_EVENT_DELETED ||
        event == G_FILE_MONITOR_EVENT_RENAMED || event == G_FILE_MONITOR_EVENT_MOVED_IN ||
        event == G_FILE_MONITOR_EVENT_CREATED) {
      // Plain CHANGED events are passed over: a write in progress can send several before its
      // CHANGES_DONE_HINT, and the file may be half written until then.
      auto *host = static_cast<DesktopHost *>(self);
      host->refreshRegistry();
      host->update();
    }
  }

  // A registry without a problem is followed even when empty, which closes the windows. With a
  // problem, the well-formed widgets are followed; if there are none, the present windows and
  // schedule stay. The same problem is printed once until a good read clears it, as one change may
  // bring several events. This starts no calls, so callers go on to update().
  void refreshRegistry() {
    auto read = registry_file::readLeniently();
    if (read.problem) {
      if (read.problem->message != lastRegistryError_) {
        err_ << hostLog << read.problem->message
             << (read.widgets.empty() ? "; keeping the widgets known before"
                                      : "; showing the widgets that are well formed")
             << std::endl;
        lastRegistryError_ = read.problem->message;
      }
      if (read.widgets.empty()) {
        return;
      }
    } else {
      lastRegistryError_.clear();
    }
    reload_.follow(read.widgets, nowMs());
    // Windows that stay are moved over, so they keep their pictures. With windows 1, 2, 3 and a
    // registry of 2, 3, 4, windows 2 and 3 are moved, 4 is created, and 1 is left in the old map.
    std::map<std::int64_t, std::unique_ptr<DesktopWindow>> kept;
    for (const auto &placed : read.widgets) {
      auto found = windows_.find(placed.id);
      std::unique_ptr<DesktopWindow> window;
      if (found != windows_.end()) {
        window = std::move(found->second);
        window->setPlaced(placed);
      } else {
        window = std::make_unique<DesktopWindow>(placed, *this);
      }
      kept.emplace(placed.id, std::move(window));
    }
    windows_ = std::move(kept); // windows of removed widgets close here
  }

  // Edits one widget's registry entry; the file monitor brings the change back.
  bool editWidget(std::int64_t id, const registry_file::Change &change) {
    auto edited = registry_file::edit(change);
    if (!edited) {
      err_ << hostLog << edited.error().message << "; not changing widget " << id << std::endl;
      return false;
    }
    // False when the change found nothing to do, as after an error, so callers skip their refresh
    // in both cases.
    return *edited;
  }

  // --- Requests ---

  static gboolean onSocket(gint, GIOCondition, gpointer self) {
    // Runs on the main loop.
    auto *host = static_cast<DesktopHost *>(self);
    // The waiting messages are handled together, with a single update() after the loop. That is
    // why reload() and the registry branch do not call it themselves.
    for (const auto &message : receiveWaiting(host->socket_)) {
      std::string_view text(message);
      if (text.starts_with(hostclient::host_message::reloadPrefix)) {
        host->reload(text.substr(hostclient::host_message::reloadPrefix.size()));
      } else if (text == hostclient::host_message::registryChanged) {
        host->refreshRegistry();
      } else {
        host->err_ << hostLog << "ignoring an unknown request of " << text.size() << " bytes\n";
      }
    }
    host->update();
    return G_SOURCE_CONTINUE;
  }

  // Timelines were worked out for a time the clock no longer shows: every program is asked again.
  static gboolean onClockSet(gint, GIOCondition, gpointer self) {
    // Runs on the main loop.
    auto *host = static_cast<DesktopHost *>(self);
    // A step that stepMatters turns down is taken and dropped, leaving the timelines as they are.
    if (const auto step = host->clockSteps_.takeStep(); step && clock::stepMatters(*step)) {
      clockSetLine(host->out_, *step).flush();
      host->reload_.clockSet(host->nowMs());
      host->update();
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean onStop(gpointer) {
    // Called from the main loop, not from inside a signal handler, so GTK calls are allowed here.
    // It merely ends gtk_main; the clean-up follows in run().
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
  }

  void reload(std::string_view kind) {
    const Reloaded reloaded = reload_.reload(kind, lookOf(), nowMs());
    // The machine's answer may already hold calls to make, and they start right away. What becomes
    // due besides them is found by the update() at the end of onSocket.
    start(reloaded.actions);
    out_ << "reload requested for " << kind
         << (reloaded.asked == 0 ? " (no widget of that kind is placed)" : "") << std::endl;
  }

  void lookChanged() {
    const DesktopLook look = settings_.look();
    out_ << "desktop look: " << (look.dark ? "dark" : "light")
         << (look.highContrast ? ", high contrast" : "") << ", text scale " << look.textScale
         << std::endl;
    update();
  }

  // --- The schedule ---

  // Asks what is due, draws what is due, and sleeps until the next instant that matters.
  void update() {
    // One reading of the clock serves both the machine and the delay, so the sleep is measured
    // from the instant the decisions were made for.
    const clock::MsInstant now = nowMs();
    const Due due = reload_.update(lookOf(), now);
    start(due.actions);
    // The old timer goes before a new one is set, so at most one is pending however many events
    // call update().
    timer_.reset();
    // With nothing to wait for, no timer is set and an event has to wake the host. Otherwise a
    // wake 1500.2 ms away gives 1501 + 1 = 1502 ms, and one 5 ms past gives -4, raised to 1. A
    // distant wake is cut to longestSleep; the timer then just leads to another update() that
    // works out the rest.
    if (due.wake != never) {
      // One more millisecond: woken at a date's very instant, the entry is already due.
      const double delay = std::clamp(std::ceil((due.wake - now).inMilliseconds()) + 1, 1.0,
                                      longestSleep.inMilliseconds());
      timer_ = SourceId(g_timeout_add(static_cast<guint>(delay), &DesktopHost::onTimer, this));
    }
  }

  static gboolean onTimer(gpointer self) {
    // Runs on the main loop.
    auto *host = static_cast<DesktopHost *>(self);
    // Returning G_SOURCE_REMOVE ends this source. The handle lets go of it first, or the reset in
    // update() would remove the same source a second time.
    host->timer_.release();
    host->update();
    return G_SOURCE_REMOVE;
  }

  LookOf lookOf() const {
    // The look is read when the machine calls this, not when it is made, so it reflects the
    // settings and windows of that moment. A widget without a window gets pixel scale 1.
    return [this](const PlacedWidget &placed) {
      const DesktopLook look = settings_.look();
      auto window = windows_.find(placed.id);
      const int pixelScale = window != windows_.end() ? window->second->pixelScale() : 1;
      return Look{placed.family, look.dark, look.highContrast, look.textScale, pixelScale};
    };
  }

  void start(const ReloadActions &actions) {
    for (const auto &action : actions) {
      // An action is either an AskTimeline or a Draw. A third kind would need its own branch,
      // because std::get<Draw> throws for anything else.
      if (const auto *ask = std::get_if<AskTimeline>(&action)) {
        callTimeline(*ask);
      } else {
        render(std::get<Draw>(action));
      }
    }
  }

  void callTimeline(const AskTimeline &ask) {
    const auto timeout = options_.timeout;
    // The request and the timeout are copied into the thread's function, which may still run after
    // this method and its arguments are gone. ask.source.first is the program to run. The thread
    // leaves the host's members alone and hands the result to fetched on the main loop.
    calls_.start([ask, timeout, this](const BackgroundCalls::GroupStarted &started) {
      // Runs on the call's thread.
      auto run = runExtension(ask.source.first, {"timeline", "--now", instantArgument(ask.at)},
                              timeout, started);
      return [this, key = ask.source, run = std::move(run)] { fetched(key, run); };
    });
  }

  void fetched(const SourceKey &key, const ExtensionRun &run) {
    const clock::MsInstant now = nowMs();
    auto answer = timelineAnswer(run);
    if (answer) {
      // The machine is told before its sources are read: for a key it has dropped, at(key) would
      // throw. The answer has been moved away by then, so the log line takes its counts from the
      // machine's copy.
      if (!reload_.answered(key, *std::move(answer), now)) {
        return; // no widget uses it any more
      }
      const HostTimeline &timeline = *reload_.sources().at(key).timeline;
      out_ << "timeline of " << key.second << " from " << key.first << ": "
           << timeline.entries.size() << " entries, reload after "
           << logInstant(timeline.reloadAfter) << std::endl;
      update();
      return;
    }
    // An empty answer reports the failure to the machine. An earlier timeline stays in use if
    // there is one, and update() sets the timer for whatever the machine wants next.
    if (!reload_.answered(key, std::nullopt, now)) {
      return;
    }
    err_ << hostLog << "timeline of " << key.second << " from '" << key.first
         << "' failed: " << describeFailure(answer.error())
         << (reload_.sources().at(key).timeline ? "; keeping its previous timeline" : "")
         << std::endl;
    update();
  }

  // Draws the widget at the Draw's date, on a call's thread.
  void render(const Draw &draw) {
    auto window = windows_.find(draw.widget);
    if (window == windows_.end()) {
      return; // not reached: the windows and the machine follow the same registry
    }
    const PlacedWidget &placed = window->second->placed();
    const RenderKey &key = draw.key;
    // The counter runs across widgets and is not reset, so overlapping draws do not share files.
    // If the first draw is for widget 7 and the next for widget 3, the names are "7-0" and "3-1".
    const auto base = renders_ / (std::to_string(placed.id) + "-" + std::to_string(renderCount_++));
    const auto arguments = renderArguments({.family = key.look.family,
                                            .now = draw.date,
                                            .appearance = key.look.dark ? "dark" : "light",
                                            .out = base,
                                            .textScale = numberArgument(key.look.textScale),
                                            .pixelScale = key.look.pixelScale,
                                            .highContrast = key.look.highContrast});
    // Copied because `placed` belongs to the window, which may be closed while the call is
    // running.
    const auto program = placed.extension;
    const auto timeout = options_.timeout;
    calls_.start([this, draw, program, arguments, base,
                  timeout](const BackgroundCalls::GroupStarted &started) -> std::function<void()> {
      // Runs on the call's thread.
      auto run = runExtension(program, arguments, timeout, started);
      // A failed program may have left some of its files, so they are removed here too. The
      // failure is turned into text on this thread, and rendered gets either that text or a
      // picture.
      if (!run) {
        renderFiles_.remove(base);
        return [this, draw, failure = describeFailure(run.error())] { rendered(draw, failure); };
      }
      // Loading happens on the call's thread, so a large picture does not hold up the main loop.
      auto picture = loadPicture(base, draw.key.look.pixelScale);
      renderFiles_.remove(base); // meanwhile, the picture goes to the screen
      if (!picture) {
        return [this, draw, failure = picture.error().message] { rendered(draw, failure); };
      }
      // The continuation is a std::function, whose callable must be copyable. The shared pointer
      // meets that without copying the picture, which rendered then takes by move.
      auto shared = std::make_shared<Picture>(*std::move(picture));
      return [this, draw, shared] { rendered(draw, std::move(*shared)); };
    });
  }

  void rendered(const Draw &draw, std::variant<Picture, std::string> result) {
    const auto *failure = std::get_if<std::string>(&result);
    // The machine hears of success and failure alike and decides what becomes of the picture. Its
    // follow-on actions start before the check for a missing window, so they go ahead even if this
    // widget was removed during the drawing.
    const Drawn drawn = reload_.drawn(draw, failure == nullptr, nowMs());
    start(drawn.actions);
    auto found = windows_.find(draw.widget);
    if (drawn.picture == DrawnPicture::forgotten || found == windows_.end()) {
      return; // removed meanwhile
    }
    DesktopWindow &window = *found->second;
    switch (drawn.picture) {
    case DrawnPicture::forgotten:
    case DrawnPicture::dropped:
      break;
    case DrawnPicture::failed:
      err_ << hostLog << "drawing " << widgetName(window.placed()) << " with '"
           << window.placed().extension << "' failed: " << *failure
           << (window.picture() ? "; its previous picture stays" : "") << "; trying again in "
           << drawn.retryIn.inMilliseconds() / 1000 << " s" << std::endl;
      break;
    case DrawnPicture::shown:
      // std::get needs a picture here, so the machine may answer `shown` only for a draw reported
      // as successful. The place comes from a callback because it depends on the size of the
      // picture, known only now.
      window.show(std::move(std::get<Picture>(result)),
                  [this, &window](const Picture &picture) { return placeFor(window, picture); });
      out_ << widgetName(window.placed()) << " shows the entry of " << logInstant(draw.date)
           << " at pixel scale " << draw.key.look.pixelScale << std::endl;
      break;
    }
    update();
  }

  DesktopPlace placeFor(const DesktopWindow &window, const Picture &picture) const {
    GdkMonitor *monitor = outputNamed(gdk_display_get_default(), std::nullopt);
    // The size assumed when there is no monitor to ask; otherwise the work area replaces it, which
    // leaves out panels and docks.
    GdkRectangle area{0, 0, 1280, 800};
    if (monitor) {
      gdk_monitor_get_workarea(monitor, &area);
    }
    std::vector<ShownWidget> others;
    for (const auto &[id, other] : windows_) {
      // The window being placed is left out, or it would count as an obstacle to itself. Windows
      // for which shownWidget gives nothing are skipped as well.
      if (other.get() != &window) {
        if (auto shown = other->shownWidget()) {
          others.push_back(*shown);
        }
      }
    }
    return firstPlace(window.placed(),
                      {outputName(monitor), double(area.width), double(area.height)}, picture.width,
                      picture.height, others);
  }

  std::ostream &out_;
  std::ostream &err_;
  clock::Clock clock_;
  DesktopOptions options_;
  DesktopSettings settings_;
  RenderFileRemover renderFiles_; // outlives the calls that use it
  BackgroundCalls calls_;
  FileDescriptor socket_;
  SourceId socketSource_;
  SourceId timer_;
  clock::WallClockSteps clockSteps_ = clock::WallClockSteps::open();
  GObjectPtr<GFileMonitor> registryMonitor_;
  std::filesystem::path renders_;
  long renderCount_ = 0;
  DesktopReload reload_;
  // Keyed by widget id and rebuilt by refreshRegistry. The windows hold a reference to this host
  // as their delegate, so they must not outlive it.
  std::map<std::int64_t, std::unique_ptr<DesktopWindow>> windows_;
  std::string lastRegistryError_;
};

// Sets an environment variable until the end of the scope, then puts back what was there.
class ScopedVariable {
public:
  ScopedVariable(const char *name, const char *value) : name_(name) {
    // The old value is copied, because the pointer from g_getenv may not stay valid once the
    // variable is set.
    if (const char *old = g_getenv(name)) {
      old_ = old;
    }
    g_setenv(name, value, TRUE);
  }
  ScopedVariable(const ScopedVariable &) = delete;
  ScopedVariable &operator=(const ScopedVariable &) = delete;
  ~ScopedVariable() {
    // A variable that was set but empty is put back as empty; one that did not exist is removed
    // again.
    if (old_) {
      g_setenv(name_.c_str(), old_->c_str(), TRUE);
    } else {
      g_unsetenv(name_.c_str());
    }
  }

private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string displayVariable(const char *name) {
  // An empty variable reads as unset. The text is, for example, "DISPLAY=:0" or "DISPLAY (unset)".
  const char *value = std::getenv(name);
  return std::string(name) + (value && *value ? "=" + std::string(value) : " (unset)");
}

} // namespace

int runDesktop(std::ostream &out, std::ostream &err, clock::Clock clock, DesktopOptions options) {
  auto socketPath = registry_file::socketPath();
  if (!socketPath) {
    err << hostLog << "no home folder is known\n";
    return 1;
  }
  // Checked before a display is opened. The widgets are already being shown in this case, so the
  // exit status is 0.
  if (anotherHostServes(*socketPath)) {
    out << hostLog << "another widget-host is already running for this user (it serves "
        << socketPath->string() << ")\n";
    return 0;
  }
  // GNOME offers no layer-shell: its XWayland gives the widgets a place and a layer of their own.
  if (auto offer = probeSession()) {
    // The backend has to be set before gtk_init_check, which opens the display. Where the session
    // cannot be probed or no backend is named, GDK makes its own choice.
    if (auto backend = backendFor(chooseSurface(*offer))) {
      gdk_set_allowed_backends(backend->c_str());
    }
  }
  // The host draws cairo pictures only: GL set-up would load the GL drivers (over 50 MB resident
  // on X11 without a compositor) for nothing. GDK reads the switch while it opens the display;
  // the programs and link handlers the host starts get the environment as it was.
  bool opened = false;
  {
    const ScopedVariable noGl("GDK_GL", "disable");
    opened = gtk_init_check(nullptr, nullptr);
  }
  if (!opened) {
    err << hostLog << "cannot open a display: tried " << displayVariable("WAYLAND_DISPLAY")
        << " and " << displayVariable("DISPLAY") << "\n";
    return 1;
  }
  // The socket is opened after the display, so a start that fails for want of a display does not
  // begin listening for requests.
  auto listening = listenAt(*socketPath);
  if (!listening) {
    err << hostLog << listening.error().message << "\n";
    return 1;
  }
  if (auto notice = plainWindowNotice(gdk_display_get_default())) {
    err << hostLog << *notice << std::endl;
  }
  // Built only once GTK is ready, as the host uses the default display and screen. run() takes
  // over the listening socket and returns when the loop ends.
  DesktopHost host(out, err, std::move(clock), options);
  return host.run(*std::move(listening), *socketPath);
}

} // namespace vornic::host
