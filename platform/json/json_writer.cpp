/*
 * Builds JSON by appending to a single string, with a stack that holds one flag for each open
 * container. Every value and key calls separate first, which places the comma and white space from
 * the innermost flag; open pushes a flag and close pops it. Callers must pair each begin with its
 * end and put a key before each value in an object, since the writer doesn't check this.
 */
#include "platform/json/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <simdjson.h>
#include <unicode/utf8.h>

namespace vornic::json {

bool isValidUtf8(std::string_view text) {
  return simdjson::validate_utf8(text.data(), text.size());
}

// The result points into either text or storage, so both must stay alive and unchanged while it is
// used.
std::string_view repairedUtf8(std::string_view text, std::string &storage) {
  if (isValidUtf8(text)) {
    return text;
  }
  storage.clear();
  storage.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    UChar32 c;
    // U8_NEXT takes int32_t offsets; walk in windows so texts of any length are repaired.
    const std::size_t window = std::min<std::size_t>(text.size() - i, 1 << 30);
    int32_t offset = 0;
    U8_NEXT(text.data() + i, offset, static_cast<int32_t>(window), c);
    i += static_cast<std::size_t>(offset);
    // U8_NEXT gives a negative value for an ill-formed sequence and still moves the offset on, so
    // the loop always advances. The three bytes appended are U+FFFD in UTF-8.
    if (c < 0) {
      storage += "\xEF\xBF\xBD";
    } else {
      storage.append(text.data() + start, i - start);
    }
  }
  return storage;
}

std::string jsonQuoted(std::string_view raw) {
  std::string repaired;
  const std::string_view text = repairedUtf8(raw, repaired);
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // Read as unsigned, the bytes of a multi-byte character are 0x80 or more and pass through; as
  // signed values they could fall below 0x20 and be escaped.
  for (unsigned char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
        out += buffer;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  out += '"';
  return out;
}

void JsonWriter::separate() {
  // The value after a key belongs to the same member, so it gets no comma, and the key has already
  // set the flag.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (needsComma_.empty()) {
    return;
  }
  if (needsComma_.back()) {
    text_ += ',';
  }
  // At depth one each member starts a new line. Deeper down only a member after a comma gets a
  // space, giving {"id": 1, "x": 2}.
  if (layout_ == Layout::recordLines) {
    if (needsComma_.size() == 1) {
      text_ += "\n  ";
    } else if (needsComma_.back()) {
      text_ += ' ';
    }
  }
  needsComma_.back() = true;
}

void JsonWriter::close(char bracket) {
  // Read before the pop, so that an empty outermost container stays "[]" on one line.
  const bool hadMembers = needsComma_.back();
  needsComma_.pop_back();
  if (layout_ == Layout::recordLines && needsComma_.empty() && hadMembers) {
    text_ += '\n';
  }
  text_ += bracket;
}

void JsonWriter::open(char bracket) {
  // Must run before the push: the comma before a nested container depends on its parent's flag.
  separate();
  text_ += bracket;
  needsComma_.push_back(false);
}

JsonWriter &JsonWriter::beginObject() {
  open('{');
  return *this;
}

JsonWriter &JsonWriter::endObject() {
  close('}');
  return *this;
}

JsonWriter &JsonWriter::beginArray() {
  open('[');
  return *this;
}

JsonWriter &JsonWriter::endArray() {
  close(']');
  return *this;
}

JsonWriter &JsonWriter::key(std::string_view name) {
  separate();
  text_ += jsonQuoted(name);
  text_ += layout_ == Layout::recordLines ? ": " : ":";
  afterKey_ = true;
  return *this;
}

JsonWriter &JsonWriter::string(std::string_view value) {
  separate();
  text_ += jsonQuoted(value);
  return *this;
}

JsonWriter &JsonWriter::number(double value) {
  separate();
  // In fixed notation the largest doubles take 309 digits and the smallest over 320 decimals; both
  // fit.
  char buffer[400];
  std::to_chars_result written{};
  if (numbers_ != NumberPolicy::geometry && !std::isfinite(value)) {
    text_ += "null";
    return *this;
  }
  switch (numbers_) {
  case NumberPolicy::exact:
    written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    break;
  case NumberPolicy::geometry: {
    if (!std::isfinite(value)) {
      text_ += value > 0 ? "1e308" : value < 0 ? "-1e308" : "0";
      return *this;
    }
    // 1.23456 becomes 12346 after scaling and rounding, then 1.2346.
    double rounded = std::round(value * 10000) / 10000;
    if (rounded == 0) {
      rounded = 0; // no "-0"
    }
    written = std::to_chars(buffer, buffer + sizeof buffer, rounded);
    break;
  }
  case NumberPolicy::shortest:
    written = std::to_chars(buffer, buffer + sizeof buffer, value);
    break;
  }
  text_.append(buffer, written.ec == std::errc{} ? written.ptr : buffer);
  return *this;
}

JsonWriter &JsonWriter::integer(std::int64_t value) {
  separate();
  text_ += std::to_string(value);
  return *this;
}

JsonWriter &JsonWriter::boolean(bool value) {
  separate();
  text_ += value ? "true" : "false";
  return *this;
}

JsonWriter &JsonWriter::null() {
  separate();
  text_ += "null";
  return *this;
}

} // namespace vornic::json
