#pragma once
// The widget from the keyboard and for assistive technologies. Each link of the picture is a
// link button over it: it draws nothing but the focus ring, lets the pointer through to the
// picture (which handles clicks, drags and the menu), is reached with Tab and opened with Return
// or Space, and carries its target as its hyperlink's URI with the name the widget gives it.
//
// A widget takes the keyboard when the user moves to it: on X11 when the window manager focuses
// it (a click, its focus cycle), or on a press where no window manager runs; on layer-shell the
// surface is on demand, so the compositor focuses it on a click. The ring shows once a key is
// pressed, not after a click. Escape gives the keyboard back: layer-shell surfaces stop taking it
// until the pointer comes back, and since sway and KWin keep the keyboard with a bottom-layer
// surface that stops taking it, sway is asked to focus its last window, and elsewhere the surface
// maps anew, which hands the keyboard to the next window; on X11 the window manager activates the
// window that was active before (the last other _NET_ACTIVE_WINDOW), and without one the keyboard
// follows the pointer.

#include "host/focus_ring.h"
#include "host/rendered_widget.h"

#include <cairo.h>
#include <functional>
#include <gtk/gtk.h>
#include <vector>

namespace vornic::host {

// A link button for `link`, to put in the window's overlay: `picture` gives the picture on screen
// (its ring is drawn over it), `open` opens the link.
GtkWidget *makeLinkButton(const AccessibleLink &link, std::function<cairo_surface_t *()> picture,
                          std::function<void()> open);

// Makes a widget window keyboard-reachable (before it is realized); `picture` is the widget in it
// that takes the pointer.
void prepareKeyboard(GtkWindow *window, GtkWidget *picture);

// Whether a layer-shell surface takes the keyboard when clicked (gtk-layer-shell's on-demand
// mode; before 0.6, keyboard interactivity, which on the bottom layer is the same) or never.
void setLayerKeyboard(GtkWindow *window, bool onDemand);

// The index of the link button that has the window's focus, if any.
std::optional<size_t> focusedLink(GtkWindow *window, const std::vector<GtkWidget *> &buttons);

} // namespace vornic::host
