/*
 * Runs layout() on small view trees and compares the frames, draw commands and link regions it
 * returns with numbers worked out by hand, which the simple text measurer makes possible. lay()
 * supplies that measurer, topLeading() pins a view to the canvas corner, and find(), text() and
 * colored() search the resulting node tree. Searches stop at the first match, so a test gives the
 * views it wants to tell apart different colours or strings. Node frames are in canvas
 * coordinates, not relative to the parent. The last tests cover hit testing, colour values and bad
 * lengths.
 */
#include "platform/views/layout.h"

#include "platform/views/view.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace vornic::views {

namespace {

// Each code point is 0.5 × font size wide, a line 1.2 × font size tall: "abcd" at 10 is 20 × 12.
const ApproximateTextMeasurer measurer;

Layout lay(const View &view, Size canvas, const LayoutOptions &options = {}) {
  return layout(view, canvas, measurer, options);
}

// The first node in drawing order that passes `test`.
const LaidOutNode *find(const LaidOutNode &node,
                        const std::function<bool(const LaidOutNode &)> &test) {
  // The node is tried before its children, so an outer match wins over an inner one. The pointer
  // leads into the Layout's own tree and is valid only while that Layout lives.
  if (test(node)) {
    return &node;
  }
  for (const auto &child : node.children) {
    if (const auto *hit = find(child, test)) {
      return hit;
    }
  }
  return nullptr;
}
// Compares with the node's whole string, all runs joined: "redplain" finds a text made of "red"
// and "plain". A miss records a failure and returns an empty node, because ASSERT macros cannot be
// used in a function that returns a value.
const LaidOutNode &text(const Layout &l, const std::string &string) {
  const auto *node =
      find(l.root, [&](const LaidOutNode &n) { return n.text && n.text->string() == string; });
  EXPECT_NE(node, nullptr) << string;
  static const LaidOutNode none;
  return node ? *node : none;
}
// Matches on the light value alone. The root is skipped because it carries the container
// background's colour, and texts because they carry their foreground colour; either could
// otherwise be found in place of the shape.
const LaidOutNode &colored(const Layout &l, color::Color color) {
  const auto *node = find(l.root, [&](const LaidOutNode &n) {
    return n.kind != "root" && n.color && n.color->light == color && !n.text;
  });
  EXPECT_NE(node, nullptr) << color.hex();
  static const LaidOutNode none;
  return node ? *node : none;
}

const color::Color red = color::Color::rgb(0xFF0000), green = color::Color::rgb(0x00FF00),
                   blue = color::Color::rgb(0x0000FF);

// Places `view` top-leading in a canvas so frames read as plain sizes.
View topLeading(const View &view) {
  // The infinite maximums make the frame take the whole offer, and its alignment puts the content
  // in the corner. Without it the root would centre the content, and each expected origin would
  // have to include that offset.
  return view.frame(
      {.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading});
}

} // namespace

TEST(ViewsStackLayout, FixedChildrenFirstThenEqualSharesOfTheRest) {
  // The two gaps take 20 and red 40, so 140 of the 200 points remain and green and blue get 70
  // each. Green starts at 40 + 10 = 50 and blue at 50 + 70 + 10 = 130. Neither has a height of its
  // own, so both fill the 50 offered.
  Layout l = lay(topLeading(HStack(VerticalAlignment::top, 10,
                                   {View(red).frame(40, 20), View(green), View(blue)})),
                 {200, 50});
  EXPECT_EQ(colored(l, red).frame, (Rect{0, 0, 40, 20}));
  EXPECT_EQ(colored(l, green).frame, (Rect{50, 0, 70, 50}));
  EXPECT_EQ(colored(l, blue).frame, (Rect{130, 0, 70, 50}));
}

TEST(ViewsStackLayout, TextIsLessFlexibleThanAColourAndKeepsItsWidth) {
  // The text could shrink, but a colour is more flexible, so the text is asked first.
  Layout l = lay(topLeading(HStack(VerticalAlignment::center, 0,
                                   {Text("abcdefghij").font(10).lineLimit(1), View(red)})),
                 {100, 30});
  // Ten code points of 5 points make 50, which leaves 50 for the colour. The colour also makes the
  // row 30 tall, so the 12-point line is centred at (30 - 12) / 2 = 9.
  EXPECT_EQ(text(l, "abcdefghij").frame, (Rect{0, 9, 50, 12}));
  EXPECT_EQ(colored(l, red).frame, (Rect{50, 0, 50, 30}));
}

TEST(ViewsStackLayout, CrossAxisAlignmentAndSkippedEmptyViews) {
  struct Case {
    HorizontalAlignment alignment;
    double x;
  };
  // The stack is as wide as its widest child, 50, so green, 20 wide, has 30 points of slack:
  // centre uses 15 of them and trailing all 30.
  for (Case c : {Case{HorizontalAlignment::leading, 0}, Case{HorizontalAlignment::center, 15},
                 Case{HorizontalAlignment::trailing, 30}}) {
    SCOPED_TRACE(static_cast<int>(c.alignment));
    Layout l =
        lay(topLeading(VStack(c.alignment, 4,
                              {View(red).frame(50, 10), EmptyView(), View(green).frame(20, 10)})),
            {100, 100});
    // The empty view adds no spacing: green follows red after one gap of 4.
    EXPECT_EQ(colored(l, green).frame, (Rect{c.x, 14, 20, 10}));
    const auto *stack = find(l.root, [](const LaidOutNode &n) { return n.kind == "vstack"; });
    ASSERT_NE(stack, nullptr);
    // Height is 10 + 4 + 10; a second gap around the empty view would make it 28.
    EXPECT_EQ(stack->frame.size(), (Size{50, 24}));
  }
}

TEST(ViewsSpacerLayout, TakesTheRestButNeverLessThanItsMinimum) {
  // Room to spare: the spacer pushes the second view to the far end.
  Layout roomy =
      lay(topLeading(HStack(VerticalAlignment::top, 0,
                            {View(red).frame(30, 10), Spacer(10), View(green).frame(30, 10)})),
          {200, 50});
  // The spacer takes 200 - 30 - 30 = 140, so green starts at 30 + 140.
  EXPECT_EQ(colored(roomy, green).frame.x, 170);
  // Too little room: the spacer keeps its minimum and the stack overflows instead.
  Layout tight = lay(HStack(VerticalAlignment::top, 0,
                            {View(red).frame(80, 10), Spacer(10), View(green).frame(80, 10)}),
                     {150, 50});
  EXPECT_DOUBLE_EQ(colored(tight, green).frame.x - colored(tight, red).frame.maxX(), 10);
  // A spacer in a vertical stack adds no width; minimum length 0 lets it vanish.
  Layout vertical = lay(
      topLeading(VStack(HorizontalAlignment::leading, 0, {Spacer(0), View(red).frame(30, 100)})),
      {100, 100});
  const auto *stack = find(vertical.root, [](const LaidOutNode &n) { return n.kind == "vstack"; });
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->frame.size(), (Size{30, 100}));
}

TEST(ViewsFrameLayout, FixedFramePlacesContentByAlignment) {
  struct Case {
    Alignment alignment;
    Point origin;
  };
  // The slack is 100 - 20 = 80 across and 50 - 10 = 40 down. A centred axis takes half of it, a
  // trailing or bottom one all of it, and a leading or top one none.
  for (Case c : {Case{Alignment::topLeading, {0, 0}}, Case{Alignment::center, {40, 20}},
                 Case{Alignment::bottomTrailing, {80, 40}}, Case{Alignment::leading, {0, 20}},
                 Case{Alignment::top, {40, 0}}}) {
    SCOPED_TRACE(testing::Message() << c.origin.x << "," << c.origin.y);
    Layout l = lay(topLeading(View(red).frame(20, 10).frame(100, 50, c.alignment)), {300, 300});
    EXPECT_EQ(colored(l, red).frame, (Rect{c.origin.x, c.origin.y, 20, 10}));
  }
}

TEST(ViewsFrameLayout, OneAxisFrameLeavesTheOtherToTheContent) {
  // A height-only frame around a text: the text keeps its width, the frame its height.
  Layout l = lay(topLeading(Text("abcd").font(10).frame(std::nullopt, 30)), {200, 200});
  // The height in the condition tells this frame from the outer one made by topLeading, which has
  // the same kind, is met first and is 200 tall.
  const auto *frame =
      find(l.root, [](const LaidOutNode &n) { return n.kind == "frame" && n.frame.height == 30; });
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->frame.size(), (Size{20, 30}));
  // With no alignment given the text is centred in the height: (30 - 12) / 2 = 9.
  EXPECT_EQ(text(l, "abcd").frame, (Rect{0, 9, 20, 12}));
}

TEST(ViewsFrameLayout, FlexibleFrameTakesTheOfferWithinItsLimits) {
  // Max width infinity: all the width offered, content at the leading edge.
  Layout wide = lay(topLeading(Text("abcd").font(10).frame(
                        {.maxWidth = infinity, .alignment = Alignment::leading})),
                    {120, 200});
  // Looks for the frame directly around the text, since the outer topLeading frame would match on
  // kind alone.
  const auto *frame = find(wide.root, [](const LaidOutNode &n) {
    return n.kind == "frame" && !n.children.empty() && n.children[0].kind == "text";
  });
  ASSERT_NE(frame, nullptr);
  // Only the width has a limit set, so the height comes from the text: one line of 12.
  EXPECT_EQ(frame->frame, (Rect{0, 0, 120, 12}));
  EXPECT_EQ(text(wide, "abcd").frame.x, 0);
  // Limits clamp both what the content is offered and the result.
  Layout clamped = lay(
      topLeading(View(red).frame({.minWidth = 30, .maxWidth = 60, .maxHeight = 15})), {200, 200});
  // The colour fills what it is offered, so its size shows the clamped offer: 200 becomes 60
  // across and 15 down.
  EXPECT_EQ(colored(clamped, red).frame.size(), (Size{60, 15}));
  Layout small = lay(
      topLeading(View(red).frame(10, 10).frame({.minWidth = 30, .alignment = Alignment::trailing})),
      {200, 200});
  // The content is 10 wide and the minimum widens the frame to 30; trailing alignment then puts
  // red at 30 - 10 = 20.
  EXPECT_EQ(colored(small, red).frame, (Rect{20, 0, 10, 10}));
}

TEST(ViewsPaddingLayout, EachEdgeInsetsTheContentAndShrinksItsOffer) {
  // Leading 9 and vertical 5: a wrapping text gets 9 points less width.
  Layout l =
      lay(topLeading(
              Text("abcdefghij").font(10).padding(Edges::leading, 9).padding(Edges::vertical, 5)),
          {39, 200});
  // The canvas offers 39 points of width, and the leading inset leaves 30 for the text. The second
  // line this forces makes the height 24, and the vertical insets bring it to 34.
  const LaidOutNode &t = text(l, "abcdefghij");
  EXPECT_EQ(t.frame, (Rect{9, 5, 30, 24})); // 6 code points a line at 30 points: 2 lines
  // The modifier applied last is the outermost node, so this finds the vertical padding, whose
  // frame also covers the leading one inside it.
  const auto *outer = find(l.root, [](const LaidOutNode &n) { return n.kind == "padding"; });
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->frame, (Rect{0, 0, 39, 34}));
}

TEST(ViewsLayerLayout, OverlayAndBackgroundAreOfferedTheBaseSizeAndAligned) {
  View base = View(red).frame(100, 40);
  Layout over =
      lay(topLeading(base.overlay(View(green).frame(3.5), Alignment::leading)), {300, 300});
  // The overlay fixes only its width of 3.5; its height of 40 comes from the base's size, not from
  // the 300-point canvas.
  EXPECT_EQ(colored(over, green).frame, (Rect{0, 0, 3.5, 40}));
  Layout under = lay(
      topLeading(base.background(View(blue).frame(20, 10), Alignment::bottomTrailing)), {300, 300});
  // Bottom trailing inside the 100 × 40 base: 100 - 20 = 80 and 40 - 10 = 30.
  EXPECT_EQ(colored(under, blue).frame, (Rect{80, 30, 20, 10}));
  // Drawing order: background, base, overlay.
  const auto *layer = find(under.root, [](const LaidOutNode &n) { return n.kind == "background"; });
  ASSERT_NE(layer, nullptr);
  ASSERT_EQ(layer->children.size(), 2u);
  EXPECT_EQ(layer->children[0].kind, "frame"); // the background's frame, then the base's
  EXPECT_EQ(layer->children[0].children.at(0).color, color::DynamicColor(blue));
  // The layer measures as its base does, so a background or overlay does not change the layout
  // around it.
  EXPECT_EQ(layer->frame.size(), (Size{100, 40}));
}

TEST(ViewsTextLayout, LineLimitAndHeightCutTheText) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz"; // 130 points at 10
  const std::string long_ = alphabet + alphabet;
  struct Case {
    const char *name;
    View view;
    Size size;
    int lines;
    bool truncated;
  };
  // A line of 50 points holds 10 code points. The 52 of the long text need six lines, so limits of
  // one and three cut it; the 26 of the alphabet need three lines and fit. A text shorter than the
  // offer keeps its own width, 15 for "abc".
  const Case cases[] = {
      {"one line, cut", Text(long_).font(10).lineLimit(1), {50, 12}, 1, true},
      {"three lines, cut", Text(long_).font(10).lineLimit(3), {50, 36}, 3, true},
      {"fits unwrapped", Text("abc").font(10).lineLimit(1), {15, 12}, 1, false},
      {"wraps freely", Text(alphabet).font(10), {50, 36}, 3, false}, // 26 code points: 10+10+6
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The frame fixes the width but leaves the height open, so it is the line limit, not a lack of
    // height, that cuts the text.
    Layout l = lay(topLeading(c.view.frame(50, std::nullopt, Alignment::topLeading)), {200, 200});
    const auto *t = find(l.root, [](const LaidOutNode &n) { return n.kind == "text"; });
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->frame.size(), c.size);
    EXPECT_EQ(t->textMetrics->lineCount, c.lines);
    EXPECT_EQ(t->textMetrics->truncated, c.truncated);
  }
}

TEST(ViewsTextLayout, FixedVerticalSizeTakesTheHeightItNeedsEvenWhenOfferedLess) {
  View message = Text("abcdefghijklmnopqrstuvwxyz").font(10).lineLimit(3);
  // Offered 20 points of height: without fixed size only one line fits...
  Layout squeezed = lay(topLeading(message.frame(50, 20, Alignment::topLeading)), {200, 200});
  // 20 points hold one whole line of 12; a second would need 24.
  EXPECT_EQ(text(squeezed, "abcdefghijklmnopqrstuvwxyz").textMetrics->lineCount, 1);
  // ...with it, the text wraps to the width and keeps its three lines.
  Layout fixed = lay(
      topLeading(message.fixedSize(false, true).frame(50, 20, Alignment::topLeading)), {200, 200});
  EXPECT_EQ(text(fixed, "abcdefghijklmnopqrstuvwxyz").frame.size(), (Size{50, 36}));
}

TEST(ViewsEnvironment, FontColourAndLineLimitFlowDownAndTheNearestWins) {
  auto accent = color::DynamicColor::rgb(0x0094E3, 0x2383E2);
  // The modifiers on the row set defaults for what is inside it. The image and "Join" bring their
  // own font and so ignore the 20, but take the row's colour and line limit.
  Layout l = lay(HStack(VerticalAlignment::center, 5,
                        {SystemImage("video.fill").font(10, FontWeight::semibold),
                         Text("Join").font(12, FontWeight::semibold),
                         Text("red").foregroundColor(red) + Text("plain")})
                     .foregroundColor(accent)
                     .font(20)
                     .lineLimit(1),
                 {300, 100});
  const auto *image = find(l.root, [](const LaidOutNode &n) { return n.kind == "image"; });
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->font, Font::system(10, FontWeight::semibold));
  EXPECT_EQ(image->color, accent);
  EXPECT_DOUBLE_EQ(image->frame.width, 14.5);
  EXPECT_DOUBLE_EQ(image->frame.height, 9.2);
  const auto &join = text(l, "Join");
  EXPECT_EQ(join.text->runs[0].font, Font::system(12, FontWeight::semibold));
  EXPECT_EQ(join.text->runs[0].color, accent);
  EXPECT_EQ(join.text->lineLimit, 1);
  // Joining with + gives one text node whose runs keep their own styles: the first has its own
  // colour, the second takes the row's, and both take the row's font.
  const auto &runs = text(l, "redplain").text->runs;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].color, color::DynamicColor(red));
  EXPECT_EQ(runs[1].color, accent);
  EXPECT_EQ(runs[1].font, Font::system(20));
}

TEST(ViewsEnvironment, StrikeLineTakesItsOwnColourOrTheText) {
  auto muted = color::DynamicColor::rgb(0x939391, 0x888888);
  Layout l = lay(VStack({Text("a").foregroundColor(red).strikethrough(true, muted),
                         Text("b").foregroundColor(red).strikethrough(), Text("c")}),
                 {100, 100});
  // Three cases: a strike colour of its own, a strike line that falls back to the text's colour,
  // and no strike line at all.
  EXPECT_EQ(text(l, "a").text->runs[0].strikethrough, muted);
  EXPECT_EQ(text(l, "b").text->runs[0].strikethrough, color::DynamicColor(red));
  EXPECT_EQ(text(l, "c").text->runs[0].strikethrough, std::nullopt);
}

TEST(ViewsGeometryReaderLayout, BuildsContentFromTheOfferedSizeAndTextScale) {
  Size seen;
  double scaleSeen = 0;
  // The builder runs while lay() works, so the captured locals are filled in by the time it
  // returns.
  Layout l = lay(GeometryReader([&](const GeometryProxy &proxy) {
                   seen = proxy.size;
                   scaleSeen = proxy.textScale;
                   return View(red).frame(proxy.size.width / 2, 10);
                 }),
                 {200, 100}, {.contentMargins = {10, 20, 10, 20}, .textScale = 1.3});
  // The margins come off first: 200 - 20 - 20 = 160 and 100 - 10 - 10 = 80. Half of that width
  // gives red its 80.
  EXPECT_EQ(seen, (Size{160, 80}));
  EXPECT_EQ(scaleSeen, 1.3);
  EXPECT_EQ(colored(l, red).frame, (Rect{20, 10, 80, 10})); // top leading of the content area
}

TEST(ViewsRootLayout, RightToLeftMirrorsLeadingEdgesStackOrderAndLinks) {
  // A row: a stripe overlaid on the leading edge, text inset from it, a link over the whole,
  // in a 100-point canvas with margins of 10 on the leading and 30 on the trailing side.
  const View row = HStack(VerticalAlignment::top, 0,
                          {View(red).frame(10, 10), Text("abcd").font(10).frame(30, 12)})
                       .padding(Edges::leading, 5)
                       .overlay(View(blue).frame(3, 12), Alignment::leading)
                       .link("app://row");
  GeometryProxy seen;
  const View view = GeometryReader([&](const GeometryProxy &proxy) {
    seen = proxy;
    return topLeading(row);
  });
  // In this order the second margin is the leading one and the fourth the trailing one.
  const LayoutOptions ltr{.contentMargins = {0, 10, 0, 30}};
  LayoutOptions rtl = ltr;
  rtl.layoutDirection = LayoutDirection::rightToLeft;
  rtl.contrast = ColorContrast::high;
  const Layout left = lay(view, {100, 40}, ltr);
  // Laid out after the left-to-right one on purpose of the checks below: seen keeps what the last
  // run of the builder stored.
  const Layout right = lay(view, {100, 40}, rtl);
  EXPECT_EQ(seen.layoutDirection, LayoutDirection::rightToLeft);
  EXPECT_EQ(seen.contrast, ColorContrast::high);

  EXPECT_EQ(colored(left, blue).frame, (Rect{10, 0, 3, 12}));
  // Mirroring maps a frame's x to 100 - x - width, here 100 - 10 - 3 = 87. The margins swap sides
  // too, so the content now ends 10 points from the right edge.
  EXPECT_EQ(colored(right, blue).frame, (Rect{87, 0, 3, 12})); // the stripe on the right
  EXPECT_EQ(colored(left, red).frame, (Rect{15, 0, 10, 10}));
  // Left to right red starts after the margin of 10 and the padding of 5; mirrored that is 100 -
  // 15 - 10 = 75.
  EXPECT_EQ(colored(right, red).frame, (Rect{75, 0, 10, 10})); // first child rightmost
  EXPECT_EQ(text(left, "abcd").frame.x, 25 + 5);               // 20 wide, centred in 30
  EXPECT_EQ(text(right, "abcd").frame.x, 100 - 30 - 20);
  EXPECT_EQ(text(right, "abcd").text->direction, LayoutDirection::rightToLeft);
  // Draw commands and hit regions are mirrored with the tree.
  ASSERT_EQ(right.links.size(), 1u);
  // The row is 5 + 10 + 30 = 45 wide and spans 10 to 55, which mirrors to 45 to 90. Hence x 50
  // hits the link and x 20 does not.
  EXPECT_EQ(right.links[0].rect, (Rect{100 - 55, 0, 45, 12}));
  EXPECT_EQ(left.links[0].rect, (Rect{10, 0, 45, 12}));
  EXPECT_EQ(linkAt(right, {50, 5}), "app://row");
  EXPECT_EQ(linkAt(right, {20, 5}), std::nullopt);
  for (const auto &command : right.commands) {
    if (const auto *shape = std::get_if<draw::Shape>(&command); shape && shape->color == blue) {
      EXPECT_EQ(shape->frame, (Rect{87, 0, 3, 12}));
    }
  }
}

TEST(ViewsRootLayout, ContainerBackgroundFillsTheCanvasAndContentIsCentredInTheMargins) {
  auto background = color::DynamicColor::rgb(0xFFFFFF, 0x191919);
  Layout l =
      lay(View(red).frame(20, 10).containerBackground(background).widgetURL("app://calendar"),
          {100, 60}, {.contentMargins = {10, 10, 10, 30}});
  EXPECT_EQ(l.root.kind, "root");
  EXPECT_EQ(l.root.frame, (Rect{0, 0, 100, 60}));
  EXPECT_EQ(l.root.color, background);
  EXPECT_EQ(l.root.link, "app://calendar");
  // The margins leave an area 60 × 40 starting at (10, 10). Red is centred in that, not in the
  // canvas: 10 + (60 - 20) / 2 = 30 and 10 + (40 - 10) / 2 = 25.
  EXPECT_EQ(colored(l, red).frame, (Rect{30, 25, 20, 10}));
  ASSERT_FALSE(l.commands.empty());
  // Commands are listed in painting order, so the background has to come first or it would cover
  // the content.
  const auto *first = std::get_if<draw::Shape>(&l.commands.front());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->frame, l.root.frame);
  EXPECT_EQ(first->color, background);
}

TEST(ViewsDrawList, OpacityGroupsAndClipsBracketTheirContentInOrder) {
  Layout l = lay(ZStack(Alignment::center, {View(red).frame(10, 10).opacity(0.55),
                                            View(green).frame(20, 20).clipped()}),
                 {50, 50});
  // Each child gives three commands: an opening one, its shape and the matching close. There is no
  // container background, so the root adds none.
  ASSERT_EQ(l.commands.size(), 6u);
  EXPECT_EQ(std::get<draw::BeginGroup>(l.commands[0]).opacity, 0.55);
  EXPECT_EQ(std::get<draw::Shape>(l.commands[1]).color, color::DynamicColor(red));
  EXPECT_TRUE(std::holds_alternative<draw::EndGroup>(l.commands[2]));
  // Centred in the canvas: (50 - 20) / 2 = 15.
  EXPECT_EQ(std::get<draw::PushClip>(l.commands[3]).frame, (Rect{15, 15, 20, 20}));
  EXPECT_TRUE(std::holds_alternative<draw::Shape>(l.commands[4]));
  EXPECT_TRUE(std::holds_alternative<draw::PopClip>(l.commands[5]));
  // Transparent colours take space but draw nothing.
  Layout clear = lay(View(color::Color::clear).frame(3.5, 10), {50, 50});
  EXPECT_TRUE(clear.commands.empty());
  EXPECT_EQ(colored(clear, color::Color::clear).frame.size(), (Size{3.5, 10}));
}

TEST(ViewsLayoutPurity, TheSameInputsGiveTheSameLayout) {
  View view =
      VStack(HorizontalAlignment::leading, 2,
             {Text("abcdefghij").font(10).lineLimit(1), Spacer(0), View(red).frame(10, 10)});
  Layout a = lay(view, {40, 80}), b = lay(view, {40, 80});
  // Compares the whole command lists, so any state kept between two runs that changed the output
  // would show here.
  EXPECT_EQ(a.commands, b.commands);
  // A view value reused in two places is laid out in each place.
  View square = View(blue).frame(10, 10);
  Layout twice = lay(HStack(VerticalAlignment::top, 0, {square, square}), {100, 100});
  int squares = 0;
  for (const auto &c : twice.commands) {
    squares += std::holds_alternative<draw::Shape>(c);
  }
  EXPECT_EQ(squares, 2);
}

TEST(ViewsLinkHitTest, InnermostLinkThenWidgetURLThenNothing) {
  View row = View(red).frame(100, 20).link("app://row");
  View join = View(green).frame(50, 20).link("app://join");
  // The three rows are 20 points tall each, at 0, 20 and 40. The outer link sits inside the
  // 200-point frame, so it covers just the 100 × 60 stack, and the rest of the canvas falls to the
  // widget's URL.
  Layout l =
      lay(topLeading(VStack(HorizontalAlignment::leading, 0, {row, join, View(blue).frame(100, 20)})
                         .link("app://outer")
                         .frame(200, 200, Alignment::topLeading))
              .widgetURL("app://calendar"),
          {200, 200});
  struct Case {
    Point point;
    std::optional<std::string> url;
  };
  // Right and bottom edges are exclusive: x 99.9 is in the row, x 100 is not. At (60, 25) the
  // point is past the 50-point "join" and gets the outer link. Points outside the canvas, at -1 or
  // 200, get nothing, not even the widget's URL.
  const Case cases[] = {
      {{5, 5}, "app://row"},          {{99.9, 19.9}, "app://row"}, {{100, 5}, "app://calendar"},
      {{10, 25}, "app://join"},       {{60, 25}, "app://outer"},   {{10, 45}, "app://outer"},
      {{150, 150}, "app://calendar"}, {{-1, 5}, std::nullopt},     {{200, 5}, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
    EXPECT_EQ(linkAt(l, c.point), c.url);
  }
}

TEST(ViewsLinkHitTest, ClippedLinksAreHitOnlyInsideTheClip) {
  Layout l =
      lay(topLeading(VStack(HorizontalAlignment::leading, 0,
                            {View(red).frame(50, 30), View(green).frame(50, 30).link("app://cut")})
                         .frame(50, 40, Alignment::topLeading)
                         .clipped()),
          {100, 100});
  // The link spans y 30 to 60 and the clip ends at 40, so 35 hits and 45 misses although the
  // link's own frame contains it.
  EXPECT_EQ(linkAt(l, {10, 35}), "app://cut");
  EXPECT_EQ(linkAt(l, {10, 45}), std::nullopt);
}

TEST(ViewsColorValues, ResolveHexAndOpacity) {
  auto background = color::DynamicColor::rgb(0xFFFFFF, 0x191919);
  EXPECT_EQ(background.resolve(color::Appearance::dark).hex(), "#191919FF");
  EXPECT_EQ(background.resolve(color::Appearance::light).hex(), "#FFFFFFFF");
  // Unspecified resolves to the light value.
  EXPECT_EQ(background.resolve(color::Appearance::unspecified).hex(), "#FFFFFFFF");
  EXPECT_EQ(color::Color::rgba(0x12345678).hex(), "#12345678");
  EXPECT_EQ(color::DynamicColor::rgb(0x0094E3, 0x2383E2)
                .opacity(0.45)
                .resolve(color::Appearance::dark)
                .hex(),
            "#2383E273");
  // Channels are clamped before conversion: 1.5 and 2 become FF, -1 becomes 00, and 0.5 gives
  // 127.5, rounded to 128, hex 80.
  EXPECT_EQ((color::Color{1.5, -1, 0.5, 2}).hex(), "#FF0080FF");
  EXPECT_TRUE(color::DynamicColor(color::Color::clear).isClear());
}

TEST(ViewsBadInput, NegativeAndNotANumberLengthsDegradeToZero) {
  Layout l = lay(topLeading(View(red).frame(-5, std::nan("")).padding(Edges::all, 2)), {100, 100});
  // The negative width and the NaN height both become 0, so neither spreads into the frames around
  // them.
  EXPECT_EQ(colored(l, red).frame.size(), (Size{0, 0}));
  Layout none = lay(Text("abc"), {-10, 20});
  // The canvas is corrected axis by axis: the bad width becomes 0 and the valid height of 20
  // stays.
  EXPECT_EQ(none.canvas, (Size{0, 20}));
}

} // namespace vornic::views
