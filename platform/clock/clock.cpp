#include "platform/clock/clock.h"

#include <chrono>

namespace vornic::clock {

Instant systemNow() {
  using namespace std::chrono;
  return fromSeconds(duration<double>(system_clock::now().time_since_epoch()).count());
}

} // namespace vornic::clock
