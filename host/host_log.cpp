#include "host/host_log.h"

#include "host/extension_process.h"

#include <charconv>
#include <cmath>
#include <ctime>

namespace vornic::host {

std::string logInstant(clock::MsInstant instant) {
  const double ms = instant.sinceEpochMilliseconds();
  // Whole milliseconds, as the log has always shown them: enough for a person and for --now
  // (a picture drawn half a millisecond off is the same picture), never "-0"; one too long for
  // fixed notation (far beyond any date) in the shortest form.
  char digits[32];
  const auto written =
      std::to_chars(digits, digits + sizeof digits, std::round(ms) + 0.0, std::chars_format::fixed);
  std::string text = std::isfinite(ms) && std::abs(ms) < 1e18 && written.ec == std::errc{}
                         ? std::string(digits, written.ptr)
                         : numberArgument(ms);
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
