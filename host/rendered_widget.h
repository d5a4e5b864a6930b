#pragma once
// What the host keeps of a rendered widget: the laid-out view tree the widget program writes next
// to its image, and the click lookup on it. A click opens the innermost link drawn under the point
// (a row, the join button), else the widget's own link on the root: the answer the widget's own
// hit test gives for the same layout.

#include "platform/error/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornic::host {

// The link a click at (x, y), in points from the widget's top-left corner, opens; nothing when the
// point is outside the widget or nothing there has a link. An error for a malformed tree.
error::Result<std::optional<std::string>> linkAtPoint(std::string_view treeJson, double x,
                                                      double y);

// The widget's own link: the root node's; nothing for a malformed tree or a root without one.
std::optional<std::string> widgetLink(std::string_view treeJson);

// What assistive technologies read: the texts the widget shows, in the order the tree draws them
// (reading order), each link with the name the widget gives it (its `accessibilityLabel`, else
// the texts drawn inside its node that hold a letter or digit: a separator says nothing), and the
// widget's own name from the root's `accessibilityLabel` (empty when it gives none).
struct AccessibleLink {
  std::string url;
  std::string label;
  double x = 0, y = 0, width = 0, height = 0; // its frame, in points
  bool operator==(const AccessibleLink &) const = default;
};
struct AccessibleWidget {
  std::vector<std::string> texts;
  std::vector<AccessibleLink> links; // inner links, not the widget's own
  std::string name;
  bool operator==(const AccessibleWidget &) const = default;
};
AccessibleWidget accessibleWidget(std::string_view treeJson);

} // namespace vornic::host
