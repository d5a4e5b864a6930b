#include "host/layer_drag.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace vornic::host {

// For the failures' messages.
void PrintTo(const DesktopPlace &place, std::ostream *out) {
  *out << place.output << " " << place.x << "," << place.y;
}

namespace {

DesktopPlace at(double x, double y) {
  return {"HEADLESS-1", x, y};
}

// One event of a drag and what it should ask for.
struct Event {
  enum Kind { motion, release, went, applied } kind;
  double x = 0, y = 0; // the pointer in the surface; for `went`, the place the surface went to
  std::optional<DesktopPlace> show, move, record;
  bool click = false;
};

Event pointer(double x, double y, std::optional<DesktopPlace> show = {}) {
  return {Event::motion, x, y, std::move(show), std::nullopt, std::nullopt, false};
}
Event release(double x, double y, std::optional<DesktopPlace> move = {}, bool click = false) {
  return {Event::release, x, y, std::nullopt, std::move(move), std::nullopt, click};
}
Event went(double x, double y) {
  return {Event::went, x, y, std::nullopt, std::nullopt, std::nullopt, false};
}
Event applied(std::optional<DesktopPlace> record = {}) {
  return {Event::applied, 0, 0, std::nullopt, std::nullopt, std::move(record), false};
}

} // namespace

// Each drag starts with the surface at 40,40 and the button pressed at 60,60 in it.
TEST(LayerDrag, TheImageFollowsThePointerAndTheSurfaceMovesOnceAndIsKeptWhenApplied) {
  struct Case {
    const char *what;
    std::vector<Event> events;
  } cases[] = {
      {"a wobble under the threshold is a click",
       {pointer(62, 61), release(62, 62, {}, true), applied()}},
      // The surface has not moved, so each point is relative to 40,40 wherever the image is.
      {"the image keeps the pressed point under the pointer",
       {pointer(70, 65, at(50, 45)), pointer(90, 75, at(70, 55)), pointer(61, 60, at(41, 40))}},
      {"the release moves the surface to where the pointer put it, kept once applied",
       {pointer(70, 65, at(50, 45)), pointer(160, 110, at(140, 90)), release(160, 110, at(140, 90)),
        went(140, 90), applied(at(140, 90)), applied()}},
      // The host keeps it inside the output: asked for 20,-10, it goes to 20,0.
      {"the place kept is where the surface went, not where it was asked to go",
       {pointer(40, 10, at(20, -10)), release(40, 10, at(20, -10)), went(20, 0),
        applied(at(20, 0))}},
      {"nothing is kept before the compositor applied the move",
       {pointer(70, 65, at(50, 45)), release(70, 65, at(50, 45)), went(50, 45), pointer(90, 90),
        release(90, 90), applied(at(50, 45))}},
      {"a drag back to where it started is kept there",
       {pointer(90, 90, at(70, 70)), release(60, 60, at(40, 40)), went(40, 40),
        applied(at(40, 40))}},
      {"an answer before the release is no landing", {pointer(70, 65, at(50, 45)), applied()}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    LayerDrag drag = layerDragStart(at(40, 40), 60, 60);
    for (size_t i = 0; i < c.events.size(); ++i) {
      SCOPED_TRACE("event " + std::to_string(i));
      const Event &e = c.events[i];
      LayerDragStep step;
      switch (e.kind) {
      case Event::motion:
        step = layerDragMoved(drag, e.x, e.y);
        break;
      case Event::release:
        step = layerDragReleased(drag, e.x, e.y);
        break;
      case Event::went:
        step = layerDragAsked(drag, at(e.x, e.y));
        break;
      case Event::applied:
        step = layerDragApplied(drag);
        break;
      }
      EXPECT_EQ(step.show, e.show);
      EXPECT_EQ(step.move, e.move);
      EXPECT_EQ(step.record, e.record);
      EXPECT_EQ(step.click, e.click);
      drag = step.drag;
    }
  }
}

} // namespace vornic::host
