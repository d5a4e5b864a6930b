/*
 * Checks the text the log gives an instant, whole milliseconds followed by local time, and the
 * prefix that starts a host line. Local time depends on the process-wide TZ, so a guard object
 * sets the zone for the test and puts the old one back.
 */
#include "host/host_log.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>

namespace vornic::host {

namespace {

// TZ for one test, and what it was after.
class ZoneFor {
public:
  explicit ZoneFor(const char *zone) {
    if (const char *before = std::getenv("TZ")) {
      before_ = before;
    }
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ZoneFor(const ZoneFor &) = delete;
  ZoneFor &operator=(const ZoneFor &) = delete;
  ~ZoneFor() {
    if (before_) {
      ::setenv("TZ", before_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

private:
  // Empty means TZ was not set before, so the destructor removes it instead of setting it to an
  // empty text.
  std::optional<std::string> before_;
};

} // namespace

TEST(HostLog, AnInstantShowsItsWholeMillisecondsAndTheLocalTime) {
  const ZoneFor berlin("Europe/Berlin");
  // Milliseconds round, but the clock time goes down to the whole second: -0.25 prints as 0 yet
  // shows 00:59:59.
  const std::pair<double, const char *> rows[] = {
      {1709629200000, "1709629200000 (2024-03-05 10:00:00 +0100)"},
      {1709629200000.4, "1709629200000 (2024-03-05 10:00:00 +0100)"},
      {1709629200000.5, "1709629200001 (2024-03-05 10:00:00 +0100)"},
      {1719820800250, "1719820800250 (2024-07-01 10:00:00 +0200)"},
      {-0.25, "0 (1970-01-01 00:59:59 +0100)"},
      {-1500, "-1500 (1970-01-01 00:59:58 +0100)"},
      {HUGE_VAL, "inf (?)"},
      {-1e300, "-1e+300 (?)"},
  };
  for (const auto &[ms, logged] : rows) {
    EXPECT_EQ(logInstant(clock::atMilliseconds(ms)), logged);
  }
  std::ostringstream line;
  line << hostLog << "stopped";
  EXPECT_EQ(line.str(), "widget-host: stopped");
}

} // namespace vornic::host
