#pragma once
// The toolkit draws in the platform's colour types; these names let views say `Color` and
// `Appearance` as they always have.

#include "platform/color/color.h"

namespace platform::views {

using platform::Appearance;
using platform::Color;
using platform::DynamicColor;

} // namespace platform::views
