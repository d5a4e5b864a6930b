#pragma once
// A realistic snapshot text of a given size for benchmarks: events over a week (2024-03-05 to
// 2024-03-11 UTC) with the optional fields a real calendar fills.

#include <cstdio>
#include <string>

namespace vornic::bench {

inline std::string generatedSnapshot(std::size_t bytes) {
  const double day0 = 1709596800000.0;
  std::string text = R"({"version":1,"generatedAt":1709629200000,"windowStart":1709596800000,)"
                     R"("windowEnd":1710201600000,"signedIn":true,"utcOffsetMinutes":0,"events":[)";
  for (int i = 0; text.size() < bytes - 400; ++i) {
    const int day = i % 7;
    const double start = day0 + day * 86400000.0 + (i % 40) * 900000.0;
    char dayKey[16];
    std::snprintf(dayKey, sizeof dayKey, "2024-03-%02d", 5 + day);
    char event[600];
    std::snprintf(event, sizeof event,
                  R"(%s{"id":"evt-%06d-5f3a9c","inboxId":"inbox-%d","title":"Project sync \u2014 )"
                  R"(team %d","day":"%s","isAllDay":%s,"start":%.0f,"end":%.0f,"color":"#%06X",)"
                  R"("location":"Room %d, Building B","conferenceUrl":"https://meet.example.com/)"
                  R"(abc-%04d","conferenceLabel":"Meet","rsvp":"%s","calendarName":"Work",)"
                  R"("calendarUid":"cal-%d"})",
                  i ? "," : "", i, i % 3, i, dayKey, i % 50 == 0 ? "true" : "false", start,
                  start + 1800000, (i * 2654435761u) & 0xFFFFFF, i % 20, i,
                  i % 4 == 0 ? "accepted" : (i % 4 == 1 ? "needs-action" : "tentative"), i % 5);
    text += event;
  }
  text += "]}";
  return text;
}

} // namespace vornic::bench
