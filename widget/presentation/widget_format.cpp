#include "widget/presentation/widget_format.h"

#include "platform/calendar/current_zone.h"
#include "platform/clock/instant.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <unicode/dtfmtsym.h>
#include <unicode/dtitvfmt.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vornic::presentation {

struct VornicWidgetFormat::Styles::Impl {
  // Shared by every thread through const calls only: each text formats a calendar of its own
  // through format(Calendar&, ...), which leaves the formatter untouched (ICU makes const service
  // calls safe for concurrent use; its own format(UDate) copies the calendar for that reason).
  std::unique_ptr<icu::SimpleDateFormat> clockTime;
  std::unique_ptr<icu::SimpleDateFormat> hourOnly;
  std::unique_ptr<icu::SimpleDateFormat> dayLabel;
  std::unique_ptr<icu::SimpleDateFormat> spokenDay; // full weekday: "Saturday 19"
  // The locale's own range of two clock times (hour-minute skeleton), for locales where the
  // widget's own range rules do not hold; null where they do.
  std::unique_ptr<icu::DateIntervalFormat> interval;
  // Read from the clock-time formatter's own symbols, so they are the very texts it writes.
  icu::UnicodeString amSymbol;
  icu::UnicodeString pmSymbol;
  bool rightToLeft = false;
  // everyDayLabel: made once, on first use (most processes never need it).
  mutable std::once_flag dayLabelsMade;
  mutable std::vector<std::string> dayLabels;
};

namespace {

using Impl = VornicWidgetFormat::Styles::Impl;

std::unique_ptr<icu::SimpleDateFormat> makeFormatter(icu::DateTimePatternGenerator *generator,
                                                     const char16_t *skeleton,
                                                     const char16_t *fallbackPattern,
                                                     const icu::Locale &locale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString pattern;
  if (generator) {
    pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
  }
  if (!generator || U_FAILURE(status) || pattern.isEmpty()) {
    pattern = icu::UnicodeString(fallbackPattern);
  }
  status = U_ZERO_ERROR;
  auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  if (U_FAILURE(status)) {
    return nullptr;
  }
  return formatter;
}

// The space separators, tab, U+00A0 and U+202F: what may stand between a time and its marker.
bool isMeridiemPadding(char16_t c) {
  return c == u'\t' || c == u'\u00A0' || c == u'\u202F' || u_charType(c) == U_SPACE_SEPARATOR;
}

std::string utf8(const icu::UnicodeString &text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The local wall clock for the texts of one call. The zone's offset comes from the system's zone
// files; ICU only formats, with a calendar in UTC set to the wall-clock reading, so its own
// (older) zone data plays no part in any text.
class LocalClock {
public:
  LocalClock() {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(*icu::TimeZone::getGMT(),
                                                             icu::Locale::getRoot(), status);
    // Proleptic: Gregorian rules for every year, not Julian ones before 1582.
    calendar->setGregorianChange(-1.0e300, status);
    if (U_SUCCESS(status)) {
      calendar_ = std::move(calendar);
    }
  }

  // Places the clock at t; false when t cannot be placed.
  bool set(clock::Instant t) {
    if (!calendar_ || !std::isfinite(t.seconds())) {
      return false;
    }
    // Far beyond the zone files' calendar the offset is 0 and ICU pins the date.
    const clock::Duration offset =
        clock::seconds(static_cast<double>(calendar::currentUtcOffsetSeconds(t)));
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(clock::toMilliseconds(t + offset), status);
    hour_ = calendar_->get(UCAL_HOUR_OF_DAY, status);
    minute_ = calendar_->get(UCAL_MINUTE, status);
    return U_SUCCESS(status);
  }
  int hour() const { return hour_; }
  int minute() const { return minute_; }
  icu::Calendar *calendar() const { return calendar_.get(); }

  icu::UnicodeString format(const icu::SimpleDateFormat *formatter) {
    icu::UnicodeString text;
    if (!formatter) {
      return text;
    }
    icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
    formatter->format(*calendar_, text, position);
    return text;
  }

private:
  std::unique_ptr<icu::Calendar> calendar_;
  int hour_ = 0;
  int minute_ = 0;
};

// The clock must already be set.
icu::UnicodeString hourMinuteText(LocalClock &clock, const Impl &styles) {
  return clock.format(clock.minute() == 0 ? styles.hourOnly.get() : styles.clockTime.get());
}

icu::UnicodeString timeText(LocalClock &clock, const Impl &styles);

icu::UnicodeString withoutMeridiemText(LocalClock &clock, const Impl &styles) {
  icu::UnicodeString text = timeText(clock, styles);
  const icu::UnicodeString &marker = clock.hour() < 12 ? styles.amSymbol : styles.pmSymbol;
  if (marker.isEmpty() || text.indexOf(marker) < 0) {
    return text;
  }
  text.findAndReplace(marker, icu::UnicodeString());
  int32_t first = 0;
  int32_t last = text.length();
  while (first < last && isMeridiemPadding(text.charAt(first))) {
    ++first;
  }
  while (last > first && isMeridiemPadding(text.charAt(last - 1))) {
    --last;
  }
  return icu::UnicodeString(text, first, last - first);
}

// The clock must already be set: hour-only on the full hour only where the widget's range rules
// hold (interval is null), else always with minutes, so no time reads as a bare number.
icu::UnicodeString timeText(LocalClock &clock, const Impl &styles) {
  return styles.interval ? clock.format(styles.clockTime.get()) : hourMinuteText(clock, styles);
}

// The rules "a full hour drops its minutes" and "a shared marker is named once" read right only
// where the clock is 12-hour and its day-period marker follows the time ("9:05 AM"). Elsewhere a
// bare hour reads as a number, the hour-only style adds words the clock time lacks ("13 Uhr"),
// or the marker leads ("오전 9:05"); those locales take their own interval format instead.
bool rangeRulesHold(const icu::UnicodeString &clockPattern) {
  int32_t hour = -1;
  int32_t marker = -1;
  bool quoted = false;
  for (int32_t i = 0; i < clockPattern.length(); ++i) {
    const char16_t c = clockPattern.charAt(i);
    if (c == u'\'') {
      quoted = !quoted;
    } else if (!quoted && (c == u'h' || c == u'K') && hour < 0) {
      hour = i;
    } else if (!quoted && (c == u'a' || c == u'b' || c == u'B') && marker < 0) {
      marker = i;
    }
  }
  return hour >= 0 && marker > hour;
}

std::unique_ptr<icu::DateIntervalFormat> makeInterval(const icu::UnicodeString &clockPattern,
                                                      const icu::Locale &locale) {
  // The locale's own clock: 12-hour skeleton where its clock time shows a 12-hour field.
  const bool twelveHour = clockPattern.indexOf(u'h') >= 0 || clockPattern.indexOf(u'K') >= 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateIntervalFormat> interval(icu::DateIntervalFormat::createInstance(
      icu::UnicodeString(twelveHour ? u"hm" : u"Hm"), locale, status));
  if (U_FAILURE(status) || !interval) {
    return nullptr;
  }
  // The calendars it formats hold the local wall clock in UTC (see LocalClock).
  interval->setTimeZone(*icu::TimeZone::getGMT());
  return interval;
}

// The day label of every pair of weekday and day of the month: the 31 days of seven 31-day months
// that start on seven different weekdays.
std::vector<std::string> makeDayLabels(const icu::SimpleDateFormat *formatter) {
  std::vector<std::string> labels;
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(*icu::TimeZone::getGMT(), status);
  if (!formatter || U_FAILURE(status)) {
    return labels;
  }
  bool seen[8] = {};
  int starts = 0;
  for (int month = 0; starts < 7 && month < 12 * 28; ++month) {
    calendar.clear();
    calendar.set(2001 + month / 12, month % 12, 1, 12, 0);
    const int length = calendar.getActualMaximum(UCAL_DAY_OF_MONTH, status);
    const int weekday = calendar.get(UCAL_DAY_OF_WEEK, status);
    if (U_FAILURE(status)) {
      break;
    }
    if (length != 31 || weekday < 1 || weekday > 7 || seen[weekday]) {
      continue;
    }
    seen[weekday] = true;
    ++starts;
    for (int day = 1; day <= 31; ++day) {
      calendar.set(UCAL_DAY_OF_MONTH, day);
      icu::UnicodeString text;
      icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
      formatter->format(calendar, text, position);
      labels.push_back(utf8(text));
    }
  }
  return labels;
}

// "de_DE.UTF-8@euro" -> "de_DE"; "" for the POSIX locale.
std::string icuIdOfPosixLocale(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") {
    return "";
  }
  return std::string(name);
}

} // namespace

VornicWidgetFormat::Styles::Styles(std::string_view icuLocaleId) {
  icu::Locale locale(std::string(icuLocaleId).c_str());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) {
    generator.reset();
  }
  auto impl = std::make_unique<Impl>();
  // 'j' is the locale's own hour (12- or 24-hour); in a 12-hour locale the generator adds the
  // abbreviated day period 'a'.
  impl->clockTime = makeFormatter(generator.get(), u"jm", u"HH:mm", locale);
  impl->hourOnly = makeFormatter(generator.get(), u"j", u"HH", locale);
  impl->dayLabel = makeFormatter(generator.get(), u"EEEd", u"EEE d", locale);
  impl->spokenDay = makeFormatter(generator.get(), u"EEEEd", u"EEEE d", locale);
  // American English writes the weekday first ("Tue 5"), as the widget's own design has it;
  // CLDR's "5 Tue" for en_US reads as a British order turned around.
  const std::string language = locale.getLanguage();
  const std::string country = locale.getCountry();
  if (language == "en" && (country.empty() || country == "US")) {
    UErrorCode labelStatus = U_ZERO_ERROR;
    auto weekdayFirst =
        std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"EEE d"), locale, labelStatus);
    if (U_SUCCESS(labelStatus)) {
      impl->dayLabel = std::move(weekdayFirst);
    }
    labelStatus = U_ZERO_ERROR;
    auto spokenFirst =
        std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"EEEE d"), locale, labelStatus);
    if (U_SUCCESS(labelStatus)) {
      impl->spokenDay = std::move(spokenFirst);
    }
  }
  if (impl->clockTime) {
    if (const icu::DateFormatSymbols *symbols = impl->clockTime->getDateFormatSymbols()) {
      int32_t count = 0;
      const icu::UnicodeString *markers = symbols->getAmPmStrings(count);
      if (markers && count >= 2) {
        impl->amSymbol = markers[0];
        impl->pmSymbol = markers[1];
      }
    }
  }
  if (impl->clockTime) {
    icu::UnicodeString clockPattern;
    impl->clockTime->toPattern(clockPattern);
    if (!rangeRulesHold(clockPattern)) {
      impl->interval = makeInterval(clockPattern, locale);
    }
  }
  impl->rightToLeft = locale.isRightToLeft();
  impl_ = std::move(impl);
}

VornicWidgetFormat::Styles::~Styles() = default;

bool VornicWidgetFormat::Styles::isRightToLeft() const {
  return impl_->rightToLeft;
}

const VornicWidgetFormat::Styles &VornicWidgetFormat::Styles::current() {
  // A function-local static: initialised once, thread-safely, and never destroyed, so that texts
  // made while the process exits still find it.
  static const Styles *const styles = new Styles(environmentLocaleId());
  return *styles;
}

std::string VornicWidgetFormat::environmentLocaleId() {
  for (const char *variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char *value = std::getenv(variable);
    if (value && *value) {
      std::string id = icuIdOfPosixLocale(value);
      return id.empty() ? "en_US_POSIX" : id;
    }
  }
  return "en_US_POSIX";
}

std::string VornicWidgetFormat::hourMinute(clock::Instant t, const Styles &styles) {
  LocalClock clock;
  if (!clock.set(t)) {
    return {};
  }
  return utf8(timeText(clock, styles.impl()));
}

std::string VornicWidgetFormat::withoutMeridiem(clock::Instant t, const Styles &styles) {
  LocalClock clock;
  if (!clock.set(t)) {
    return {};
  }
  return utf8(withoutMeridiemText(clock, styles.impl()));
}

std::string VornicWidgetFormat::dayLabel(clock::Instant t, const Styles &styles) {
  LocalClock clock;
  if (!clock.set(t)) {
    return {};
  }
  return utf8(clock.format(styles.impl().dayLabel.get()));
}

std::string VornicWidgetFormat::spokenDayLabel(clock::Instant t, const Styles &styles) {
  LocalClock clock;
  if (!clock.set(t)) {
    return {};
  }
  return utf8(clock.format(styles.impl().spokenDay.get()));
}

const std::vector<std::string> &VornicWidgetFormat::everyDayLabel(const Styles &styles) {
  const Impl &impl = styles.impl();
  std::call_once(impl.dayLabelsMade,
                 [&impl] { impl.dayLabels = makeDayLabels(impl.dayLabel.get()); });
  return impl.dayLabels;
}

std::string VornicWidgetFormat::timeRange(clock::Instant start, std::optional<clock::Instant> end,
                                          const Styles &styles) {
  const Impl &impl = styles.impl();
  LocalClock clock;
  if (impl.interval && end && *end > start && clock.set(*end)) {
    const int endHour = clock.hour();
    const int endMinute = clock.minute();
    LocalClock from;
    if (!from.set(start)) {
      return {};
    }
    // The end's wall clock on the start's date: a range past midnight reads as times alone, as
    // the widget's own rules have it, not as two dates and times.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> to(from.calendar()->clone());
    to->set(UCAL_HOUR_OF_DAY, endHour);
    to->set(UCAL_MINUTE, endMinute);
    to->set(UCAL_SECOND, 0);
    to->set(UCAL_MILLISECOND, 0);
    from.calendar()->set(UCAL_SECOND, 0);
    from.calendar()->set(UCAL_MILLISECOND, 0);
    icu::UnicodeString range;
    icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
    impl.interval->format(*from.calendar(), *to, range, position, status);
    if (U_SUCCESS(status) && !range.isEmpty()) {
      return utf8(range);
    }
    return utf8(timeText(from, impl));
  }
  if (end && *end > start && clock.set(*end)) {
    const int endHour = clock.hour();
    icu::UnicodeString text = hourMinuteText(clock, styles.impl());
    if (!clock.set(start)) {
      return {};
    }
    const bool sameHalf = (clock.hour() < 12) == (endHour < 12);
    icu::UnicodeString range =
        sameHalf ? withoutMeridiemText(clock, styles.impl()) : hourMinuteText(clock, styles.impl());
    range += u" \u2013 ";
    range += text;
    return utf8(range);
  }
  if (!clock.set(start)) {
    return {};
  }
  return utf8(timeText(clock, impl));
}

} // namespace vornic::presentation
