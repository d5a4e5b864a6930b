#include "host/background_calls.h"

#include <glib.h>

#include <csignal>
#include <mutex>

namespace vornic::host {

struct BackgroundCalls::Shared {
  std::mutex mutex;
  std::map<int, int> groups; // call -> the process group it runs
  bool stopping = false;
};

// Handed from a call's thread to the main loop.
struct BackgroundCalls::Delivery {
  BackgroundCalls *owner; // used only while not stopping, on the main loop
  std::shared_ptr<Shared> shared;
  int call;
  std::function<void()> next;
};

BackgroundCalls::BackgroundCalls() : shared_(std::make_shared<Shared>()) {}

BackgroundCalls::~BackgroundCalls() {
  stop();
}

void BackgroundCalls::start(Work work) {
  const int call = nextCall_++;
  threads_.emplace(call, std::thread([shared = shared_, call, work = std::move(work), this] {
                     // Runs on the call's own thread.
                     const GroupStarted started = [&shared, call](int group) {
                       const std::lock_guard lock(shared->mutex);
                       shared->groups[call] = group;
                       if (shared->stopping) {
                         ::kill(-group, SIGKILL);
                       }
                     };
                     auto next = work(started);
                     {
                       const std::lock_guard lock(shared->mutex);
                       shared->groups.erase(call); // the work has reaped what it started
                       if (shared->stopping) {
                         return;
                       }
                     }
                     auto *delivery = new Delivery{this, shared, call, std::move(next)};
                     g_main_context_invoke_full(
                         nullptr, G_PRIORITY_DEFAULT, &BackgroundCalls::deliver, delivery,
                         [](void *data) { delete static_cast<Delivery *>(data); });
                   }));
}

// Runs on the main loop.
int BackgroundCalls::deliver(void *data) {
  auto *delivery = static_cast<Delivery *>(data);
  if (delivery->shared->stopping) {
    return G_SOURCE_REMOVE;
  }
  auto &threads = delivery->owner->threads_;
  if (auto found = threads.find(delivery->call); found != threads.end()) {
    found->second.join(); // it has nothing left to do but return
    threads.erase(found);
  }
  if (delivery->next) {
    delivery->next();
  }
  return G_SOURCE_REMOVE;
}

void BackgroundCalls::stop() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    for (const auto &[call, group] : shared_->groups) {
      ::kill(-group, SIGKILL);
    }
  }
  for (auto &[call, thread] : threads_) {
    thread.join();
  }
  threads_.clear();
  // Deliveries already queued free themselves when their source runs.
  while (g_main_context_pending(nullptr)) {
    g_main_context_iteration(nullptr, FALSE);
  }
}

} // namespace vornic::host
