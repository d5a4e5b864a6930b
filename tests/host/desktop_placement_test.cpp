/*
 * Checks the arithmetic and the decisions that put a desktop widget somewhere, using plain numbers
 * and no running compositor. The functions under test take rectangles, outputs and registry
 * entries and hand back a place or none, so the tests share no state and may run in any order.
 * Their cases sit in tables whose label is printed when one fails. The drag test differs in that
 * it carries the shown place from one pointer motion to the next before asking what the drag's end
 * should record.
 */
#include "host/desktop_placement.h"

#include <gtest/gtest.h>
#include <tuple>

namespace vornic::host {

using hostclient::PlacedWidget;

// The last argument, 20, is both the margin to the edges and the gap between widgets. The first
// column is at x = 1000 - 20 - 170 = 810, and the second widget at y = 20 + 170 + 20 = 210. The
// wide rectangle reaches x = 900 and so blocks that column down to y = 250, giving 270. A fourth
// widget would start at 590 and end at 760, past the height of 600, so it moves left to 810 - 20 -
// 170 = 620.
TEST(DesktopPlacement, WidgetsWithoutAPlaceStackFromTheTopRightWithoutOverlapping) {
  struct Case {
    const char *what;
    std::vector<PlaceRect> taken;
    PlaceRect expected;
  } cases[] = {
      {"an empty desktop: the top-right corner", {}, {810, 20, 170, 170}},
      {"below the first", {{810, 20, 170, 170}}, {810, 210, 170, 170}},
      {"past a wide one placed by the user", {{500, 100, 400, 150}}, {810, 270, 170, 170}},
      {"a full column: the next one to the left",
       {{810, 20, 170, 170}, {810, 210, 170, 170}, {810, 400, 170, 170}},
       {620, 20, 170, 170}},
  };
  for (const auto &c : cases) {
    const PlaceRect got = stackedPlace(1000, 600, 170, 170, c.taken, 20);
    EXPECT_EQ(std::tie(got.x, got.y, got.width, got.height),
              std::tie(c.expected.x, c.expected.y, c.expected.width, c.expected.height))
        << c.what;
  }
}

// The far limits are the output's size less the widget's: 1000 - 170 = 830 and 800 - 170 = 630.
// For the oversized widget they are negative, and 0 must win so that its top-left corner stays
// visible.
TEST(DesktopPlacement, AWidgetIsClampedInsideItsOutput) {
  struct Case {
    const char *what;
    PlaceRect widget;
    double x, y;
  } cases[] = {
      {"inside: kept", {500, 300, 170, 170}, 500, 300},
      {"past the right edge after a scale change", {900, 100, 170, 170}, 830, 100},
      {"past the bottom and left", {-30, 700, 170, 170}, 0, 630},
      {"larger than the output: its top-left corner", {200, 200, 1200, 900}, 0, 0},
  };
  for (const auto &c : cases) {
    const PlaceRect got = clampedInside(c.widget, 1000, 800);
    // The expected size is the input's own: clamping moves a widget and never shrinks it.
    EXPECT_EQ(std::tie(got.x, got.y, got.width, got.height),
              std::tie(c.x, c.y, c.widget.width, c.widget.height))
        << c.what;
  }
}

TEST(DesktopPlacement, AFirstPlaceIsTheWidgetsOwnElseStackedOnThePrimaryOutput) {
  const OutputArea primary{"DP-1", 1000, 600};
  // The second widget sits exactly where the stacked one is expected, so counting it despite its
  // other output would push the result further down.
  const std::vector<ShownWidget> others = {{{"DP-1", 810, 20}, 170, 170},
                                           {{"HDMI-1", 810, 210}, 170, 170}};
  PlacedWidget unplaced{1, "agenda", hostclient::WidgetFamily::systemSmall, "/bin/agenda"};
  PlacedWidget placed = unplaced;
  placed.x = 40;
  placed.y = 50;
  PlacedWidget elsewhere = placed;
  elsewhere.output = "HDMI-1";
  struct Case {
    const char *what;
    PlacedWidget widget;
    DesktopPlace expected;
  } cases[] = {
      {"its own place, on the primary output when it names none", placed, {"DP-1", 40, 50}},
      {"its own place on its own output", elsewhere, {"HDMI-1", 40, 50}},
      // Only the widget on the primary output is in the way: the one on HDMI-1 is not.
      {"none: stacked below the widget on the same output", unplaced, {"DP-1", 810, 210}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(firstPlace(c.widget, primary, 170, 170, others), c.expected) << c.what;
  }
}

TEST(DesktopPlacement, AWidgetMovedInTheRegistryGoesToItsNewPlace) {
  const PlacedWidget was{1,    "agenda", hostclient::WidgetFamily::systemSmall, "/bin/agenda", 10.0,
                         20.0, "DP-1"};
  // Each case changes a fresh copy of the same entry, so one change cannot leak into the next. A
  // coordinate left alone keeps its old value in the expected place, as y = 20 does when only x
  // moves.
  auto with = [&](auto change) {
    PlacedWidget is = was;
    change(is);
    return is;
  };
  struct Case {
    const char *what;
    PlacedWidget is;
    std::optional<DesktopPlace> expected;
  } cases[] = {
      {"unchanged", was, std::nullopt},
      {"another family only",
       with([](PlacedWidget &w) { w.family = hostclient::WidgetFamily::systemLarge; }),
       std::nullopt},
      {"moved", with([](PlacedWidget &w) { w.x = 30.0; }), DesktopPlace{"DP-1", 30, 20}},
      {"to another output", with([](PlacedWidget &w) { w.output = "HDMI-1"; }),
       DesktopPlace{"HDMI-1", 10, 20}},
      {"its place dropped: it stays", with([](PlacedWidget &w) { w.y.reset(); }), std::nullopt},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(placeFromRegistry(was, c.is), c.expected) << c.what;
  }
}

// A plain Wayland window is placed by the compositor: a drag on it moves nothing the host knows,
// so the registry must not record the pointer's place as the widget's.
TEST(DesktopPlacement, OnlyADragTheDesktopCarriedOutIsRecorded) {
  const DesktopPlace start{"DP-1", 100, 100};
  const std::vector<DesktopPlace> pointer = {{"DP-1", 102, 101}, {"DP-1", 140, 90}};
  struct Case {
    const char *what;
    bool canPlace;
    std::size_t startsAt; // the motion that passes the threshold; past the end: none does
    DragEnd expected;
  } cases[] = {
      {"a drag the host carries out: kept where it went", true, 0, {false, pointer.back()}},
      {"under the threshold: a click", true, 2, {true, std::nullopt}},
      {"a drag on a window the host cannot place", false, 0, {false, std::nullopt}},
      {"a click on a window the host cannot place", false, 2, {true, std::nullopt}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    DragStep drag{false, c.canPlace};
    std::optional<DesktopPlace> shown = start;
    for (std::size_t i = 0; i < pointer.size(); ++i) {
      // Once started, a drag stays started, even if later motions come back near the press.
      drag.started = drag.started || i >= c.startsAt;
      if (auto to = dragMovesTo(drag, pointer[i], *shown)) {
        shown = *to; // where the window went
      }
    }
    // The window follows only when the host can place it and the threshold was passed; otherwise
    // it is still at its start.
    EXPECT_EQ(shown, c.canPlace && c.startsAt == 0 ? pointer.back() : start);
    // Click and record are separate answers: a started drag on a window the host cannot place
    // yields neither.
    const DragEnd end = dragEnded(drag, shown);
    EXPECT_EQ(end.click, c.expected.click);
    EXPECT_EQ(end.record, c.expected.record);
  }
}

} // namespace vornic::host
