#include "host/desktop_window.h"

#include "host/host_server.h"
#include "host/rendered_widget.h"
#include "host/widget_keyboard.h"
#include "platform/hostclient/widget_family.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vornic::host {

using hostclient::PlacedWidget;

namespace {

extern "C" {

// The windows' signal handlers run on the main loop.
gboolean onDraw(GtkWidget *, cairo_t *cr, gpointer data) {
  static_cast<DesktopWindow *>(data)->draw(cr);
  return TRUE;
}

gboolean onButtonPress(GtkWidget *, GdkEventButton *event, gpointer data) {
  static_cast<DesktopWindow *>(data)->press(*event);
  return TRUE;
}

gboolean onButtonRelease(GtkWidget *, GdkEventButton *event, gpointer data) {
  static_cast<DesktopWindow *>(data)->release(*event);
  return TRUE;
}

gboolean onMotion(GtkWidget *, GdkEventMotion *event, gpointer data) {
  static_cast<DesktopWindow *>(data)->motion(*event);
  return TRUE;
}

gboolean onLeave(GtkWidget *, GdkEventCrossing *, gpointer data) {
  static_cast<DesktopWindow *>(data)->leave();
  return FALSE;
}

void onScaleChanged(GObject *, GParamSpec *, gpointer data) {
  static_cast<DesktopWindow *>(data)->delegate().scaleChanged();
}

// A widget window is closed from its menu, never by the window manager.
gboolean onDeleteEvent(GtkWidget *, GdkEvent *, gpointer) {
  return TRUE;
}

} // extern "C"

using Action = std::function<void(GtkWidget *)>; // a menu item's or a link button's
void connectAction(GtkWidget *item, const char *signal, Action action) {
  g_signal_connect_data(
      item, signal,
      G_CALLBACK(+[](GtkWidget *w, gpointer data) { (*static_cast<Action *>(data))(w); }),
      new Action(std::move(action)),
      [](gpointer data, GClosure *) { delete static_cast<Action *>(data); }, GConnectFlags(0));
}

} // namespace

DesktopWindow::DesktopWindow(PlacedWidget placed, DesktopWindowDelegate &delegate)
    : placed_(std::move(placed)), delegate_(delegate) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = window;
  gtk_window_set_title(GTK_WINDOW(window), widgetName(placed_).c_str()); // until it is drawn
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
  area_ = area;
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                  GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
  prepareKeyboard(GTK_WINDOW(window), area);
  // The links are offered to assistive technologies as buttons over the picture: they draw
  // nothing and let the pointer through to the picture.
  GtkWidget *overlay = gtk_overlay_new();
  overlay_ = overlay;
  gtk_container_add(GTK_CONTAINER(overlay), area);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  g_signal_connect(area, "draw", G_CALLBACK(onDraw), this);
  g_signal_connect(area, "button-press-event", G_CALLBACK(onButtonPress), this);
  g_signal_connect(area, "button-release-event", G_CALLBACK(onButtonRelease), this);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(onMotion), this);
  g_signal_connect(area, "leave-notify-event", G_CALLBACK(onLeave), this);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(onScaleChanged), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), this);
}

DesktopWindow::~DesktopWindow() {
  drag_.reset(); // it redraws the window as it goes
  gtk_widget_destroy(window_);
}

void DesktopWindow::setPlaced(PlacedWidget placed) {
  const std::optional<DesktopPlace> moved = placeFromRegistry(placed_, placed);
  placed_ = std::move(placed);
  if (moved && place_) {
    place_ = *moved;
    reposition();
  }
}

int DesktopWindow::pixelScale() const {
  if (gtk_widget_get_mapped(window_)) {
    return std::max(1, gtk_widget_get_scale_factor(window_));
  }
  // Not on screen yet: the scale of the output it is going to.
  GdkMonitor *monitor = outputNamed(gdk_display_get_default(), placed_.output);
  return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

std::optional<ShownWidget> DesktopWindow::shownWidget() const {
  if (!shown_ || !picture_) {
    return std::nullopt;
  }
  return ShownWidget{*shown_, picture_->width, picture_->height};
}

void DesktopWindow::show(Picture picture,
                         const std::function<DesktopPlace(const Picture &)> &firstPlace) {
  const bool resized =
      !picture_ || picture_->width != picture.width || picture_->height != picture.height;
  picture_ = std::move(picture);
  const int width = static_cast<int>(std::lround(picture_->width));
  const int height = static_cast<int>(std::lround(picture_->height));
  // The same size asks for no layout and the same shape for no new clip: the new picture is
  // drawn in the next frame alone.
  if (resized) {
    gtk_widget_set_size_request(area_, width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
  }
  if (!gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
    // Without a compositor, the window's shape is the picture's opaque part.
    CairoRegionPtr shape(gdk_cairo_region_create_from_surface(picture_->image.get()));
    if (!shape_ || !cairo_region_equal(shape.get(), shape_.get())) {
      gtk_widget_shape_combine_region(window_, shape.get());
      gtk_widget_input_shape_combine_region(window_, shape.get());
      shape_ = std::move(shape);
    }
  }
  describe();
  const bool first = !place_;
  if (first) {
    place_ = firstPlace(*picture_);
  }
  reposition(); // a larger picture stays inside the output too
  if (first) {
    gtk_widget_show_all(window_);
  }
  gtk_widget_queue_draw(area_);
}

void DesktopWindow::reposition() {
  if (!place_ || !picture_) {
    return;
  }
  if (!canPlace(GTK_WINDOW(window_))) {
    shown_ = place_;
    return;
  }
  const DesktopPlace went =
      placeDesktopWindow(GTK_WINDOW(window_), *place_, picture_->width, picture_->height);
  const bool away =
      !place_->output.empty() && !outputCalled(gdk_display_get_default(), place_->output);
  if (away != away_) {
    delegate_.outputAway(placed_, went, place_->output, away);
  }
  away_ = away;
  shown_ = went;
}

void DesktopWindow::draw(cairo_t *cr) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  if (picture_ && !(drag_ && drag_->hidesWindow())) {
    cairo_set_source_surface(cr, picture_->image.get(), 0, 0);
    cairo_paint(cr);
  }
  cairo_restore(cr);
}

void DesktopWindow::press(const GdkEventButton &event) {
  if (event.type != GDK_BUTTON_PRESS) {
    return; // the second and third events of a double click
  }
  if (event.button == GDK_BUTTON_SECONDARY) {
    showMenu(event);
    return;
  }
  if (event.button == GDK_BUTTON_PRIMARY) {
    drag_.reset();
    if (shown_) {
      drag_.emplace(
          GTK_WINDOW(window_), *shown_, event,
          [this] { return picture_ ? picture_->image.get() : nullptr; },
          [this](const DesktopPlace &to) {
            place_ = to; // the user puts it on the output it is on
            reposition();
            return *shown_;
          },
          [this](const DesktopPlace &kept) { delegate_.keepPlace(placed_, kept); });
    }
  }
}

void DesktopWindow::release(const GdkEventButton &event) {
  if (event.button != GDK_BUTTON_PRIMARY) {
    return;
  }
  // A drag on layer-shell may end later, once the compositor has applied its last move.
  if (!drag_ || !drag_->following() || drag_->released(event)) {
    open(event.x, event.y);
  }
}

void DesktopWindow::motion(const GdkEventMotion &event) {
  if (drag_ && drag_->following() && (event.state & GDK_BUTTON1_MASK)) {
    drag_->moved(event);
    return;
  }
  hover(event.x, event.y);
}

void DesktopWindow::leave() {
  hoverLink_.clear();
  if (GdkWindow *window = gtk_widget_get_window(area_)) {
    gdk_window_set_cursor(window, nullptr);
  }
}

// Assistive technologies read the widget's name, its texts in reading order, and act on each
// link; the keyboard moves between the links.
void DesktopWindow::describe() {
  const AccessibleWidget read = accessibleWidget(picture_->tree);
  const std::string frame = read.name.empty() ? widgetName(placed_) : read.name;
  gtk_window_set_title(GTK_WINDOW(window_), frame.c_str());
  if (AtkObject *accessible = gtk_widget_get_accessible(window_)) {
    atk_object_set_name(accessible, frame.c_str());
  }
  if (AtkObject *accessible = gtk_widget_get_accessible(area_)) {
    std::string texts;
    for (const auto &text : read.texts) {
      texts += (texts.empty() ? "" : ", ") + text;
    }
    atk_object_set_name(accessible, texts.c_str());
    atk_object_set_role(accessible, ATK_ROLE_PANEL);
  }
  // A new picture keeps the keyboard on the same link, or the one in its place.
  const auto focused = focusedLink(GTK_WINDOW(window_), linkButtons_);
  const std::string focusedUrl =
      focused ? gtk_link_button_get_uri(GTK_LINK_BUTTON(linkButtons_[*focused])) : "";
  for (GtkWidget *button : linkButtons_) {
    gtk_widget_destroy(button);
  }
  linkButtons_.clear();
  for (const auto &link : read.links) {
    const std::string url = link.url;
    // The buttons die with the window, so `this` outlives them.
    GtkWidget *button = makeLinkButton(
        link, [this] { return picture_ ? picture_->image.get() : nullptr; },
        [this, url] { delegate_.openLink(placed_, url); });
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), button);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), button, TRUE);
    gtk_widget_show(button);
    linkButtons_.push_back(button);
  }
  if (focused && !linkButtons_.empty()) {
    size_t index = std::min(*focused, linkButtons_.size() - 1);
    for (size_t i = 0; i < read.links.size(); ++i) {
      if (read.links[i].url == focusedUrl) {
        index = i;
      }
    }
    gtk_widget_grab_focus(linkButtons_[index]);
  }
}

void DesktopWindow::showMenu(const GdkEventButton &event) {
  GtkWidget *menu = gtk_menu_new();
  const std::int64_t id = placed_.id;
  // The menu may outlive this window (its Remove item closes it): its items reach the delegate.
  DesktopWindowDelegate *delegate = &delegate_;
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
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), family == placed_.family);
    connectAction(item, "toggled", [delegate, id, name](GtkWidget *toggled) {
      if (gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(toggled))) {
        delegate->chooseFamily(id, name);
      }
    });
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  GtkWidget *remove = gtk_menu_item_new_with_label("Remove widget");
  connectAction(remove, "activate", [delegate, id](GtkWidget *) { delegate->removeWidget(id); });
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

void DesktopWindow::open(double x, double y) {
  if (!picture_) {
    return;
  }
  auto link = linkAtPoint(picture_->tree, x, y);
  if (!link || !*link) {
    return;
  }
  delegate_.openLink(placed_, **link);
}

void DesktopWindow::hover(double x, double y) {
  if (!picture_) {
    return;
  }
  auto link = linkAtPoint(picture_->tree, x, y);
  std::string over = link && *link ? **link : "";
  // The widget's own link covers it all; a hand marks the parts that open something else.
  if (over == widgetLink(picture_->tree)) {
    over.clear();
  }
  if (over == hoverLink_) {
    return;
  }
  hoverLink_ = over;
  if (GdkWindow *window = gtk_widget_get_window(area_)) {
    GObjectPtr<GdkCursor> hand(
        over.empty() ? nullptr
                     : gdk_cursor_new_from_name(gdk_window_get_display(window), "pointer"));
    gdk_window_set_cursor(window, hand.get());
  }
}

} // namespace vornic::host
