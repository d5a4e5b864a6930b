// A Wayland client that moves, scrolls and clicks a virtual pointer of the compositor, and types on
// a virtual keyboard, for the gesture and desktop tests; under KWin, which offers neither, its fake
// input (move, button, click and key only). Commands come on standard input, one a line; after
// each, once the compositor has handled it (a round trip), the client answers "ok" on standard
// output:
//   move X Y W H       absolute motion to X, Y within an extent of W x H
//   finger AXIS VALUE  a finger's scroll of VALUE pixels (axis 0 vertical, 1 horizontal)
//   stop AXIS          the fingers lift
//   wheel AXIS STEPS   a wheel's steps, 15 pixels each as libinput reports them
//   button LEFT|RIGHT press|release
//   click LEFT|RIGHT   a press and its release, in frames of their own
//   keyboard           the seat gains a keyboard (a US layout), which stays until the client
//                      ends: a seat without one, as sway's headless one is, has no keyboard focus
//   key NAME           a press and release of Tab, Return, Escape or a letter a to z
//   quiet              no "ok" after the later commands (a benchmark's reader has no work then)
// Each frame names its axis, then its source: sway 1.7 aborts on a source before the axes, and on
// a stop frame with more than one axis.

#include "fake-input-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

static struct zwlr_virtual_pointer_manager_v1 *manager;
static struct zwp_virtual_keyboard_manager_v1 *keyboards;
static struct wl_seat *seat;
static struct org_kde_kwin_fake_input *fakeInput;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                   uint32_t version) {
  (void)data;
  if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface,
                               version < 2 ? version : 2);
  } else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    keyboards = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
  } else if (strcmp(interface, wl_seat_interface.name) == 0 && !seat) {
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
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

// The evdev code of a key's name; 0 for none.
static uint32_t keyCode(const char *name) {
  if (strcmp(name, "Tab") == 0) {
    return KEY_TAB;
  }
  if (strcmp(name, "Return") == 0) {
    return KEY_ENTER;
  }
  if (strcmp(name, "Escape") == 0) {
    return KEY_ESC;
  }
  // The letters' codes follow the keyboard's rows.
  static const char *const rows = "qwertyuiopasdfghjklzxcvbnm";
  static const uint32_t starts[] = {KEY_Q, KEY_A, KEY_Z};
  const char *at = name[0] && !name[1] ? strchr(rows, name[0]) : NULL;
  if (!at) {
    return 0;
  }
  const long index = at - rows;
  return index < 10   ? starts[0] + (uint32_t)index
         : index < 19 ? starts[1] + (uint32_t)(index - 10)
                      : starts[2] + (uint32_t)(index - 19);
}

// A virtual keyboard of the seat with the US layout as its keymap; NULL where that fails.
static struct zwp_virtual_keyboard_v1 *makeKeyboard(void) {
  if (!keyboards || !seat) {
    fprintf(stderr, "virtual-pointer: the compositor offers no virtual keyboards\n");
    return NULL;
  }
  struct xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const struct xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
  struct xkb_keymap *keymap =
      context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
  char *text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : NULL;
  struct zwp_virtual_keyboard_v1 *keyboard = NULL;
  const int fd = text ? memfd_create("keymap", MFD_CLOEXEC) : -1;
  const size_t size = text ? strlen(text) + 1 : 0;
  if (fd >= 0 && write(fd, text, size) == (ssize_t)size) {
    keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboards, seat);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
  } else {
    fprintf(stderr, "virtual-pointer: no keymap\n");
  }
  if (fd >= 0) {
    close(fd);
  }
  free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return keyboard;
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
    } else if (strcmp(line, "keyboard\n") == 0) {
      // KWin's seat has a keyboard of its own.
    } else if (sscanf(line, "key %15s", name) == 1 && keyCode(name) &&
               org_kde_kwin_fake_input_get_version(fakeInput) >=
                   ORG_KDE_KWIN_FAKE_INPUT_KEYBOARD_KEY_SINCE_VERSION) {
      org_kde_kwin_fake_input_keyboard_key(fakeInput, keyCode(name), WL_KEYBOARD_KEY_STATE_PRESSED);
      org_kde_kwin_fake_input_keyboard_key(fakeInput, keyCode(name),
                                           WL_KEYBOARD_KEY_STATE_RELEASED);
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
  struct zwp_virtual_keyboard_v1 *keyboard = NULL;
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
    } else if (strcmp(line, "keyboard\n") == 0) {
      if (!keyboard && !(keyboard = makeKeyboard())) {
        return 1;
      }
    } else if (sscanf(line, "key %15s", name) == 1 && keyCode(name) && keyboard) {
      zwp_virtual_keyboard_v1_key(keyboard, now(), keyCode(name), WL_KEYBOARD_KEY_STATE_PRESSED);
      zwp_virtual_keyboard_v1_key(keyboard, now(), keyCode(name), WL_KEYBOARD_KEY_STATE_RELEASED);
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
  if (keyboard) {
    zwp_virtual_keyboard_v1_destroy(keyboard);
  }
  zwlr_virtual_pointer_v1_destroy(pointer);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
