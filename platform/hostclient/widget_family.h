#pragma once
// The sizes a widget can be placed in, and the one table of their names: the registry, the host
// and the widget program's renders say "systemSmall"; command lines also take "small".

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vornic::hostclient {

// In the host's order.
enum class WidgetFamily { systemSmall, systemMedium, systemLarge, systemExtraLarge };

struct WidgetFamilyNames {
  WidgetFamily family;
  std::string_view name;      // "systemSmall"
  std::string_view shortName; // "small"
};

inline constexpr std::array<WidgetFamilyNames, 4> widgetFamilies{{
    {WidgetFamily::systemSmall, "systemSmall", "small"},
    {WidgetFamily::systemMedium, "systemMedium", "medium"},
    {WidgetFamily::systemLarge, "systemLarge", "large"},
    {WidgetFamily::systemExtraLarge, "systemExtraLarge", "extraLarge"},
}};

// "systemSmall", "systemMedium", "systemLarge", "systemExtraLarge".
constexpr std::string_view widgetFamilyName(WidgetFamily family) {
  return widgetFamilies[static_cast<std::size_t>(family)].name;
}

// "small", "medium", "large", "extraLarge".
constexpr std::string_view widgetFamilyShortName(WidgetFamily family) {
  return widgetFamilies[static_cast<std::size_t>(family)].shortName;
}

// The family of a name in either form; nothing for any other text.
constexpr std::optional<WidgetFamily> widgetFamilyNamed(std::string_view name) {
  for (const WidgetFamilyNames &names : widgetFamilies) {
    if (name == names.name || name == names.shortName) {
      return names.family;
    }
  }
  return std::nullopt;
}

} // namespace vornic::hostclient
