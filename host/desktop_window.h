#pragma once
// One placed widget's window on the desktop: the GTK side of the desktop host. It shows the
// picture it is given where the widget belongs, follows the pointer (links, drags, the menu) and
// reports what the user asks for to its delegate; what to draw and what to keep are the host's.
// Everything here runs on the main loop.

#include "host/desktop_picture.h"
#include "host/desktop_surface.h"
#include "platform/hostclient/widget_registry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vornic::host {

class DesktopWindowDelegate {
public:
  // A link was clicked, or acted on by an assistive technology.
  virtual void openLink(const hostclient::PlacedWidget &widget, const std::string &url) = 0;
  // A drag the desktop carried out ended with the widget at `place`.
  virtual void keepPlace(const hostclient::PlacedWidget &widget, const DesktopPlace &place) = 0;
  // From the widget's menu.
  virtual void chooseFamily(std::int64_t id, const std::string &family) = 0;
  virtual void removeWidget(std::int64_t id) = 0;
  // The window's pixel scale changed.
  virtual void scaleChanged() = 0;
  // The widget went to `went` while its own output `own` is away, or came back to it.
  virtual void outputAway(const hostclient::PlacedWidget &widget, const DesktopPlace &went,
                          const std::string &own, bool away) = 0;

protected:
  ~DesktopWindowDelegate() = default;
};

class DesktopWindow {
public:
  DesktopWindow(hostclient::PlacedWidget placed, DesktopWindowDelegate &delegate);
  DesktopWindow(const DesktopWindow &) = delete;
  DesktopWindow &operator=(const DesktopWindow &) = delete;
  ~DesktopWindow();

  const hostclient::PlacedWidget &placed() const { return placed_; }
  // The widget's registry entry now: a new place there moves a window already shown.
  void setPlaced(hostclient::PlacedWidget placed);

  const std::optional<Picture> &picture() const { return picture_; }
  // The pixel scale to draw at: the window's, or before it is on screen, its output's.
  int pixelScale() const;
  // Where the desktop shows it, with its size; nothing before its first picture.
  std::optional<ShownWidget> shownWidget() const;

  // Puts a new picture on screen: the window's size, shape, place and accessible texts. The first
  // one goes at `firstPlace(picture)` and maps the window.
  void show(Picture picture, const std::function<DesktopPlace(const Picture &)> &firstPlace);
  // Puts the window where the widget belongs, or inside the primary output while its own is away.
  void reposition();

  // For the window's signal handlers.
  void draw(cairo_t *cr);
  void press(const GdkEventButton &event);
  void release(const GdkEventButton &event);
  void motion(const GdkEventMotion &event);
  void leave();
  DesktopWindowDelegate &delegate() { return delegate_; }

private:
  void describe();
  void showMenu(const GdkEventButton &event);
  void open(double x, double y);
  void hover(double x, double y);

  hostclient::PlacedWidget placed_;
  DesktopWindowDelegate &delegate_;
  GtkWidget *window_ = nullptr; // owned: destroyed with this
  GtkWidget *overlay_ = nullptr;
  GtkWidget *area_ = nullptr;
  std::vector<GtkWidget *> linkButtons_; // what assistive technologies act on; owned by overlay
  std::optional<Picture> picture_;
  CairoRegionPtr shape_;              // the window's shape, without a compositor
  std::optional<DesktopPlace> place_; // where the widget belongs, once shown
  // Where it is: on another output while its own is away; where the compositor places the window,
  // the place asked for.
  std::optional<DesktopPlace> shown_;
  bool away_ = false;
  std::optional<WindowDrag> drag_;
  std::string hoverLink_;
};

} // namespace vornic::host
