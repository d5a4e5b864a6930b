#include "platform/calendar/current_zone.h"

#include "platform/clock/instant.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

// cctz, abseil's reader of the system's compiled zone files (TZif), as Debian ships it on its own:
// a small static library with no further dependency.
#include <absl/time/internal/cctz/include/cctz/civil_time.h>
#include <absl/time/internal/cctz/include/cctz/time_zone.h>
#include <absl/time/internal/cctz/include/cctz/zone_info_source.h>
#include <absl/time/internal/cctz/src/time_zone_posix.h>

namespace absl::time_internal::cctz_extension {

namespace {

namespace cctz = absl::time_internal::cctz;

// A zone given as a POSIX rule in TZ ("JST-9", "CET-1CEST,M3.5.0,M10.5.0/3") rather than by name:
// the zone files hold no such name, so its data is made here as a TZif file of one local time type
// whose footer holds the rule, as zic writes it.
class PosixRuleSource : public cctz::ZoneInfoSource {
public:
  explicit PosixRuleSource(std::string data) : data_(std::move(data)) {}
  std::size_t Read(void *into, std::size_t size) override {
    size = std::min(size, data_.size() - position_);
    std::memcpy(into, data_.data() + position_, size);
    position_ += size;
    return size;
  }
  int Skip(std::size_t offset) override {
    if (offset > data_.size() - position_) {
      return -1;
    }
    position_ += offset;
    return 0;
  }

private:
  std::string data_;
  std::size_t position_ = 0;
};

void appendBigEndian(std::string &out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

std::unique_ptr<cctz::ZoneInfoSource> posixRuleSource(const std::string &rule) {
  cctz::PosixTimeZone parsed;
  if (!cctz::ParsePosixSpec(rule, &parsed)) {
    return nullptr;
  }
  const std::string abbreviation = parsed.std_abbr;
  auto header = [&](char version) {
    std::string out = "TZif";
    out += version;
    out.append(15, '\0');
    for (std::uint32_t count : {0u, 0u, 0u, 1u, 1u, std::uint32_t(abbreviation.size() + 1)}) {
      appendBigEndian(out, count); // UT/local, standard/wall, leap, transition, type, character
    }
    return out;
  };
  // One transition, at the epoch, into the one type: cctz extends a zone by its rule only from
  // a transition at or after the epoch (earlier instants keep standard time).
  auto block = [&](int timeBytes) {
    std::string out(static_cast<std::size_t>(timeBytes), '\0');          // the transition's time: 0
    out += '\0';                                                         // into type 0
    appendBigEndian(out, static_cast<std::uint32_t>(parsed.std_offset)); // seconds east of UTC
    out += '\0';                                                         // not daylight saving
    out += '\0';                                                         // abbreviation at 0
    out.append(abbreviation).append(1, '\0');
    return out;
  };
  return std::make_unique<PosixRuleSource>(header('2') + block(4) + header('2') + block(8) + "\n" +
                                           rule + "\n");
}

std::unique_ptr<cctz::ZoneInfoSource> zoneFilesThenPosixRules(
    const std::string &name,
    const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string &)> &zoneFiles) {
  if (auto source = zoneFiles(name)) {
    return source;
  }
  return posixRuleSource(name);
}

} // namespace

// cctz's documented way to give it zone data of one's own; zone files keep the first say.
ZoneInfoSourceFactory zone_info_source_factory = zoneFilesThenPosixRules;

} // namespace absl::time_internal::cctz_extension

namespace vornic::calendar {

namespace {

namespace cctz = absl::time_internal::cctz;
using Seconds = cctz::time_point<cctz::seconds>;

// The zone named by TZ (a leading ':' dropped, as POSIX allows), else the one /etc/localtime
// links to. The link is followed on each call, so that a long-running process sees the user change
// the system's zone; cctz keeps each zone it has loaded, keyed by its name. A TZ that names no
// zone file is read as a POSIX rule; one that is neither reads as UTC.
cctz::time_zone currentZone() {
  std::string name;
  if (const char *tz = std::getenv("TZ")) {
    name = tz[0] == ':' ? tz + 1 : tz;
  } else {
    std::array<char, 4096> target{};
    const ssize_t length = ::readlink("/etc/localtime", target.data(), target.size() - 1);
    // A copied file rather than a link: cctz reads it under its own name for the local zone.
    name = length > 0 ? std::string(target.data(), static_cast<size_t>(length)) : "localtime";
    if (!name.empty() && name[0] != '/') {
      name = "/etc/" + name; // relative links are relative to the link's folder
    }
  }
  cctz::time_zone zone;
  cctz::load_time_zone(name, &zone); // leaves UTC when the name names no zone
  return zone;
}

bool placeable(double seconds) {
  return std::isfinite(seconds) && std::abs(seconds) <= calendarLimitSeconds;
}

std::optional<Seconds> wholeSeconds(clock::Instant t) {
  if (!placeable(t.seconds())) {
    return std::nullopt;
  }
  return Seconds(cctz::seconds(static_cast<std::int64_t>(std::floor(t.seconds()))));
}

std::optional<clock::Instant> instantOf(Seconds whole, double fraction) {
  const double seconds = static_cast<double>(whole.time_since_epoch().count()) + fraction;
  if (!placeable(seconds)) {
    return std::nullopt;
  }
  return clock::fromSeconds(seconds);
}

} // namespace

std::optional<LocalTime> localTime(clock::Instant t) {
  const auto whole = wholeSeconds(t);
  if (!whole) {
    return std::nullopt;
  }
  const auto lookup = currentZone().lookup(*whole);
  const cctz::civil_second &cs = lookup.cs;
  return LocalTime{{cs.year(), cs.month(), cs.day(), cs.hour(), cs.minute(), cs.second()},
                   t.seconds() - static_cast<double>(whole->time_since_epoch().count()),
                   lookup.offset};
}

std::int64_t currentUtcOffsetSeconds(clock::Instant t) {
  const auto whole = wholeSeconds(t);
  return whole ? currentZone().lookup(*whole).offset : 0;
}

std::optional<clock::Instant> startOfLocalDay(std::int64_t year, std::int64_t month,
                                              std::int64_t day) {
  // civil_day carries out-of-range months and days into the fields above them.
  const cctz::civil_day date(year, month, day);
  const auto lookup = currentZone().lookup(cctz::civil_second(date));
  switch (lookup.kind) {
  case cctz::time_zone::civil_lookup::SKIPPED:
    return instantOf(lookup.trans, 0); // the first instant after the gap
  case cctz::time_zone::civil_lookup::REPEATED:
  case cctz::time_zone::civil_lookup::UNIQUE:
    return instantOf(lookup.pre, 0);
  }
  return std::nullopt;
}

std::optional<clock::Instant> addingLocalDays(clock::Instant t, std::int64_t n) {
  const auto whole = wholeSeconds(t);
  // More days than the calendar holds in all.
  if (!whole || std::abs(static_cast<double>(n)) > 2 * calendarLimitSeconds / 86400) {
    return std::nullopt;
  }
  const cctz::time_zone zone = currentZone();
  const auto here = zone.lookup(*whole);
  const double fraction = t.seconds() - static_cast<double>(whole->time_since_epoch().count());
  const cctz::civil_day day = cctz::civil_day(here.cs) + n;
  const cctz::civil_second there(day.year(), day.month(), day.day(), here.cs.hour(),
                                 here.cs.minute(), here.cs.second());
  const auto lookup = zone.lookup(there);
  if (lookup.kind == cctz::time_zone::civil_lookup::REPEATED &&
      zone.lookup(lookup.post).offset == here.offset) {
    return instantOf(lookup.post, fraction);
  }
  // Unique: pre is the instant; skipped: pre reads the time with the offset before the gap, which
  // lands after it; repeated: pre is the first occurrence.
  return instantOf(lookup.pre, fraction);
}

} // namespace vornic::calendar
