#include "widget/agenda/local_calendar.h"

#include "platform/calendar/current_zone.h"
#include "platform/clock/instant.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <vector>

namespace vornic::agenda {

namespace {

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
  // A component the calendar cannot give is written as 0. Years before 1 keep their sign
  // (astronomical numbering: 1 BC is 0000, 2 BC is -001).
  calendar::CivilTime day{0, 0, 0};
  if (const auto local = calendar::localTime(t)) {
    day = local->civil;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d", static_cast<long long>(day.year),
                day.month, day.day);
  return buffer;
}

clock::Instant vornicStartOfDay(clock::Instant t) {
  const auto local = calendar::localTime(t);
  if (!local) {
    return t;
  }
  return calendar::startOfLocalDay(local->civil.year, local->civil.month, local->civil.day)
      .value_or(t);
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
  return calendar::addingLocalDays(t, n).value_or(t);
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
  // Components beyond 32 bits name no day the calendar holds.
  for (auto value : numbers) {
    if (value > std::numeric_limits<int32_t>::max()) {
      return std::nullopt;
    }
  }
  return calendar::startOfLocalDay(numbers[0], numbers[1], numbers[2]);
}

} // namespace vornic::agenda
