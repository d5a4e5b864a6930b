#include "widget/presentation/widget_strings.h"

#include "widget/presentation/widget_format.h"

namespace vornic::presentation {

namespace strings {

const Table &english() {
  static const Table table = [] {
    Table t;
    for (std::string_view key :
         {join, oneEvent, moreEvents, events, displayName, description, spokenSeparator, spokenNow,
          spokenAllDay, openCalendar, familySmall, familyMedium, familyLarge, familyExtraLarge}) {
      t.emplace(key, key);
    }
    return t;
  }();
  return table;
}

const Table &tableFor(std::string_view) {
  // No translation yet: every language reads English.
  return english();
}

const Table &current() {
  static const Table &table = tableFor(VornicWidgetFormat::environmentLocaleId());
  return table;
}

std::string localized(std::string_view key, const Table &table) {
  auto found = table.find(key);
  return found == table.end() ? std::string(key) : found->second;
}

std::string localized(std::string_view key, std::int64_t count, const Table &table) {
  constexpr std::string_view placeholder = "%lld";
  const std::string format = localized(key, table);
  const std::string digits = std::to_string(count);
  std::string text;
  std::size_t from = 0;
  for (auto at = format.find(placeholder); at != std::string::npos;
       at = format.find(placeholder, from)) {
    text.append(format, from, at - from).append(digits);
    from = at + placeholder.size();
  }
  text.append(format, from);
  return text;
}

} // namespace strings

} // namespace vornic::presentation
