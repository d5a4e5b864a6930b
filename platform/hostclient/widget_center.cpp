#include "platform/hostclient/widget_center.h"

#include "platform/clock/duration.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace vornic::hostclient::WidgetCenter {

void reloadTimelines(std::string_view kind) {
  std::string message(host_message::reloadPrefix);
  message += kind;
  host_message::send(message);
}

namespace {

// Queries run on detached threads, and a process may exit while one runs: exit() then destroys
// static objects the query may be using (the JSON parser's implementation tables, whose methods
// are virtual), and the query dies calling a pure virtual method. So exit waits for the queries
// that are running, and queries asked for after it began are dropped: nobody awaits their answer.
struct RunningQueries {
  std::mutex lock;
  std::condition_variable idle;
  int running = 0;
  bool exiting = false;
};

// Long enough for any registry read; a query stuck on a hung file system does not hold exit.
constexpr clock::Duration longestExitWait = clock::seconds(5);

RunningQueries &runningQueries();

extern "C" void waitForRunningQueries() {
  auto &queries = runningQueries();
  std::unique_lock held(queries.lock);
  queries.exiting = true;
  // Against the system clock: a steady-clock wait needs a newer glibc than the packages allow.
  const auto longest =
      std::chrono::milliseconds(static_cast<std::int64_t>(longestExitWait.inMilliseconds()));
  queries.idle.wait_until(held, std::chrono::system_clock::now() + longest,
                          [&] { return queries.running == 0; });
}

RunningQueries &runningQueries() {
  // Never destroyed: queries still use it while the process exits.
  static RunningQueries *const queries = [] {
    // Builds the parser's static tables before the exit handler is registered, so that exit runs
    // the handler before it destroys them.
    (void)registry_file::decode("[]");
    auto *made = new RunningQueries;
    std::atexit(waitForRunningQueries);
    return made;
  }();
  return *queries;
}

} // namespace

void getCurrentConfigurations(ConfigurationsCompletion completion) {
  auto answer = [](ConfigurationsCompletion done) {
    auto registry = registry_file::read();
    if (!registry) {
      done(std::move(registry).error());
      return;
    }
    std::vector<WidgetInfo> infos;
    for (auto &widget : *registry) {
      infos.push_back({std::move(widget.kind), std::string(widgetFamilyName(widget.family))});
    }
    done(std::move(infos));
  };
  // The completion moves into the thread only once the thread exists, so that when no thread can
  // be started it is still here to report that.
  auto shared = std::make_shared<ConfigurationsCompletion>(std::move(completion));
  auto &queries = runningQueries();
  {
    std::lock_guard held(queries.lock);
    if (queries.exiting) {
      return;
    }
    ++queries.running;
  }
  auto finished = [&queries] {
    std::lock_guard held(queries.lock);
    --queries.running;
    queries.idle.notify_all();
  };
  try {
    // Detached: the caller never waits; the thread ends after the one answer.
    std::thread([answer, shared, finished] {
      answer(std::move(*shared));
      finished();
    }).detach();
  } catch (const std::system_error &error) {
    finished();
    (*shared)(error::Error{std::string("Cannot start the widget query: ") + error.what()});
  }
}

} // namespace vornic::hostclient::WidgetCenter
