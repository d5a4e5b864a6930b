#pragma once
// The short texts the widget shows for times and days. The locale decides the look (field order,
// separators, digits, 12- or 24-hour clock, day-period markers, through ICU's pattern generator).
// Where the clock is 12-hour with its marker after the time (en_US, hi_IN), two rules are the
// widget's own: a time on the full hour drops its minutes ("9 AM"), and a range names the marker
// once when both ends lie in the same half of the day ("9 – 10:30 AM"). Everywhere else a time
// always shows its minutes and a range is the locale's own interval format (ICU's
// DateIntervalFormat, hour-minute skeleton: "09:00–10:30 Uhr", "오전 9:00~10:30").
//
// Hours and minutes are read in the host's current time zone, detected again on every call, so a
// change of TZ shows on the next text. The locale is read once, from LC_ALL, LC_TIME or LANG (the
// first that is set and not empty), on first use, and kept for the process: the day-period markers
// that withoutMeridiem removes must come from the same locale data as the text it removes them
// from.
//
// Cost (bench/presentation, one core of the 2-core build machine): about 15 µs of CPU per text,
// timeRange included, about half of it building the one calendar in the current zone that each
// call uses; the shared formatters are never copied. Making styles runs the pattern generator and
// loads the locale's data, about 0.5 ms, once per process.

#include "snapshot/calendar_widget_snapshot.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornic::presentation {

namespace VornicWidgetFormat {

// The locale data the texts are made from: the three localised styles (clock time "9:05 AM",
// hour only "9 AM", day label "Tue 5" or "5 Tue", as the locale has it) and the locale's AM and
// PM markers. Immutable after construction and safe to share between threads.
class Styles {
public:
  // Styles of an ICU locale id ("en_US", "de_DE", "ja_JP"); an unknown id takes ICU's fallback
  // data. Costly (the pattern generator loads the locale's data): make once, reuse.
  explicit Styles(std::string_view icuLocaleId);
  ~Styles();
  Styles(const Styles &) = delete;
  Styles &operator=(const Styles &) = delete;

  // The styles of the environment's locale, made on first use (thread-safely) and kept.
  static const Styles &current();

  // The locale's script is written right to left (Arabic, Hebrew, Persian, Urdu...): the widget
  // is then laid out mirrored.
  bool isRightToLeft() const;

  struct Impl;
  const Impl &impl() const { return *impl_; }

private:
  std::unique_ptr<const Impl> impl_;
};

// The ICU locale id of the environment: the first of LC_ALL, LC_TIME and LANG that is set and not
// empty, without its ".codeset" and "@modifier"; "en_US_POSIX" for none, "C" and "POSIX".
std::string environmentLocaleId();

// "9:15 – 10:30 AM", "11:30 AM – 12:30 PM" (the start, " – " (U+2013), the end), or the
// locale's interval format ("09:15–10:30"). Without an end, or with an end not after the start,
// hourMinute(start) alone. Only the times of the two ends count, not their dates.
std::string timeRange(clock::Instant start, std::optional<clock::Instant> end,
                      const Styles &styles = Styles::current());

// The abbreviated weekday and the day of the month.
std::string dayLabel(clock::Instant t, const Styles &styles = Styles::current());

// The full weekday and the day of the month, in dayLabel's order: what a screen reader says for
// the day ("Saturday 19").
std::string spokenDayLabel(clock::Instant t, const Styles &styles = Styles::current());

// Every text dayLabel can give in the styles' locale: each weekday with each day of the month,
// 7 × 31 texts in no particular order, for sizing a place that must hold any of them. Made on
// first use and kept with the styles.
const std::vector<std::string> &everyDayLabel(const Styles &styles = Styles::current());

// The hour-only style on a full hour where the range rules hold, the clock-time style otherwise.
std::string hourMinute(clock::Instant t, const Styles &styles = Styles::current());

// hourMinute(t) without the marker of t's half of the day (every occurrence, case-sensitive) and
// then without the spaces that stood around it (space separators, tab, U+00A0, U+202F); the text
// unchanged when it holds no marker, as a 24-hour rendering does.
std::string withoutMeridiem(clock::Instant t, const Styles &styles = Styles::current());

// Texts of an instant that is not finite are empty: no calendar can place it.

} // namespace VornicWidgetFormat

} // namespace vornic::presentation
