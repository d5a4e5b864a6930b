#include "platform/color/color.h"

#include <cmath>
#include <cstdio>

namespace vornic::color {

std::string Color::hex() const {
  auto byte = [](double component) {
    double c = std::isnan(component) ? 0 : component < 0 ? 0 : component > 1 ? 1 : component;
    return static_cast<unsigned>(std::lround(c * 255.0));
  };
  char text[10];
  std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", byte(red), byte(green), byte(blue),
                byte(alpha));
  return text;
}

} // namespace vornic::color
