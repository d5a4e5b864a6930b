#include "addons/publisher/calendar_widget_publisher.h"

#include "platform/container/files.h"
#include "platform/hostclient/widget_center.h"
#include "platform/hostclient/widget_kind.h"
#include "snapshot/calendar_widget_snapshot.h"
#include "snapshot/calendar_widget_store.h"

#include <simdjson.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <cstring>

namespace {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD. Well-formed text, the usual
// case, is checked at SIMD speed and not copied.
std::string_view repairedUtf8(std::string_view text, std::string &storage) {
  if (simdjson::validate_utf8(text.data(), text.size())) {
    return text;
  }
  storage.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    UChar32 c;
    // U8_NEXT takes int32_t offsets; walk in windows so texts of any length are repaired.
    const std::size_t window = std::min<std::size_t>(text.size() - i, 1 << 30);
    int32_t offset = 0;
    U8_NEXT(text.data() + i, offset, static_cast<int32_t>(window), c);
    i += static_cast<std::size_t>(offset);
    if (c < 0) {
      storage += "\xEF\xBF\xBD";
    } else {
      storage.append(text.data() + start, i - start);
    }
  }
  return storage;
}

char *copyForC(const std::optional<std::string> &message) {
  return message ? ::strdup(message->c_str()) : nullptr;
}

} // namespace

std::optional<std::string> calendarWidgetPublish(std::string_view input) {
  std::string repairedStorage;
  const std::string_view text = repairedUtf8(input, repairedStorage);
  if (text.size() > calendarWidgetSnapshotByteLimit) {
    return std::string(calendarWidgetInvalidSnapshotMessage);
  }
  auto snapshot = CalendarWidgetSnapshot::decode(text);
  if (!snapshot || !snapshot->isReadable()) {
    return std::string(calendarWidgetInvalidSnapshotMessage);
  }
  auto file = CalendarWidgetStore::fileURL();
  if (!file) {
    return CalendarWidgetStoreError::noAppGroup().message;
  }
  if (auto error = platform::createDirectories(file->parent_path())) {
    return error->message;
  }
  if (auto error = CalendarWidgetStore::write(text)) {
    return error->message;
  }
  platform::WidgetCenter::reloadTimelines(calendarWidgetKind);
  return std::nullopt;
}

std::optional<std::string> calendarWidgetReset() {
  if (auto error = CalendarWidgetStore::clear()) {
    return error->message;
  }
  platform::WidgetCenter::reloadTimelines(calendarWidgetKind);
  return std::nullopt;
}

void calendarWidgetStatus(calendar_widget_status_callback callback, void *context) {
  // Runs on the host client's thread.
  platform::WidgetCenter::getCurrentConfigurations(
      [callback, context](platform::WidgetCenter::CurrentConfigurations answer) {
        if (auto *error = std::get_if<platform::WidgetHostError>(&answer)) {
          callback(-1, error->description.c_str(), context);
          return;
        }
        std::int32_t count = 0;
        for (const auto &widget :
             std::get<std::vector<platform::WidgetCenter::WidgetInfo>>(answer)) {
          count += widget.kind == calendarWidgetKind ? 1 : 0;
        }
        callback(count, nullptr, context);
      });
}

extern "C" char *calendar_widget_publish(const char *json) {
  return copyForC(calendarWidgetPublish(json));
}

extern "C" char *calendar_widget_reset(void) {
  return copyForC(calendarWidgetReset());
}

extern "C" void calendar_widget_status(calendar_widget_status_callback callback, void *context) {
  calendarWidgetStatus(callback, context);
}
