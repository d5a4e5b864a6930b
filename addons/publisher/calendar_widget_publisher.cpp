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

// The C entries' convention: the failure's message for the caller to free, null on success.
char *copyForC(const error::Result<void> &done) {
  return done ? nullptr : ::strdup(done.error().message.c_str());
}

} // namespace

error::Result<void> calendarWidgetPublish(std::string_view input) {
  std::string repairedStorage;
  const std::string_view text = json::repairedUtf8(input, repairedStorage);
  if (text.size() > calendarWidgetSnapshotByteLimit) {
    return error::Error{std::string(calendarWidgetInvalidSnapshotMessage)};
  }
  const auto decoded = snapshot::CalendarWidgetSnapshot::decode(text);
  if (!decoded || !decoded->isReadable()) {
    return error::Error{std::string(calendarWidgetInvalidSnapshotMessage)};
  }
  auto file = snapshot::CalendarWidgetStore::fileURL();
  if (!file) {
    return error::Error{snapshot::CalendarWidgetStoreError::noAppGroup(
                            bundle::infoDictionaryPath(bundle::mainBundleDirectory()))
                            .message};
  }
  if (auto created = container::createDirectories(file->parent_path()); !created) {
    return created.error();
  }
  if (auto written = snapshot::CalendarWidgetStore::write(text); !written) {
    return error::Error{written.error().message};
  }
  hostclient::WidgetCenter::reloadTimelines(hostclient::calendarWidgetKind);
  return {};
}

error::Result<void> calendarWidgetReset() {
  if (auto cleared = snapshot::CalendarWidgetStore::clear(); !cleared) {
    return error::Error{cleared.error().message};
  }
  hostclient::WidgetCenter::reloadTimelines(hostclient::calendarWidgetKind);
  return {};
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
