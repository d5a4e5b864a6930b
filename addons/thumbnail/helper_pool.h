// The addon's side of the helper programs: a pool of sandboxed vornic-thumbnailer processes,
// started on demand and kept warm, and one thread of the pool's own that hands them requests,
// waits for their answers and enforces the limits. Knows nothing of Node-API.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vornic::thumbnail {

// Limits, read from the environment when a pool starts (see README):
//   VORNIC_THUMBNAIL_TIMEOUT_MS    wall-clock limit of one call, after which its helper is killed
//   VORNIC_THUMBNAIL_MEMORY_MB     address-space limit of each helper
//   VORNIC_THUMBNAIL_HELPERS       helpers at most, which is how many calls render at once
//   VORNIC_THUMBNAIL_RECYCLE_CALLS calls after which a helper is replaced
//   VORNIC_THUMBNAIL_RECYCLE_MB    resident size after a call above which a helper is replaced
struct PoolSettings {
  int timeoutMs = 10000;
  int memoryMb = 1024;
  int maxHelpers = 4;
  int recycleCalls = 200;
  int recycleMb = 256;
  std::string home; // passed on so that fontconfig finds the user's fonts

  static PoolSettings fromEnvironment();
};

// One request. The pool owns it from submit() until it hands it to the completion.
struct PoolJob {
  PoolJob() = default;
  PoolJob(const PoolJob &) = delete;
  PoolJob &operator=(const PoolJob &) = delete;
  ~PoolJob();

  int32_t kind = 0;
  int32_t width = 0;
  int inputFd = -1; // sealed memory file holding the attachment
  int64_t inputSize = 0;
  int resultFd = -1; // sealed memory file of resultLength encoded bytes, or -1: no preview
  int64_t resultLength = 0;
  bool readsConfined = true; // false: its helper ran where the kernel has no Landlock
  std::string helperFailure; // why no helper could start for it (the loader's words), or empty
  void *caller = nullptr;    // whatever the submitter needs to settle the request
};

// A sealed memory file holding a copy of `size` bytes, or -1.
int sealedMemoryFile(const char *name, const void *bytes, size_t size);

class HelperPool {
public:
  // Runs on the pool's thread, once for every submitted job, unless the pool is destroyed first.
  using Completion = std::function<void(std::unique_ptr<PoolJob>)>;

  HelperPool(std::string helperPath, PoolSettings settings, Completion completion);
  HelperPool(const HelperPool &) = delete;
  HelperPool &operator=(const HelperPool &) = delete;
  // Kills every helper at once and drops the jobs not completed yet.
  ~HelperPool();

  // False when the pool's thread could not be started.
  bool start();
  // Any thread.
  void submit(std::unique_ptr<PoolJob> job);

private:
  struct Helper;

  void run();
  void dispatch();
  bool spawn();
  std::string startFailure(Helper &helper);
  void readFrom(Helper &helper);
  void finish(Helper &helper, std::unique_ptr<PoolJob> job);
  void retire(Helper &helper);
  void removeRetired();
  void expire();
  int millisecondsToNextDeadline() const;

  const std::string helperPath_;
  const PoolSettings settings_;
  const Completion completion_;
  int epoll_ = -1;
  int wake_ = -1;
  std::thread thread_;

  std::mutex mutex_; // guards submitted_ and stopping_
  std::deque<std::unique_ptr<PoolJob>> submitted_;
  bool stopping_ = false;

  // The pool's thread only.
  std::deque<std::unique_ptr<PoolJob>> waiting_;
  std::vector<std::unique_ptr<Helper>> helpers_;
  uint64_t nextHelperId_ = 1;
  std::string spawnFailure_; // why the last spawn() failed
};

} // namespace vornic::thumbnail
