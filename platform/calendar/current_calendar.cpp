#include "platform/calendar/current_calendar.h"

#include "platform/clock/instant.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

namespace vornic::calendar {

std::unique_ptr<icu::Calendar> makeCurrentGregorianCalendar() {
  UErrorCode status = U_ZERO_ERROR;
  // detectHostTimeZone reads TZ on each call, unlike the default zone ICU caches for the process.
  auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::detectHostTimeZone(),
                                                           icu::Locale::getRoot(), status);
  // Proleptic: Gregorian rules for every year, not Julian ones before 1582.
  calendar->setGregorianChange(-1.0e300, status);
  if (U_FAILURE(status)) {
    return nullptr;
  }
  return calendar;
}

std::int64_t currentUtcOffsetSeconds(clock::Instant t) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  if (!zone) {
    return 0;
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t raw = 0;
  int32_t dst = 0;
  zone->getOffset(clock::toMilliseconds(t), false, raw, dst, status);
  if (U_FAILURE(status)) {
    return 0;
  }
  // ICU offsets are whole milliseconds; zones with second offsets (LMT) keep their seconds.
  return (static_cast<std::int64_t>(raw) + dst) / 1000;
}

} // namespace vornic::calendar
