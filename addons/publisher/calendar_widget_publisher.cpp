#include "addons/publisher/calendar_widget_publisher.h"

#include "platform/bundle/main_bundle.h"
#include "platform/container/files.h"
#include "platform/hostclient/widget_center.h"
#include "platform/hostclient/widget_kind.h"
#include "platform/json/json_writer.h"
#include "snapshot/calendar_widget_snapshot.h"
#include "snapshot/calendar_widget_store.h"

#include <cstdlib>
#include <cstring>

namespace vornic::publisher {

namespace {

char *copyForC(const std::optional<std::string> &message) {
  return message ? ::strdup(message->c_str()) : nullptr;
}

} // namespace

std::optional<std::string> calendarWidgetPublish(std::string_view input) {
  std::string repairedStorage;
  const std::string_view text = json::repairedUtf8(input, repairedStorage);
  if (text.size() > calendarWidgetSnapshotByteLimit) {
    return std::string(calendarWidgetInvalidSnapshotMessage);
  }
  const auto decoded = snapshot::CalendarWidgetSnapshot::decode(text);
  if (!decoded || !decoded->isReadable()) {
    return std::string(calendarWidgetInvalidSnapshotMessage);
  }
  auto file = snapshot::CalendarWidgetStore::fileURL();
  if (!file) {
    return snapshot::CalendarWidgetStoreError::noAppGroup(
               bundle::infoDictionaryPath(bundle::mainBundleDirectory()))
        .message;
  }
  if (auto created = container::createDirectories(file->parent_path()); !created) {
    return created.error().message;
  }
  if (auto written = snapshot::CalendarWidgetStore::write(text); !written) {
    return written.error().message;
  }
  hostclient::WidgetCenter::reloadTimelines(hostclient::calendarWidgetKind);
  return std::nullopt;
}

std::optional<std::string> calendarWidgetReset() {
  if (auto cleared = snapshot::CalendarWidgetStore::clear(); !cleared) {
    return cleared.error().message;
  }
  hostclient::WidgetCenter::reloadTimelines(hostclient::calendarWidgetKind);
  return std::nullopt;
}

void calendarWidgetStatus(calendar_widget_status_callback callback, void *context) {
  // Runs on the host client's thread.
  hostclient::WidgetCenter::getCurrentConfigurations(
      [callback, context](hostclient::WidgetCenter::CurrentConfigurations answer) {
        if (!answer) {
          callback(-1, answer.error().message.c_str(), context);
          return;
        }
        std::int32_t count = 0;
        for (const auto &widget : *answer) {
          count += widget.kind == hostclient::calendarWidgetKind ? 1 : 0;
        }
        callback(count, nullptr, context);
      });
}

} // namespace vornic::publisher

extern "C" char *calendar_widget_publish(const char *json) {
  return vornic::publisher::copyForC(vornic::publisher::calendarWidgetPublish(json));
}

extern "C" char *calendar_widget_reset(void) {
  return vornic::publisher::copyForC(vornic::publisher::calendarWidgetReset());
}

extern "C" void calendar_widget_status(calendar_widget_status_callback callback, void *context) {
  vornic::publisher::calendarWidgetStatus(callback, context);
}
