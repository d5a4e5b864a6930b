#pragma once
// The rules that turn XInput 2 scroll valuators into swipe phases. Pure: no X connection, no clock,
// so every rule is a row in a table test.

#include "platform/clock/duration.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vornic::gestures {

// X11 has no scroll-stop event: a gesture ends once no finger delta came for this long. A pause
// longer than this between two movements of the fingers starts a new gesture.
inline constexpr clock::Duration gestureQuietTime = clock::milliseconds(150);

// Where a device's scrolling comes from, as far as X tells.
enum class ScrollSource {
  // A touchpad on Xorg (its driver's touchpad properties): every scroll is a finger's.
  touchpad,
  // XWayland's pointers, which carry every Wayland pointer device: whole-increment steps are a
  // wheel, fractions are fingers (or a high-resolution wheel, which X cannot tell apart).
  xwayland,
  // Anything else: a wheel, a trackpoint, XTest's buttons. Never reported.
  other,
};

// Valuator units per pixel. XWayland's increment 1 stands for 10 Wayland pixels; Xorg's libinput
// driver sets the increment to its scroll distance, 15 libinput pixels by default.
double pixelsPerIncrement(ScrollSource source);

struct ScrollAxis {
  std::uint16_t number = 0;
  bool horizontal = false;
  double increment = 1;
  bool operator==(const ScrollAxis &) const = default;
};

// One device's scroll axes and the last value read on each. After a reset the next reading of an
// axis only sets its baseline, so the first delta after a reset is discarded: values read before
// (or queried, which XWayland answers with -2^31 before the first scroll) would make a delta of up
// to 2.1e9.
struct DeviceScroll {
  std::vector<ScrollAxis> axes;
  std::vector<std::optional<double>> last; // one per axis
};

DeviceScroll deviceScroll(std::vector<ScrollAxis> axes);
void resetBaselines(DeviceScroll &device);

struct Valuator {
  std::uint16_t number = 0;
  double value = 0;
};

// The change of one event, in increments, positive to the right and downward.
struct ScrollDelta {
  double x = 0;
  double y = 0;
  bool operator==(const ScrollDelta &) const = default;
  bool zero() const { return x == 0 && y == 0; }
  // True when either axis moved by a fraction of an increment (a wheel moves whole steps).
  bool fractional() const;
};

// Takes in one event's valuators (others than the scroll axes are ignored) and returns the change
// since the previous reading; an axis read first after a reset gives 0 and keeps the value.
ScrollDelta readScroll(DeviceScroll &device, std::span<const Valuator> valuators);

// Whether a delta is a finger's: always from a touchpad; from XWayland when it is fractional, or
// continues a gesture in progress (a finger may move exactly one increment); never otherwise.
bool isFingerScroll(ScrollSource source, const ScrollDelta &delta, bool gestureInProgress);

// The delta JavaScript sees, in pixels, with the sign it has on every platform: positive when the
// content scrolls toward the right or the bottom.
ScrollDelta swipeDelta(ScrollSource source, const ScrollDelta &delta);

// X's effective modifier state (core mask bits) counts when Shift, Control, Mod1 (Option) or Mod4
// (Command) is held; Lock and Mod2 (NumLock) never count.
bool modifiersCount(std::uint32_t effectiveModifiers);

// The desktop's scale from the root window's resources, as toolkits read it: Xft.dpi / 96, and 1
// when the resource is absent or not a positive number.
double desktopScale(std::string_view resources);

// The kind of an input device from its name and whether it has a touchpad driver's properties.
ScrollSource scrollSource(std::string_view deviceName, bool hasTouchpadProperties);

} // namespace vornic::gestures
