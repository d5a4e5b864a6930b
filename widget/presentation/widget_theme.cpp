#include "widget/presentation/widget_theme.h"

#include <climits>
#include <cstdint>
#include <string>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vornic::presentation {

namespace {

// Drops code points with Unicode's White_Space property from both ends: the space, line and
// paragraph separators, U+0009 to U+000D and U+0085, which is the platform's set of white space and
// line breaks. Malformed UTF-8 stops the trimming like any other character.
std::string_view trimWhiteSpace(std::string_view text) {
  if (text.size() > INT32_MAX) {
    return text;
  }
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t first = 0;
  while (first < length) {
    std::int32_t next = first;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) {
      break;
    }
    first = next;
  }
  std::int32_t last = length;
  while (last > first) {
    std::int32_t previous = last;
    UChar32 c;
    U8_PREV(bytes, first, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) {
      break;
    }
    last = previous;
  }
  return text.substr(first, last - first);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The standard reading of an unsigned 32-bit number in base 16: an optional '+' or '-', then one
// or more digits; a '-' is accepted only when the value is 0.
std::optional<std::uint32_t> readUnsignedHex(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = hexDigit(c);
    if (digit < 0) {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
    if (value > UINT32_MAX) {
      return std::nullopt;
    }
  }
  if (negative && value != 0) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

} // namespace

std::optional<color::Color> VornicWidgetTheme::colorFromEventHex(std::string_view eventHex) {
  std::string_view text = trimWhiteSpace(eventHex);
  if (text.starts_with('#')) {
    text.remove_prefix(1);
  }
  // Lengths count user-perceived characters. Only ASCII digits and a leading sign survive the
  // reading below, and among ASCII texts only CR LF groups two bytes into one character (and is no
  // digit), so counting bytes decides every text exactly as counting characters would: a text
  // holding anything else fails whatever its length.
  std::string digits(text);
  if (digits.size() == 3) {
    digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
  }
  if (digits.size() == 6) {
    digits += "FF";
  }
  if (digits.size() != 8) {
    return std::nullopt;
  }
  std::optional<std::uint32_t> value = readUnsignedHex(digits);
  if (!value) {
    return std::nullopt;
  }
  return color::Color::rgba(*value);
}

color::DynamicColor VornicWidgetTheme::eventColor(std::string_view eventHex) {
  if (std::optional<color::Color> color = colorFromEventHex(eventHex)) {
    return *color;
  }
  return accent;
}

} // namespace vornic::presentation
