#include "host/widget_keyboard.h"

#include "host/glib_handles.h"
#include "platform/container/file_descriptor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <gtk-layer-shell.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <memory>
#endif

namespace vornic::host {

namespace {

// Whether the keyboard was used on the window since the last press or Escape: the ring shows only
// then. GTK's own focus-visible flag also turns on for a key released here after a menu took the
// press, which would show a ring the user never asked for.
constexpr const char *keyboardUsed = "vornic-keyboard-used";

void setKeyboardUsed(GtkWindow *window, bool used) {
  g_object_set_data(G_OBJECT(window), keyboardUsed, GINT_TO_POINTER(used ? 1 : 0));
  if (GtkWidget *focus = gtk_window_get_focus(window)) {
    gtk_widget_queue_draw(focus);
  }
}

// Set on a layer surface whose keyboard was given back, until the pointer comes again.
constexpr const char *keyboardGivenBack = "vornic-keyboard-given-back";

bool showsRing(GtkWidget *button) {
  GtkWidget *top = gtk_widget_get_toplevel(button);
  return gtk_widget_has_focus(button) && g_object_get_data(G_OBJECT(top), keyboardUsed);
}

bool isLayerWindow(GtkWindow *window) {
  return gtk_layer_is_layer_window(window);
}

#ifdef GDK_WINDOWING_X11
// The last window other than the host's that the window manager made active (EWMH's
// _NET_ACTIVE_WINDOW on the root), kept on the display: Escape gives the keyboard back to it.
constexpr const char *othersActive = "vornic-others-active";

void noteActiveWindow(GdkDisplay *display) {
  Display *x = GDK_DISPLAY_XDISPLAY(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int read = XGetWindowProperty(
      x, DefaultRootWindow(x), gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"),
      0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  const std::unique_ptr<unsigned char, int (*)(void *)> owned(data, XFree);
  if (read != Success || type != XA_WINDOW || format != 32 || count != 1) {
    return;
  }
  const Window active = *reinterpret_cast<const unsigned long *>(data);
  if (active != None && !gdk_x11_window_lookup_for_display(display, active)) {
    g_object_set_data(G_OBJECT(display), othersActive, GSIZE_TO_POINTER(active));
  }
}

GdkFilterReturn onRootEvent(GdkXEvent *xevent, GdkEvent *, gpointer data) {
  const auto *event = static_cast<const XEvent *>(xevent);
  auto *display = static_cast<GdkDisplay *>(data);
  if (event->type == PropertyNotify &&
      event->xproperty.atom ==
          gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW")) {
    noteActiveWindow(display);
  }
  return GDK_FILTER_CONTINUE;
}

void watchActiveWindow(GdkDisplay *display) {
  constexpr const char *watched = "vornic-active-watched";
  if (!GDK_IS_X11_DISPLAY(display) || g_object_get_data(G_OBJECT(display), watched)) {
    return;
  }
  g_object_set_data(G_OBJECT(display), watched, GINT_TO_POINTER(1));
  GdkWindow *root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root, onRootEvent, display);
  noteActiveWindow(display);
}
#endif

// Asks sway, over the socket SWAYSOCK names, to focus the window the seat focused last: a bare
// "focus" command acts on it, as a layer surface is never one of sway's windows. Whether sway says
// it did.
bool swayFocusesLastWindow() {
  const char *path = std::getenv("SWAYSOCK");
  sockaddr_un address{};
  if (!path || !*path || std::strlen(path) >= sizeof address.sun_path) {
    return false;
  }
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  const container::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A sway that does not answer at once is not waited for.
  const timeval patience{1, 0};
  if (socket.get() < 0 ||
      ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience) != 0 ||
      ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience) != 0 ||
      ::connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    return false;
  }
  // A message: the magic string, the payload's length and the message's type (0, a command), in
  // the machine's byte order, then the payload.
  static constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
  const std::string command = "focus";
  std::string message(magic, sizeof magic);
  const std::uint32_t header[] = {static_cast<std::uint32_t>(command.size()), 0};
  message.append(reinterpret_cast<const char *>(header), sizeof header);
  message += command;
  if (::send(socket.get(), message.data(), message.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(message.size())) {
    return false;
  }
  std::string answer;
  char buffer[512];
  for (ssize_t got;
       answer.size() < 4096 && (got = ::recv(socket.get(), buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<size_t>(got));
    if (answer.find(']') != std::string::npos) {
      break; // the reply is a list of results
    }
  }
  return answer.find("\"success\": true") != std::string::npos ||
         answer.find("\"success\":true") != std::string::npos;
}

bool managerFocuses(GtkWidget *widget);

void giveFocusBack(GtkWindow *window, guint32 time) {
  gtk_window_set_focus(window, nullptr);
  if (isLayerWindow(window)) {
    // Sway and KWin leave the keyboard with a surface on the bottom layer that stops taking it;
    // sway focuses the last window when asked to, and KWin, like most compositors, hands the
    // keyboard to the next window when the surface goes, so it goes and comes back at once.
    setLayerKeyboard(window, false);
    g_object_set_data(G_OBJECT(window), keyboardGivenBack, GINT_TO_POINTER(1));
    if (!swayFocusesLastWindow()) {
      gtk_widget_hide(GTK_WIDGET(window));
      gtk_widget_show(GTK_WIDGET(window));
    }
    return;
  }
#ifdef GDK_WINDOWING_X11
  GdkDisplay *display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!GDK_IS_X11_DISPLAY(display)) {
    return;
  }
  // The window manager activates the window the user came from (xfwm4 and mutter focus none
  // by themselves); else, or with no window manager, the keyboard follows the pointer.
  if (const auto other = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(display), othersActive));
      other && managerFocuses(GTK_WIDGET(window))) {
    const GObjectPtr<GdkWindow> foreign(gdk_x11_window_foreign_new_for_display(display, other));
    if (foreign) {
      gdk_window_focus(foreign.get(), time);
      return;
    }
  }
  XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), PointerRoot, RevertToPointerRoot, CurrentTime);
#else
  (void)time;
#endif
}

// The window's signal handlers run on the main loop.
gboolean onKey(GtkWidget *widget, GdkEventKey *event, gpointer) {
  if (event->keyval == GDK_KEY_Escape) {
    setKeyboardUsed(GTK_WINDOW(widget), false);
    giveFocusBack(GTK_WINDOW(widget), event->time);
    return TRUE;
  }
  setKeyboardUsed(GTK_WINDOW(widget), true);
  return FALSE;
}

gboolean onWindowFocus(GtkWidget *widget, GdkEventFocus *, gpointer) {
  // Coming to the widget puts the keyboard on its first link.
  GtkWindow *window = GTK_WINDOW(widget);
  if (!gtk_window_get_focus(window)) {
    gtk_widget_child_focus(widget, GTK_DIR_TAB_FORWARD);
  }
  return FALSE;
}

// Whether a window manager hands out the focus (EWMH's active window).
bool managerFocuses(GtkWidget *widget) {
#ifdef GDK_WINDOWING_X11
  GdkScreen *screen = gtk_widget_get_screen(widget);
  return !GDK_IS_X11_SCREEN(screen) ||
         gdk_x11_screen_supports_net_wm_hint(screen,
                                             gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
#else
  (void)widget;
  return true;
#endif
}

// Seen before the picture's own handlers. A press is pointer use: the ring hides until a key is
// pressed here; without a window manager to focus it, the press takes the keyboard itself (a window
// manager's own activation would raise it over other windows). The pointer coming back lets a
// layer surface be focused again after an Escape.
gboolean onPointer(GtkWidget *area, GdkEvent *event, gpointer) {
  GtkWidget *widget = gtk_widget_get_toplevel(area);
  GtkWindow *window = GTK_WINDOW(widget);
  if (event->type == GDK_ENTER_NOTIFY && g_object_get_data(G_OBJECT(window), keyboardGivenBack)) {
    g_object_set_data(G_OBJECT(window), keyboardGivenBack, nullptr);
    setLayerKeyboard(window, true);
  } else if (event->type == GDK_BUTTON_PRESS) {
    setKeyboardUsed(window, false);
    if (!isLayerWindow(window) && !gtk_window_is_active(window) && !managerFocuses(widget)) {
      if (GdkWindow *own = gtk_widget_get_window(widget)) {
        gdk_window_focus(own, event->button.time);
      }
    }
  }
  return FALSE;
}

struct LinkButton {
  AccessibleLink link;
  std::function<cairo_surface_t *()> picture;
  std::function<void()> open;
};

} // namespace

GtkWidget *makeLinkButton(const AccessibleLink &link, std::function<cairo_surface_t *()> picture,
                          std::function<void()> open) {
  GtkWidget *button = gtk_link_button_new(link.url.c_str());
  // The picture beneath shows the link: no label of the button's own, nor a tooltip of the URL.
  if (GtkWidget *label = gtk_bin_get_child(GTK_BIN(button))) {
    gtk_container_remove(GTK_CONTAINER(button), label);
  }
  gtk_widget_set_has_tooltip(button, FALSE);
  gtk_widget_set_can_focus(button, TRUE);
  gtk_widget_set_halign(button, GTK_ALIGN_START);
  gtk_widget_set_valign(button, GTK_ALIGN_START);
  gtk_widget_set_margin_start(button, static_cast<int>(link.x));
  gtk_widget_set_margin_top(button, static_cast<int>(link.y));
  gtk_widget_set_size_request(button, std::max(1, static_cast<int>(link.width)),
                              std::max(1, static_cast<int>(link.height)));
  auto *state = new LinkButton{link, std::move(picture), std::move(open)};
  g_object_set_data_full(G_OBJECT(button), "vornic-link", state,
                         [](gpointer data) { delete static_cast<LinkButton *>(data); });
  g_signal_connect(button, "draw", G_CALLBACK(+[](GtkWidget *self, cairo_t *cr, gpointer data) {
                     if (showsRing(self)) {
                       const auto *button = static_cast<const LinkButton *>(data);
                       drawFocusRing(cr, button->picture(), button->link);
                     }
                     return TRUE; // nothing of the theme's: the picture is the link
                   }),
                   state);
  g_signal_connect(button, "state-flags-changed",
                   G_CALLBACK(+[](GtkWidget *self, GtkStateFlags, gpointer) {
                     gtk_widget_queue_draw(self); // the ring follows the focus
                   }),
                   nullptr);
  // Return, Space, a screen reader's action: the host opens it, as a click on the picture does.
  g_signal_connect(button, "activate-link", G_CALLBACK(+[](GtkLinkButton *, gpointer data) {
                     static_cast<const LinkButton *>(data)->open();
                     return TRUE;
                   }),
                   state);
  // The pointer goes to the picture: the overlay lets it through the button's own window but not
  // through the input window the button makes for itself, which under a window manager that grabs
  // clicks (openbox, xfwm4) took every press, so no drag ever began.
  g_signal_connect_after(button, "realize", G_CALLBACK(+[](GtkWidget *realized, gpointer) {
                           if (GdkWindow *input =
                                   gtk_button_get_event_window(GTK_BUTTON(realized))) {
                             const CairoRegionPtr none(cairo_region_create());
                             gdk_window_input_shape_combine_region(input, none.get(), 0, 0);
                           }
                         }),
                         nullptr);
  if (AtkObject *accessible = gtk_widget_get_accessible(button)) {
    atk_object_set_name(accessible, link.label.c_str());
    atk_object_set_role(accessible, ATK_ROLE_LINK);
  }
  return button;
}

void prepareKeyboard(GtkWindow *window, GtkWidget *picture) {
  gtk_window_set_accept_focus(window, TRUE);
#ifdef GDK_WINDOWING_X11
  watchActiveWindow(gtk_widget_get_display(GTK_WIDGET(window)));
#endif
  gtk_widget_add_events(GTK_WIDGET(window), GDK_KEY_PRESS_MASK | GDK_FOCUS_CHANGE_MASK);
  gtk_widget_add_events(picture, GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK);
  g_signal_connect(window, "key-press-event", G_CALLBACK(onKey), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(onWindowFocus), nullptr);
  // "event" comes before the picture's own press handler, which takes the press.
  g_signal_connect(picture, "event", G_CALLBACK(onPointer), nullptr);
}

std::optional<size_t> focusedLink(GtkWindow *window, const std::vector<GtkWidget *> &buttons) {
  GtkWidget *focus = gtk_window_get_focus(window);
  const auto found = std::find(buttons.begin(), buttons.end(), focus);
  if (!focus || found == buttons.end()) {
    return std::nullopt;
  }
  return static_cast<size_t>(found - buttons.begin());
}

void setLayerKeyboard(GtkWindow *window, bool onDemand) {
  // gtk-layer-shell 0.6 replaced keyboard interactivity with keyboard modes; an older one (Debian
  // 11 has 0.5.2) has only the former. Looked up when called, so that the program starts against
  // either.
  using SetMode = void (*)(GtkWindow *, GtkLayerShellKeyboardMode);
  using SetInteractivity = void (*)(GtkWindow *, gboolean);
  static void *const setMode = ::dlsym(RTLD_DEFAULT, "gtk_layer_set_keyboard_mode");
  static void *const setInteractivity =
      ::dlsym(RTLD_DEFAULT, "gtk_layer_set_keyboard_interactivity");
  if (setMode) {
    reinterpret_cast<SetMode>(setMode)(window, onDemand ? GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND
                                                        : GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  } else if (setInteractivity) {
    // Below the windows, interactivity means the ordinary focus on a click, not a grab.
    reinterpret_cast<SetInteractivity>(setInteractivity)(window, onDemand);
  }
}

} // namespace vornic::host
