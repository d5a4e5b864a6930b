/*
 * Turns a widget program's JSON answer into entries sorted by date, then finds by binary search
 * which entry a moment falls on and which comes next. Decoding gives up at the first fault, so a
 * timeline that gets through has at least one entry and only finite instants. Both lookups need
 * the sorted order and share one search, so they agree that an entry dated exactly now is shown
 * and no longer to come.
 */
#include "host/host_timeline.h"

#include <algorithm>
#include <cmath>
#include <simdjson.h>

namespace vornic::host {

namespace {

// `instant` is written before the check for a finite value, so it may be used only when this
// returns true.
bool getInstant(simdjson::dom::element element, clock::MsInstant &instant) {
  double value = 0;
  if (element.is_int64()) {
    value = static_cast<double>(element.get_int64().value_unsafe());
  } else if (element.is_uint64()) {
    value = static_cast<double>(element.get_uint64().value_unsafe());
  } else if (element.get_double().get(value)) {
    return false;
  }
  instant = clock::atMilliseconds(value);
  return std::isfinite(value);
}

} // namespace

error::Result<HostTimeline, ExtensionFailure> timelineAnswer(const ExtensionRun &run) {
  if (!run) {
    return run.error();
  }
  auto decoded = decodeHostTimeline(run->output);
  if (!decoded) {
    return ExtensionFailure{"answered no timeline: " + decoded.error().message, run->diagnostics};
  }
  return *std::move(decoded);
}

error::Result<HostTimeline> decodeHostTimeline(std::string_view json) {
  // Parsed elements point into the parser's memory, so the parser has to outlive every read below.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto error = parser.parse(json.data(), json.size()).get(root)) {
    return error::Error{std::string("not JSON (") + simdjson::error_message(error) + ")"};
  }
  simdjson::dom::object object;
  simdjson::dom::array entries;
  simdjson::dom::element reloadAfter;
  // Each get yields an error code that counts as true on failure, so || stops before an unset
  // value is read.
  if (root.get_object().get(object) || object["entries"].get_array().get(entries)) {
    return error::Error{"no \"entries\" array"};
  }
  HostTimeline timeline;
  if (object["reloadAfter"].get(reloadAfter) || !getInstant(reloadAfter, timeline.reloadAfter)) {
    return error::Error{"no \"reloadAfter\" instant"};
  }
  for (simdjson::dom::element item : entries) {
    HostTimelineEntry entry;
    simdjson::dom::element date;
    if (item["date"].get(date) || !getInstant(date, entry.date) ||
        item["hasSnapshot"].get_bool().get(entry.hasSnapshot)) {
      return error::Error{"entry " + std::to_string(timeline.entries.size()) +
                          " lacks a \"date\" instant or a \"hasSnapshot\" flag"};
    }
    timeline.entries.push_back(entry);
  }
  if (timeline.entries.empty()) {
    return error::Error{"no entries"};
  }
  // Stable, so entries with equal dates keep the program's order and the last of them is the one
  // shown.
  std::stable_sort(timeline.entries.begin(), timeline.entries.end(),
                   [](const auto &a, const auto &b) { return a.date < b.date; });
  return timeline;
}

namespace {

// The first entry whose date is after `now`.
std::vector<HostTimelineEntry>::const_iterator firstEntryAfter(const HostTimeline &timeline,
                                                               clock::MsInstant now) {
  return std::upper_bound(
      timeline.entries.begin(), timeline.entries.end(), now,
      [](clock::MsInstant t, const HostTimelineEntry &e) { return t < e.date; });
}

} // namespace

std::optional<std::size_t> entryShownAt(const HostTimeline &timeline, clock::MsInstant now) {
  auto after = firstEntryAfter(timeline, now);
  if (after == timeline.entries.begin()) {
    return std::nullopt;
  }
  // With dates 100, 200, 200 and 300 and now at 200, the search stops at index 3 and index 2 is
  // shown.
  return static_cast<std::size_t>(after - timeline.entries.begin()) - 1;
}

std::optional<clock::MsInstant> nextEntryDate(const HostTimeline &timeline, clock::MsInstant now) {
  auto after = firstEntryAfter(timeline, now);
  if (after == timeline.entries.end()) {
    return std::nullopt;
  }
  return after->date;
}

} // namespace vornic::host
