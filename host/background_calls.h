#pragma once
// Runs work off the main loop: each call on a thread of its own, so a widget program that hangs
// delays only its own widget. What the work returns is run afterwards on the main loop (the
// default GLib main context). Stopping kills the process groups the calls have started, waits for
// their threads and drops their continuations.

#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace vornic::host {

class BackgroundCalls {
public:
  // Reports a process group the work started, so that stop() can kill it.
  using GroupStarted = std::function<void(int processGroup)>;
  // Runs on the call's thread; returns what runs next on the main loop.
  using Work = std::function<std::function<void()>(const GroupStarted &)>;

  BackgroundCalls();
  BackgroundCalls(const BackgroundCalls &) = delete;
  BackgroundCalls &operator=(const BackgroundCalls &) = delete;
  ~BackgroundCalls();

  // Main loop thread only.
  void start(Work work);
  void stop();

private:
  struct Shared;
  struct Delivery;
  static int deliver(void *delivery);

  std::shared_ptr<Shared> shared_;
  std::map<int, std::thread> threads_;
  int nextCall_ = 0;
};

} // namespace vornic::host
