// The provider's timeline for a stored 900-event snapshot against the bare read and decode of the
// same file: what the timeline adds on top of reading the snapshot.

#include "bench/common/generated_snapshot.h"
#include "platform/bundle/main_bundle.h"
#include "platform/container/files.h"
#include "snapshot/calendar_widget_store.h"
#include "widget/timeline/calendar_widget_provider.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vornic::timeline {

namespace {

constexpr clock::Instant now =
    clock::fromSeconds(1709629200); // 2024-03-05 09:00 UTC, inside the generated window
std::filesystem::path home;

void setUpStore() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vornic-bench-XXXXXX").string();
  home = ::mkdtemp(pattern.data());
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("TZ", "UTC", 1);
  // The bench program's own bundle names the group, as the widget's does.
  std::ofstream(bundle::mainBundleDirectory() / "Info.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>AppGroupIdentifier</key>"
         "<string>group.bench.vornic</string></dict></plist>";
  auto container = container::groupContainerDirectory("group.bench.vornic");
  // A folder that cannot be made shows up as the write's failure below.
  static_cast<void>(container::createDirectories(*container));
  std::string text = bench::generatedSnapshot(std::size_t{256} * 1024);
  if (auto written = snapshot::CalendarWidgetStore::write(text); !written) {
    std::fprintf(stderr, "cannot store the snapshot: %s\n", written.error().message.c_str());
    std::exit(1);
  }
}

void BM_BareReadAndDecode(benchmark::State &state) {
  const auto path = *snapshot::CalendarWidgetStore::fileURL();
  for (auto _ : state) {
    auto bytes = container::readWholeFile(path);
    auto snapshot = snapshot::CalendarWidgetSnapshot::decode(*bytes);
    benchmark::DoNotOptimize(snapshot);
  }
}

void BM_GetTimeline(benchmark::State &state) {
  CalendarWidgetProvider provider(clock::fixedClock(now));
  std::size_t entries = 0;
  for (auto _ : state) {
    provider.getTimeline({}, [&](CalendarWidgetTimeline timeline) {
      entries = timeline.entries.size();
      benchmark::DoNotOptimize(timeline);
    });
  }
  state.counters["entries"] = double(entries);
}

BENCHMARK(BM_BareReadAndDecode);
BENCHMARK(BM_GetTimeline);

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const auto &run : runs) {
      (run.run_name.function_name == "BM_GetTimeline" ? timeline_ : bare_) =
          run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("getTimeline / bare read + decode (CPU time) = %.2f (target <= 2)\n",
                timeline_ / bare_);
  }

private:
  double bare_ = 0;
  double timeline_ = 0;
};

} // namespace

} // namespace vornic::timeline

int main(int argc, char **argv) {
  vornic::timeline::setUpStore();
  benchmark::Initialize(&argc, argv);
  vornic::timeline::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(vornic::timeline::home);
  std::filesystem::remove(vornic::bundle::mainBundleDirectory() / "Info.plist");
}
