/*
 * Checks the text the JSON writer produces: how each policy spells a double, and how separators
 * and line breaks follow from the order of the calls. Callers only open, fill and close
 * containers, and the finished text is read at the end through text() or take().
 */
#include "platform/json/json_writer.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace vornic::json {

namespace {

// A number may stand alone as the whole text, with no container around it.
std::string written(NumberPolicy policy, double value) {
  JsonWriter json(policy);
  json.number(value);
  return json.take();
}

} // namespace

TEST(JsonWriterNumbers, EachPolicySpellsNumbersItsOwnWay) {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    const char *exact;
    const char *geometry;
    const char *shortest;
  };
  // The geometry policy rounds to four decimals, so -0.00001 becomes 0 and loses its sign. It also
  // keeps non-finite values numeric, where the other two write null.
  for (const Case &c : {
           Case{1718000000000.0, "1718000000000", "1.718e+12", "1.718e+12"},
           Case{900.5, "900.5", "900.5", "900.5"},
           Case{1.0 / 3, "0.3333333333333333", "0.3333", "0.3333333333333333"},
           Case{-0.0, "-0", "0", "-0"},
           Case{-0.00001, "-0.00001", "0", "-1e-05"},
           Case{infinity, "null", "1e308", "null"},
           Case{-infinity, "null", "-1e308", "null"},
           Case{nan, "null", "0", "null"},
       }) {
    SCOPED_TRACE(c.exact);
    EXPECT_EQ(written(NumberPolicy::exact, c.value), c.exact);
    EXPECT_EQ(written(NumberPolicy::geometry, c.value), c.geometry);
    EXPECT_EQ(written(NumberPolicy::shortest, c.value), c.shortest);
  }
}

TEST(JsonWriterNumbers, StructurePlacesCommasAndColonsAfterAnyValue) {
  JsonWriter json;
  json.beginObject();
  json.key("a").beginArray().number(1).integer(-2).boolean(true).null().endArray();
  json.key("b").beginObject().endObject();
  // The comma before this key must appear even though the value before it was an empty object.
  // Quotes in keys are escaped just as in strings.
  json.key("c\"").string("\n");
  json.endObject();
  EXPECT_EQ(json.text(), R"({"a":[1,-2,true,null],"b":{},"c\"":"\n"})");
}

TEST(JsonWriterLayout, RecordLinesPutEachOutermostMemberOnALine) {
  // Only members of the outermost container get their own indented line. Deeper ones stay on that
  // line, with a space after each comma and colon.
  auto records = [] {
    JsonWriter json(NumberPolicy::exact, Layout::recordLines);
    json.beginArray();
    json.beginObject().key("a").integer(1).key("b").beginArray().null().boolean(false).endArray();
    json.key("c").beginObject().endObject().endObject();
    json.beginArray().endArray();
    json.endArray();
    return json.take();
  };
  EXPECT_EQ(records(), "[\n  {\"a\": 1, \"b\": [null, false], \"c\": {}},\n  []\n]");

  JsonWriter object(NumberPolicy::exact, Layout::recordLines);
  object.beginObject().key("k").string("v").key("n").beginObject().key("x").integer(2).endObject();
  object.endObject();
  EXPECT_EQ(object.text(), "{\n  \"k\": \"v\",\n  \"n\": {\"x\": 2}\n}");

  // An empty outermost container stays on one line, with no break between its brackets.
  JsonWriter empty(NumberPolicy::exact, Layout::recordLines);
  EXPECT_EQ(empty.beginArray().endArray().text(), "[]");
}

} // namespace vornic::json
