#pragma once
// What the host keeps of a rendered widget: the laid-out view tree the widget program writes next
// to its image, and the click lookup on it. A click opens the innermost link drawn under the point
// (a row, the join button), else the widget's own link on the root: the answer the widget's own
// hit test gives for the same layout.

#include "platform/error/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace vornic::host {

// The link a click at (x, y), in points from the widget's top-left corner, opens; nothing when the
// point is outside the widget or nothing there has a link. An error for a malformed tree.
error::Result<std::optional<std::string>> linkAtPoint(std::string_view treeJson, double x,
                                                      double y);

// "systemSmall" -> "small", "systemExtraLarge" -> "extraLarge": the widget program's family names.
std::string renderFamilyName(std::string_view registryFamily);

} // namespace vornic::host
