#pragma once
// The toolkit draws in the platform's colour types; these names let views say `Color` and
// `Appearance` as they always have.

#include "platform/color/color.h"

namespace vornic::views {

using color::Appearance;
using color::Color;
using color::DynamicColor;

} // namespace vornic::views
