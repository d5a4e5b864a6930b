#pragma once
// A minimal JSON text builder, the one every JSON text the project writes goes through: values are
// appended in order, commas are placed automatically, strings are escaped.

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
  // The shortest text that reads back as the same number ("10.5", "1e+06"); JSON has no infinity
  // or NaN, so those are written as null.
  shortest,
};

// Where a writer puts white space.
enum class Layout {
  // None: {"a":[1,2]}.
  compact,
  // Each member of the outermost container on a line of its own, indented by two spaces, and
  // ", " and ": " inside them: a list of records that a person reads, and a diff shows, one
  // record a line.
  recordLines,
};

class JsonWriter {
public:
  explicit JsonWriter(NumberPolicy numbers = NumberPolicy::exact, Layout layout = Layout::compact)
      : numbers_(numbers), layout_(layout) {}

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
  void open(char bracket);
  void close(char bracket);

  NumberPolicy numbers_;
  Layout layout_;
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
