// Times one publish: captures a screen region, sends the reload request the publisher sends, and
// reads the region back until it changes. On an X display it reads each time the server reports
// drawing on the screen (the Damage extension, so the probe takes no processor time from the host
// while it waits); on a Wayland compositor without X (sway) it reads with grim, one capture after
// the other, so the figure is late by up to one capture.
// Prints the milliseconds from the request to the changed pixels.
// Usage: desktop_pixels_probe X Y WIDTH HEIGHT KIND [TIMEOUT_MS]
#include "platform/hostclient/widget_registry.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<char> capture(Display *display, int x, int y, int width, int height) {
  XImage *image =
      XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap);
  if (!image) {
    return {};
  }
  std::vector<char> bytes(
      image->data, image->data + static_cast<std::ptrdiff_t>(image->bytes_per_line) * height);
  XDestroyImage(image);
  return bytes;
}

// The region as grim reads it from the compositor, as PPM bytes; empty when grim fails.
std::string grimCapture(int x, int y, int width, int height) {
  const std::string command = "grim -g '" + std::to_string(x) + "," + std::to_string(y) + " " +
                              std::to_string(width) + "x" + std::to_string(height) +
                              "' -t ppm - 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string bytes;
  std::array<char, 65536> chunk{};
  while (pipe) {
    const size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe.get());
    if (got == 0) {
      break;
    }
    bytes.append(chunk.data(), got);
  }
  return bytes;
}

int waylandProbe(int x, int y, int width, int height, const std::string &kind, double timeoutMs) {
  const std::string before = grimCapture(x, y, width, height);
  if (before.empty()) {
    std::cerr << "desktop_pixels_probe: grim read nothing\n";
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  if (!vornic::hostclient::host_message::send("reload " + kind)) {
    std::cerr << "desktop_pixels_probe: no host listens\n";
    return 1;
  }
  auto since = [start] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  // The capture before the one that sees the change read its frame after it began.
  double previousBegan = 0, began = 0;
  for (;;) {
    previousBegan = began;
    began = since();
    const std::string now = grimCapture(x, y, width, height);
    const double elapsed = since();
    if (!now.empty() && now != before) {
      std::cout << elapsed << " " << previousBegan << "\n";
      return 0;
    }
    if (elapsed > timeoutMs) {
      std::cerr << "desktop_pixels_probe: no change within " << timeoutMs << " ms\n";
      return 1;
    }
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 6) {
    std::cerr << "usage: desktop_pixels_probe X Y WIDTH HEIGHT KIND [TIMEOUT_MS]\n";
    return 2;
  }
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  const std::string kind = argv[5];
  const double timeoutMs = argc > 6 ? std::atof(argv[6]) : 10000;
  if (!std::getenv("DISPLAY") && std::getenv("WAYLAND_DISPLAY")) {
    return waylandProbe(x, y, width, height, kind, timeoutMs);
  }
  std::unique_ptr<Display, int (*)(Display *)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) {
    std::cerr << "desktop_pixels_probe: no display\n";
    return 1;
  }
  int damageEvent = 0, damageError = 0;
  if (!XDamageQueryExtension(display.get(), &damageEvent, &damageError)) {
    std::cerr << "desktop_pixels_probe: the display has no Damage extension\n";
    return 1;
  }
  const Damage damage =
      XDamageCreate(display.get(), DefaultRootWindow(display.get()), XDamageReportNonEmpty);
  const auto before = capture(display.get(), x, y, width, height);
  const auto start = std::chrono::steady_clock::now();
  if (!vornic::hostclient::host_message::send("reload " + kind)) {
    std::cerr << "desktop_pixels_probe: no host listens\n";
    return 1;
  }
  for (;;) {
    XDamageSubtract(display.get(), damage, None, None);
    XSync(display.get(), False);
    const bool changed = capture(display.get(), x, y, width, height) != before;
    const double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (changed) {
      std::cout << elapsed << "\n";
      return 0;
    }
    if (elapsed > timeoutMs) {
      std::cerr << "desktop_pixels_probe: no change within " << timeoutMs << " ms\n";
      return 1;
    }
    // Sleeps until something is drawn (or a while passes: a check that costs nothing).
    while (!XPending(display.get())) {
      pollfd wait{ConnectionNumber(display.get()), POLLIN, 0};
      if (::poll(&wait, 1, 100) == 0) {
        break;
      }
    }
    while (XPending(display.get())) {
      XEvent event;
      XNextEvent(display.get(), &event);
    }
  }
}
