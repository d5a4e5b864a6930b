#include "host/desktop_reload.h"

#include "tests/support/instant_printer.h"

#include <gtest/gtest.h>
#include <ostream>

namespace vornic::host {

// Failures print the actions.
void PrintTo(const ReloadAction &action, std::ostream *os) {
  if (const auto *ask = std::get_if<AskTimeline>(&action)) {
    *os << "ask " << ask->source.second << " at " << ask->at.sinceEpochMilliseconds();
    return;
  }
  const Draw &draw = std::get<Draw>(action);
  *os << (draw.early ? "early draw " : "draw ") << draw.widget << " of generation "
      << draw.key.shown.generation << " at " << draw.date.sinceEpochMilliseconds()
      << (draw.key.look.dark ? " dark" : "");
}

namespace {

using clock::MsInstant;
using hostclient::PlacedWidget;

constexpr MsInstant at(double ms) {
  return clock::atMilliseconds(ms);
}

const PlacedWidget small{1, "agenda", hostclient::WidgetFamily::systemSmall, "/bin/agenda"};
const PlacedWidget large{2, "agenda", hostclient::WidgetFamily::systemLarge, "/bin/agenda"};
const SourceKey agenda{"/bin/agenda", "agenda"};

HostTimeline startingAt(double ms) {
  return {{{at(ms), true}}, at(ms + 100'000)};
}

// The look every widget has, dark or light as the desktop is.
struct Desktop {
  bool dark = false;
  LookOf lookOf() const {
    return [this](const PlacedWidget &placed) { return Look{placed.family, dark}; };
  }
};

Look lookOf(const PlacedWidget &placed, bool dark = false) {
  return {placed.family, dark};
}

Draw entryDraw(const PlacedWidget &widget, int generation, double date, bool dark = false) {
  return {widget.id, agenda, {{generation, 0}, lookOf(widget, dark)}, at(date), false};
}

Draw earlyDraw(const PlacedWidget &widget, double date) {
  return {widget.id, agenda, {{-1, std::nullopt}, lookOf(widget)}, at(date), true};
}

// A machine whose widgets show the first timeline's entry, drawn at 0.
DesktopReload showing(const hostclient::WidgetRegistry &widgets, const Desktop &desktop) {
  DesktopReload machine;
  machine.follow(widgets, at(0));
  EXPECT_EQ(machine.update(desktop.lookOf(), at(0)).actions,
            (ReloadActions{AskTimeline{agenda, at(0)}}));
  EXPECT_TRUE(machine.answered(agenda, startingAt(0), at(0)));
  for (const auto &action : machine.update(desktop.lookOf(), at(0)).actions) {
    EXPECT_EQ(machine.drawn(std::get<Draw>(action), true, at(0)).picture, DrawnPicture::shown);
  }
  EXPECT_EQ(machine.update(desktop.lookOf(), at(0)).actions, ReloadActions{});
  return machine;
}

} // namespace

// The early picture drawn at a reload is the new timeline's first entry when that entry starts at
// the reload's instant in the same look: then nothing is drawn again. Otherwise it is a stand-in.
TEST(DesktopReload, AnEarlyPictureIsKeptOnlyWhenItIsTheNewTimelinesFirstEntry) {
  struct Case {
    const char *what;
    bool earlyDrawn;     // the early drawing succeeded
    double firstEntry;   // the new timeline's first entry
    bool darkMeanwhile;  // the desktop's look changed before the timeline came
    ReloadActions after; // what the answer leads to
  } cases[] = {
      {"the entry starts at the reload: kept", true, 1000, false, {}},
      {"an entry from before the reload: drawn", true, 900, false, {entryDraw(small, 2, 900)}},
      {"the look changed meanwhile: drawn", true, 1000, true, {entryDraw(small, 2, 1000, true)}},
      {"the early drawing failed: the entry is drawn",
       false,
       1000,
       false,
       {entryDraw(small, 2, 1000)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Desktop desktop;
    DesktopReload machine = showing({small}, desktop);
    const Reloaded reloaded = machine.reload("agenda", desktop.lookOf(), at(1000));
    EXPECT_EQ(reloaded.asked, 1u);
    // The picture first; the timeline waits for it.
    ASSERT_EQ(reloaded.actions, (ReloadActions{earlyDraw(small, 1000)}));
    EXPECT_EQ(machine.update(desktop.lookOf(), at(1000)).actions, ReloadActions{})
        << "nothing more while the early picture is drawing";
    const Drawn drawn = machine.drawn(earlyDraw(small, 1000), c.earlyDrawn, at(1100));
    EXPECT_EQ(drawn.actions, (ReloadActions{AskTimeline{agenda, at(1000)}}))
        << "the timeline of the reload's instant";
    EXPECT_EQ(drawn.picture, c.earlyDrawn ? DrawnPicture::shown : DrawnPicture::dropped);
    desktop.dark = c.darkMeanwhile;
    ASSERT_TRUE(machine.answered(agenda, startingAt(c.firstEntry), at(1200)));
    EXPECT_EQ(machine.update(desktop.lookOf(), at(1200)).actions, c.after);
  }
}

TEST(DesktopReload, AReloadAsksWhatItsStateAllows) {
  Desktop desktop;
  struct Case {
    const char *what;
    std::string_view kind;
    bool drawing; // the widget's entry is being drawn when the request comes
    std::size_t asked;
    ReloadActions actions;
  } cases[] = {
      {"no widget of that kind", "weather", false, 0, {}},
      {"a widget still drawing gets no early picture: the timeline at once",
       "agenda",
       true,
       1,
       {AskTimeline{agenda, at(1000)}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    DesktopReload machine;
    machine.follow({small}, at(0));
    (void)machine.update(desktop.lookOf(), at(0));
    ASSERT_TRUE(machine.answered(agenda, startingAt(0), at(0)));
    ASSERT_EQ(machine.update(desktop.lookOf(), at(0)).actions,
              (ReloadActions{entryDraw(small, 1, 0)}));
    if (!c.drawing) {
      (void)machine.drawn(entryDraw(small, 1, 0), true, at(0));
    }
    const Reloaded reloaded = machine.reload(c.kind, desktop.lookOf(), at(1000));
    EXPECT_EQ(reloaded.asked, c.asked);
    EXPECT_EQ(reloaded.actions, c.actions);
  }
}

// A reload while the timeline is being asked for: that answer may predate the change, so the
// program is asked again as soon as it comes.
TEST(DesktopReload, AReloadDuringAnAskAsksAgainOnceTheAnswerComes) {
  Desktop desktop;
  DesktopReload machine;
  machine.follow({small}, at(0));
  ASSERT_EQ(machine.update(desktop.lookOf(), at(0)).actions,
            (ReloadActions{AskTimeline{agenda, at(0)}}));
  const Reloaded reloaded = machine.reload("agenda", desktop.lookOf(), at(10));
  EXPECT_EQ(reloaded.asked, 1u);
  EXPECT_EQ(reloaded.actions, ReloadActions{});
  ASSERT_TRUE(machine.answered(agenda, startingAt(0), at(20)));
  EXPECT_EQ(machine.update(desktop.lookOf(), at(20)).actions,
            (ReloadActions{AskTimeline{agenda, at(20)}, entryDraw(small, 1, 0)}));
  // Once only: the next answer is kept until its reload date.
  ASSERT_TRUE(machine.answered(agenda, startingAt(0), at(30)));
  EXPECT_EQ(machine.sources().at(agenda).askAt, at(100'000));
}

// With several widgets of one program, the timeline waits for the last early picture, even when a
// widget goes meanwhile; when the program's last widget goes, nothing is asked, and the widget put
// back later is asked for afresh.
TEST(DesktopReload, TheTimelineWaitsForTheLastEarlyPictureOfItsReload) {
  Desktop desktop;
  DesktopReload machine = showing({small, large}, desktop);
  ASSERT_EQ(machine.reload("agenda", desktop.lookOf(), at(1000)).actions,
            (ReloadActions{earlyDraw(small, 1000), earlyDraw(large, 1000)}));
  machine.follow({large}, at(1050));
  const Drawn gone = machine.drawn(earlyDraw(small, 1000), true, at(1100));
  EXPECT_EQ(gone.picture, DrawnPicture::forgotten);
  EXPECT_EQ(gone.actions, ReloadActions{}) << "one early picture still drawing";
  EXPECT_EQ(machine.drawn(earlyDraw(large, 1000), true, at(1200)).actions,
            (ReloadActions{AskTimeline{agenda, at(1000)}}));
  ASSERT_TRUE(machine.answered(agenda, startingAt(1000), at(1300)));

  ASSERT_EQ(machine.reload("agenda", desktop.lookOf(), at(2000)).actions,
            (ReloadActions{earlyDraw(large, 2000)}));
  machine.follow({}, at(2050));
  const Drawn none = machine.drawn(earlyDraw(large, 2000), true, at(2100));
  EXPECT_EQ(none.actions, ReloadActions{}) << "no widget uses the program any more";
  EXPECT_EQ(none.picture, DrawnPicture::forgotten);
  // A reload of the widget put back asks at once: no ask is left pending from before.
  machine.follow({small}, at(3000));
  EXPECT_EQ(machine.reload("agenda", desktop.lookOf(), at(3000)).actions,
            (ReloadActions{AskTimeline{agenda, at(3000)}}));
}

TEST(DesktopReload, AFailedDrawingIsRetriedLaterAndNotBefore) {
  Desktop desktop;
  DesktopReload machine;
  machine.follow({small}, at(0));
  (void)machine.update(desktop.lookOf(), at(0));
  ASSERT_TRUE(machine.answered(agenda, startingAt(0), at(0)));
  struct Step {
    double now;
    ReloadActions due;
    double wake;
  } steps[] = {
      {0, {entryDraw(small, 1, 0)}, 100'000}, // fails: again a second later
      {500, {}, 1000},
      {1000, {entryDraw(small, 1, 0)}, 100'000}, // fails again: two seconds later
      {2999, {}, 3000},
      {3000, {entryDraw(small, 1, 0)}, 100'000},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.now);
    const Due due = machine.update(desktop.lookOf(), at(step.now));
    EXPECT_EQ(due.actions, step.due);
    EXPECT_EQ(due.wake, at(step.wake));
    if (!due.actions.empty()) {
      const Drawn drawn = machine.drawn(std::get<Draw>(due.actions[0]), false, at(step.now));
      EXPECT_EQ(drawn.picture, DrawnPicture::failed);
    }
  }
  EXPECT_EQ(machine.drawn(entryDraw(small, 1, 0), true, at(5000)).picture, DrawnPicture::shown);
  EXPECT_EQ(machine.update(desktop.lookOf(), at(5000)).actions, ReloadActions{});
}

} // namespace vornic::host

namespace vornic::host {

// Set back a minute, the clock shows a time before the timeline's first entry: the pictures on
// screen would stay until it comes round again. Setting it asks again for the timeline (one being
// asked, once its answer comes), and a drawing waiting to be retried is retried then.
TEST(DesktopReload, SettingTheClockAsksForEveryTimelineAgain) {
  Desktop desktop;
  DesktopReload machine = showing({small, large}, desktop);
  EXPECT_EQ(machine.update(desktop.lookOf(), at(-60'000)).actions, ReloadActions{});
  machine.clockSet(at(-60'000));
  ASSERT_EQ(machine.update(desktop.lookOf(), at(-60'000)).actions,
            (ReloadActions{AskTimeline{agenda, at(-60'000)}}));
  machine.clockSet(at(-59'000));
  ASSERT_TRUE(machine.answered(agenda, startingAt(-60'000), at(-58'000)));
  const Due due = machine.update(desktop.lookOf(), at(-58'000));
  ASSERT_EQ(due.actions,
            (ReloadActions{AskTimeline{agenda, at(-58'000)}, entryDraw(small, 2, -60'000),
                           entryDraw(large, 2, -60'000)}));

  DesktopReload failing;
  failing.follow({small}, at(0));
  (void)failing.update(desktop.lookOf(), at(0));
  ASSERT_TRUE(failing.answered(agenda, startingAt(0), at(0)));
  const Due first = failing.update(desktop.lookOf(), at(0));
  ASSERT_EQ(first.actions, (ReloadActions{entryDraw(small, 1, 0)}));
  ASSERT_EQ(failing.drawn(entryDraw(small, 1, 0), false, at(0)).picture, DrawnPicture::failed);
  failing.clockSet(at(500));
  EXPECT_EQ(failing.update(desktop.lookOf(), at(500)).actions,
            (ReloadActions{AskTimeline{agenda, at(500)}, entryDraw(small, 1, 0)}));
}

} // namespace vornic::host
