#include "host/rendered_widget.h"

#include "platform/views/json.h"
#include "platform/views/layout.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace vornic::host {

TEST(RenderedWidget, AssistiveTechnologiesReadTheTextsInOrderAndEachLink) {
  const std::string tree =
      R"({"kind": "root", "frame": {"x": 0, "y": 0, "width": 100, "height": 100}, "link": "w:",)"
      R"( "children": [{"kind": "text", "text": "17 Thu", "children": []},)"
      R"( {"kind": "link", "link": "row:1", "children": [{"kind": "text", "text": "Review"},)"
      R"( {"kind": "text", "text": "  ·  "}, {"kind": "text", "text": "Now"}]},)"
      R"( {"kind": "text", "text": ""}]})";
  const AccessibleWidget expected{
      {"17 Thu", "Review", "  ·  ", "Now"}, {{"row:1", "Review, Now"}}, ""};
  EXPECT_EQ(accessibleWidget(tree), expected);
  // The names the widget gives win over its texts.
  const std::string named =
      R"({"kind": "root", "frame": {"x": 0, "y": 0, "width": 100, "height": 100}, "link": "w:",)"
      R"( "accessibilityLabel": "Calendar, small", "children": [{"kind": "link", "link": "j:",)"
      R"( "accessibilityLabel": "Join Review", "frame": {"x": 1, "y": 2, "width": 3, "height": 4},)"
      R"( "children": [{"kind": "text", "text": "Join"}]}]})";
  const AccessibleWidget read = accessibleWidget(named);
  EXPECT_EQ(read.name, "Calendar, small");
  EXPECT_EQ(read.links, (std::vector<AccessibleLink>{{"j:", "Join Review", 1, 2, 3, 4}}));
  EXPECT_EQ(widgetLink(tree), "w:");
  EXPECT_EQ(accessibleWidget("nonsense"), AccessibleWidget{});
}

TEST(RenderedWidget, ClickOpensTheInnermostLinkElseTheWidgetLink) {
  const std::string tree =
      R"({"kind":"root","frame":{"x":0,"y":0,"width":170,"height":170},"link":"vornicemail://w",)"
      R"("children":[{"kind":"vstack","frame":{"x":10,"y":10,"width":150,"height":150},"children":[)"
      R"({"kind":"row","frame":{"x":10,"y":10,"width":150,"height":40},"link":"vornicemail://row1",)"
      R"("children":[{"kind":"text","frame":{"x":10,"y":10,"width":50,"height":20},"text":"x"}]},)"
      R"({"kind":"row","frame":{"x":10,"y":60,"width":150,"height":40},"link":"vornicemail://row2"},)"
      R"({"kind":"button","frame":{"x":100,"y":60,"width":60,"height":40},"link":"https://join"}]},)"
      R"({"kind":"clip","frame":{"x":10,"y":150,"width":150,"height":10},"children":[)"
      R"({"kind":"row","frame":{"x":10,"y":150,"width":150,"height":40},"link":"vornicemail://cut"}]}]})";
  struct Row {
    double x, y;
    std::optional<std::string> link;
  };
  const Row rows[] = {
      {15, 15, "vornicemail://row1"}, {159.9, 49.9, "vornicemail://row1"},
      {20, 70, "vornicemail://row2"}, {120, 70, "https://join"},
      {5, 5, "vornicemail://w"},      {169, 169, "vornicemail://w"},
      {170, 10, std::nullopt},        {-1, 10, std::nullopt},
      {20, 155, "vornicemail://cut"}, {20, 165, "vornicemail://w"}, // clipped below 160
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(std::to_string(row.x) + "," + std::to_string(row.y));
    auto found = linkAtPoint(tree, row.x, row.y);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, row.link);
  }
  EXPECT_FALSE(linkAtPoint("{", 1, 1));
  EXPECT_FALSE(linkAtPoint(R"({"kind":"root"})", 1, 1));
}

// Links drawn outside their parent's frame (a fixed frame smaller than its content) and links cut
// by a clip: the tree's hit test agrees with the layout's own at every point.
TEST(RenderedWidget, ClickGivesTheLayoutsOwnAnswerEverywhere) {
  using namespace views;
  using color::Appearance;
  using color::Color;
  const View overflowing = Link("https://join", View(Color::black).frame(80, 30)).frame(40, 10);
  const View view =
      VStack(
          HorizontalAlignment::leading, 4,
          {overflowing, Link("vornicemail://row", View(Color::black).frame(120, 20)),
           Link("vornicemail://cut", View(Color::black).frame(120, 60)).frame(100, 20).clipped()})
          .widgetURL("vornicemail://widget");
  const ApproximateTextMeasurer measurer;
  const Layout laidOut = layout(view, {170, 170}, measurer, {.contentMargins = {16, 16, 16, 16}});
  const std::string tree = layoutJson(laidOut, Appearance::light);
  // The 40 × 10 frame around the 80 × 30 join link.
  std::optional<Rect> parent;
  std::function<void(const LaidOutNode &)> find = [&](const LaidOutNode &node) {
    for (const auto &child : node.children) {
      if (child.link == "https://join") {
        parent = node.frame;
      }
      find(child);
    }
  };
  find(laidOut.root);
  ASSERT_TRUE(parent);
  ASSERT_EQ(parent->width, 40);
  int outsideParent = 0;
  for (double y = -2; y < 172; y += 1.5) {
    for (double x = -2; x < 172; x += 1.5) {
      auto found = linkAtPoint(tree, x, y);
      ASSERT_TRUE(found);
      const auto expected = linkAt(laidOut, {x, y});
      ASSERT_EQ(*found, expected) << x << "," << y;
      outsideParent += expected == "https://join" && !parent->contains({x, y});
    }
  }
  EXPECT_GT(outsideParent, 0); // the fixture does draw the join link beyond its parent
}

} // namespace vornic::host
