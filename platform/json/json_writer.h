#pragma once
// A minimal JSON text builder for the program's answers: values are appended in order, commas are
// placed automatically, strings are escaped.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
public:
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

private:
  void separate();

  std::string text_;
  std::vector<bool> needsComma_;
  bool afterKey_ = false;
};

// The JSON form of a string, quotes included.
std::string jsonQuoted(std::string_view text);
