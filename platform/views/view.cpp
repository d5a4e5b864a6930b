/*
 * Builds trees of constant view nodes; nothing is measured or drawn here. A View modifier leaves
 * its receiver as it was and returns a new View whose node holds that receiver, so the last call
 * in a chain becomes the outermost node and call order shapes the tree. Text works differently: it
 * keeps a list of parts beside its node, and its own modifiers edit a copy of that list and build
 * a new Text from it, adding no wrapper.
 */
#include "platform/views/view.h"

#include "platform/views/view_node.h"

#include <glib.h>

namespace vornic::views {

namespace {

// The node is const from creation on, so several views can point to the same one and no later
// modifier can change it under them.
template <class T> View make(T &&content) {
  return View(std::make_shared<const ViewNode>(ViewNode{std::forward<T>(content)}));
}

// Built on first use, then shared by default-constructed views. It must come from make(), because
// View() calls this function and would re-enter the initialisation of the static.
const View &emptyView() {
  static const View empty = make(node::Empty{});
  return empty;
}

// Valid text passes through untouched. Otherwise GLib puts U+FFFD in place of the bad bytes, so
// "a\xFFb" becomes "a", U+FFFD, "b". The length is passed explicitly, so a NUL inside the string
// counts as invalid and does not end it early.
std::string validUtf8(std::string text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return text;
  }
  gchar *fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(fixed);
  g_free(fixed);
  return result;
}

std::vector<Text::Part> singlePart(std::string text) {
  std::vector<Text::Part> parts(1);
  parts.front().text = std::move(text);
  return parts;
}

} // namespace

View::View() : node_(emptyView().node_) {}
View::View(const color::Color &color) : View(color::DynamicColor(color)) {}
View::View(const color::DynamicColor &color) : node_(make(node::Fill{color}).node_) {}

View View::frame(std::optional<double> width, std::optional<double> height,
                 Alignment alignment) const {
  return make(node::Frame{*this, width, height, alignment});
}
View View::frame(const FrameLimits &limits) const {
  return make(node::FlexFrame{*this, limits});
}
// Edges outside the set keep the EdgeInsets default. With top and leading at 8, just those two
// insets become 8.
View View::padding(Edges edges, double length) const {
  EdgeInsets insets;
  if (contains(edges, Edges::top)) {
    insets.top = length;
  }
  if (contains(edges, Edges::leading)) {
    insets.leading = length;
  }
  if (contains(edges, Edges::bottom)) {
    insets.bottom = length;
  }
  if (contains(edges, Edges::trailing)) {
    insets.trailing = length;
  }
  return padding(insets);
}
View View::padding(const EdgeInsets &insets) const {
  return make(node::Padding{*this, insets});
}
View View::background(const View &other, Alignment alignment) const {
  // Same node as overlay(); the final flag alone tells the two apart.
  return make(node::Layer{*this, other, alignment, true});
}
View View::overlay(const View &other, Alignment alignment) const {
  return make(node::Layer{*this, other, alignment, false});
}
View View::opacity(double value) const {
  return make(node::Opacity{*this, value});
}
View View::clipped() const {
  return make(node::Clip{*this});
}
View View::link(std::string url, std::string accessibilityLabel) const {
  return make(node::Link{*this, std::move(url), std::move(accessibilityLabel)});
}
View View::fixedSize(bool horizontal, bool vertical) const {
  return make(node::FixedSize{*this, horizontal, vertical});
}
// Each environment modifier sets one value and leaves the other three empty, so chaining font and
// lineLimit nests two nodes.
View View::font(const Font &font) const {
  return make(node::Environment{*this, font, {}, {}, {}});
}
View View::foregroundColor(const color::DynamicColor &color) const {
  return make(node::Environment{*this, {}, color, {}, {}});
}
View View::lineLimit(std::optional<int> lines) const {
  return make(node::Environment{*this, {}, {}, lines, {}});
}
View View::multilineTextAlignment(TextAlignment alignment) const {
  return make(node::Environment{*this, {}, {}, {}, alignment});
}
View View::containerBackground(const color::DynamicColor &color) const {
  return make(node::ContainerBackground{*this, color});
}
View View::widgetURL(std::string url) const {
  return make(node::WidgetURL{*this, std::move(url)});
}

Text::Text(std::string string) : Text(singlePart(validUtf8(std::move(string)))) {}

// The base is initialised before parts_, so the node copies the parts first and the move comes
// after. Strings are taken as they are: UTF-8 repair happens in the string constructor.
Text::Text(std::vector<Part> parts)
    : View(make(node::TextContent{parts}).node()), parts_(std::move(parts)) {}

Text Text::font(const Font &font) const {
  auto parts = parts_;
  for (auto &part : parts) {
    // The first setting wins: Text("a") at size 20 plus Text("b"), then font size 12, leaves "a"
    // at 20 and gives "b" 12.
    if (!part.font) {
      part.font = font;
    }
  }
  return Text(std::move(parts));
}
Text Text::fontWeight(FontWeight weight) const {
  auto parts = parts_;
  for (auto &part : parts) {
    if (!part.weight) {
      part.weight = weight;
    }
  }
  return Text(std::move(parts));
}
Text Text::foregroundColor(const color::DynamicColor &color) const {
  auto parts = parts_;
  for (auto &part : parts) {
    if (!part.color) {
      part.color = color;
    }
  }
  return Text(std::move(parts));
}
Text Text::strikethrough(bool active, std::optional<color::DynamicColor> color) const {
  auto parts = parts_;
  for (auto &part : parts) {
    // The line colour is set together with the strike, so a part that is already struck ignores a
    // colour from a later call.
    if (!part.struck) {
      part.struck = active;
      part.strikeColor = color;
    }
  }
  return Text(std::move(parts));
}
Text Text::operator+(const Text &other) const {
  auto parts = parts_;
  parts.insert(parts.end(), other.parts_.begin(), other.parts_.end());
  return Text(std::move(parts));
}

View Shape::fill(const color::DynamicColor &color) const {
  return make(color, std::nullopt);
}
View Shape::strokeBorder(const color::DynamicColor &color, double lineWidth) const {
  return make(color, lineWidth);
}
Shape::operator View() const {
  return make(std::nullopt, std::nullopt);
}
View Shape::make(std::optional<color::DynamicColor> color, std::optional<double> lineWidth) const {
  // The views:: qualifier is needed because the member make hides the free one. An empty line
  // width marks a shape that is not stroked.
  return views::make(node::Shape{kind_, cornerRadius_, style_, color, lineWidth});
}

View VStack(HorizontalAlignment alignment, double spacing, std::vector<View> children) {
  // The caller picks the horizontal alignment only; center fills the vertical half of the pair.
  // HStack does the reverse.
  return make(node::Stack{Axis::vertical, Alignment{alignment, VerticalAlignment::center}, spacing,
                          std::move(children)});
}
View VStack(std::vector<View> children) {
  return VStack(HorizontalAlignment::center, 8, std::move(children));
}
View HStack(VerticalAlignment alignment, double spacing, std::vector<View> children) {
  return make(node::Stack{Axis::horizontal, Alignment{HorizontalAlignment::center, alignment},
                          spacing, std::move(children)});
}
View HStack(std::vector<View> children) {
  return HStack(VerticalAlignment::center, 8, std::move(children));
}
View ZStack(Alignment alignment, std::vector<View> children) {
  return make(node::ZStack{alignment, std::move(children)});
}
View Spacer(double minLength) {
  return make(node::Spacer{minLength});
}
View SystemImage(std::string name) {
  return make(node::Symbol{std::move(name)});
}
View Link(std::string url, const View &label, std::string accessibilityLabel) {
  return label.link(std::move(url), std::move(accessibilityLabel));
}
// The callback is stored, not run, so whatever it captures by reference must still be alive when
// it is called later.
View GeometryReader(std::function<View(const GeometryProxy &)> content) {
  return make(node::Geometry{std::move(content)});
}

} // namespace vornic::views
