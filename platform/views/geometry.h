#pragma once
// Points, sizes, rectangles, insets and alignments of the view toolkit. Every length is in points
// (device-independent); a render multiplies by its pixel scale only at the very end.
//
// y grows downward from the top-left corner, as the widget's layouts and cairo measure. The window
// stand-in's Point, Size and Rect (platform/window) measure y upward from the bottom left, as the
// desktop application's own window system does; the two sets are kept apart so that a point of
// one cannot be passed where the other is meant without a deliberate conversion.

#include <limits>
#include <optional>

namespace vornic::views {

inline constexpr double infinity = std::numeric_limits<double>::infinity();

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point &) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size &) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  Size size() const { return {width, height}; }
  // Half-open: the leading and top edges belong to the rectangle, the others do not.
  bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
  Rect intersection(const Rect &other) const;
  bool operator==(const Rect &) const = default;
};

// What a parent offers a child on each axis: a length, nothing (nullopt: "your ideal size"), or
// `infinity` ("as much as you can take").
struct ProposedSize {
  std::optional<double> width;
  std::optional<double> height;
  bool operator==(const ProposedSize &) const = default;
};

struct EdgeInsets {
  double top = 0;
  double leading = 0;
  double bottom = 0;
  double trailing = 0;
  bool operator==(const EdgeInsets &) const = default;
};

// A set of edges for padding: combine with `|`.
enum class Edges : unsigned {
  top = 1,
  leading = 2,
  bottom = 4,
  trailing = 8,
  horizontal = leading | trailing,
  vertical = top | bottom,
  all = top | leading | bottom | trailing,
};
constexpr Edges operator|(Edges a, Edges b) {
  return static_cast<Edges>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool contains(Edges set, Edges edge) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(edge)) != 0;
}

// Which side is leading: the left in a left-to-right layout, the right in a right-to-left one.
// Layout works in leading/trailing terms and mirrors the finished result for right to left.
enum class LayoutDirection { leftToRight, rightToLeft };

// How strongly texts must stand out from their background: the desktop's accessibility setting.
// The toolkit only hands it to geometry readers; views choose their colours by it.
enum class ColorContrast { standard, high };

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };

struct Alignment {
  HorizontalAlignment horizontal = HorizontalAlignment::center;
  VerticalAlignment vertical = VerticalAlignment::center;

  static const Alignment center, leading, trailing, top, bottom, topLeading, topTrailing,
      bottomLeading, bottomTrailing;
  bool operator==(const Alignment &) const = default;
};

inline constexpr Alignment Alignment::center{HorizontalAlignment::center,
                                             VerticalAlignment::center};
inline constexpr Alignment Alignment::leading{HorizontalAlignment::leading,
                                              VerticalAlignment::center};
inline constexpr Alignment Alignment::trailing{HorizontalAlignment::trailing,
                                               VerticalAlignment::center};
inline constexpr Alignment Alignment::top{HorizontalAlignment::center, VerticalAlignment::top};
inline constexpr Alignment Alignment::bottom{HorizontalAlignment::center,
                                             VerticalAlignment::bottom};
inline constexpr Alignment Alignment::topLeading{HorizontalAlignment::leading,
                                                 VerticalAlignment::top};
inline constexpr Alignment Alignment::topTrailing{HorizontalAlignment::trailing,
                                                  VerticalAlignment::top};
inline constexpr Alignment Alignment::bottomLeading{HorizontalAlignment::leading,
                                                    VerticalAlignment::bottom};
inline constexpr Alignment Alignment::bottomTrailing{HorizontalAlignment::trailing,
                                                     VerticalAlignment::bottom};

// Where a child of size `inner` sits inside `outer` for an alignment.
Point alignedOrigin(const Rect &outer, Size inner, Alignment alignment);

} // namespace vornic::views
