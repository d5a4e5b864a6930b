#include "widget/agenda/local_calendar.h"

#include "platform/calendar/current_calendar.h"
#include "platform/clock/instant.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <vector>

namespace vornic::agenda {

namespace {

// The calendar's start of the local day with these components: its fields cleared, so a midnight
// skipped by a daylight-saving change resolves to the first instant that exists, and a midnight
// that occurs twice to the first of the two (ICU's default is the second).
std::optional<clock::Instant> startOfDay(icu::Calendar &calendar, UCalendarDateFields yearField,
                                         int32_t year, int32_t month, int32_t day) {
  calendar.clear();
  calendar.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  calendar.set(yearField, year);
  calendar.set(UCAL_MONTH, month);
  calendar.set(UCAL_DATE, day);
  UErrorCode status = U_ZERO_ERROR;
  UDate ms = calendar.getTime(status);
  if (U_FAILURE(status)) {
    return std::nullopt;
  }
  return clock::fromMilliseconds(ms);
}

std::optional<std::int64_t> parsePiece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') {
    piece.remove_prefix(1);
  }
  if (piece.empty()) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc{} || end != piece.data() + piece.size() || piece.front() == '-') {
    return std::nullopt;
  }
  return value;
}

} // namespace

std::string vornicLocalDayKey(clock::Instant t) {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  if (auto calendar = calendar::makeCurrentGregorianCalendar()) {
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(clock::toMilliseconds(t), status);
    if (U_SUCCESS(status)) {
      // A component the calendar cannot give is written as 0.
      UErrorCode fieldStatus = U_ZERO_ERROR;
      int32_t y = calendar->get(UCAL_YEAR, fieldStatus);
      int32_t m = calendar->get(UCAL_MONTH, fieldStatus) + 1;
      int32_t d = calendar->get(UCAL_DATE, fieldStatus);
      if (U_SUCCESS(fieldStatus)) {
        year = y;
        month = m;
        day = d;
      }
    }
  }
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  return buffer;
}

clock::Instant vornicStartOfDay(clock::Instant t) {
  auto calendar = calendar::makeCurrentGregorianCalendar();
  if (!calendar) {
    return t;
  }
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(clock::toMilliseconds(t), status);
  int32_t year = calendar->get(UCAL_EXTENDED_YEAR, status);
  int32_t month = calendar->get(UCAL_MONTH, status);
  int32_t day = calendar->get(UCAL_DATE, status);
  if (U_FAILURE(status)) {
    return t;
  }
  return startOfDay(*calendar, UCAL_EXTENDED_YEAR, year, month, day).value_or(t);
}

clock::Instant vornicStartOfNextDay(clock::Instant t) {
  // From the start of t's day, one day on lands on the next day at that wall time (01:00 when
  // t's day began late); its own start is then recomputed rather than assumed to be midnight.
  const clock::Instant today = vornicStartOfDay(t);
  const clock::Instant tomorrow = vornicStartOfDay(vornicAddingDays(today, 1));
  return tomorrow > today ? tomorrow : t;
}

clock::Instant vornicAddingDays(clock::Instant t, std::int64_t n) {
  if (n == 0) {
    return t;
  }
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
    return t;
  }
  auto calendar = calendar::makeCurrentGregorianCalendar();
  if (!calendar) {
    return t;
  }
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(clock::toMilliseconds(t), status);
  calendar->add(UCAL_DATE, static_cast<int32_t>(n), status);
  UDate ms = calendar->getTime(status);
  return U_SUCCESS(status) ? clock::fromMilliseconds(ms) : t;
}

std::optional<clock::Instant> vornicDate(std::string_view dayKey) {
  std::vector<std::int64_t> numbers;
  size_t start = 0;
  while (start <= dayKey.size()) {
    size_t hyphen = dayKey.find('-', start);
    if (hyphen == std::string_view::npos) {
      hyphen = dayKey.size();
    }
    if (auto value = parsePiece(dayKey.substr(start, hyphen - start))) {
      numbers.push_back(*value);
    }
    start = hyphen + 1;
  }
  if (numbers.size() != 3) {
    return std::nullopt;
  }
  // The calendar's fields are 32-bit; a component beyond them is one it cannot convert.
  for (auto value : numbers) {
    if (value > std::numeric_limits<int32_t>::max()) {
      return std::nullopt;
    }
  }
  auto calendar = calendar::makeCurrentGregorianCalendar();
  if (!calendar) {
    return std::nullopt;
  }
  return startOfDay(*calendar, UCAL_YEAR, static_cast<int32_t>(numbers[0]),
                    static_cast<int32_t>(numbers[1] - 1), static_cast<int32_t>(numbers[2]));
}

} // namespace vornic::agenda
