#pragma once
// The host's calendar services: the Gregorian calendar in the current time zone, detected afresh on
// every call (TZ, then /etc/localtime) so that a change of zone takes effect on the next call.

#include "platform/clock/instant.h"

#include <cstdint>
#include <memory>

#include <unicode/calendar.h>

namespace vornic::calendar {

// A Gregorian calendar in the host's current zone, with no locale taking part; null when ICU
// cannot build one.
std::unique_ptr<icu::Calendar> makeCurrentGregorianCalendar();

// Offset of the host's current zone from UTC at t (DST included), in seconds; 0 when the zone
// cannot be read.
std::int64_t currentUtcOffsetSeconds(clock::Instant t);

} // namespace vornic::calendar
