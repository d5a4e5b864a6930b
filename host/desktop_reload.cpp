/*
 * Decides which timelines to ask for and which widgets to draw, handing back actions whose outcome
 * is reported through answered and drawn. update asks for the sources that are due and draws
 * widgets whose wanted key differs from the drawn one. reload redraws widgets already showing a
 * picture first, and holds the timeline request until those early pictures are done. A source in
 * fetching_ and a widget with rendering set are busy until their outcome is reported, so every
 * action needs its report.
 */
#include "host/desktop_reload.h"

#include <algorithm>

namespace vornic::host {

void DesktopReload::follow(const hostclient::WidgetRegistry &widgets, clock::MsInstant now) {
  sources_ = sourcesFor(widgets, std::move(sources_), now);
  // Known ids keep their drawing state and new ones start empty. Ids gone from the registry are
  // dropped, and drawn reports a late picture for one as forgotten.
  std::map<std::int64_t, WidgetState> kept;
  for (const auto &placed : widgets) {
    auto found = widgets_.find(placed.id);
    WidgetState state = found != widgets_.end() ? std::move(found->second) : WidgetState{};
    state.placed = placed;
    kept.emplace(placed.id, std::move(state));
  }
  widgets_ = std::move(kept);
}

Reloaded DesktopReload::reload(std::string_view kind, const LookOf &lookOf, clock::MsInstant now) {
  Reloaded reloaded;
  for (auto &[key, source] : sources_) {
    if (key.second != kind) {
      continue;
    }
    ++reloaded.asked;
    if (fetching_.contains(key)) {
      // The request under way may predate this reload, so answered makes the source due again at
      // once.
      askAgain_.insert(key);
      continue;
    }
    source.askAt = clock::never;
    fetching_.insert(key);
    int early = 0;
    for (auto &[id, widget] : widgets_) {
      if (sourceOf(widget.placed) == key && !widget.rendering && widget.drawn) {
        // Generation -1 without an entry belongs to no timeline, and update never wants such a
        // key. Drawing for `now`, the instant the timeline is later asked for, is what lets
        // adoptEarly match the two.
        const RenderKey drawing{Shown{-1, std::nullopt}, lookOf(widget.placed)};
        widget.rendering = drawing;
        reloaded.actions.push_back(Draw{id, key, drawing, now, true});
        ++early;
      }
    }
    if (early == 0) {
      reloaded.actions.push_back(AskTimeline{key, now});
    } else {
      // Two early draws store 2 here; drawn counts them down and asks for the timeline at 0.
      timelineAfterEarly_[key] = {now, early};
    }
  }
  return reloaded;
}

bool DesktopReload::answered(const SourceKey &key, std::optional<HostTimeline> timeline,
                             clock::MsInstant now) {
  fetching_.erase(key);
  const bool again = askAgain_.erase(key) > 0;
  auto found = sources_.find(key);
  if (found == sources_.end()) {
    return false;
  }
  Source &source = found->second;
  if (timeline) {
    source.timeline = std::move(timeline);
    source.askAt = again ? now : askAfterTimeline(*source.timeline, now);
    // The generation is part of the wanted key, so entry 0 of this timeline is not taken for entry
    // 0 of the last.
    ++source.generation;
  } else {
    source.askAt = again ? now : askAfterFailure(now);
  }
  return true;
}

void DesktopReload::clockSet(clock::MsInstant now) {
  for (auto &[key, source] : sources_) {
    if (fetching_.contains(key)) {
      askAgain_.insert(key);
    } else {
      source.askAt = now;
    }
  }
  for (auto &[id, widget] : widgets_) {
    // With the clock set back an hour, a retry due in 30 seconds would otherwise wait an hour
    // longer.
    widget.retryAt = std::min(widget.retryAt, now);
  }
}

Drawn DesktopReload::drawn(const Draw &draw, bool succeeded, clock::MsInstant now) {
  Drawn result;
  // Counted before the widget is looked up: one removed meanwhile must still release the request,
  // or its source would stay in fetching_.
  if (draw.early) {
    // The last early picture of a reload lets its timeline be asked for, whatever became of it.
    auto waiting = timelineAfterEarly_.find(draw.source);
    if (waiting != timelineAfterEarly_.end() && --waiting->second.second == 0) {
      const clock::MsInstant at = waiting->second.first;
      timelineAfterEarly_.erase(waiting);
      if (sources_.contains(draw.source)) {
        result.actions.push_back(AskTimeline{draw.source, at});
      } else {
        fetching_.erase(draw.source);
      }
    }
  }
  auto found = widgets_.find(draw.widget);
  if (found == widgets_.end()) {
    result.picture = DrawnPicture::forgotten;
    return result;
  }
  WidgetState &widget = found->second;
  widget.rendering.reset();
  if (!succeeded) {
    // A failed early picture leaves the old one standing and adds no retry delay.
    if (draw.early) {
      result.picture = DrawnPicture::dropped;
      return result;
    }
    ++widget.failures;
    result.retryIn = renderRetryDelay(widget.failures);
    widget.retryAt = now + result.retryIn;
    result.picture = DrawnPicture::failed;
    return result;
  }
  widget.failures = 0;
  widget.retryAt = {};
  if (draw.early) {
    widget.earlyAt = {draw.date, draw.key.look}; // drawn stays until the timeline confirms it
  } else {
    widget.drawn = draw.key;
  }
  result.picture = DrawnPicture::shown;
  return result;
}

// Whether the early picture is the wanted entry's (same look, drawn at the instant the entry
// starts): then it is already on screen. Asked once: a later entry is drawn the ordinary way.
bool DesktopReload::adoptEarly(WidgetState &widget, const RenderKey &wanted) {
  if (!widget.earlyAt) {
    return false;
  }
  const auto &timeline = sources_.at(sourceOf(widget.placed)).timeline;
  const auto [at, look] = *widget.earlyAt;
  widget.earlyAt.reset();
  if (look != wanted.look || !timeline || timeline->entries[*wanted.shown.entry].date != at) {
    return false;
  }
  widget.drawn = wanted;
  return true;
}

Due DesktopReload::update(const LookOf &lookOf, clock::MsInstant now) {
  Due due;
  for (const auto &key : dueFetches(sources_, now)) {
    sources_.at(key).askAt = clock::never; // until the answer comes
    fetching_.insert(key);
    due.actions.push_back(AskTimeline{key, now});
  }
  for (auto &[id, widget] : widgets_) {
    const SourceKey key = sourceOf(widget.placed);
    auto source = sources_.find(key);
    if (source == sources_.end() || !source->second.timeline) {
      continue;
    }
    const HostTimeline &timeline = *source->second.timeline;
    const Shown shown{source->second.generation, entryShownAt(timeline, now)};
    if (!shown.entry) {
      continue;
    }
    const RenderKey wanted{shown, lookOf(widget.placed)};
    // adoptEarly comes last because it uses up earlyAt: it must run only once the wanted key has
    // changed and no drawing is under way.
    if (wanted == widget.drawn || widget.rendering || adoptEarly(widget, wanted)) {
      continue;
    }
    if (widget.retryAt > now) {
      due.wake = std::min(due.wake, widget.retryAt);
      continue;
    }
    widget.rendering = wanted;
    due.actions.push_back(Draw{id, key, wanted, timeline.entries[*shown.entry].date, false});
  }
  if (const std::optional<clock::Duration> sleep = sleepFor(sources_, now)) {
    due.wake = std::min(due.wake, now + *sleep);
  }
  return due;
}

} // namespace vornic::host
