#pragma once
// Colours, shared by the view toolkit and the widget's theme; nothing here draws. `Color` is one
// sRGB colour with straight (not premultiplied) components in 0...1. `DynamicColor` holds a light
// and a dark variant and is resolved only when a render draws it, against that render's
// `Appearance`; a plain `Color` converts to a `DynamicColor` whose two variants are equal, so
// every view modifier takes either.
//
//   constexpr auto accent = DynamicColor::rgb(0x0094E3, 0x2383E2);   // opaque light/dark pair
//   accent.resolve(Appearance::dark)        -> Color #2383E2FF
//   accent.opacity(0.45)                    -> both variants with alpha × 0.45
//   Color::rgba(0x12345678)                 -> red 0x12, green 0x34, blue 0x56, alpha 0x78
//   Color::clear                            -> fully transparent
//   color.hex()                             -> "#RRGGBBAA" (components rounded to 8 bits)

#include <cstdint>
#include <string>

namespace vornic::color {

// The appearance a render draws in. Anything that is neither light nor dark (`unspecified`)
// resolves dynamic colours to their light variant.
enum class Appearance { light, dark, unspecified };

struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  // 0xRRGGBB in the low 24 bits, opaque.
  static constexpr Color rgb(std::uint32_t value) {
    return {((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0,
            1.0};
  }
  // 0xRRGGBBAA.
  static constexpr Color rgba(std::uint32_t value) {
    return {((value >> 24) & 0xFF) / 255.0, ((value >> 16) & 0xFF) / 255.0,
            ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
  }
  static const Color clear;
  static const Color black;
  static const Color white;

  // The same colour with its alpha multiplied by `factor` (clamped to 0...1).
  constexpr Color opacity(double factor) const {
    double f = factor < 0 ? 0 : factor > 1 ? 1 : factor;
    return {red, green, blue, alpha * f};
  }
  // "#RRGGBBAA", upper-case hexadecimal, each component clamped to 0...1 and rounded to 8 bits.
  std::string hex() const;

  bool operator==(const Color &) const = default;
};

inline constexpr Color Color::clear{0, 0, 0, 0};
inline constexpr Color Color::black{0, 0, 0, 1};
inline constexpr Color Color::white{1, 1, 1, 1};

struct DynamicColor {
  Color light;
  Color dark;

  constexpr DynamicColor() = default;
  // A fixed colour: the same in every appearance.
  constexpr DynamicColor(const Color &fixed) : light(fixed), dark(fixed) {}
  constexpr DynamicColor(const Color &lightVariant, const Color &darkVariant)
      : light(lightVariant), dark(darkVariant) {}
  // Two opaque 0xRRGGBB values.
  static constexpr DynamicColor rgb(std::uint32_t lightValue, std::uint32_t darkValue) {
    return {Color::rgb(lightValue), Color::rgb(darkValue)};
  }

  // The dark variant for `Appearance::dark`, the light one for every other appearance.
  constexpr Color resolve(Appearance appearance) const {
    return appearance == Appearance::dark ? dark : light;
  }
  constexpr DynamicColor opacity(double factor) const {
    return {light.opacity(factor), dark.opacity(factor)};
  }
  // True when neither variant can show anything.
  constexpr bool isClear() const { return light.alpha <= 0 && dark.alpha <= 0; }

  bool operator==(const DynamicColor &) const = default;
};

} // namespace vornic::color
