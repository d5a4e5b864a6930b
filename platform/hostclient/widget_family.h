#pragma once
// The sizes a widget can be placed in, and the one table of their names and sizes: the registry,
// the host and the widget program's renders say "systemSmall"; command lines also take "small".

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vornic::hostclient {

// In the host's order.
enum class WidgetFamily { systemSmall, systemMedium, systemLarge, systemExtraLarge };

struct WidgetFamilyTraits {
  WidgetFamily family;
  std::string_view name;      // "systemSmall"
  std::string_view shortName; // "small"
  // The widget's size in points: the desktop widget sizes the platform's design guidelines
  // publish.
  double width;
  double height;
};

inline constexpr std::array<WidgetFamilyTraits, 4> widgetFamilies{{
    {WidgetFamily::systemSmall, "systemSmall", "small", 170, 170},
    {WidgetFamily::systemMedium, "systemMedium", "medium", 364, 170},
    {WidgetFamily::systemLarge, "systemLarge", "large", 364, 382},
    {WidgetFamily::systemExtraLarge, "systemExtraLarge", "extraLarge", 769, 382},
}};

constexpr const WidgetFamilyTraits &widgetFamilyTraits(WidgetFamily family) {
  return widgetFamilies[static_cast<std::size_t>(family)];
}

// "systemSmall", "systemMedium", "systemLarge", "systemExtraLarge".
constexpr std::string_view widgetFamilyName(WidgetFamily family) {
  return widgetFamilyTraits(family).name;
}

// "small", "medium", "large", "extraLarge".
constexpr std::string_view widgetFamilyShortName(WidgetFamily family) {
  return widgetFamilyTraits(family).shortName;
}

// The family of a name in either form; nothing for any other text.
constexpr std::optional<WidgetFamily> widgetFamilyNamed(std::string_view name) {
  for (const WidgetFamilyTraits &names : widgetFamilies) {
    if (name == names.name || name == names.shortName) {
      return names.family;
    }
  }
  return std::nullopt;
}

} // namespace vornic::hostclient
