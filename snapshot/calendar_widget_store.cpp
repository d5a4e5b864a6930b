#include "snapshot/calendar_widget_store.h"

#include "platform/bundle/main_bundle.h"
#include "platform/container/files.h"
#include "platform/json/json_writer.h"

namespace vornic::snapshot {

CalendarWidgetStoreError
CalendarWidgetStoreError::noAppGroup(const std::filesystem::path &infoPlist) {
  std::string message =
      "No AppGroupIdentifier in Info.plist \xE2\x80\x94 the calendar widget plugin did not run.";
  if (!infoPlist.empty()) {
    message += " (read " + infoPlist.string() + ")";
  }
  return {Code::noAppGroup, std::move(message)};
}

CalendarWidgetStoreError CalendarWidgetStoreError::notUtf8() {
  return {Code::notUtf8, "Calendar widget snapshot was not valid UTF-8."};
}

namespace {

CalendarWidgetStoreError platformError(error::Error error) {
  return {CalendarWidgetStoreError::Code::platform, std::move(error.message)};
}

} // namespace

namespace CalendarWidgetStore {

std::optional<std::string> appGroupIdentifier() {
  auto value = bundle::mainBundleStringValue(appGroupKey);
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
  auto container = container::groupContainerDirectory(*group);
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
  auto bytes = container::readWholeFile(*url, calendarWidgetSnapshotByteLimit);
  if (!bytes) {
    return std::nullopt;
  }
  auto snapshot = CalendarWidgetSnapshot::decode(*bytes);
  if (!snapshot || !snapshot->isReadable()) {
    return std::nullopt;
  }
  return snapshot;
}

error::Result<void, CalendarWidgetStoreError> write(std::string_view json) {
  auto url = fileURL();
  if (!url) {
    return CalendarWidgetStoreError::noAppGroup(
        bundle::infoDictionaryPath(bundle::mainBundleDirectory()));
  }
  if (json.size() > INT32_MAX || !json::isValidUtf8(json)) {
    return CalendarWidgetStoreError::notUtf8();
  }
  if (auto written = container::writeFileAtomically(*url, json, 0600); !written) {
    return platformError(std::move(written).error());
  }
  // The temporary file was already 0600; this keeps the rule when the rename kept other bits.
  if (auto restricted = container::setPermissions(*url, 0600); !restricted) {
    return platformError(std::move(restricted).error());
  }
  return {};
}

error::Result<void, CalendarWidgetStoreError> clear() {
  auto url = fileURL();
  if (!url) {
    return CalendarWidgetStoreError::noAppGroup(
        bundle::infoDictionaryPath(bundle::mainBundleDirectory()));
  }
  if (auto removed = container::removeFileIfPresent(*url); !removed) {
    return platformError(std::move(removed).error());
  }
  return {};
}

} // namespace CalendarWidgetStore

} // namespace vornic::snapshot
