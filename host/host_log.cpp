#include "host/host_log.h"

#include "host/extension_process.h"

#include <charconv>
#include <cmath>
#include <ctime>

namespace vornic::host {

std::string logInstant(clock::MsInstant instant) {
  const double ms = instant.sinceEpochMilliseconds();
  // Fixed notation, as the timeline texts write instants; one too long for that (far beyond any
  // date) in the shortest form.
  char digits[64];
  const auto written = std::to_chars(digits, digits + sizeof digits, ms, std::chars_format::fixed);
  std::string text =
      written.ec == std::errc{} ? std::string(digits, written.ptr) : numberArgument(ms);
  const double seconds = std::floor(clock::instantOf(instant).seconds());
  char local[64] = "?";
  // Beyond what time_t and a calendar hold the local time stays unknown.
  if (std::abs(seconds) < 1e15) {
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm fields{};
    if (::localtime_r(&whole, &fields)) {
      std::strftime(local, sizeof local, "%Y-%m-%d %H:%M:%S %z", &fields);
    }
  }
  return text + " (" + local + ")";
}

} // namespace vornic::host
