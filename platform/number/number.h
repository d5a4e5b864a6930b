#pragma once
// Numbers read from text, the one way every program, setting and record of ours reads one: the
// whole text or nothing, in the C locale, so "12 ", " 12", "+12" and "0x0c" are no numbers.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vornic::number {

// The whole text as a decimal whole number ("-7", "42"), or nothing; also nothing when it lies
// beyond what 64 bits hold.
std::optional<std::int64_t> parseInteger(std::string_view text);

// The whole text as a decimal whole number held to the nearest end of [lowest, highest], one too
// long for 64 bits included: for settings, where a value past its range means "as far as it goes".
// Nothing when the text is no whole number.
std::optional<std::int64_t> parseIntegerHeld(std::string_view text, std::int64_t lowest,
                                             std::int64_t highest);

// The whole text as a finite number ("-8.64e15", "0.25"), or nothing.
std::optional<double> parseNumber(std::string_view text);

} // namespace vornic::number
