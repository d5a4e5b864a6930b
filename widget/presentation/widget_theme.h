#pragma once
// The widget's five theme colours and the colour of an event. Four theme colours follow the light
// or dark appearance and are resolved only when a render draws them; `now` is one fixed colour.
// The types mirror the view toolkit's `Color` and `DynamicColor` field for field, so a view turns
// one into the other with a plain aggregate copy.

#include <cstdint>
#include <optional>
#include <string_view>

// The appearance a render draws in; `unspecified` (any appearance that is neither light nor dark)
// takes the light values.
enum class VornicAppearance : std::uint8_t { light, dark, unspecified };

// One sRGB colour, straight (not premultiplied) components in 0...1.
struct VornicColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  // The colour an event's `colorHex` names: leading and trailing Unicode white space and line
  // breaks removed, then one leading '#'; three digits double to six ("1a9" -> "11aa99"), six gain
  // "FF", and eight read as RRGGBBAA. Like the standard unsigned base-16 reading, the eight may
  // start with one '+', or be '-' followed by seven zeros. Nothing for any other text; the caller
  // then draws `VornicWidgetTheme::accent`.
  static std::optional<VornicColor> fromEventHex(std::string_view eventHex);

  bool operator==(const VornicColor &) const = default;
};

// A colour with a light and a dark variant, chosen when drawn.
struct VornicThemeColor {
  VornicColor light;
  VornicColor dark;

  // The dark variant for a dark appearance, the light one for every other.
  constexpr VornicColor resolve(VornicAppearance appearance) const {
    return appearance == VornicAppearance::dark ? dark : light;
  }

  bool operator==(const VornicThemeColor &) const = default;
};

namespace VornicWidgetTheme {

namespace detail {
// An opaque light/dark pair from two 0xRRGGBB values (the low 24 bits of each).
constexpr VornicColor opaque(std::uint32_t rgb) {
  return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0};
}
constexpr VornicThemeColor dynamic(std::uint32_t light, std::uint32_t dark) {
  return {opaque(light), opaque(dark)};
}
} // namespace detail

// Constant-initialised: built before any code runs, shared read-only by every thread.
inline constexpr VornicThemeColor background = detail::dynamic(0xFFFFFF, 0x191919);
inline constexpr VornicThemeColor foreground = detail::dynamic(0x2D2B36, 0xD3D3D3);
inline constexpr VornicThemeColor foregroundMuted = detail::dynamic(0x939391, 0x888888);
inline constexpr VornicThemeColor accent = detail::dynamic(0x0094E3, 0x2383E2);
inline constexpr VornicColor nowColor{0.937, 0.267, 0.267, 1.0};
inline constexpr VornicThemeColor now{nowColor, nowColor};

// The event's colour in every appearance, or `accent` when the text names none.
VornicThemeColor eventColor(std::string_view eventHex);

} // namespace VornicWidgetTheme
