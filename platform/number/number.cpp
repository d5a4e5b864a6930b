/*
 * Reads integers and finite doubles from text through std::from_chars, accepting a text only when
 * the parse stops exactly at its end. Both integer parsers share one reading and part ways on
 * overflow: one gives nothing, the other an end of the caller's range.
 */
#include "platform/number/number.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vornic::number {

namespace {

// from_chars' reading of the whole text: the value, or why there is none.
struct Reading {
  std::int64_t value = 0;
  std::errc error{};
};

Reading readInteger(std::string_view text) {
  Reading reading;
  const char *end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, reading.value);
  // from_chars consumes the digits of a too-long number as well, so twenty nines keep
  // result_out_of_range, while "12x" stops early and becomes invalid_argument.
  reading.error = stop == end ? error : std::errc::invalid_argument;
  return reading;
}

} // namespace

std::optional<std::int64_t> parseInteger(std::string_view text) {
  const Reading reading = readInteger(text);
  return reading.error == std::errc{} ? std::optional(reading.value) : std::nullopt;
}

std::optional<std::int64_t> parseIntegerHeld(std::string_view text, std::int64_t lowest,
                                             std::int64_t highest) {
  const Reading reading = readInteger(text);
  if (reading.error == std::errc::result_out_of_range) {
    // An overflow leaves no usable value, so the sign alone picks the end.
    return text.starts_with('-') ? lowest : highest;
  }
  if (reading.error != std::errc{}) {
    return std::nullopt;
  }
  // std::clamp needs lowest <= highest.
  return std::clamp(reading.value, lowest, highest);
}

std::optional<double> parseNumber(std::string_view text) {
  double value = 0;
  const char *end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

} // namespace vornic::number
