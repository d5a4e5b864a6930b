// The static C++ runtime asks glibc 2.36 for arc4random (std::random_device). Addons are linked
// with --wrap=arc4random to this getrandom-based equivalent, so they still load on glibc 2.34.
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
