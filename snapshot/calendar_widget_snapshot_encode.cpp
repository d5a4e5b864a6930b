#include "platform/clock/instant.h"
#include "platform/json/json_writer.h"
#include "snapshot/calendar_widget_snapshot.h"

namespace vornic::snapshot {

namespace {

void optionalText(json::JsonWriter &json, std::string_view key,
                  const std::optional<std::string> &value) {
  if (value) {
    json.key(key).string(*value);
  }
}

void optionalNumber(json::JsonWriter &json, std::string_view key,
                    const std::optional<double> &value) {
  if (value) {
    json.key(key).number(*value);
  }
}

} // namespace

std::string CalendarWidgetSnapshot::encode() const {
  json::JsonWriter json;
  json.beginObject();
  json.key("version").integer(version);
  // The product decodes back to the same instant, even where it is not the original millisecond
  // count to the last bit.
  json.key("generatedAt").number(clock::toMilliseconds(generatedAt));
  json.key("windowStart").number(clock::toMilliseconds(windowStart));
  json.key("windowEnd").number(clock::toMilliseconds(windowEnd));
  json.key("signedIn").boolean(signedIn);
  if (utcOffsetMinutes) {
    json.key("utcOffsetMinutes").integer(*utcOffsetMinutes);
  }
  json.key("events").beginArray();
  for (const CalendarWidgetEvent &event : events) {
    json.beginObject();
    json.key("id").string(event.eventId);
    json.key("inboxId").string(event.inboxId);
    json.key("title").string(event.title);
    json.key("day").string(event.day);
    json.key("isAllDay").boolean(event.isAllDay);
    optionalNumber(json, "start", event.startMs);
    optionalNumber(json, "end", event.endMs);
    json.key("color").string(event.colorHex);
    optionalText(json, "location", event.location);
    optionalText(json, "conferenceUrl", event.conferenceUrl);
    optionalText(json, "conferenceLabel", event.conferenceLabel);
    optionalText(json, "rsvp", event.rsvp);
    optionalText(json, "calendarName", event.calendarName);
    optionalText(json, "calendarUid", event.calendarUid);
    json.endObject();
  }
  json.endArray();
  json.endObject();
  return json.text();
}

} // namespace vornic::snapshot
