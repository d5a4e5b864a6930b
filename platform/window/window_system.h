#pragma once
// The window system as the addons see it: the main thread, windows and their views, scroll events
// with local event monitors that run before dispatch, the user's setting for swiping between pages,
// and the haptic performer.
//
// On Linux this is a stand-in: windows and views live in a registry of this process and are named
// by opaque ids, never by addresses, so a handle that JavaScript passes in is looked up, not
// dereferenced. Ids come from one counter shared by windows, views and monitors and are never
// reused, so an id held after its object went away names nothing (that is the weak reference).
//
// Its Point, Size and Rect measure y upward from the bottom left, as the application's window
// system does; the view toolkit's (platform/views) measure y downward, as the widget's layouts and
// cairo do. Separate types keep a y-up point from being passed where a y-down one is meant.
//
// Everything here is for the main thread only. Off the main thread, queries answer "nothing" and
// changes do nothing, so a caller on the wrong thread can never race the registry.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vornic::window {

// The process's initial thread, where the desktop application runs its user interface and, in its
// main process, its JavaScript.
bool isMainThread();

// Names a window or a view; 0 names nothing.
using ObjectId = std::uint64_t;

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point &) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size &) const = default;
};

struct Rect {
  Point origin;
  Size size;
  bool operator==(const Rect &) const = default;
};

// Window coordinates have their origin at the bottom left of the window's content area, y upward.

// ---- Windows and views ----

ObjectId createWindow();
// A view outside any window. frame is its place in window coordinates once it is in a window; its
// bounds are {0, 0, frame.size}. A flipped view measures y downward from its top edge.
ObjectId createView(Rect frame, bool flipped);

bool isWindow(ObjectId window);
bool isView(ObjectId view);

// The window the view is in, if any. A view is in at most one window.
std::optional<ObjectId> windowOfView(ObjectId view);
std::optional<ObjectId> contentView(ObjectId window);

// Puts the view into the window as its content view, taking it out of any other window; the
// previous content view leaves the window. Without a view, the window has no content view. False
// when either id names nothing.
bool setContentView(ObjectId window, std::optional<ObjectId> view);
// Puts the view into the window beside its content view (the window's content view is unchanged).
bool addView(ObjectId window, ObjectId view);
// Takes the view out of its window; the view itself lives on.
void removeFromWindow(ObjectId view);
// The window goes away; its views live on outside any window.
void closeWindow(ObjectId window);

bool isFlipped(ObjectId view);
Rect bounds(ObjectId view);
// A point in window coordinates, in the view's own coordinates (flipped or not).
Point convertPointFromWindow(ObjectId view, Point pointInWindow);

// ---- Scroll events ----

// Gesture and momentum phases; an event carries one of them (or none).
enum EventPhase : std::uint64_t {
  eventPhaseNone = 0,
  eventPhaseBegan = 1,
  eventPhaseStationary = 2,
  eventPhaseChanged = 4,
  eventPhaseEnded = 8,
  eventPhaseCancelled = 16,
  eventPhaseMayBegin = 32,
};

enum ModifierFlag : std::uint64_t {
  modifierCapsLock = 1u << 16,
  modifierShift = 1u << 17,
  modifierControl = 1u << 18,
  modifierOption = 1u << 19,
  modifierCommand = 1u << 20,
  modifierNumericPad = 1u << 21,
  modifierHelp = 1u << 22,
  modifierFunction = 1u << 23,
};

// Event-type masks for monitors: bit n stands for event type n.
inline constexpr std::uint64_t scrollWheelEventMask = std::uint64_t{1} << 22;

struct ScrollEvent {
  ObjectId window = 0; // the window the event is for; 0 for none
  bool hasPreciseScrollingDeltas = false;
  std::uint64_t phase = eventPhaseNone;
  std::uint64_t momentumPhase = eventPhaseNone;
  Point locationInWindow;
  std::uint64_t modifierFlags = 0;
  double scrollingDeltaX = 0;
  double scrollingDeltaY = 0;
  bool operator==(const ScrollEvent &) const = default;
};

// A local monitor sees the event before it is dispatched and returns the event to dispatch: the
// one it was given, another, or null to consume it.
using ScrollEventHandler = std::function<const ScrollEvent *(const ScrollEvent &)>;

// The token of an installed monitor; holding it keeps nothing else alive.
class EventMonitor;
using EventMonitorToken = std::shared_ptr<EventMonitor>;

// Installs a monitor for the event types of mask; null when the mask holds no event type, the
// handler is empty, or the window system refuses (see refuseEventMonitors).
EventMonitorToken addLocalMonitor(std::uint64_t mask, ScrollEventHandler handler);
// Removes the monitor; it will not be called again, even later within the event being sent.
void removeMonitor(const EventMonitorToken &token);

// The event as the window system receives it: every local monitor for scroll events runs, in the
// order they were installed, each on what the previous one returned; then the event is dispatched
// to its window. Returns the event that reached its window; nothing when a monitor consumed it or
// it names no open window.
std::optional<ScrollEvent> sendScrollEvent(const ScrollEvent &event);

// The user's setting for swiping between pages with scroll gestures; on unless switched off.
bool isSwipeTrackingFromScrollEventsEnabled();
void setSwipeTrackingFromScrollEventsEnabled(bool enabled);

// Lets tests see a window system that hands out no monitor.
void refuseEventMonitors(bool refuse);

// ---- Haptic feedback ----

enum class HapticPattern : std::uint64_t { generic = 0, alignment = 1, levelChange = 2 };
enum class HapticPerformanceTime : std::uint64_t { defaultTime = 0, now = 1, drawCompleted = 2 };

struct HapticPerformance {
  HapticPattern pattern = HapticPattern::generic;
  HapticPerformanceTime time = HapticPerformanceTime::defaultTime;
  bool operator==(const HapticPerformance &) const = default;
};

// Linux has no haptic trackpad to drive: the stand-in's performer only remembers what it was asked
// to play, the latest few requests.
void performHapticFeedback(HapticPattern pattern, HapticPerformanceTime time);
std::vector<HapticPerformance> recentHapticPerformances();
inline constexpr std::size_t recentHapticPerformanceLimit = 64;

} // namespace vornic::window
