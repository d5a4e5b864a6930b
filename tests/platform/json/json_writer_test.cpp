#include "platform/json/json_writer.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace vornic::json {

namespace {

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
  };
  for (const Case &c : {
           Case{1718000000000.0, "1718000000000", "1.718e+12"},
           Case{900.5, "900.5", "900.5"},
           Case{1.0 / 3, "0.3333333333333333", "0.3333"},
           Case{-0.0, "-0", "0"},
           Case{-0.00001, "-0.00001", "0"},
           Case{infinity, "null", "1e308"},
           Case{-infinity, "null", "-1e308"},
           Case{nan, "null", "0"},
       }) {
    SCOPED_TRACE(c.exact);
    EXPECT_EQ(written(NumberPolicy::exact, c.value), c.exact);
    EXPECT_EQ(written(NumberPolicy::geometry, c.value), c.geometry);
  }
}

TEST(JsonWriterNumbers, StructurePlacesCommasAndColonsAfterAnyValue) {
  JsonWriter json;
  json.beginObject();
  json.key("a").beginArray().number(1).integer(-2).boolean(true).null().endArray();
  json.key("b").beginObject().endObject();
  json.key("c\"").string("\n");
  json.endObject();
  EXPECT_EQ(json.text(), R"({"a":[1,-2,true,null],"b":{},"c\"":"\n"})");
}

} // namespace vornic::json
