// Apart from the rest of the snapshot's code: only the widget asks about time zones, so the
// publisher, which links the snapshot's decoding, does not carry the calendar's zone code.
#include "platform/calendar/current_zone.h"
#include "snapshot/calendar_widget_snapshot.h"

namespace vornic::snapshot {

bool CalendarWidgetSnapshot::matchesCurrentTimeZone() const {
  if (!utcOffsetMinutes) {
    return true;
  }
  // Integer division truncates toward zero, as the offset comparison wants.
  return calendar::currentUtcOffsetSeconds(generatedAt) / 60 == *utcOffsetMinutes;
}

} // namespace vornic::snapshot
