#include "addons/thumbnail/pool_settings.h"

#include "platform/number/number.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vornic::thumbnail {

namespace {

// A value outside its range is held to the nearest end; text that is no number leaves the default.
int settingFromEnvironment(const char *name, int fallback, int lowest, int highest) {
  const char *text = std::getenv(name);
  if (text == nullptr) {
    return fallback;
  }
  return static_cast<int>(number::parseIntegerHeld(text, lowest, highest).value_or(fallback));
}

} // namespace

PoolSettings PoolSettings::fromEnvironment() {
  PoolSettings settings;
  const int timeoutMs = settingFromEnvironment("VORNIC_THUMBNAIL_TIMEOUT_MS", 10000, 100, 60000);
  settings.timeLimit = clock::milliseconds(timeoutMs);
  settings.memoryMb =
      settingFromEnvironment("VORNIC_THUMBNAIL_MEMORY_MB", settings.memoryMb, 64, 8192);
  settings.maxHelpers =
      settingFromEnvironment("VORNIC_THUMBNAIL_HELPERS", settings.maxHelpers, 1, 16);
  settings.recycleCalls =
      settingFromEnvironment("VORNIC_THUMBNAIL_RECYCLE_CALLS", settings.recycleCalls, 1, 10000);
  settings.recycleMb =
      settingFromEnvironment("VORNIC_THUMBNAIL_RECYCLE_MB", settings.recycleMb, 16, 8192);
  // A helper's threads together may spend CPU time faster than the clock runs: the backstop may
  // be under the time limit.
  settings.backstop = clock::milliseconds(
      settingFromEnvironment("VORNIC_THUMBNAIL_BACKSTOP_MS", 4 * timeoutMs, 100, 600000));
  if (const char *home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    settings.home = home;
  }
  return settings;
}

long long PoolSettings::cpuSeconds() const {
  // Four calls' worth of the wall-clock limit; a minute at least, for a helper that renders
  // many small previews between checks.
  return std::max(60LL, 4LL * static_cast<long long>(std::ceil(timeLimit.inSeconds())));
}

} // namespace vornic::thumbnail
