#include "host/desktop_host.h"

#include "host/background_calls.h"
#include "host/desktop_settings.h"
#include "host/desktop_surface.h"
#include "host/extension_process.h"
#include "host/glib_handles.h"
#include "host/host_server.h"
#include "host/host_socket.h"
#include "host/host_timeline.h"
#include "host/rendered_widget.h"
#include "host/schedule.h"
#include "host/widget_keyboard.h"
#include "platform/clock/milliseconds.h"
#include "platform/container/files.h"
#include "platform/hostclient/widget_family.h"
#include "platform/hostclient/widget_registry.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <variant>

namespace vornic::host {

using container::FileDescriptor;
using hostclient::PlacedWidget;
using hostclient::WidgetRegistry;
namespace Registry = hostclient::registry_file;

namespace {

using clock::never;
// Points between stacked widgets and from the output's edges.
constexpr double stackMargin = 20;
// The radius of a widget's corners, in points: the host rounds them, as desktop widgets are.
constexpr double cornerRadius = 22;

// The picture with its corners cut round (transparent outside), at the same pixel size.
CairoSurfacePtr withRoundCorners(cairo_surface_t *image, int pixelScale) {
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  CairoSurfacePtr rounded(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  cairo_t *cr = cairo_create(rounded.get());
  const double w = width / double(pixelScale), h = height / double(pixelScale);
  const double r = std::min({cornerRadius, w / 2, h / 2});
  cairo_scale(cr, pixelScale, pixelScale);
  cairo_new_sub_path(cr);
  cairo_arc(cr, w - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, w - r, h - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_clip(cr);
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return rounded;
}

// What a widget's picture depends on besides the entry.
struct Look {
  std::string family;
  bool dark = false;
  bool highContrast = false;
  double textScale = 1;
  int pixelScale = 1;

  bool operator==(const Look &) const = default;
};

struct RenderKey {
  Shown shown;
  Look look;

  bool operator==(const RenderKey &) const = default;
};

// One render, image and view tree together: they are replaced as one, so a click always reads the
// links of the picture on screen.
struct Picture {
  CairoSurfacePtr image; // device scale set to the pixel scale
  std::string tree;
  double width = 0, height = 0; // points
};

// A window's picture from the widget program's files, read on a call's thread.
error::Result<Picture> loadPicture(const std::filesystem::path &base, int pixelScale) {
  const std::string pngPath = base.string() + ".png";
  const std::string treePath = base.string() + ".json";
  CairoSurfacePtr image(cairo_image_surface_create_from_png(pngPath.c_str()));
  auto tree = container::readWholeFile(treePath);
  ::unlink(pngPath.c_str());
  ::unlink(treePath.c_str());
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
    return error::Error{"it wrote no readable picture"};
  }
  if (!tree) {
    return error::Error{"it wrote no view tree"};
  }
  image = withRoundCorners(image.get(), pixelScale);
  cairo_surface_set_device_scale(image.get(), pixelScale, pixelScale);
  Picture picture;
  picture.width = cairo_image_surface_get_width(image.get()) / double(pixelScale);
  picture.height = cairo_image_surface_get_height(image.get()) / double(pixelScale);
  picture.image = std::move(image);
  picture.tree = *std::move(tree);
  return picture;
}

class DesktopHost;

// One placed widget on screen: its window, the picture it shows and what is being drawn for it.
struct DesktopWidget {
  DesktopHost *host = nullptr;
  PlacedWidget placed;
  GtkWidget *window = nullptr; // owned: destroyed with this
  GtkWidget *overlay = nullptr;
  GtkWidget *area = nullptr;
  std::vector<GtkWidget *> linkButtons; // what assistive technologies act on; owned by overlay
  std::optional<Picture> picture;
  std::optional<RenderKey> drawn;     // what the picture shows
  std::optional<RenderKey> rendering; // what a call is drawing now
  int failures = 0;                   // failed renders in a row
  clock::MsInstant retryAt;
  // The instant and look of a picture drawn at a reload while the new timeline is asked for at
  // that same instant: the timeline's first entry starts there, so the picture is that entry's.
  std::optional<std::pair<clock::MsInstant, Look>> earlyAt;
  std::optional<DesktopPlace> place; // where the widget belongs, once shown
  std::optional<DesktopPlace> shown; // where it is: on another output while its own is away
  bool away = false;
  std::optional<WindowDrag> drag;
  std::string hoverLink;

  DesktopWidget() = default;
  DesktopWidget(const DesktopWidget &) = delete;
  DesktopWidget &operator=(const DesktopWidget &) = delete;
  ~DesktopWidget() {
    if (window) {
      gtk_widget_destroy(window);
    }
  }
};

extern "C" {
gboolean onDraw(GtkWidget *, cairo_t *, gpointer);
gboolean onButtonPress(GtkWidget *, GdkEventButton *, gpointer);
gboolean onButtonRelease(GtkWidget *, GdkEventButton *, gpointer);
gboolean onMotion(GtkWidget *, GdkEventMotion *, gpointer);
gboolean onLeave(GtkWidget *, GdkEventCrossing *, gpointer);
void onScaleChanged(GObject *, GParamSpec *, gpointer);
gboolean onDeleteEvent(GtkWidget *, GdkEvent *, gpointer);
}

class DesktopHost {
public:
  DesktopHost(std::ostream &out, std::ostream &err, clock::Clock clock, DesktopOptions options)
      : out_(out), err_(err), clock_(std::move(clock)), options_(options),
        settings_([this] { lookChanged(); }) {}

  ~DesktopHost() {
    calls_.stop();
    widgets_.clear();
  }

  int run(FileDescriptor socket, const std::filesystem::path &socketPath) {
    char folderTemplate[] = "widget-host-XXXXXX";
    GErrorPtr error;
    GError *raw = nullptr;
    gchar *folder = g_dir_make_tmp(folderTemplate, &raw);
    error.reset(raw);
    if (!folder) {
      err_ << "widget-host: cannot create a folder for renders: " << error->message << "\n";
      return 1;
    }
    renders_ = folder;
    g_free(folder);

    socket_ = std::move(socket);
    socketSource_ = SourceId(g_unix_fd_add(socket_.get(), G_IO_IN, &DesktopHost::onSocket, this));
    SourceId interrupt(g_unix_signal_add(SIGINT, &DesktopHost::onStop, this));
    SourceId terminate(g_unix_signal_add(SIGTERM, &DesktopHost::onStop, this));
    std::signal(SIGPIPE, SIG_IGN);
    watchRegistry();
    // Outputs coming and going (the display's signals: GDK on Wayland leaves the screen's alone),
    // and sizes changing.
    GdkDisplay *display = gdk_display_get_default();
    const gulong outputSignals[] = {
        g_signal_connect_swapped(display, "monitor-added", G_CALLBACK(&DesktopHost::onOutputs),
                                 this),
        g_signal_connect_swapped(display, "monitor-removed", G_CALLBACK(&DesktopHost::onOutputs),
                                 this),
        g_signal_connect_swapped(gdk_screen_get_default(), "monitors-changed",
                                 G_CALLBACK(&DesktopHost::onOutputs), this)};

    const DesktopLook look = settings_.look();
    out_ << "widget-host: showing widgets on the desktop ("
         << displayServerName(gdk_display_get_default()) << "), " << (look.dark ? "dark" : "light")
         << (look.highContrast ? ", high contrast" : "") << ", text scale " << look.textScale
         << (settings_.portalAnswered() ? " from the desktop portal" : "")
         << "; serving reload requests on " << socketPath.string() << std::endl;
    refreshRegistry();
    update();
    gtk_main();
    for (const gulong signal : outputSignals) {
      g_signal_handler_disconnect(signal == outputSignals[2] ? G_OBJECT(gdk_screen_get_default())
                                                             : G_OBJECT(display),
                                  signal);
    }

    calls_.stop();
    widgets_.clear();
    ::unlink(socketPath.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(renders_, ignored);
    out_ << "widget-host: stopped" << std::endl;
    return 0;
  }

  // --- Called by the windows' signal handlers (main loop). ---

  void draw(DesktopWidget &widget, cairo_t *cr) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    if (widget.picture) {
      cairo_set_source_surface(cr, widget.picture->image.get(), 0, 0);
      cairo_paint(cr);
    }
    cairo_restore(cr);
  }

  void press(DesktopWidget &widget, const GdkEventButton &event) {
    if (event.type != GDK_BUTTON_PRESS) {
      return; // the second and third events of a double click
    }
    if (event.button == GDK_BUTTON_SECONDARY) {
      showMenu(widget, event);
      return;
    }
    if (event.button == GDK_BUTTON_PRIMARY && widget.shown) {
      widget.drag.emplace(GTK_WINDOW(widget.window), *widget.shown, event);
    }
  }

  void release(DesktopWidget &widget, const GdkEventButton &event) {
    if (event.button != GDK_BUTTON_PRIMARY) {
      return;
    }
    const bool dragged = widget.drag && widget.drag->started();
    widget.drag.reset();
    if (dragged) {
      keepPlace(widget);
    } else {
      open(widget, event.x, event.y);
    }
  }

  void motion(DesktopWidget &widget, const GdkEventMotion &event) {
    if (widget.drag && (event.state & GDK_BUTTON1_MASK)) {
      const DesktopPlace to = widget.drag->moved(event);
      if (widget.drag->started() && to != *widget.shown) {
        widget.place = to; // the user puts it on the output it is on
        reposition(widget);
      }
      return;
    }
    hover(widget, event.x, event.y);
  }

  void leave(DesktopWidget &widget) {
    widget.hoverLink.clear();
    if (GdkWindow *window = gtk_widget_get_window(widget.area)) {
      gdk_window_set_cursor(window, nullptr);
    }
  }

  void scaleChanged() { update(); }

  static void onOutputs(DesktopHost *host) {
    // Runs on the main loop.
    host->outputsChanged();
  }

  // Outputs came, went or changed size: every widget goes back inside its own, or the primary.
  void outputsChanged() {
    for (auto &[id, widget] : widgets_) {
      reposition(*widget);
    }
    update();
  }

private:
  clock::MsInstant nowMs() const { return clock::msInstantOf(clock_()); }

  // --- Registry ---

  void watchRegistry() {
    auto path = Registry::registryPath();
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
      auto *host = static_cast<DesktopHost *>(self);
      host->refreshRegistry();
      host->update();
    }
  }

  void refreshRegistry() {
    auto read = Registry::readLeniently();
    if (read.problem) {
      if (read.problem->message != lastRegistryError_) {
        err_ << "widget-host: " << read.problem->message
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
    registry_ = std::move(read.widgets);
    sources_ = sourcesFor(registry_, std::move(sources_), nowMs());
    std::map<std::int64_t, std::unique_ptr<DesktopWidget>> kept;
    for (const auto &placed : registry_) {
      auto found = widgets_.find(placed.id);
      std::unique_ptr<DesktopWidget> widget;
      if (found != widgets_.end()) {
        widget = std::move(found->second);
        const bool moved = placed.x != widget->placed.x || placed.y != widget->placed.y ||
                           placed.output != widget->placed.output;
        widget->placed = placed;
        if (moved && placed.x && placed.y && widget->place) {
          widget->place = DesktopPlace{placed.output.value_or(""), *placed.x, *placed.y};
          reposition(*widget);
        }
      } else {
        widget = createWidget(placed);
      }
      kept.emplace(placed.id, std::move(widget));
    }
    widgets_ = std::move(kept); // windows of removed widgets close here
  }

  std::unique_ptr<DesktopWidget> createWidget(const PlacedWidget &placed) {
    auto widget = std::make_unique<DesktopWidget>();
    widget->host = this;
    widget->placed = placed;
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    widget->window = window;
    gtk_window_set_title(GTK_WINDOW(window), widgetName(placed).c_str()); // until it is drawn
    gtk_widget_set_app_paintable(window, TRUE);
    GdkScreen *screen = gtk_widget_get_screen(window);
    // Rounded corners show the desktop through an alpha channel where a compositor blends it,
    // else through the window's shape (set with each picture).
    if (GdkVisual *rgba = gdk_screen_get_rgba_visual(screen);
        rgba && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(window, rgba);
    }
    prepareDesktopWindow(GTK_WINDOW(window));
    GtkWidget *area = gtk_drawing_area_new();
    widget->area = area;
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
    prepareKeyboard(GTK_WINDOW(window), area);
    // The links are offered to assistive technologies as buttons over the picture: they draw
    // nothing and let the pointer through to the picture.
    GtkWidget *overlay = gtk_overlay_new();
    widget->overlay = overlay;
    gtk_container_add(GTK_CONTAINER(overlay), area);
    gtk_container_add(GTK_CONTAINER(window), overlay);
    DesktopWidget *self = widget.get();
    g_signal_connect(area, "draw", G_CALLBACK(onDraw), self);
    g_signal_connect(area, "button-press-event", G_CALLBACK(onButtonPress), self);
    g_signal_connect(area, "button-release-event", G_CALLBACK(onButtonRelease), self);
    g_signal_connect(area, "motion-notify-event", G_CALLBACK(onMotion), self);
    g_signal_connect(area, "leave-notify-event", G_CALLBACK(onLeave), self);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(onScaleChanged), self);
    g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), self);
    return widget;
  }

  // Edits one widget's registry entry under the edit lock; the file monitor brings the change back.
  bool editWidget(std::int64_t id, const std::function<bool(WidgetRegistry &)> &edit) {
    auto lock = Registry::lockForEditing();
    if (!lock) {
      err_ << "widget-host: " << lock.error().message << std::endl;
      return false;
    }
    auto registry = Registry::read();
    if (!registry) {
      err_ << "widget-host: " << registry.error().message << "; not changing widget " << id
           << std::endl;
      return false;
    }
    if (!edit(*registry)) {
      return false;
    }
    if (auto written = Registry::write(*registry); !written) {
      err_ << "widget-host: " << written.error().message << std::endl;
      return false;
    }
    return true;
  }

  void keepPlace(DesktopWidget &widget) {
    const DesktopPlace place = *widget.shown;
    const std::int64_t id = widget.placed.id;
    out_ << widgetName(widget.placed) << " moved to " << place.x << "," << place.y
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

  void showMenu(DesktopWidget &widget, const GdkEventButton &event) {
    GtkWidget *menu = gtk_menu_new();
    const std::int64_t id = widget.placed.id;
    static constexpr std::pair<hostclient::WidgetFamily, const char *> sizes[] = {
        {hostclient::WidgetFamily::systemSmall, "Small"},
        {hostclient::WidgetFamily::systemMedium, "Medium"},
        {hostclient::WidgetFamily::systemLarge, "Large"},
        {hostclient::WidgetFamily::systemExtraLarge, "Extra Large"}};
    GSList *group = nullptr;
    for (const auto &[family, label] : sizes) {
      GtkWidget *item = gtk_radio_menu_item_new_with_label(group, label);
      group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
      const std::string name(hostclient::widgetFamilyName(family));
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), name == widget.placed.family);
      connectAction(item, "toggled", [this, id, name](GtkWidget *toggled) {
        if (gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(toggled))) {
          setFamily(id, name);
        }
      });
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    GtkWidget *remove = gtk_menu_item_new_with_label("Remove widget");
    connectAction(remove, "activate", [this, id](GtkWidget *) { removeWidget(id); });
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), remove);
    gtk_widget_show_all(menu);
    // The menu destroys itself once closed.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell *shell, gpointer) {
                       g_idle_add(
                           [](gpointer m) {
                             gtk_widget_destroy(GTK_WIDGET(m));
                             return G_SOURCE_REMOVE;
                           },
                           shell);
                     }),
                     nullptr);
    gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<const GdkEvent *>(&event));
  }

  using MenuAction = std::function<void(GtkWidget *)>; // a menu item's or a link button's
  static void connectAction(GtkWidget *item, const char *signal, MenuAction action) {
    g_signal_connect_data(
        item, signal,
        G_CALLBACK(+[](GtkWidget *w, gpointer data) { (*static_cast<MenuAction *>(data))(w); }),
        new MenuAction(std::move(action)),
        [](gpointer data, GClosure *) { delete static_cast<MenuAction *>(data); },
        GConnectFlags(0));
  }

  void setFamily(std::int64_t id, const std::string &family) {
    out_ << "widget " << id << " resized to " << family << std::endl;
    if (editWidget(id, [&](WidgetRegistry &registry) {
          for (auto &placed : registry) {
            if (placed.id == id) {
              placed.family = family;
              return true;
            }
          }
          return false;
        })) {
      refreshRegistry();
      update();
    }
  }

  void removeWidget(std::int64_t id) {
    out_ << "widget " << id << " removed" << std::endl;
    if (editWidget(id, [&](WidgetRegistry &registry) {
          return std::erase_if(registry, [&](const PlacedWidget &w) { return w.id == id; }) > 0;
        })) {
      refreshRegistry();
      update();
    }
  }

  // --- Requests ---

  static gboolean onSocket(gint, GIOCondition, gpointer self) {
    // Runs on the main loop.
    auto *host = static_cast<DesktopHost *>(self);
    for (const auto &message : receiveWaiting(host->socket_)) {
      std::string_view text(message);
      if (text.starts_with(hostclient::host_message::reloadPrefix)) {
        host->reload(text.substr(hostclient::host_message::reloadPrefix.size()));
      } else if (text == hostclient::host_message::registryChanged) {
        host->refreshRegistry();
      } else {
        host->err_ << "widget-host: ignoring an unknown request of " << text.size() << " bytes\n";
      }
    }
    host->update();
    return G_SOURCE_CONTINUE;
  }

  static gboolean onStop(gpointer) {
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
  }

  void reload(std::string_view kind) {
    size_t asked = 0;
    const clock::MsInstant now = nowMs();
    for (auto &[key, source] : sources_) {
      if (key.second != kind) {
        continue;
      }
      ++asked;
      if (fetching_.contains(key)) {
        askAgain_.insert(key); // the answer under way may predate the change
        continue;
      }
      // The pictures first, then the timeline, both at this same instant: the new timeline's first
      // entry starts there, so the pictures drawn for it can go on screen before it comes, and
      // the two programs do not compete for the processor while the user waits.
      source.askAt = never;
      fetching_.insert(key);
      int early = 0;
      for (auto &[id, widget] : widgets_) {
        if (sourceOf(widget->placed) == key && !widget->rendering && widget->drawn) {
          render(*widget, RenderKey{Shown{-1, std::nullopt}, lookOf(*widget)}, now, true);
          ++early;
        }
      }
      if (early == 0) {
        callTimeline(key, now);
      } else {
        timelineAfterEarly_[key] = {now, early};
      }
    }
    out_ << "reload requested for " << kind
         << (asked == 0 ? " (no widget of that kind is placed)" : "") << std::endl;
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
    const clock::MsInstant now = nowMs();
    for (const auto &key : dueFetches(sources_, now)) {
      fetch(key, now);
    }
    clock::MsInstant wake = never;
    for (auto &[id, widget] : widgets_) {
      auto wanted = wantedKey(*widget, now);
      if (!wanted || wanted == widget->drawn || widget->rendering) {
        continue;
      }
      if (adoptEarly(*widget, *wanted)) {
        continue;
      }
      if (widget->retryAt > now) {
        wake = std::min(wake, widget->retryAt);
        continue;
      }
      render(*widget, *wanted);
    }
    const int sleep = sleepMs(sources_, now);
    if (sleep >= 0) {
      wake = std::min(wake, now + clock::milliseconds(sleep));
    }
    timer_.reset();
    if (wake != never) {
      // One more millisecond: woken at a date's very instant, the entry is already due.
      const double delay = std::clamp(std::ceil((wake - now).inMilliseconds()) + 1, 1.0,
                                      longestSleep.inMilliseconds());
      timer_ = SourceId(g_timeout_add(static_cast<guint>(delay), &DesktopHost::onTimer, this));
    }
  }

  static gboolean onTimer(gpointer self) {
    // Runs on the main loop.
    auto *host = static_cast<DesktopHost *>(self);
    host->timer_.release();
    host->update();
    return G_SOURCE_REMOVE;
  }

  std::optional<RenderKey> wantedKey(const DesktopWidget &widget, clock::MsInstant now) const {
    auto source = sources_.find(sourceOf(widget.placed));
    if (source == sources_.end() || !source->second.timeline) {
      return std::nullopt;
    }
    const Shown shown{source->second.generation, entryShownAt(*source->second.timeline, now)};
    if (!shown.entry) {
      return std::nullopt;
    }
    return RenderKey{shown, lookOf(widget)};
  }

  Look lookOf(const DesktopWidget &widget) const {
    const DesktopLook look = settings_.look();
    return {widget.placed.family, look.dark, look.highContrast, look.textScale,
            pixelScaleOf(widget)};
  }

  // Whether the picture drawn early is the wanted entry's (same look, drawn at the instant the
  // entry starts): then it is already on screen and nothing is drawn again.
  bool adoptEarly(DesktopWidget &widget, const RenderKey &wanted) {
    if (!widget.earlyAt) {
      return false;
    }
    const auto &timeline = sources_.at(sourceOf(widget.placed)).timeline;
    const auto [at, look] = *widget.earlyAt;
    widget.earlyAt.reset();
    if (look != wanted.look || !timeline || timeline->entries[*wanted.shown.entry].date != at) {
      return false;
    }
    widget.drawn = wanted;
    return true;
  }

  int pixelScaleOf(const DesktopWidget &widget) const {
    if (gtk_widget_get_mapped(widget.window)) {
      return std::max(1, gtk_widget_get_scale_factor(widget.window));
    }
    // Not on screen yet: the scale of the output it is going to.
    GdkMonitor *monitor = outputNamed(gdk_display_get_default(), widget.placed.output);
    return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
  }

  void fetch(const SourceKey &key, clock::MsInstant now) {
    Source &source = sources_.at(key);
    source.askAt = never; // until the answer comes
    fetching_.insert(key);
    callTimeline(key, now);
  }

  void callTimeline(const SourceKey &key, clock::MsInstant now) {
    const auto timeout = options_.timeout;
    calls_.start([key, timeout, now, this](const BackgroundCalls::GroupStarted &started) {
      // Runs on the call's thread.
      auto run =
          runExtension(key.first, {"timeline", "--now", instantArgument(now)}, timeout, started);
      return [this, key, run = std::move(run)] { fetched(key, run); };
    });
  }

  void fetched(const SourceKey &key, const ExtensionRun &run) {
    fetching_.erase(key);
    const bool again = askAgain_.erase(key) > 0;
    auto found = sources_.find(key);
    if (found == sources_.end()) {
      return; // no widget uses it any more
    }
    Source &source = found->second;
    const clock::MsInstant now = nowMs();
    std::string failure;
    if (run) {
      auto decoded = decodeHostTimeline(run->output);
      if (decoded) {
        source.timeline = *std::move(decoded);
        source.askAt = again ? now : askAfterTimeline(*source.timeline, now);
        ++source.generation;
        out_ << "timeline of " << key.second << " from " << key.first << ": "
             << source.timeline->entries.size() << " entries, reload after "
             << instantArgument(source.timeline->reloadAfter) << std::endl;
        update();
        return;
      }
      failure = "answered no timeline: " + decoded.error().message;
    } else {
      failure = describeFailure(run.error());
    }
    source.askAt = again ? now : askAfterFailure(now);
    err_ << "widget-host: timeline of " << key.second << " from '" << key.first
         << "' failed: " << failure << (source.timeline ? "; keeping its previous timeline" : "")
         << std::endl;
    update();
  }

  void render(DesktopWidget &widget, const RenderKey &key) {
    render(widget, key,
           sources_.at(sourceOf(widget.placed)).timeline->entries[*key.shown.entry].date, false);
  }

  // Draws the widget at `date`. An early picture goes on screen at once; adoptEarly then takes it
  // as the entry the new timeline starts with.
  void render(DesktopWidget &widget, const RenderKey &key, clock::MsInstant date, bool early) {
    widget.rendering = key;
    const auto base =
        renders_ / (std::to_string(widget.placed.id) + "-" + std::to_string(renderCount_++));
    std::vector<std::string> arguments{"render",
                                       "--family",
                                       renderFamilyName(key.look.family),
                                       "--now",
                                       instantArgument(date),
                                       "--appearance",
                                       key.look.dark ? "dark" : "light",
                                       "--text-scale",
                                       numberArgument(key.look.textScale),
                                       "--pixel-scale",
                                       std::to_string(key.look.pixelScale),
                                       "--out",
                                       base.string()};
    // Only when asked for: a widget program without the option still draws standard contrast.
    if (key.look.highContrast) {
      arguments.insert(arguments.end() - 2, {"--contrast", "high"});
    }
    const std::int64_t id = widget.placed.id;
    const auto program = widget.placed.extension;
    const auto timeout = options_.timeout;
    const SourceKey source = sourceOf(widget.placed);
    calls_.start([this, id, source, key, date, early, program, arguments, base,
                  timeout](const BackgroundCalls::GroupStarted &started) -> std::function<void()> {
      // Runs on the call's thread.
      const Drawn drawn{id, source, key, date, early};
      auto run = runExtension(program, arguments, timeout, started);
      if (!run) {
        ::unlink((base.string() + ".png").c_str());
        ::unlink((base.string() + ".json").c_str());
        return [this, drawn, failure = describeFailure(run.error())] { rendered(drawn, failure); };
      }
      auto picture = loadPicture(base, key.look.pixelScale);
      if (!picture) {
        return [this, drawn, failure = picture.error().message] { rendered(drawn, failure); };
      }
      auto shared = std::make_shared<Picture>(*std::move(picture));
      return [this, drawn, shared] { rendered(drawn, std::move(*shared)); };
    });
  }

  struct Drawn {
    std::int64_t id;
    SourceKey source;
    RenderKey key;
    clock::MsInstant date;
    bool early;
  };

  void rendered(const Drawn &drawn, std::variant<Picture, std::string> result) {
    if (drawn.early) {
      // The last early picture of a reload lets its timeline be asked for.
      auto waiting = timelineAfterEarly_.find(drawn.source);
      if (waiting != timelineAfterEarly_.end() && --waiting->second.second == 0) {
        const clock::MsInstant at = waiting->second.first;
        timelineAfterEarly_.erase(waiting);
        if (sources_.contains(drawn.source)) {
          callTimeline(drawn.source, at);
        } else {
          fetching_.erase(drawn.source);
        }
      }
    }
    auto found = widgets_.find(drawn.id);
    if (found == widgets_.end()) {
      return; // removed meanwhile
    }
    DesktopWidget &widget = *found->second;
    const RenderKey &key = drawn.key;
    widget.rendering.reset();
    if (drawn.early && std::holds_alternative<std::string>(result)) {
      update(); // a failed early picture costs nothing: the entry is drawn the ordinary way
      return;
    }
    if (auto *failure = std::get_if<std::string>(&result)) {
      ++widget.failures;
      const clock::Duration delay = renderRetryDelay(widget.failures);
      widget.retryAt = nowMs() + delay;
      err_ << "widget-host: drawing " << widgetName(widget.placed) << " with '"
           << widget.placed.extension << "' failed: " << *failure
           << (widget.picture ? "; its previous picture stays" : "") << "; trying again in "
           << delay.inMilliseconds() / 1000 << " s" << std::endl;
      update();
      return;
    }
    widget.failures = 0;
    widget.retryAt = {};
    if (drawn.early) {
      widget.earlyAt = {drawn.date, key.look}; // drawn stays until the timeline confirms it
    } else {
      widget.drawn = key;
    }
    widget.picture = std::move(std::get<Picture>(result));
    show(widget);
    out_ << widgetName(widget.placed) << " shows the entry of " << instantArgument(drawn.date)
         << " at pixel scale " << key.look.pixelScale << std::endl;
    update();
  }

  // Puts the new picture on screen: the window's size, shape, place and accessible texts.
  void show(DesktopWidget &widget) {
    const Picture &picture = *widget.picture;
    const int width = static_cast<int>(std::lround(picture.width));
    const int height = static_cast<int>(std::lround(picture.height));
    gtk_widget_set_size_request(widget.area, width, height);
    gtk_window_resize(GTK_WINDOW(widget.window), width, height);
    if (!gdk_screen_is_composited(gtk_widget_get_screen(widget.window))) {
      // Without a compositor, the window's shape is the picture's opaque part.
      const CairoRegionPtr shape(gdk_cairo_region_create_from_surface(picture.image.get()));
      gtk_widget_shape_combine_region(widget.window, shape.get());
      gtk_widget_input_shape_combine_region(widget.window, shape.get());
    }
    describe(widget);
    const bool first = !widget.place;
    if (first) {
      widget.place = placeFor(widget);
    }
    reposition(widget); // a larger picture stays inside the output too
    if (first) {
      gtk_widget_show_all(widget.window);
    }
    gtk_widget_queue_draw(widget.area);
  }

  // Puts the window where the widget belongs, or inside the primary output while its own is away.
  void reposition(DesktopWidget &widget) {
    if (!widget.place || !widget.picture) {
      return;
    }
    if (!canPlace(GTK_WINDOW(widget.window))) {
      widget.shown = widget.place;
      return;
    }
    const DesktopPlace went = placeDesktopWindow(GTK_WINDOW(widget.window), *widget.place,
                                                 widget.picture->width, widget.picture->height);
    const bool away = !widget.place->output.empty() &&
                      !outputCalled(gdk_display_get_default(), widget.place->output);
    if (away && !widget.away) {
      out_ << widgetName(widget.placed) << " shows on " << went.output << " while "
           << widget.place->output << " is away" << std::endl;
    } else if (!away && widget.away) {
      out_ << widgetName(widget.placed) << " is back on " << went.output << std::endl;
    }
    widget.away = away;
    widget.shown = went;
  }

  DesktopPlace placeFor(const DesktopWidget &widget) const {
    if (widget.placed.x && widget.placed.y) {
      return {widget.placed.output.value_or(
                  outputName(outputNamed(gdk_display_get_default(), std::nullopt))),
              *widget.placed.x, *widget.placed.y};
    }
    GdkMonitor *monitor = outputNamed(gdk_display_get_default(), std::nullopt);
    GdkRectangle area{0, 0, 1280, 800};
    if (monitor) {
      gdk_monitor_get_workarea(monitor, &area);
    }
    std::vector<PlaceRect> taken;
    for (const auto &[id, other] : widgets_) {
      if (other.get() != &widget && other->shown && other->picture &&
          other->shown->output == outputName(monitor)) {
        taken.push_back(
            {other->shown->x, other->shown->y, other->picture->width, other->picture->height});
      }
    }
    const PlaceRect spot = stackedPlace(area.width, area.height, widget.picture->width,
                                        widget.picture->height, taken, stackMargin);
    return {outputName(monitor), spot.x, spot.y};
  }

  // Assistive technologies read the widget's name, its texts in reading order, and act on each
  // link; the keyboard moves between the links.
  void describe(DesktopWidget &widget) {
    const AccessibleWidget read = accessibleWidget(widget.picture->tree);
    const std::string frame = read.name.empty() ? widgetName(widget.placed) : read.name;
    gtk_window_set_title(GTK_WINDOW(widget.window), frame.c_str());
    if (AtkObject *accessible = gtk_widget_get_accessible(widget.window)) {
      atk_object_set_name(accessible, frame.c_str());
    }
    if (AtkObject *accessible = gtk_widget_get_accessible(widget.area)) {
      std::string texts;
      for (const auto &text : read.texts) {
        texts += (texts.empty() ? "" : ", ") + text;
      }
      atk_object_set_name(accessible, texts.c_str());
      atk_object_set_role(accessible, ATK_ROLE_PANEL);
    }
    // A new picture keeps the keyboard on the same link, or the one in its place.
    const auto focused = focusedLink(GTK_WINDOW(widget.window), widget.linkButtons);
    const std::string focusedUrl =
        focused ? gtk_link_button_get_uri(GTK_LINK_BUTTON(widget.linkButtons[*focused])) : "";
    for (GtkWidget *button : widget.linkButtons) {
      gtk_widget_destroy(button);
    }
    widget.linkButtons.clear();
    DesktopWidget *self = &widget;
    for (const auto &link : read.links) {
      const std::string url = link.url;
      GtkWidget *button = makeLinkButton(
          link, [self] { return self->picture ? self->picture->image.get() : nullptr; },
          [this, self, url] { openUrl(widgetName(self->placed), url); });
      gtk_overlay_add_overlay(GTK_OVERLAY(widget.overlay), button);
      gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(widget.overlay), button, TRUE);
      gtk_widget_show(button);
      widget.linkButtons.push_back(button);
    }
    if (focused && !widget.linkButtons.empty()) {
      size_t index = std::min(*focused, widget.linkButtons.size() - 1);
      for (size_t i = 0; i < read.links.size(); ++i) {
        if (read.links[i].url == focusedUrl) {
          index = i;
        }
      }
      gtk_widget_grab_focus(widget.linkButtons[index]);
    }
  }

  // --- The pointer ---

  void open(DesktopWidget &widget, double x, double y) {
    if (!widget.picture) {
      return;
    }
    auto link = linkAtPoint(widget.picture->tree, x, y);
    if (!link || !*link) {
      return;
    }
    openUrl(widgetName(widget.placed), **link);
  }

  void openUrl(const std::string &widget, const std::string &url) {
    out_ << widget << " opens " << url << std::endl;
    GError *raw = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
      const GErrorPtr error(raw);
      err_ << "widget-host: cannot open " << url << ": " << (error ? error->message : "?")
           << std::endl;
    }
  }

  void hover(DesktopWidget &widget, double x, double y) {
    if (!widget.picture) {
      return;
    }
    auto link = linkAtPoint(widget.picture->tree, x, y);
    std::string over = link && *link ? **link : "";
    // The widget's own link covers it all; a hand marks the parts that open something else.
    if (over == widgetLink(widget.picture->tree)) {
      over.clear();
    }
    if (over == widget.hoverLink) {
      return;
    }
    widget.hoverLink = over;
    if (GdkWindow *window = gtk_widget_get_window(widget.area)) {
      GObjectPtr<GdkCursor> hand(
          over.empty() ? nullptr
                       : gdk_cursor_new_from_name(gdk_window_get_display(window), "pointer"));
      gdk_window_set_cursor(window, hand.get());
    }
  }

  std::ostream &out_;
  std::ostream &err_;
  clock::Clock clock_;
  DesktopOptions options_;
  DesktopSettings settings_;
  BackgroundCalls calls_;
  FileDescriptor socket_;
  SourceId socketSource_;
  SourceId timer_;
  GObjectPtr<GFileMonitor> registryMonitor_;
  std::filesystem::path renders_;
  long renderCount_ = 0;
  WidgetRegistry registry_;
  Sources sources_;
  std::set<SourceKey> fetching_, askAgain_;
  // Reloads whose timeline waits for their early pictures: the instant, and how many are drawing.
  std::map<SourceKey, std::pair<clock::MsInstant, int>> timelineAfterEarly_;
  std::map<std::int64_t, std::unique_ptr<DesktopWidget>> widgets_;
  std::string lastRegistryError_;
};

extern "C" {

// The windows' signal handlers run on the main loop.
gboolean onDraw(GtkWidget *, cairo_t *cr, gpointer data) {
  auto *widget = static_cast<DesktopWidget *>(data);
  widget->host->draw(*widget, cr);
  return TRUE;
}

gboolean onButtonPress(GtkWidget *, GdkEventButton *event, gpointer data) {
  auto *widget = static_cast<DesktopWidget *>(data);
  widget->host->press(*widget, *event);
  return TRUE;
}

gboolean onButtonRelease(GtkWidget *, GdkEventButton *event, gpointer data) {
  auto *widget = static_cast<DesktopWidget *>(data);
  widget->host->release(*widget, *event);
  return TRUE;
}

gboolean onMotion(GtkWidget *, GdkEventMotion *event, gpointer data) {
  auto *widget = static_cast<DesktopWidget *>(data);
  widget->host->motion(*widget, *event);
  return TRUE;
}

gboolean onLeave(GtkWidget *, GdkEventCrossing *, gpointer data) {
  auto *widget = static_cast<DesktopWidget *>(data);
  widget->host->leave(*widget);
  return FALSE;
}

void onScaleChanged(GObject *, GParamSpec *, gpointer data) {
  static_cast<DesktopWidget *>(data)->host->scaleChanged();
}

// A widget window is closed from its menu, never by the window manager.
gboolean onDeleteEvent(GtkWidget *, GdkEvent *, gpointer) {
  return TRUE;
}

} // extern "C"

// Sets an environment variable until the end of the scope, then puts back what was there.
class ScopedVariable {
public:
  ScopedVariable(const char *name, const char *value) : name_(name) {
    if (const char *old = g_getenv(name)) {
      old_ = old;
    }
    g_setenv(name, value, TRUE);
  }
  ScopedVariable(const ScopedVariable &) = delete;
  ScopedVariable &operator=(const ScopedVariable &) = delete;
  ~ScopedVariable() {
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
  const char *value = std::getenv(name);
  return std::string(name) + (value && *value ? "=" + std::string(value) : " (unset)");
}

} // namespace

int runDesktop(std::ostream &out, std::ostream &err, clock::Clock clock, DesktopOptions options) {
  auto socketPath = Registry::socketPath();
  if (!socketPath) {
    err << "widget-host: no home folder is known\n";
    return 1;
  }
  if (anotherHostServes(*socketPath)) {
    out << "widget-host: another widget-host is already running for this user (it serves "
        << socketPath->string() << ")\n";
    return 0;
  }
  // GNOME offers no layer-shell: its XWayland gives the widgets a place and a layer of their own.
  if (auto offer = probeSession()) {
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
    err << "widget-host: cannot open a display: tried " << displayVariable("WAYLAND_DISPLAY")
        << " and " << displayVariable("DISPLAY") << "\n";
    return 1;
  }
  auto listening = listenAt(*socketPath);
  if (!listening) {
    err << "widget-host: " << listening.error().message << "\n";
    return 1;
  }
  if (auto notice = plainWindowNotice(gdk_display_get_default())) {
    err << "widget-host: " << *notice << std::endl;
  }
  DesktopHost host(out, err, std::move(clock), options);
  return host.run(*std::move(listening), *socketPath);
}

} // namespace vornic::host
