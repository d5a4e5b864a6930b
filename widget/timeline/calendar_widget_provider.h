#pragma once
// The widget's timeline provider: answers the host's placeholder, snapshot and timeline requests
// from the stored snapshot. It places an entry at every moment the derived agenda can change, so
// the widget stays right between reloads, and falls back to one entry with a 15-minute reload when
// the stored snapshot cannot be trusted for the present.

#include "platform/clock/clock.h"
#include "snapshot/calendar_widget_snapshot.h"
#include "widget/agenda/calendar_widget_agenda.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vornic::timeline {

// An optional snapshot that copies share: a timeline's entries all carry the same immutable
// snapshot, and copying 900 events into each of 60 entries would cost more than reading the file.
// Compares by value, like the optional it stands for.
class SharedSnapshot {
public:
  SharedSnapshot() = default;
  SharedSnapshot(std::nullopt_t) {}
  SharedSnapshot(snapshot::CalendarWidgetSnapshot snapshot)
      : value_(std::make_shared<const snapshot::CalendarWidgetSnapshot>(std::move(snapshot))) {}
  SharedSnapshot(std::optional<snapshot::CalendarWidgetSnapshot> snapshot) {
    if (snapshot) {
      value_ = std::make_shared<const snapshot::CalendarWidgetSnapshot>(std::move(*snapshot));
    }
  }

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const snapshot::CalendarWidgetSnapshot &operator*() const { return *value_; }
  const snapshot::CalendarWidgetSnapshot *operator->() const { return value_.get(); }
  const snapshot::CalendarWidgetSnapshot *get() const { return value_.get(); }

  friend bool operator==(const SharedSnapshot &a, const SharedSnapshot &b) {
    return a.value_ == b.value_ || (a.value_ && b.value_ && *a.value_ == *b.value_);
  }
  friend bool operator==(const SharedSnapshot &a, const snapshot::CalendarWidgetSnapshot &b) {
    return a.has_value() && *a == b;
  }
  friend bool operator==(const SharedSnapshot &a,
                         const std::optional<snapshot::CalendarWidgetSnapshot> &b) {
    return a.has_value() == b.has_value() && (!b || *a == *b);
  }

private:
  std::shared_ptr<const snapshot::CalendarWidgetSnapshot> value_;
};

struct CalendarWidgetEntry {
  clock::Instant date; // shown from this moment; also the agenda's `now`
  SharedSnapshot snapshot;

  // Derived afresh on every access; never stored.
  agenda::CalendarWidgetAgenda agenda() const {
    return agenda::CalendarWidgetAgenda(snapshot.get(), date);
  }

  bool operator==(const CalendarWidgetEntry &) const = default;
};

// Entries in increasing date order and the moment after which the host asks again.
struct CalendarWidgetTimeline {
  std::vector<CalendarWidgetEntry> entries;
  clock::Instant reloadAfter;
};

struct TimelineProviderContext {
  bool isPreview = false; // the host is showing its widget gallery
};

class CalendarWidgetProvider {
public:
  using SnapshotSource = std::function<std::optional<snapshot::CalendarWidgetSnapshot>()>;

  // Reload delay when the stored snapshot cannot be used.
  static constexpr clock::Duration fallbackReloadDelay = clock::minutes(15);
  static constexpr std::size_t maximumEntries = 60;

  // Reads the store and the system clock unless told otherwise.
  explicit CalendarWidgetProvider(clock::Clock clock = clock::systemClock(),
                                  SnapshotSource source = {});

  CalendarWidgetEntry placeholder(const TimelineProviderContext &context) const;
  void getSnapshot(const TimelineProviderContext &context,
                   const std::function<void(CalendarWidgetEntry)> &completion) const;
  void getTimeline(const TimelineProviderContext &context,
                   const std::function<void(CalendarWidgetTimeline)> &completion) const;

  // Every instant after `now` and before the window's end at which the agenda can change (event
  // starts and ends, near-term crossings, join offers, local midnights), sorted, cut to the first
  // 59, then windowEnd appended: `now` first, at most 60 instants. A timeline that was cut asks
  // again at its last kept instant before windowEnd.
  static std::vector<clock::Instant>
  refreshInstants(const snapshot::CalendarWidgetSnapshot &snapshot, clock::Instant now);

private:
  // `now` and every candidate after it and before the window's end, sorted, uncut (local
  // midnights past the 59th left out: they could never be kept).
  static std::vector<clock::Instant>
  candidateInstants(const snapshot::CalendarWidgetSnapshot &snapshot, clock::Instant now);
  static std::vector<clock::Instant> keptInstants(const std::vector<clock::Instant> &candidates,
                                                  clock::Instant windowEnd);

  clock::Clock clock_;
  SnapshotSource source_;
};

} // namespace vornic::timeline
