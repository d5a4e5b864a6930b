/*
 * Builds spoken names by joining the parts that have text with the string table's separator. Both
 * public functions go through joined(), so a missing part never leaves a stray separator.
 */
#include "widget/presentation/spoken_labels.h"

namespace vornic::presentation::spoken {

namespace {

// Takes pointers to avoid copying the texts; the strings must outlive the call.
std::string joined(std::initializer_list<const std::string *> parts, const strings::Table &table) {
  const std::string separator = strings::localized(strings::spokenSeparator, table);
  std::string sentence;
  for (const std::string *part : parts) {
    if (!part->empty()) {
      // The separator goes before every part except the first one kept: with an empty title, "now"
      // and "Room 4" still start the sentence with "now".
      sentence += (sentence.empty() ? "" : separator) + *part;
    }
  }
  return sentence;
}

std::string_view familyKey(hostclient::WidgetFamily family) {
  switch (family) {
  case hostclient::WidgetFamily::systemSmall:
    return strings::familySmall;
  case hostclient::WidgetFamily::systemMedium:
    return strings::familyMedium;
  case hostclient::WidgetFamily::systemLarge:
    return strings::familyLarge;
  case hostclient::WidgetFamily::systemExtraLarge:
    return strings::familyExtraLarge;
  }
  // Reached only by a value outside the four sizes, which is then named as medium.
  return strings::familyMedium;
}

} // namespace

std::string rowSentence(const RowTexts &row, const strings::Table &table) {
  return joined({&row.title, &row.time, &row.day, &row.place}, table);
}

std::string widgetName(hostclient::WidgetFamily family, const strings::Table &table) {
  const std::string name = strings::localized(strings::displayName, table);
  const std::string size = strings::localized(familyKey(family), table);
  return joined({&name, &size}, table);
}

} // namespace vornic::presentation::spoken
