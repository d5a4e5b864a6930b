// Snapshot decoding against simdjson's bare DOM parse of the same bytes, plus agenda construction
// and planning on the decoded snapshot. The ratio line is what to read.

#include "bench/common/generated_snapshot.h"
#include "snapshot/calendar_widget_snapshot.h"
#include "widget/agenda/calendar_widget_agenda.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <simdjson.h>
#include <string>

namespace vornic::snapshot {

namespace {

const std::string &snapshotText() {
  static const std::string text = bench::generatedSnapshot(std::size_t{256} * 1024);
  return text;
}

void BM_BareDomParse(benchmark::State &state) {
  simdjson::padded_string json(snapshotText());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(json).get(root)) {
      state.SkipWithError("parse failed");
    }
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(json.size()));
}

void BM_Decode(benchmark::State &state) {
  const std::string &text = snapshotText();
  for (auto _ : state) {
    auto snapshot = CalendarWidgetSnapshot::decode(text);
    if (!snapshot) {
      state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["events"] = double(CalendarWidgetSnapshot::decode(text)->events.size());
}

void BM_AgendaAndPlan(benchmark::State &state) {
  setenv("TZ", "UTC", 1);
  const auto snapshot = CalendarWidgetSnapshot::decode(snapshotText());
  for (auto _ : state) {
    agenda::CalendarWidgetAgenda agenda(snapshot, clock::fromSeconds(1709629200));
    auto plan = agenda.plan(300, agenda::CalendarWidgetLayoutMetrics::compact);
    benchmark::DoNotOptimize(plan);
  }
}

BENCHMARK(BM_BareDomParse);
BENCHMARK(BM_Decode);
BENCHMARK(BM_AgendaAndPlan);

// Prints the ratio of our decode throughput to the bare parse's after the runs: by wall time and,
// as a steadier figure on a busy machine, by CPU time. With --benchmark_repetitions the medians
// are used.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const auto &run : runs) {
      Times *times = run.run_name.function_name == "BM_BareDomParse" ? &bare_
                     : run.run_name.function_name == "BM_Decode"     ? &ours_
                                                                     : nullptr;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (times && (median || (run.run_type == Run::RT_Iteration && !times->median))) {
        *times = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(), median};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (bare_.real > 0 && ours_.real > 0) {
      std::printf("snapshot %zu bytes: decode throughput / bare DOM parse throughput = %.2f "
                  "(target >= 0.5); by CPU time %.2f\n",
                  snapshotText().size(), bare_.real / ours_.real, bare_.cpu / ours_.cpu);
    }
  }

private:
  struct Times {
    double real = 0;
    double cpu = 0;
    bool median = false;
  };
  Times bare_;
  Times ours_;
};

} // namespace

} // namespace vornic::snapshot

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  vornic::snapshot::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
