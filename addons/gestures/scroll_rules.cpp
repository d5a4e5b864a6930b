#include "addons/gestures/scroll_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vornic::gestures {

double pixelsPerIncrement(ScrollSource source) {
  return source == ScrollSource::xwayland ? 10 : 15;
}

DeviceScroll deviceScroll(std::vector<ScrollAxis> axes) {
  const std::size_t count = axes.size();
  return {std::move(axes), std::vector<std::optional<double>>(count)};
}

void resetBaselines(DeviceScroll &device) {
  std::fill(device.last.begin(), device.last.end(), std::nullopt);
}

bool ScrollDelta::fractional() const {
  // Valuators are 32.32 fixed point: anything off a whole step by more than rounding is a fraction.
  constexpr double tolerance = 1e-6;
  return std::abs(x - std::round(x)) > tolerance || std::abs(y - std::round(y)) > tolerance;
}

ScrollDelta readScroll(DeviceScroll &device, std::span<const Valuator> valuators) {
  ScrollDelta delta;
  for (const Valuator &valuator : valuators) {
    for (std::size_t i = 0; i < device.axes.size(); ++i) {
      const ScrollAxis &axis = device.axes[i];
      if (axis.number != valuator.number) {
        continue;
      }
      std::optional<double> &last = device.last[i];
      if (last && axis.increment != 0) {
        (axis.horizontal ? delta.x : delta.y) += (valuator.value - *last) / axis.increment;
      }
      last = valuator.value;
    }
  }
  return delta;
}

bool isFingerScroll(ScrollSource source, const ScrollDelta &delta, bool gestureInProgress) {
  if (delta.zero()) {
    return false;
  }
  switch (source) {
  case ScrollSource::touchpad:
    return true;
  case ScrollSource::xwayland:
    return gestureInProgress || delta.fractional();
  case ScrollSource::other:
    return false;
  }
  return false;
}

ScrollDelta swipeDelta(ScrollSource source, const ScrollDelta &delta) {
  // X's valuators grow as the content scrolls toward the bottom or right, which is the direction
  // that the negated native deltas of the other platform take as positive.
  const double scale = pixelsPerIncrement(source);
  return {delta.x * scale, delta.y * scale};
}

bool modifiersCount(std::uint32_t effectiveModifiers) {
  constexpr std::uint32_t shift = 1u << 0;
  constexpr std::uint32_t control = 1u << 2;
  constexpr std::uint32_t mod1 = 1u << 3;
  constexpr std::uint32_t mod4 = 1u << 6;
  return (effectiveModifiers & (shift | control | mod1 | mod4)) != 0;
}

double desktopScale(std::string_view resources) {
  constexpr std::string_view key = "Xft.dpi:";
  std::size_t start = 0;
  while (start < resources.size()) {
    std::size_t end = resources.find('\n', start);
    if (end == std::string_view::npos) {
      end = resources.size();
    }
    std::string_view line = resources.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(key)) {
      continue;
    }
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      line.remove_prefix(1);
    }
    double dpi = 0;
    const std::from_chars_result read =
        std::from_chars(line.data(), line.data() + line.size(), dpi);
    if (read.ec != std::errc{} || !std::isfinite(dpi) || dpi <= 0) {
      return 1;
    }
    return dpi / 96;
  }
  return 1;
}

ScrollSource scrollSource(std::string_view deviceName, bool hasTouchpadProperties) {
  // XWayland names its devices after the Wayland objects they stand for: "xwayland-pointer:N",
  // "xwayland-relative-pointer:N" (which carries the axes when the compositor offers relative
  // pointers), and so on.
  if (deviceName.starts_with("xwayland-")) {
    return ScrollSource::xwayland;
  }
  return hasTouchpadProperties ? ScrollSource::touchpad : ScrollSource::other;
}

} // namespace vornic::gestures
