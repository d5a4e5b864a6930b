#include "widget/timeline/calendar_widget_provider.h"

#include "snapshot/calendar_widget_store.h"
#include "widget/agenda/local_calendar.h"
#include "widget/timeline/sample_snapshot.h"

#include <algorithm>
#include <unordered_set>

namespace vornic::timeline {

CalendarWidgetProvider::CalendarWidgetProvider(clock::Clock clock, SnapshotSource source)
    : clock_(std::move(clock)), source_(std::move(source)) {
  if (!source_) {
    source_ = [] { return snapshot::CalendarWidgetStore::read(); };
  }
}

CalendarWidgetEntry CalendarWidgetProvider::placeholder(const TimelineProviderContext &) const {
  const clock::Instant now = clock_();
  return {now, calendarWidgetSample(now)};
}

void CalendarWidgetProvider::getSnapshot(
    const TimelineProviderContext &context,
    const std::function<void(CalendarWidgetEntry)> &completion) const {
  const clock::Instant now = clock_();
  if (context.isPreview) {
    completion({now, calendarWidgetSample(now)});
    return;
  }
  completion({now, source_()});
}

void CalendarWidgetProvider::getTimeline(
    const TimelineProviderContext &,
    const std::function<void(CalendarWidgetTimeline)> &completion) const {
  const clock::Instant now = clock_();
  auto snapshot = source_();
  const bool usable =
      snapshot && snapshot->signedIn && snapshot->covers(now) && snapshot->matchesCurrentTimeZone();
  if (!usable) {
    completion({{{now, std::move(snapshot)}}, now + fallbackReloadDelay});
    return;
  }
  const SharedSnapshot shared(std::move(snapshot));
  const std::vector<clock::Instant> candidates = candidateInstants(*shared, now);
  CalendarWidgetTimeline timeline;
  for (clock::Instant instant : keptInstants(candidates, shared->windowEnd)) {
    timeline.entries.push_back({instant, shared});
  }
  // Cut short, the timeline's last kept instant is the last moment it knows the agenda for: ask
  // again then, not at the window's end, or the widget freezes on a past meeting for the rest of
  // the window.
  timeline.reloadAfter = candidates.size() > maximumEntries - 1
                             ? timeline.entries[maximumEntries - 2].date
                             : shared->windowEnd;
  completion(std::move(timeline));
}

std::vector<clock::Instant>
CalendarWidgetProvider::candidateInstants(const snapshot::CalendarWidgetSnapshot &snapshot,
                                          clock::Instant now) {
  std::unordered_set<clock::Instant> candidates{now};
  auto consider = [&](std::optional<clock::Instant> instant) {
    if (instant && *instant > now && *instant < snapshot.windowEnd) {
      candidates.insert(*instant);
    }
  };
  for (const auto &event : snapshot.events) {
    consider(event.start());
    consider(event.end());
    consider(agenda::CalendarWidgetAgenda::nearTermCrossing(event));
    consider(agenda::CalendarWidgetAgenda::joinOfferStart(event));
  }
  // Midnights past the 59th could never survive the cut below, so a window of years costs no
  // more than one of two months. Each is the start of its own day, recomputed: chaining whole
  // days from a day that began at 01:00 would keep every later midnight at 01:00.
  std::size_t midnights = 0;
  for (clock::Instant midnight = agenda::vornicStartOfNextDay(now);
       midnight < snapshot.windowEnd && midnights < maximumEntries - 1; ++midnights) {
    candidates.insert(midnight);
    const clock::Instant following = agenda::vornicStartOfNextDay(midnight);
    if (following <= midnight) {
      break; // the calendar could not advance; stop rather than loop forever
    }
    midnight = following;
  }
  std::vector<clock::Instant> instants(candidates.begin(), candidates.end());
  std::sort(instants.begin(), instants.end());
  return instants;
}

std::vector<clock::Instant>
CalendarWidgetProvider::keptInstants(const std::vector<clock::Instant> &candidates,
                                     clock::Instant windowEnd) {
  std::vector<clock::Instant> instants(
      candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                   candidates.size(), maximumEntries - 1)));
  instants.push_back(windowEnd);
  return instants;
}

std::vector<clock::Instant>
CalendarWidgetProvider::refreshInstants(const snapshot::CalendarWidgetSnapshot &snapshot,
                                        clock::Instant now) {
  return keptInstants(candidateInstants(snapshot, now), snapshot.windowEnd);
}

} // namespace vornic::timeline
