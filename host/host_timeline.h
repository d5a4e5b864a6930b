#pragma once
// A timeline as the widget program's `timeline` command answers it, and which of its entries a
// placed widget shows at a given moment.

#include "host/extension_process.h"
#include "platform/clock/milliseconds.h"
#include "platform/error/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornic::host {

struct HostTimelineEntry {
  clock::MsInstant date;
  bool hasSnapshot = false;

  bool operator==(const HostTimelineEntry &) const = default;
};

struct HostTimeline {
  std::vector<HostTimelineEntry> entries; // ordered by date, never empty
  clock::MsInstant reloadAfter;

  bool operator==(const HostTimeline &) const = default;
};

// {"entries": [{"date": MS, "hasSnapshot": bool}...], "reloadAfter": MS}; entries are put in date
// order. An error describing the fault for anything else, an empty entry list included.
error::Result<HostTimeline> decodeHostTimeline(std::string_view json);

// What a `timeline` run answered: the decoded timeline, or why there is none (a failed run, or an
// answer that is no timeline, with what the program said on stderr either way).
error::Result<HostTimeline, ExtensionFailure> timelineAnswer(const ExtensionRun &run);

// The entry shown at `now`: the last whose date has come. Nothing before the first entry's date.
std::optional<std::size_t> entryShownAt(const HostTimeline &timeline, clock::MsInstant now);

// The date of the first entry still to come after `now`, if any.
std::optional<clock::MsInstant> nextEntryDate(const HostTimeline &timeline, clock::MsInstant now);

} // namespace vornic::host
