// A Wayland client that moves, scrolls and clicks a virtual pointer of the compositor, for the
// gesture and desktop tests; under KWin, which offers none, its fake input (move, button and
// click only). Commands come on standard input, one a line; after each, once the compositor has
// handled it (a round trip), the client answers "ok" on standard output:
//   move X Y W H       absolute motion to X, Y within an extent of W x H
//   finger AXIS VALUE  a finger's scroll of VALUE pixels (axis 0 vertical, 1 horizontal)
//   stop AXIS          the fingers lift
//   wheel AXIS STEPS   a wheel's steps, 15 pixels each as libinput reports them
//   button LEFT|RIGHT press|release
//   click LEFT|RIGHT   a press and its release, in frames of their own
//   quiet              no "ok" after the later commands (a benchmark's reader has no work then)
// Each frame names its axis, then its source: sway 1.7 aborts on a source before the axes, and on
// a stop frame with more than one axis.

#include "fake-input-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <linux/input-event-codes.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

static struct zwlr_virtual_pointer_manager_v1 *manager;
static struct org_kde_kwin_fake_input *fakeInput;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                   uint32_t version) {
  (void)data;
  if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface,
                               version < 2 ? version : 2);
  } else if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
    fakeInput = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface,
                                 version < 4 ? version : 4);
  }
}

static void globalRemove(void *data, struct wl_registry *registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registryListener = {global, globalRemove};

static uint32_t now(void) {
  struct timespec time;
  clock_gettime(CLOCK_MONOTONIC, &time);
  return (uint32_t)(time.tv_sec * 1000 + time.tv_nsec / 1000000);
}

// The evdev code of a button's name; 0 for none.
static uint32_t buttonCode(const char *name) {
  if (strcmp(name, "LEFT") == 0) {
    return BTN_LEFT;
  }
  if (strcmp(name, "RIGHT") == 0) {
    return BTN_RIGHT;
  }
  return 0;
}

static void button(struct zwlr_virtual_pointer_v1 *pointer, uint32_t code, uint32_t state) {
  zwlr_virtual_pointer_v1_button(pointer, now(), code, state);
  zwlr_virtual_pointer_v1_frame(pointer);
}

// KWin's fake input takes motion in global coordinates and buttons without frames: only move,
// button and click.
static int fakeInputLoop(struct wl_display *display) {
  org_kde_kwin_fake_input_authenticate(fakeInput, "vornic tests", "to click the widgets");
  wl_display_roundtrip(display);
  printf("ready\n");
  fflush(stdout);
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    double x = 0;
    double y = 0;
    unsigned width = 0;
    unsigned height = 0;
    char name[16] = "";
    char state[16] = "";
    if (sscanf(line, "move %lf %lf %u %u", &x, &y, &width, &height) == 4) {
      org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput, wl_fixed_from_double(x),
                                                      wl_fixed_from_double(y));
    } else if (sscanf(line, "button %15s %15s", name, state) == 2 && buttonCode(name) &&
               (strcmp(state, "press") == 0 || strcmp(state, "release") == 0)) {
      org_kde_kwin_fake_input_button(fakeInput, buttonCode(name),
                                     strcmp(state, "press") == 0
                                         ? WL_POINTER_BUTTON_STATE_PRESSED
                                         : WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (sscanf(line, "click %15s", name) == 1 && buttonCode(name)) {
      org_kde_kwin_fake_input_button(fakeInput, buttonCode(name), WL_POINTER_BUTTON_STATE_PRESSED);
      org_kde_kwin_fake_input_button(fakeInput, buttonCode(name), WL_POINTER_BUTTON_STATE_RELEASED);
    } else {
      fprintf(stderr, "virtual-pointer: unknown command for fake input: %s", line);
      return 2;
    }
    if (wl_display_roundtrip(display) < 0) {
      fprintf(stderr, "virtual-pointer: the compositor went away\n");
      return 1;
    }
    printf("ok\n");
    fflush(stdout);
  }
  org_kde_kwin_fake_input_destroy(fakeInput);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}

int main(void) {
  struct wl_display *display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "virtual-pointer: no Wayland display\n");
    return 1;
  }
  struct wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, NULL);
  wl_display_roundtrip(display);
  if (!manager && fakeInput) {
    return fakeInputLoop(display);
  }
  if (!manager) {
    fprintf(stderr, "virtual-pointer: the compositor offers no virtual pointers\n");
    return 1;
  }
  struct zwlr_virtual_pointer_v1 *pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, NULL);
  wl_display_roundtrip(display);
  printf("ready\n");
  fflush(stdout);

  char line[256];
  int quiet = 0;
  while (fgets(line, sizeof line, stdin)) {
    double x = 0;
    double y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned axis = 0;
    double value = 0;
    int steps = 0;
    char name[16] = "";
    char state[16] = "";
    if (sscanf(line, "move %lf %lf %u %u", &x, &y, &width, &height) == 4) {
      zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), (uint32_t)x, (uint32_t)y, width,
                                              height);
      zwlr_virtual_pointer_v1_frame(pointer);
    } else if (sscanf(line, "finger %u %lf", &axis, &value) == 2) {
      zwlr_virtual_pointer_v1_axis(pointer, now(), axis, wl_fixed_from_double(value));
      zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_FINGER);
      zwlr_virtual_pointer_v1_frame(pointer);
    } else if (sscanf(line, "stop %u", &axis) == 1) {
      zwlr_virtual_pointer_v1_axis_stop(pointer, now(), axis);
      zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_FINGER);
      zwlr_virtual_pointer_v1_frame(pointer);
    } else if (strcmp(line, "quiet\n") == 0) {
      quiet = 1;
      printf("ok\n");
      fflush(stdout);
      continue;
    } else if (sscanf(line, "wheel %u %d", &axis, &steps) == 2) {
      zwlr_virtual_pointer_v1_axis_discrete(pointer, now(), axis, wl_fixed_from_int(15 * steps),
                                            steps);
      zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
      zwlr_virtual_pointer_v1_frame(pointer);
    } else if (sscanf(line, "button %15s %15s", name, state) == 2 && buttonCode(name) &&
               (strcmp(state, "press") == 0 || strcmp(state, "release") == 0)) {
      button(pointer, buttonCode(name),
             strcmp(state, "press") == 0 ? WL_POINTER_BUTTON_STATE_PRESSED
                                         : WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (sscanf(line, "click %15s", name) == 1 && buttonCode(name)) {
      button(pointer, buttonCode(name), WL_POINTER_BUTTON_STATE_PRESSED);
      button(pointer, buttonCode(name), WL_POINTER_BUTTON_STATE_RELEASED);
    } else {
      fprintf(stderr, "virtual-pointer: unknown command: %s", line);
      return 2;
    }
    if (wl_display_roundtrip(display) < 0) {
      fprintf(stderr, "virtual-pointer: the compositor went away\n");
      return 1;
    }
    if (!quiet) {
      printf("ok\n");
      fflush(stdout);
    }
  }
  zwlr_virtual_pointer_v1_destroy(pointer);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
