#include "addons/publisher/calendar_widget_publisher.h"

#include "platform/container/files.h"
#include "platform/hostclient/widget_center.h"
#include "platform/hostclient/widget_kind.h"
#include "platform/json/json_writer.h"
#include "snapshot/calendar_widget_snapshot.h"
#include "snapshot/calendar_widget_store.h"

#include <cstdlib>
#include <cstring>

namespace {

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
  if (auto created = platform::createDirectories(file->parent_path()); !created) {
    return created.error().message;
  }
  if (auto written = CalendarWidgetStore::write(text); !written) {
    return written.error().message;
  }
  platform::WidgetCenter::reloadTimelines(calendarWidgetKind);
  return std::nullopt;
}

std::optional<std::string> calendarWidgetReset() {
  if (auto cleared = CalendarWidgetStore::clear(); !cleared) {
    return cleared.error().message;
  }
  platform::WidgetCenter::reloadTimelines(calendarWidgetKind);
  return std::nullopt;
}

void calendarWidgetStatus(calendar_widget_status_callback callback, void *context) {
  // Runs on the host client's thread.
  platform::WidgetCenter::getCurrentConfigurations(
      [callback, context](platform::WidgetCenter::CurrentConfigurations answer) {
        if (!answer) {
          callback(-1, answer.error().message.c_str(), context);
          return;
        }
        std::int32_t count = 0;
        for (const auto &widget : *answer) {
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
