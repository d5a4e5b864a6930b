/*
 * Lays out small view trees, turns the result into a string with layoutJson and parses it back
 * with simdjson, so the checks read fields as a consumer would. sample() builds the tree shared by
 * the first two tests, and findKind picks a node out of the parsed document by its kind. The
 * elements it returns point into the parser's document, so the parser has to stay alive, and must
 * not parse again, while they are read.
 */
#include "platform/views/json.h"

#include "platform/views/view.h"

#include <gtest/gtest.h>
#include <optional>
#include <simdjson.h>
#include <stdexcept>
#include <tuple>

namespace vornic::views {

namespace {

const ApproximateTextMeasurer measurer;
const auto foreground = color::DynamicColor::rgb(0x2D2B36, 0xD3D3D3);
const auto muted = color::DynamicColor::rgb(0x939391, 0x888888);

View sample() {
  // The joined texts become one text node with two runs; the quote, line break and control
  // character in the second need escaping in JSON. Both tests expect exact values from this tree,
  // so a change here moves their expectations too.
  return VStack(HorizontalAlignment::leading, 1,
                {(Text("Now").foregroundColor(color::Color{0.937, 0.267, 0.267, 1}) +
                  Text("  \xC2\xB7  Room \"A\"\n\x01").foregroundColor(muted))
                     .font(12.5)
                     .lineLimit(1),
                 Text("Lunch")
                     .font(14, FontWeight::semibold)
                     .foregroundColor(foreground)
                     .strikethrough(true, muted),
                 RoundedRectangle(8, CornerStyle::continuous)
                     .strokeBorder(muted.opacity(0.45), 1)
                     .frame(40, 20),
                 SystemImage("video.fill").font(10, FontWeight::semibold).foregroundColor(muted)})
      .opacity(0.55)
      .link("vornicemail://event?id=1")
      .containerBackground(color::DynamicColor::rgb(0xFFFFFF, 0x191919))
      .widgetURL("vornicemail://calendar");
}

// The first object in the tree (depth first) whose "kind" is `kind`.
std::optional<simdjson::dom::element> findNode(simdjson::dom::element node, std::string_view kind) {
  // Converting a missing field throws simdjson_error, so a visited node without a kind, or a leaf
  // without a children array, fails the test.
  if (std::string_view(node["kind"]) == kind) {
    return node;
  }
  for (simdjson::dom::element child : node["children"].get_array()) {
    if (auto hit = findNode(child, kind)) {
      return hit;
    }
  }
  return std::nullopt;
}
simdjson::dom::element findKind(simdjson::dom::element node, std::string_view kind) {
  // Throws because gtest's ASSERT macros cannot be used in a function that returns a value; gtest
  // reports the exception as a failure.
  auto hit = findNode(node, kind);
  if (!hit) {
    throw std::runtime_error("no node of kind " + std::string(kind));
  }
  return *hit;
}

} // namespace

TEST(ViewsLayoutJson, NodesCarryFramesTextsRunsFontsColoursOpacityAndLinks) {
  Layout l = layout(sample(), {200, 150}, measurer, {.contentMargins = {10, 10, 10, 10}});
  std::string json = layoutJson(l, color::Appearance::dark);
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_EQ(parser.parse(json).get(root), simdjson::SUCCESS) << json;

  EXPECT_EQ(std::string_view(root["kind"]), "root");
  EXPECT_EQ(std::string_view(root["color"]), "#191919FF");
  EXPECT_EQ(std::string_view(root["link"]), "vornicemail://calendar");
  EXPECT_EQ(double(root["frame"]["width"]), 200);
  EXPECT_EQ(double(root["frame"]["height"]), 150);

  auto opacity = findKind(root, "opacity");
  EXPECT_DOUBLE_EQ(double(opacity["opacity"]), 0.55);
  auto link = findKind(root, "link");
  EXPECT_EQ(std::string_view(link["link"]), "vornicemail://event?id=1");

  auto detail = findKind(root, "text");
  EXPECT_EQ(std::string_view(detail["text"]), "Now  \xC2\xB7  Room \"A\"\n\x01");
  simdjson::dom::array runs = detail["runs"];
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(std::string_view(runs.at(0)["text"]), "Now");
  // 0.937 × 255 rounds to 239 (EF) and 0.267 × 255 to 68 (44).
  EXPECT_EQ(std::string_view(runs.at(0)["color"]), "#EF4444FF");
  EXPECT_EQ(std::string_view(runs.at(1)["color"]), "#888888FF");
  EXPECT_EQ(std::string_view(detail["color"]), "#EF4444FF");
  EXPECT_EQ(double(detail["font"]["size"]), 12.5);
  EXPECT_EQ(std::string_view(detail["font"]["weight"]), "regular");
  EXPECT_EQ(int64_t(detail["lineLimit"]), 1);
  // Without a strike line the field is left out, not written as null.
  EXPECT_EQ(detail["strikethrough"].error(), simdjson::NO_SUCH_FIELD);
  // Frames are in canvas coordinates: the content starts inside the margins.
  EXPECT_GE(double(detail["frame"]["x"]), 10);
  EXPECT_GE(double(detail["frame"]["y"]), 10);

  simdjson::dom::element shape = findKind(root, "roundedRectangle");
  // Opacity 0.45 gives 114.75 of 255, rounded to 115, which is hex 73.
  EXPECT_EQ(std::string_view(shape["color"]), "#88888873");
  EXPECT_EQ(double(shape["cornerRadius"]), 8);
  EXPECT_EQ(std::string_view(shape["cornerStyle"]), "continuous");
  EXPECT_EQ(double(shape["lineWidth"]), 1);
  EXPECT_EQ(double(shape["frame"]["width"]), 40);

  simdjson::dom::element image = findKind(root, "image");
  EXPECT_EQ(std::string_view(image["symbol"]), "video.fill");
  EXPECT_EQ(std::string_view(image["font"]["weight"]), "semibold");
  EXPECT_EQ(std::string_view(image["color"]), "#888888FF");
}

TEST(ViewsLayoutJson, StrikeLineAndColoursFollowTheAppearance) {
  // One layout serves all three appearances: colours stay light and dark pairs until layoutJson
  // resolves them, and unspecified resolves like light.
  Layout l = layout(sample(), {200, 150}, measurer);
  for (auto [appearance, strike, title] :
       {std::tuple{color::Appearance::light, "#939391FF", "#2D2B36FF"},
        std::tuple{color::Appearance::dark, "#888888FF", "#D3D3D3FF"},
        std::tuple{color::Appearance::unspecified, "#939391FF", "#2D2B36FF"}}) {
    SCOPED_TRACE(static_cast<int>(appearance));
    std::string json = layoutJson(l, appearance);
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    ASSERT_EQ(parser.parse(json).get(root), simdjson::SUCCESS);
    simdjson::dom::element stack = findKind(root, "vstack");
    // Taken by index because findKind would stop at the stack's first text.
    simdjson::dom::element lunch = stack["children"].at(1);
    EXPECT_EQ(std::string_view(lunch["text"]), "Lunch");
    EXPECT_EQ(std::string_view(lunch["strikethrough"]), strike);
    EXPECT_EQ(std::string_view(lunch["runs"].at(0)["strikethrough"]), strike);
    EXPECT_EQ(std::string_view(lunch["color"]), title);
  }
}

TEST(ViewsLayoutJson, InvalidUtf8AndNumbersStayValidJson) {
  // FF never occurs in UTF-8, and C3 starts a sequence that is not continued here. simdjson checks
  // the encoding, so either byte copied through would fail the parse.
  Layout l = layout(Text("bad \xFF byte").frame(1.0 / 3, 2.5).link("x\xC3"), {100, 100}, measurer);
  std::string json = layoutJson(l, color::Appearance::light);
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_EQ(parser.parse(json).get(root), simdjson::SUCCESS) << json;
  auto text = findKind(root, "text");
  // The one bad byte becomes U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(std::string_view(text["text"]), "bad \xEF\xBF\xBD byte");
  auto frame = findKind(root, "frame");
  // A third is written with four decimals.
  EXPECT_DOUBLE_EQ(double(frame["frame"]["width"]), 0.3333);
  EXPECT_NE(json.find("\"height\":2.5"), std::string::npos);
}

} // namespace vornic::views
