#pragma once
// What the host does next, decided without a clock or a process: given the placed widgets, the
// timelines known per widget program and kind, what each widget shows and the moment `now`, which
// programs to ask for a timeline, which widgets to draw anew and how long to sleep.

#include "host/host_timeline.h"
#include "platform/clock/milliseconds.h"
#include "platform/hostclient/widget_registry.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vornic::host {

// A failed widget program is asked again after this long, so one bad answer does not leave the
// widget frozen until the next reload request.
inline constexpr clock::Duration retryAfter = clock::seconds(60);
// A reload date already past is honoured no sooner than this, so a confused widget cannot make
// the host spin.
inline constexpr clock::Duration minimumReload = clock::seconds(1);
// poll takes an int: wake at least daily.
inline constexpr clock::Duration longestSleep = clock::seconds(86'400);

// One timeline per widget program and kind (it does not depend on the family), shown by every
// placed widget of that program and kind.
using SourceKey = std::pair<std::string, std::string>; // extension, kind

struct Source {
  std::optional<HostTimeline> timeline;
  clock::MsInstant askAt;
  int generation = 0; // counts the timelines received

  bool operator==(const Source &) const = default;
};

struct Shown {
  int generation = -1;
  std::optional<std::size_t> entry;

  bool operator==(const Shown &) const = default;
};

using Sources = std::map<SourceKey, Source>;
using ShownByWidget = std::map<std::int64_t, Shown>;

SourceKey sourceOf(const hostclient::PlacedWidget &widget);

// The sources the placed widgets need: known ones keep their state, new ones are due at `now`,
// ones no widget uses any more are dropped.
Sources sourcesFor(const hostclient::WidgetRegistry &widgets, Sources known, clock::MsInstant now);

// The widgets no longer placed are forgotten.
ShownByWidget shownFor(const hostclient::WidgetRegistry &widgets, ShownByWidget shown);

// The sources whose ask date has come.
std::vector<SourceKey> dueFetches(const Sources &sources, clock::MsInstant now);

// Every source is due at `now`: the clock was set, and the timelines were worked out for a time it
// no longer shows.
Sources askedAgainAt(Sources sources, clock::MsInstant now);

// When to ask again after an answer: at the timeline's reload date, but not at once.
clock::MsInstant askAfterTimeline(const HostTimeline &timeline, clock::MsInstant now);
// When to ask again after a failure.
clock::MsInstant askAfterFailure(clock::MsInstant now);

struct Showing {
  std::int64_t widget;
  Shown shown;
};

// For every placed widget whose source has a timeline: the entry it shows at `now`, when that
// differs from what `shown` records or comes from a newer timeline. An entry of nullopt means
// nothing is due yet (before the first entry): record it, draw nothing.
std::vector<Showing> dueShowings(const hostclient::WidgetRegistry &widgets, const Sources &sources,
                                 const ShownByWidget &shown, clock::MsInstant now);

// How long to wait before drawing a widget again after `failures` failed renders in a row: a
// second, doubling up to a minute, so a killed render is soon retried and a broken one not
// hammered.
clock::Duration renderRetryDelay(int failures);

// How long until the next ask or entry date, in whole milliseconds (none when one is due, at most
// a day); nothing when nothing is placed and only a request can bring work.
std::optional<clock::Duration> sleepFor(const Sources &sources, clock::MsInstant now);

} // namespace vornic::host
