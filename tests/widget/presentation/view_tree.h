#pragma once
// Helpers for reading a laid-out view tree in tests, and a small calendar to build agendas from.

#include "platform/clock/instant.h"
#include "platform/views/layout.h"
#include "snapshot/calendar_widget_snapshot.h"

#include <functional>
#include <string>
#include <vector>

namespace vornic::presentation {

namespace view_tree {

using views::LaidOutNode;

// Every node of the tree, depth first, in drawing order.
inline void collect(const LaidOutNode &node, std::vector<const LaidOutNode *> &into) {
  into.push_back(&node);
  for (const auto &child : node.children) {
    collect(child, into);
  }
}
inline std::vector<const LaidOutNode *>
nodes(const LaidOutNode &root, const std::function<bool(const LaidOutNode &)> &keep) {
  std::vector<const LaidOutNode *> all, kept;
  collect(root, all);
  for (const auto *node : all) {
    if (keep(*node)) {
      kept.push_back(node);
    }
  }
  return kept;
}
inline std::vector<const LaidOutNode *> ofKind(const LaidOutNode &root, const std::string &kind) {
  return nodes(root, [&](const LaidOutNode &n) { return n.kind == kind; });
}
// The shown strings of every text, in drawing order.
inline std::vector<std::string> texts(const LaidOutNode &root) {
  std::vector<std::string> strings;
  for (const auto *node : ofKind(root, "text")) {
    strings.push_back(node->text->string());
  }
  return strings;
}
// The text node showing exactly `string`, or null.
inline const LaidOutNode *textNode(const LaidOutNode &root, const std::string &string) {
  auto hits = nodes(
      root, [&](const LaidOutNode &n) { return n.kind == "text" && n.text->string() == string; });
  return hits.empty() ? nullptr : hits.front();
}

} // namespace view_tree

// A calendar around Tuesday 2024-03-05 in UTC: the window covers that week.
namespace sample_week {

constexpr clock::Instant tuesday = clock::fromSeconds(1709596800); // 2024-03-05 00:00 UTC
constexpr clock::Instant at(double hours, int dayOffset = 0) {
  return tuesday + clock::hours(24.0 * dayOffset) + clock::hours(hours);
}

inline snapshot::CalendarWidgetEvent timed(std::string id, std::string title, double startHour,
                                           double endHour, int dayOffset = 0) {
  snapshot::CalendarWidgetEvent event;
  event.eventId = std::move(id);
  event.inboxId = "inbox";
  event.title = std::move(title);
  event.day = dayOffset == 0 ? "2024-03-05" : dayOffset == 1 ? "2024-03-06" : "2024-03-07";
  event.startMs = clock::toMilliseconds(at(startHour, dayOffset));
  event.endMs = clock::toMilliseconds(at(endHour, dayOffset));
  return event;
}

inline snapshot::CalendarWidgetSnapshot
snapshot(std::vector<snapshot::CalendarWidgetEvent> events) {
  snapshot::CalendarWidgetSnapshot s;
  s.version = snapshot::calendarWidgetSnapshotVersion;
  s.generatedAt = tuesday;
  s.windowStart = tuesday;
  s.windowEnd = tuesday + clock::hours(7 * 24);
  s.events = std::move(events);
  return s;
}

} // namespace sample_week

} // namespace vornic::presentation
