#pragma once
// The test driver's exports, added to GestureBridge's own in the build that tests load.

#include "addons/common/node_api_helpers.h"

namespace vornic::gestures {

// Main thread of each environment that loads the driver build. False, with an exception pending,
// when the runtime refuses.
bool defineTestDriverFunctions(napi_env env, napi_value exports);

} // namespace vornic::gestures
