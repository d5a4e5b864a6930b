#pragma once
// Views: immutable values built afresh for every render, with a fluent API close to a declarative
// UI framework's. A `View` is a cheap handle (shared pointer to a constant node); every modifier
// returns a new view wrapping the old one, the first modifier innermost:
//
//   VStack(HorizontalAlignment::leading, 1, {
//       Text(title).font(13, FontWeight::regular).foregroundColor(fg).lineLimit(1),
//       (Text("Now").foregroundColor(red) + Text("  ·  Room 1")).font(11.5).lineLimit(1),
//   })
//       .frame({.maxWidth = infinity, .alignment = Alignment::leading})
//       .padding(Edges::leading, 9)
//       .overlay(RoundedRectangle(2, CornerStyle::continuous).fill(stripe).frame(3.5),
//                Alignment::leading)
//       .opacity(0.55)
//       .link("vornicemail://...");
//
// Layout (layout.h) follows the two-step contract: a parent proposes a size, the child picks its
// own size, the parent places it. Environment modifiers (`font`, `foregroundColor`, `lineLimit`,
// `multilineTextAlignment`) flow down to every text and symbol inside the view they modify; a
// value set closer to the text wins.

#include "platform/color/color.h"
#include "platform/views/geometry.h"
#include "platform/views/text.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vornic::views {

struct ViewNode; // defined in view_node.h, read only by the layout

// Limits of a flexible frame; unset members leave that side free. `infinity` as a maximum makes
// the frame take all that is offered on that axis.
struct FrameLimits {
  std::optional<double> minWidth = std::nullopt;
  std::optional<double> idealWidth = std::nullopt;
  std::optional<double> maxWidth = std::nullopt;
  std::optional<double> minHeight = std::nullopt;
  std::optional<double> idealHeight = std::nullopt;
  std::optional<double> maxHeight = std::nullopt;
  Alignment alignment = Alignment::center;
};

enum class ButtonStyle { plain };

class View {
public:
  // The empty view: no size, draws nothing; stacks skip it (no spacing around it).
  View();
  // A colour as a view: fills all the space offered (`Color::clear` takes space, shows nothing).
  View(const color::Color &color);
  View(const color::DynamicColor &color);
  explicit View(std::shared_ptr<const ViewNode> node) : node_(std::move(node)) {}

  // Fixed frame: each given length is proposed to the content and is this view's size on that
  // axis; an axis left nullopt takes the content's size. The content is placed by `alignment`.
  View frame(std::optional<double> width, std::optional<double> height = std::nullopt,
             Alignment alignment = Alignment::center) const;
  // Flexible frame: the proposal is clamped to the limits before it reaches the content; on each
  // axis the result is the content's size pushed towards the proposal within the limits.
  View frame(const FrameLimits &limits) const;
  View padding(Edges edges, double length) const;
  View padding(double length) const { return padding(Edges::all, length); }
  View padding(const EdgeInsets &insets) const;
  // `other` is offered this view's size and placed on it by `alignment`; this view's size is
  // unchanged. A background is drawn behind, an overlay on top.
  View background(const View &other, Alignment alignment = Alignment::center) const;
  View overlay(const View &other, Alignment alignment = Alignment::center) const;
  // The view drawn as one group at `value` × its opacity (overlapping parts do not add up).
  View opacity(double value) const;
  // Nothing of the view is drawn (or hit) outside its frame.
  View clipped() const;
  // The view's frame becomes a hit region opening `url`; an inner link wins over an outer one.
  // `accessibilityLabel`, when not empty, names the link to assistive technology in place of
  // its texts.
  View link(std::string url, std::string accessibilityLabel = {}) const;
  // Proposes nothing (ideal size) on the chosen axes: a text with `fixedSize(false, true)` wraps
  // to the offered width and always takes the height it needs.
  View fixedSize(bool horizontal = true, bool vertical = true) const;

  // Environment for every text and symbol inside.
  View font(const Font &font) const;
  View font(double size, FontWeight weight = FontWeight::regular) const {
    return font(Font{size, weight});
  }
  View foregroundColor(const color::DynamicColor &color) const;
  View lineLimit(std::optional<int> lines) const;
  View multilineTextAlignment(TextAlignment alignment) const;

  // Links draw only their label in this toolkit, so the plain style changes nothing.
  View buttonStyle(ButtonStyle) const { return *this; }
  // Widget-level values: layout() takes the outermost of each from anywhere in the tree and puts
  // them on the root: the background fills the whole canvas (content margins included), the URL
  // is the link of every point that no inner link covers.
  View containerBackground(const color::DynamicColor &color) const;
  View widgetURL(std::string url) const;

  const std::shared_ptr<const ViewNode> &node() const { return node_; }

private:
  std::shared_ptr<const ViewNode> node_;
};

// A text: one or more runs joined with `+`, each keeping its own colour, font and strike line.
// Text-level modifiers fill in what a run has not set itself, so
// `(Text("Now").foregroundColor(red) + Text(" · Room")).foregroundColor(muted)` draws "Now" red.
// Invalid UTF-8 is replaced by U+FFFD.
class Text : public View {
public:
  explicit Text(std::string string);

  Text font(const Font &font) const;
  Text font(double size, FontWeight weight = FontWeight::regular) const {
    return font(Font{size, weight});
  }
  Text fontWeight(FontWeight weight) const;
  Text foregroundColor(const color::DynamicColor &color) const;
  // A strike line through the text, in `color` (nullopt: the text's own colour).
  Text strikethrough(bool active = true,
                     std::optional<color::DynamicColor> color = std::nullopt) const;
  Text operator+(const Text &other) const;

  struct Part {
    std::string text;
    std::optional<Font> font;
    std::optional<FontWeight> weight;
    std::optional<color::DynamicColor> color;
    std::optional<bool> struck;
    std::optional<color::DynamicColor> strikeColor;
  };
  const std::vector<Part> &parts() const { return parts_; }

private:
  explicit Text(std::vector<Part> parts);
  std::vector<Part> parts_;
};

enum class CornerStyle { circular, continuous };

// A shape: fill it, stroke its border inside its bounds, or use it as a view as it is (filled
// with the foreground colour). Shapes take all the space offered.
class Shape {
public:
  enum class Kind { rectangle, roundedRectangle };
  Shape(Kind kind, double cornerRadius, CornerStyle style)
      : kind_(kind), cornerRadius_(cornerRadius), style_(style) {}

  View fill(const color::DynamicColor &color) const;
  // The outline inset by half the line width, so the stroke stays inside the shape's frame.
  View strokeBorder(const color::DynamicColor &color, double lineWidth = 1) const;
  operator View() const;

private:
  View make(std::optional<color::DynamicColor> color, std::optional<double> lineWidth) const;
  Kind kind_;
  double cornerRadius_;
  CornerStyle style_;
};

// Stacks place children one after another along their axis with `spacing` points between them
// and align them across by `alignment`. Room along the axis goes first to the least flexible
// children, then in equal shares to the others (spacers last).
View VStack(HorizontalAlignment alignment, double spacing, std::vector<View> children);
View VStack(std::vector<View> children); // centred, spacing 8
View HStack(VerticalAlignment alignment, double spacing, std::vector<View> children);
View HStack(std::vector<View> children); // centred, spacing 8
// Children on top of each other, each placed by `alignment`; as large as the largest.
View ZStack(Alignment alignment, std::vector<View> children);
// Flexible space along the enclosing stack's axis, never shorter than `minLength`; outside a
// stack it is flexible on both axes.
View Spacer(double minLength = 8);
inline View EmptyView() {
  return View();
}
// A named symbol drawn as a vector glyph whose box scales with the font size (environment font).
// Known names: "video.fill". Other names take the same box and draw nothing.
View SystemImage(std::string name);
inline Shape Rectangle() {
  return Shape(Shape::Kind::rectangle, 0, CornerStyle::circular);
}
inline Shape RoundedRectangle(double cornerRadius, CornerStyle style = CornerStyle::circular) {
  return Shape(Shape::Kind::roundedRectangle, cornerRadius, style);
}
// A link around a label: see View::link.
View Link(std::string url, const View &label, std::string accessibilityLabel = {});

// What a geometry reader's builder receives.
struct GeometryProxy {
  Size size;              // the space the reader was given
  double textScale = 1.0; // the render's text size factor (LayoutOptions::textScale)
  LayoutDirection layoutDirection = LayoutDirection::leftToRight; // LayoutOptions::layoutDirection
  ColorContrast contrast = ColorContrast::standard;               // LayoutOptions::contrast
  // Set by the layout: see sizeThatFits.
  std::function<Size(const View &, ProposedSize)> measure;

  // The size `view` takes when offered `proposal`, in the reader's environment and with the
  // render's text measurer, exactly as the layout would size it there; nothing is placed or
  // drawn. For content that sizes a slot by what will be drawn in it. Zero without a layout.
  Size sizeThatFits(const View &view, ProposedSize proposal) const {
    return measure ? measure(view, proposal) : Size{};
  }
};
// Takes all the space offered and builds its content from that size; the content is offered the
// same size and placed at the top leading corner.
View GeometryReader(std::function<View(const GeometryProxy &)> content);

} // namespace vornic::views
