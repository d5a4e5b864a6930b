// What the static C++ runtime would otherwise ask of a newer glibc than the addons need.
//
// arc4random (glibc 2.36, std::random_device): addons are linked with --wrap=arc4random to this
// getrandom-based equivalent.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>

uint32_t __wrap_arc4random(void) { // NOLINT(bugprone-reserved-identifier): named by --wrap
  uint32_t value;
  size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = getrandom((char *)&value + got, sizeof value - got, 0);
    if (n > 0) {
      got += (size_t)n;
    } else if (n < 0 && errno != EINTR) {
      abort(); // as arc4random does: it never returns predictable bytes
    }
  }
  return value;
}

// __libc_single_threaded (glibc 2.32): the runtime skips atomic reference counting while it is
// non-zero. This copy, private to the addon, stays zero: node runs threads from the start anyway.
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0; // NOLINT: glibc's name
