// libFuzzer target for the snapshot decoder: any bytes must give a snapshot or nothing, never a
// crash, and whatever decodes must survive the agenda, its plan and the timeline's instants.

#include "snapshot/calendar_widget_snapshot.h"
#include "widget/agenda/calendar_widget_agenda.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace vornic::agenda {
namespace {

int decodeAndPlan(const uint8_t *data, size_t size) {
  static const bool zone = (setenv("TZ", "Europe/Berlin", 1), true);
  (void)zone;
  auto snapshot = snapshot::CalendarWidgetSnapshot::decode(
      std::string_view(reinterpret_cast<const char *>(data), size));
  if (!snapshot) {
    return 0;
  }
  for (const auto &event : snapshot->events) {
    (void)event.id();
    (void)std::hash<snapshot::CalendarWidgetEvent>{}(event);
  }
  CalendarWidgetAgenda agenda(snapshot, snapshot->windowStart);
  (void)agenda.headline();
  (void)agenda.plan(200, CalendarWidgetLayoutMetrics::compact);
  return 0;
}

} // namespace
} // namespace vornic::agenda

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return vornic::agenda::decodeAndPlan(data, size);
}
