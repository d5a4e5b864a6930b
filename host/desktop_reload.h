#pragma once
// What the desktop host asks and draws, decided without GTK, a clock or a process: the widget
// programs' timelines, each widget's pictures, reloads with their early pictures, and retries after
// a failed drawing. It is told what happened (the registry changed, a reload was requested, a
// timeline or a picture came) with the moment `now`, and answers with the calls to start, in
// order. The host starts them and reports back; it decides nothing itself.
//
// A reload draws the pictures first and asks for the timeline after them, both at the request's
// instant: the new timeline's first entry starts there, so those early pictures go on screen before
// it comes and are taken as that entry's (nothing is drawn again), and the two programs do not
// compete for the processor while the user waits.

#include "host/schedule.h"
#include "platform/hostclient/widget_family.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vornic::host {

// What a widget's picture depends on besides the entry.
struct Look {
  hostclient::WidgetFamily family = hostclient::WidgetFamily::systemSmall;
  bool dark = false;
  bool highContrast = false;
  double textScale = 1;
  int pixelScale = 1;

  bool operator==(const Look &) const = default;
};

struct RenderKey {
  Shown shown; // generation -1 and no entry for an early picture
  Look look;

  bool operator==(const RenderKey &) const = default;
};

// Ask the program of `source` for its timeline as of `at`.
struct AskTimeline {
  SourceKey source;
  clock::MsInstant at;

  bool operator==(const AskTimeline &) const = default;
};

// Draw `widget` (of `source`) as at `date`, in `key`'s look. An early drawing is a reload's.
struct Draw {
  std::int64_t widget = 0;
  SourceKey source;
  RenderKey key;
  clock::MsInstant date;
  bool early = false;

  bool operator==(const Draw &) const = default;
};

using ReloadAction = std::variant<AskTimeline, Draw>;
using ReloadActions = std::vector<ReloadAction>;

// Each placed widget's look now (its family with the desktop's look and its output's scale).
using LookOf = std::function<Look(const hostclient::PlacedWidget &)>;

// What becomes of a finished drawing.
enum class DrawnPicture {
  forgotten, // the widget is no longer placed
  dropped,   // an early picture failed: it costs nothing, the entry is drawn the ordinary way
  failed,    // the picture on screen stays; drawn again after `retryIn`
  shown,     // goes on screen
};

struct Drawn {
  ReloadActions actions; // a timeline the early pictures were waiting for
  DrawnPicture picture = DrawnPicture::forgotten;
  clock::Duration retryIn;
};

struct Reloaded {
  ReloadActions actions;
  std::size_t asked = 0; // sources of that kind: none when no widget of it is placed
};

struct Due {
  ReloadActions actions;
  clock::MsInstant wake = clock::never; // when something is next due; never: only a request
};

class DesktopReload {
public:
  // The placed widgets are these now: their sources follow (a new one is due at `now`), and the
  // widgets no longer placed are forgotten.
  void follow(const hostclient::WidgetRegistry &widgets, clock::MsInstant now);

  // A request to reload the timelines of `kind`. A source already being asked is asked again once
  // its answer comes (that answer may predate the change).
  Reloaded reload(std::string_view kind, const LookOf &lookOf, clock::MsInstant now);

  // The answer to an AskTimeline: the timeline, or nothing when the program failed (the previous
  // timeline is kept, and asked for again later). False when no widget uses the source any more.
  bool answered(const SourceKey &source, std::optional<HostTimeline> timeline,
                clock::MsInstant now);

  // The clock was set: every source is asked again (one being asked, once its answer comes), and
  // a drawing waiting to be tried again is tried now, its retry date being of the old time.
  void clockSet(clock::MsInstant now);

  // A Draw has finished, with a picture or not.
  Drawn drawn(const Draw &draw, bool succeeded, clock::MsInstant now);

  // What is due at `now`: timelines to ask for, then widgets to draw.
  Due update(const LookOf &lookOf, clock::MsInstant now);

  const Sources &sources() const { return sources_; }

private:
  struct WidgetState {
    hostclient::PlacedWidget placed;
    std::optional<RenderKey> drawn;     // what the picture on screen shows
    std::optional<RenderKey> rendering; // what a call is drawing now
    int failures = 0;                   // failed drawings in a row
    clock::MsInstant retryAt;
    // The instant and look of an early picture on screen, until the new timeline confirms it.
    std::optional<std::pair<clock::MsInstant, Look>> earlyAt;
  };

  bool adoptEarly(WidgetState &widget, const RenderKey &wanted);

  std::map<std::int64_t, WidgetState> widgets_;
  Sources sources_;
  std::set<SourceKey> fetching_, askAgain_;
  // Reloads whose timeline waits for their early pictures: the instant, and how many are drawing.
  std::map<SourceKey, std::pair<clock::MsInstant, int>> timelineAfterEarly_;
};

} // namespace vornic::host
