#pragma once
// A minimal JSON text builder for the program's answers: values are appended in order, commas are
// placed automatically, strings are escaped.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vornic::json {

// How a writer spells a double.
enum class NumberPolicy {
  // Every digit in fixed notation, so instants in milliseconds never come out as 1.7e+12 and read
  // back to the same value; JSON has no infinity or NaN, so those are written as null.
  exact,
  // Geometry in points: rounded to 1/10000, the shortest text that reads back to that (never "-0");
  // an unbounded length stays a number (+-1e308) and NaN becomes 0, so every field stays numeric.
  geometry,
};

class JsonWriter {
public:
  explicit JsonWriter(NumberPolicy numbers = NumberPolicy::exact) : numbers_(numbers) {}

  JsonWriter &beginObject();
  JsonWriter &endObject();
  JsonWriter &beginArray();
  JsonWriter &endArray();
  JsonWriter &key(std::string_view name);
  JsonWriter &string(std::string_view text);
  JsonWriter &number(double value);
  JsonWriter &integer(std::int64_t value);
  JsonWriter &boolean(bool value);
  JsonWriter &null();

  const std::string &text() const { return text_; }
  // The text, moved out; the writer is left empty.
  std::string take() { return std::move(text_); }

private:
  void separate();

  NumberPolicy numbers_;
  std::string text_;
  std::vector<bool> needsComma_;
  bool afterKey_ = false;
};

// The JSON form of a string, quotes included. Every JSON text the project writes goes through here,
// and it never emits invalid UTF-8: ill-formed sequences become U+FFFD. Callers for whom a changed
// byte would matter (a path) refuse such text before writing.
std::string jsonQuoted(std::string_view text);

// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD; well-formed text, the usual
// case, is checked at SIMD speed and returned as is, without a copy into `storage`.
std::string_view repairedUtf8(std::string_view text, std::string &storage);

} // namespace vornic::json
