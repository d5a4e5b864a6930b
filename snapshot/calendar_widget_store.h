#pragma once
// The only code that touches the snapshot file in the application group's container. No state and
// no cache: every operation looks the location up again.

#include "platform/error/result.h"
#include "snapshot/calendar_widget_snapshot.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vornic::snapshot {

// A failure of the store: its own two cases, or a platform file error with the platform's message.
// The code is kept beside the message because callers tell the cases apart.
struct CalendarWidgetStoreError {
  enum class Code { noAppGroup = 0, notUtf8 = 1, platform = 2 };
  Code code;
  std::string message;

  // Names the Info.plist that was read (bundle::infoDictionaryPath), where there is one.
  static CalendarWidgetStoreError noAppGroup(const std::filesystem::path &infoPlist);
  static CalendarWidgetStoreError notUtf8();
};

namespace CalendarWidgetStore {

inline constexpr std::string_view fileName = "calendar-widget-snapshot.json";
inline constexpr std::string_view appGroupKey = "AppGroupIdentifier";

// The main bundle's AppGroupIdentifier; nothing when missing, not a string, or empty.
std::optional<std::string> appGroupIdentifier();

// <group container>/calendar-widget-snapshot.json; nothing without a group or a container.
std::optional<std::filesystem::path> fileURL();

// The stored snapshot when it reads, decodes and is version 1; every problem yields nothing.
std::optional<CalendarWidgetSnapshot> read();

// Stores the text byte for byte, atomically, at 0600. The folder must exist.
error::Result<void, CalendarWidgetStoreError> write(std::string_view json);

// Removes the file; no file is success.
error::Result<void, CalendarWidgetStoreError> clear();

} // namespace CalendarWidgetStore

} // namespace vornic::snapshot
