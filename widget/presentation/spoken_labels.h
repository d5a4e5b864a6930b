#pragma once
// The names assistive technologies read for the widget's parts: the sentence a user hears for an
// event row ("Design review, now, Google Meet", "Team offsite, all day, Saturday 19"), for the
// placeholder's link ("Open calendar") and for the widget itself ("Calendar, medium"). The row's
// own texts are already in the user's language; the glue words come from the string tables.
// The widget puts each name into its view tree, so a host reads it rather than guessing.

#include "platform/hostclient/widget_family.h"
#include "widget/presentation/widget_strings.h"

#include <string>

namespace vornic::presentation::spoken {

// What is said for one row, each part already in words; empty parts are left out.
struct RowTexts {
  std::string title;
  std::string time;  // "now", "all day" or the time range
  std::string day;   // said for rows not on today: "Saturday 19"
  std::string place; // the conference or the location, whole
};

// The parts in order, joined by the table's separator.
std::string rowSentence(const RowTexts &row, const strings::Table &table = strings::current());

// The widget's display name and its size: "Calendar, medium".
std::string widgetName(hostclient::WidgetFamily family,
                       const strings::Table &table = strings::current());

} // namespace vornic::presentation::spoken
