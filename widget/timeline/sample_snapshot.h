#pragma once
// The made-up snapshot the widget shows before real data exists: as a placeholder, and in the
// host's gallery.

#include "snapshot/calendar_widget_snapshot.h"

namespace vornic::timeline {

// A live-looking snapshot built around `now`: a meeting in progress with a join link, two more
// today, a timed and an all-day event tomorrow. Reads the current calendar and time zone; never
// reads or writes the store.
snapshot::CalendarWidgetSnapshot calendarWidgetSample(clock::Instant now);

} // namespace vornic::timeline
