#pragma once
// The widget's five theme colours and the colour of an event. Four theme colours follow the light
// or dark appearance and are resolved only when a render draws them; `now` is one fixed colour.

#include "platform/color/color.h"

#include <optional>
#include <string_view>

namespace vornic::presentation {

namespace VornicWidgetTheme {

// Constant-initialised: built before any code runs, shared read-only by every thread. Each
// dynamic colour is an opaque light/dark pair of 0xRRGGBB values.
inline constexpr color::DynamicColor background = color::DynamicColor::rgb(0xFFFFFF, 0x191919);
inline constexpr color::DynamicColor foreground = color::DynamicColor::rgb(0x2D2B36, 0xD3D3D3);
inline constexpr color::DynamicColor foregroundMuted = color::DynamicColor::rgb(0x939391, 0x888888);
inline constexpr color::DynamicColor accent = color::DynamicColor::rgb(0x0094E3, 0x2383E2);
inline constexpr color::DynamicColor now = color::Color{0.937, 0.267, 0.267, 1.0};

// The colours that change when the desktop asks for high contrast: each text colour stands out
// from `background` by at least 4.5:1 (WCAG AA), the button outline, drawn at full strength,
// by at least 3:1, in both appearances. `background` and `foreground` already do and stay.
namespace highContrast {
inline constexpr color::DynamicColor foregroundMuted = color::DynamicColor::rgb(0x5F5F5D, 0xA8A8A8);
inline constexpr color::DynamicColor accent = color::DynamicColor::rgb(0x0068A8, 0x5AA9FF);
inline constexpr color::DynamicColor now = color::DynamicColor::rgb(0xC41E1E, 0xFF6B6B);
} // namespace highContrast

// The colour an event's `colorHex` names: leading and trailing Unicode white space and line
// breaks removed, then one leading '#'; three digits double to six ("1a9" -> "11aa99"), six gain
// "FF", and eight read as RRGGBBAA. Like the standard unsigned base-16 reading, the eight may
// start with one '+', or be '-' followed by seven zeros. Nothing for any other text.
std::optional<color::Color> colorFromEventHex(std::string_view eventHex);

// The event's colour in every appearance, or `accent` when the text names none.
color::DynamicColor eventColor(std::string_view eventHex);

} // namespace VornicWidgetTheme

} // namespace vornic::presentation
