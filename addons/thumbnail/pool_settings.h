// The limits a DocPreview pool works within, read from the environment.
#pragma once

#include "platform/clock/duration.h"

#include <string>

namespace vornic::thumbnail {

// Limits, read from the environment when a pool starts (see README). Values outside a setting's
// range are held to its nearest end; text that is no number leaves the default.
//   VORNIC_THUMBNAIL_TIMEOUT_MS    limit of one call (100..60000): in the queue, of waiting;
//                                  in a helper, of the CPU time it spends on the call
//   VORNIC_THUMBNAIL_BACKSTOP_MS   wall-clock limit of a call in a helper, for one that sleeps
//                                  or gets no CPU (100..600000; default four times the time
//                                  limit)
//   VORNIC_THUMBNAIL_MEMORY_MB     address-space limit of each helper (64..8192)
//   VORNIC_THUMBNAIL_HELPERS       helpers at most, which is how many calls render at once (1..16)
//   VORNIC_THUMBNAIL_RECYCLE_CALLS calls after which a helper is replaced (1..10000)
//   VORNIC_THUMBNAIL_RECYCLE_MB    resident size after a call above which a helper is replaced
//                                  (16..8192)
struct PoolSettings {
  clock::Duration timeLimit = clock::seconds(10);
  int memoryMb = 1024;
  int maxHelpers = 4;
  int recycleCalls = 200;
  int recycleMb = 256;
  clock::Duration backstop = clock::seconds(40);
  std::string home; // passed on so that fontconfig finds the user's fonts

  static PoolSettings fromEnvironment();
  // CPU seconds a helper may use in all, a backstop behind the wall-clock limit; a helper is
  // replaced once it has used half.
  long long cpuSeconds() const;
};

} // namespace vornic::thumbnail
