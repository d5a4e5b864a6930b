#pragma once
// The widget's string tables. The display name, the description and the few texts of the views
// that are not data ("Join", the day summaries) are looked up by key; every other text is shown
// verbatim. Keys are the English texts themselves, so a key that a table does not hold shows in
// English, with the count put in place of "%lld".
//
// Only English is built in today. A translation is one more table returned by tableFor() for its
// language; nothing else changes.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vornic::presentation {

namespace strings {

inline constexpr std::string_view join = "Join";
inline constexpr std::string_view oneEvent = "1 event";
inline constexpr std::string_view moreEvents = "%lld more";
inline constexpr std::string_view events = "%lld events";
inline constexpr std::string_view displayName = "Calendar";
inline constexpr std::string_view description = "Your next meetings, straight from Vornic.";
// What assistive technologies read: the words that join a row's texts into the sentence a user
// hears ("Design review, now, Google Meet"), the placeholder's link and the sizes of the frame.
inline constexpr std::string_view spokenSeparator = ", ";
inline constexpr std::string_view spokenNow = "now";
inline constexpr std::string_view spokenAllDay = "all day";
inline constexpr std::string_view openCalendar = "Open calendar";
inline constexpr std::string_view familySmall = "small";
inline constexpr std::string_view familyMedium = "medium";
inline constexpr std::string_view familyLarge = "large";
inline constexpr std::string_view familyExtraLarge = "extra large";

// Translations by key.
using Table = std::map<std::string, std::string, std::less<>>;

// The built-in English table: every key above with its English text.
const Table &english();

// The table for an ICU locale id ("en_US", "de_DE"): its language's translation when there is
// one, else English.
const Table &tableFor(std::string_view icuLocaleId);

// The table of the environment's locale (VornicWidgetFormat::environmentLocaleId), chosen once.
const Table &current();

// The table's text for `key`, or the key itself when the table has none.
std::string localized(std::string_view key, const Table &table = current());

// As above, with every "%lld" replaced by `count` in decimal digits.
std::string localized(std::string_view key, std::int64_t count, const Table &table = current());

} // namespace strings

} // namespace vornic::presentation
