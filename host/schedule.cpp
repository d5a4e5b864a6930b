/*
 * Works out fetches, redraws and sleep from values passed in, keeping no state of its own. Placed
 * widgets are reduced to one source per extension and kind; a source's ask date drives the
 * fetches, while its timeline and generation decide which widgets need drawing. The sleep ends at
 * the earliest date that can change either.
 */
#include "host/schedule.h"

#include <algorithm>
#include <cmath>

namespace vornic::host {

SourceKey sourceOf(const hostclient::PlacedWidget &widget) {
  return {widget.extension, widget.kind};
}

Sources sourcesFor(const hostclient::WidgetRegistry &widgets, Sources known, clock::MsInstant now) {
  Sources sources;
  for (const auto &widget : widgets) {
    auto key = sourceOf(widget);
    if (sources.contains(key)) {
      continue;
    }
    // The timeline is moved out of `known`, so each key may be taken once; the check above skips
    // further widgets sharing it.
    if (auto found = known.find(key); found != known.end()) {
      sources.emplace(key, std::move(found->second));
    } else {
      sources.emplace(key, Source{std::nullopt, now, 0});
    }
  }
  return sources;
}

ShownByWidget shownFor(const hostclient::WidgetRegistry &widgets, ShownByWidget shown) {
  std::erase_if(shown, [&](const auto &item) {
    return std::none_of(widgets.begin(), widgets.end(),
                        [&](const hostclient::PlacedWidget &w) { return w.id == item.first; });
  });
  return shown;
}

std::vector<SourceKey> dueFetches(const Sources &sources, clock::MsInstant now) {
  std::vector<SourceKey> due;
  for (const auto &[key, source] : sources) {
    if (source.askAt <= now) {
      due.push_back(key);
    }
  }
  return due;
}

Sources askedAgainAt(Sources sources, clock::MsInstant now) {
  for (auto &[key, source] : sources) {
    // Only the date changes: the old timeline and generation stay, so widgets still have something
    // to show.
    source.askAt = now;
  }
  return sources;
}

clock::MsInstant askAfterTimeline(const HostTimeline &timeline, clock::MsInstant now) {
  // With a reload date ten seconds past, the answer is one second from now.
  return std::max(timeline.reloadAfter, now + minimumReload);
}

clock::MsInstant askAfterFailure(clock::MsInstant now) {
  return now + retryAfter;
}

std::vector<Showing> dueShowings(const hostclient::WidgetRegistry &widgets, const Sources &sources,
                                 const ShownByWidget &shown, clock::MsInstant now) {
  std::vector<Showing> due;
  for (const auto &widget : widgets) {
    auto found = sources.find(sourceOf(widget));
    if (found == sources.end() || !found->second.timeline) {
      continue;
    }
    const Source &source = found->second;
    const Shown next{source.generation, entryShownAt(*source.timeline, now)};
    auto before = shown.find(widget.id);
    // The generation is compared too, so the same entry index in a newer timeline is still drawn
    // anew.
    if (before == shown.end() || before->second != next) {
      due.push_back({widget.id, next});
    }
  }
  return due;
}

std::optional<clock::Duration> sleepFor(const Sources &sources, clock::MsInstant now) {
  std::optional<clock::MsInstant> next;
  auto consider = [&](clock::MsInstant at) { next = next ? std::min(*next, at) : at; };
  for (const auto &[key, source] : sources) {
    consider(source.askAt);
    if (source.timeline) {
      if (auto date = nextEntryDate(*source.timeline, now)) {
        consider(*date);
      }
    }
  }
  if (!next) {
    return std::nullopt;
  }
  // An overdue date gives a negative difference, which becomes zero.
  const clock::Duration sleep = std::clamp(*next - now, clock::Duration{}, longestSleep);
  return clock::milliseconds(std::trunc(sleep.inMilliseconds()));
}

} // namespace vornic::host

namespace vornic::host {

clock::Duration renderRetryDelay(int failures) {
  const clock::Duration longest = clock::seconds(60);
  clock::Duration delay = clock::seconds(1);
  // Failures 1, 2 and 3 wait 1, 2 and 4 seconds; the seventh reaches 64 and is cut to 60. Doubling
  // stops there, however large the count.
  for (int i = 1; i < failures && delay < longest; ++i) {
    delay = delay * 2;
  }
  return std::min(delay, longest);
}

} // namespace vornic::host
