#include "snapshot/calendar_widget_store.h"

#include "platform/bundle/main_bundle.h"
#include "platform/container/files.h"

#include <unicode/utf8.h>

CalendarWidgetStoreError CalendarWidgetStoreError::noAppGroup() {
  return {
      Code::noAppGroup,
      "No AppGroupIdentifier in Info.plist \xE2\x80\x94 the calendar widget plugin did not run."};
}

CalendarWidgetStoreError CalendarWidgetStoreError::notUtf8() {
  return {Code::notUtf8, "Calendar widget snapshot was not valid UTF-8."};
}

namespace {

bool isValidUtf8(std::string_view text) {
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) {
      return false;
    }
  }
  return true;
}

CalendarWidgetStoreError platformError(platform::FileError error) {
  return {CalendarWidgetStoreError::Code::platform, std::move(error.message)};
}

} // namespace

namespace CalendarWidgetStore {

std::optional<std::string> appGroupIdentifier() {
  auto value = platform::mainBundleStringValue(appGroupKey);
  if (!value || value->empty()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::filesystem::path> fileURL() {
  auto group = appGroupIdentifier();
  if (!group) {
    return std::nullopt;
  }
  auto container = platform::groupContainerDirectory(*group);
  if (!container) {
    return std::nullopt;
  }
  return *container / fileName;
}

std::optional<CalendarWidgetSnapshot> read() {
  auto url = fileURL();
  if (!url) {
    return std::nullopt;
  }
  auto bytes = platform::readWholeFile(*url);
  if (!bytes) {
    return std::nullopt;
  }
  auto snapshot = CalendarWidgetSnapshot::decode(*bytes);
  if (!snapshot || !snapshot->isReadable()) {
    return std::nullopt;
  }
  return snapshot;
}

std::optional<CalendarWidgetStoreError> write(std::string_view json) {
  auto url = fileURL();
  if (!url) {
    return CalendarWidgetStoreError::noAppGroup();
  }
  if (json.size() > INT32_MAX || !isValidUtf8(json)) {
    return CalendarWidgetStoreError::notUtf8();
  }
  if (auto error = platform::writeFileAtomically(*url, json, 0600)) {
    return platformError(std::move(*error));
  }
  // The temporary file was already 0600; this keeps the rule when the rename kept other bits.
  if (auto error = platform::setPermissions(*url, 0600)) {
    return platformError(std::move(*error));
  }
  return std::nullopt;
}

std::optional<CalendarWidgetStoreError> clear() {
  auto url = fileURL();
  if (!url) {
    return CalendarWidgetStoreError::noAppGroup();
  }
  if (auto error = platform::removeFileIfPresent(*url)) {
    return platformError(std::move(*error));
  }
  return std::nullopt;
}

} // namespace CalendarWidgetStore
