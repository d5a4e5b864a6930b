// The peer of the gestures benchmark: a bare xcb client that selects the same XInput 2 events on
// the same window as GestureBridge and reads them, doing nothing else.
//   gesture-bare-client WINDOW COUNT
// Prints "ready" once selected, then, after COUNT scroll events, the CPU time it spent since then
// ("cpu_us N").

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

static long cpuMicroseconds(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec +
         usage.ru_stime.tv_usec;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: gesture-bare-client WINDOW COUNT\n");
    return 2;
  }
  const xcb_window_t window = (xcb_window_t)strtoul(argv[1], NULL, 0);
  const long wanted = strtol(argv[2], NULL, 10);
  xcb_connection_t *connection = xcb_connect(NULL, NULL);
  const xcb_query_extension_reply_t *input = xcb_get_extension_data(connection, &xcb_input_id);
  if (xcb_connection_has_error(connection) || !input || !input->present) {
    fprintf(stderr, "gesture-bare-client: no X display with XInput\n");
    return 1;
  }
  free(xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 4),
                                        NULL));
  struct {
    xcb_input_event_mask_t head;
    uint32_t bits;
  } mask = {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
            XCB_INPUT_XI_EVENT_MASK_MOTION | XCB_INPUT_XI_EVENT_MASK_ENTER |
                XCB_INPUT_XI_EVENT_MASK_LEAVE | XCB_INPUT_XI_EVENT_MASK_DEVICE_CHANGED};
  xcb_generic_error_t *error = xcb_request_check(
      connection, xcb_input_xi_select_events_checked(connection, window, 1, &mask.head));
  if (error) {
    fprintf(stderr, "gesture-bare-client: cannot select on 0x%x\n", window);
    return 1;
  }
  const long start = cpuMicroseconds();
  printf("ready\n");
  fflush(stdout);
  long seen = 0;
  xcb_generic_event_t *event;
  while (seen < wanted && (event = xcb_wait_for_event(connection))) {
    if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
      const xcb_input_motion_event_t *motion = (const xcb_input_motion_event_t *)event;
      if (motion->extension == input->major_opcode && motion->event_type == XCB_INPUT_MOTION &&
          (xcb_input_button_press_valuator_mask(motion)[0] & ~3u) != 0) {
        ++seen;
      }
    }
    free(event);
  }
  printf("cpu_us %ld\n", cpuMicroseconds() - start);
  xcb_disconnect(connection);
  return seen == wanted ? 0 : 1;
}
