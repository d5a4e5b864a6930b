#include "addons/thumbnail/pool_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace vornic::thumbnail {

namespace {

int settingFromEnvironment(const char *name, int fallback, int lowest, int highest) {
  const char *text = std::getenv(name);
  if (text == nullptr || *text == '\0') {
    return fallback;
  }
  char *end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (*end != '\0' || end == text) {
    return fallback;
  }
  if (errno == ERANGE) {
    return value < 0 ? lowest : highest;
  }
  return static_cast<int>(std::clamp<long long>(value, lowest, highest));
}

} // namespace

PoolSettings PoolSettings::fromEnvironment() {
  PoolSettings settings;
  settings.timeoutMs =
      settingFromEnvironment("VORNIC_THUMBNAIL_TIMEOUT_MS", settings.timeoutMs, 100, 60000);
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
  settings.backstopMs =
      settingFromEnvironment("VORNIC_THUMBNAIL_BACKSTOP_MS", 4 * settings.timeoutMs, 100, 600000);
  if (const char *home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    settings.home = home;
  }
  return settings;
}

long long PoolSettings::cpuSeconds() const {
  // Four calls' worth of the wall-clock limit; a minute at least, for a helper that renders
  // many small previews between checks.
  return std::max(60LL, 4LL * ((timeoutMs + 999) / 1000));
}

} // namespace vornic::thumbnail
