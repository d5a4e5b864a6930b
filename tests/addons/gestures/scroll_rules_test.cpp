/*
 * Checks the scroll rules on literal values, with no display or device. The tests cover a
 * reading's path from valuators to deltas, from source and delta to the finger decision, and from
 * deltas to pixels, then the modifier mask, the desktop scale and the device names. Only the first
 * test carries state: readScroll() keeps baselines in the DeviceScroll, so the order of its
 * readings matters.
 */
#include "addons/gestures/scroll_rules.h"

#include <gtest/gtest.h>
#include <vector>

namespace vornic::gestures {
namespace {

// Each entry gives the valuator's number, whether it is horizontal, and the increment that makes
// one step: here valuator 2 moves x, valuator 3 moves y, and one unit is one step.
const std::vector<ScrollAxis> xwaylandAxes{{2, true, 1}, {3, false, 1}};

TEST(ScrollRules, AfterAResetTheFirstReadingIsOnlyABaseline) {
  DeviceScroll device = deviceScroll(xwaylandAxes);
  struct Row {
    std::vector<Valuator> valuators;
    ScrollDelta delta;
  };
  // The rows share one device, so each is measured against what earlier rows left: y goes from 5
  // to 5.25 for 0.25, then back to 5 for -0.25. An axis absent from a row keeps its baseline and
  // adds nothing.
  const Row rows[] = {
      {{{0, 100}, {3, 5}}, {0, 0}}, // x, and y's baseline
      {{{0, 101}}, {0, 0}},         // pointer motion only
      {{{3, 5}}, {0, 0}},           // no change
      {{{3, 5.25}}, {0, 0.25}},
      {{{2, 7}, {3, 5}}, {0, -0.25}}, // the horizontal axis is new: its baseline
      {{{2, 8.5}}, {1.5, 0}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.valuators.back().value);
    EXPECT_EQ(readScroll(device, row.valuators), row.delta);
  }
  // Without the reset the next reading would give x a delta of 100 - 8.5 = 91.5.
  resetBaselines(device);
  // A value from before the reset, however far, is never a delta.
  const std::vector<Valuator> afterReset{{2, 100}, {3, -2147483648.0}};
  EXPECT_EQ(readScroll(device, afterReset), (ScrollDelta{0, 0}));
  // At this size a float could not hold the added 0.5, so the expected y also needs the readings
  // kept as doubles.
  const std::vector<Valuator> next{{2, 101}, {3, -2147483648.0 + 0.5}};
  EXPECT_EQ(readScroll(device, next), (ScrollDelta{1, 0.5}));

  // Deltas are in increments: Xorg's libinput increment is 15.
  DeviceScroll xorg = deviceScroll({{3, false, 15}});
  const std::vector<Valuator> first{{3, 30}};
  const std::vector<Valuator> second{{3, 37.5}};
  // The result is unused, since this call only sets the baseline of 30; the next gives (37.5 - 30)
  // / 15 = 0.5.
  readScroll(xorg, first);
  EXPECT_EQ(readScroll(xorg, second), (ScrollDelta{0, 0.5}));
}

TEST(ScrollRules, OnlyFingerScrollingIsReported) {
  struct Row {
    ScrollSource source;
    ScrollDelta delta;
    bool inProgress;
    bool finger;
  };
  // The two rows for other pair a fraction with no gesture, and a whole step with a gesture in
  // progress: neither sign of a finger overrides that source.
  const Row rows[] = {
      {ScrollSource::touchpad, {0, 1}, false, true},    // a touchpad's whole step too
      {ScrollSource::touchpad, {0, 0}, true, false},    // no movement is nothing
      {ScrollSource::xwayland, {0, 0.3}, false, true},  // fractions are fingers
      {ScrollSource::xwayland, {-1.7, 0}, false, true}, //
      {ScrollSource::xwayland, {0, 1}, false, false},   // whole steps are a wheel
      {ScrollSource::xwayland, {0, -3}, false, false},  //
      {ScrollSource::xwayland, {0, 1}, true, true},     // unless a gesture is in progress
      {ScrollSource::other, {0, 0.5}, false, false},    // wheels, trackpoints, XTest
      {ScrollSource::other, {0, 1}, true, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(row.source) << " " << row.delta.x << ","
                                    << row.delta.y << " " << row.inProgress);
    EXPECT_EQ(isFingerScroll(row.source, row.delta, row.inProgress), row.finger);
  }
}

TEST(ScrollRules, SwipeDeltasArePixelsWithTheContentsDirection) {
  // The factor depends on the source: 10 pixels a step for xwayland, so -1.25 gives -12.5, and 15
  // for touchpad, so 2 gives 30. The sign is kept.
  EXPECT_EQ(swipeDelta(ScrollSource::xwayland, {0.5, -1.25}), (ScrollDelta{5, -12.5}));
  EXPECT_EQ(swipeDelta(ScrollSource::touchpad, {0, 2}), (ScrollDelta{0, 30}));
}

TEST(ScrollRules, ModifiersCountShiftControlMod1AndMod4Only) {
  struct Row {
    std::uint32_t mask;
    bool counts;
  };
  // Bits that do not count are ignored rather than disqualifying: 2 | 16 | 64 counts because of 64
  // alone, so a lock left on does not hide a held modifier.
  const Row rows[] = {{0, false},      {1, true},           {2, false} /* Lock */,
                      {4, true},       {8, true},           {16, false} /* Mod2, NumLock */,
                      {32, false},     {64, true},          {128, false},
                      {2 | 16, false}, {2 | 16 | 64, true}, {0x100, false} /* Button1 */};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.mask);
    EXPECT_EQ(modifiersCount(row.mask), row.counts);
  }
}

TEST(ScrollRules, DesktopScaleComesFromXftDpi) {
  struct Row {
    const char *resources;
    double scale;
  };
  // The scale is the value divided by 96, so 144 gives 1.5 and 120 gives 1.25. A missing,
  // unreadable, zero or negative value gives 1, and the name must match from the start of its
  // line.
  const Row rows[] = {
      {"", 1},
      {"Xft.dpi:\t192\n", 2},
      {"Xcursor.size:\t24\nXft.dpi:   144\nXft.antialias: 1\n", 1.5},
      {"Xft.dpi:\t120", 1.25},
      {"Xft.dpi:\tlarge\n", 1},
      {"Xft.dpi:\t-96\n", 1},
      {"Xft.dpi:\t0\n", 1},
      {"MyXft.dpi:\t192\n", 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.resources);
    EXPECT_DOUBLE_EQ(desktopScale(row.resources), row.scale);
  }
}

TEST(ScrollRules, SourcesAreToldByNameAndTouchpadProperties) {
  // The number after the colon differs between the two XWayland pointers, so the name cannot be
  // compared whole. Both are recognised with the touchpad flag false.
  EXPECT_EQ(scrollSource("xwayland-pointer:13", false), ScrollSource::xwayland);
  EXPECT_EQ(scrollSource("xwayland-relative-pointer:36", false), ScrollSource::xwayland);
  EXPECT_EQ(scrollSource("SynPS/2 Synaptics TouchPad", true), ScrollSource::touchpad);
  EXPECT_EQ(scrollSource("Logitech USB Optical Mouse", false), ScrollSource::other);
  EXPECT_EQ(scrollSource("Virtual core XTEST pointer", false), ScrollSource::other);
}

} // namespace
} // namespace vornic::gestures
