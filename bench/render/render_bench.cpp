// Rendering one crowded entry in all four families (layout, drawing, PNG and the tree's JSON, as
// `agenda-widget render` does) against the floor of only PNG-encoding the same four bitmaps, then
// the peak resident memory of one `agenda-widget render` process per family. The ratio and memory
// lines at the end are what to read.

#include "platform/clock/instant.h"
#include "platform/views/pango_text.h"
#include "platform/views/render.h"
#include "snapshot/calendar_widget_snapshot.h"
#include "widget/presentation/widget_render.h"
#include "widget/timeline/calendar_widget_provider.h"
#include "widget/timeline/sample_snapshot.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

// Times layout, drawing and PNG encoding of one shared crowded entry and measures the memory of
// child processes that render the same snapshot. main fixes the time zone, runs the children first
// and keeps their result lines, then lets the benchmarks run through RatioReporter. The reporter
// picks the medians of the two repeated benchmarks out of the runs as they pass and prints their
// ratio after the normal table. The memory lines come last, and one that starts with
// "render_bench:" turns the exit status to 1.
extern char **environ;

namespace vornic::presentation {

namespace {

using color::Appearance;

constexpr clock::Instant now = clock::fromSeconds(1709629200); // Tuesday 2024-03-05 09:00 UTC
constexpr clock::Duration hour = clock::hours(1);
constexpr hostclient::WidgetFamily families[] = {
    hostclient::WidgetFamily::systemSmall, hostclient::WidgetFamily::systemMedium,
    hostclient::WidgetFamily::systemLarge, hostclient::WidgetFamily::systemExtraLarge};

// Fills the fields that the timed rows share; callers add a location or conference link
// afterwards. The day is stored as given, not derived from start, so the two arguments must name
// the same date.
snapshot::CalendarWidgetEvent event(std::string id, std::string title, std::string day,
                                    clock::Instant start, double hours, std::string color,
                                    std::string rsvp) {
  snapshot::CalendarWidgetEvent e;
  e.eventId = std::move(id);
  e.inboxId = "bench";
  e.title = std::move(title);
  e.day = std::move(day);
  e.startMs = clock::toMilliseconds(start);
  // Fractions of an hour work: 0.25 puts the end 900000 ms after the start.
  e.endMs = clock::toMilliseconds(start + hours * hour);
  e.colorHex = std::move(color);
  e.rsvp = std::move(rsvp);
  e.calendarName = "Work";
  return e;
}

// The preview sample plus a busy day around it: an all-day event, declined rows (drawn faded), a
// tentative one with a title too long for the narrow families, and more tomorrow.
snapshot::CalendarWidgetSnapshot crowdedSnapshot() {
  snapshot::CalendarWidgetSnapshot snapshot = timeline::calendarWidgetSample(now);
  const std::string today = "2024-03-05", tomorrow = "2024-03-06";
  // Midnight UTC of the sample day, 32400 seconds (nine hours) before now. Offsets from it read as
  // clock times, so 9.5 hours is 09:30, and those past 24 land on tomorrow: 35 hours is 11:00 on
  // 2024-03-06.
  const clock::Instant midnight = clock::fromSeconds(1709596800);

  // Filled by hand because event() would set start and end times, which this all-day row leaves at
  // their defaults.
  snapshot::CalendarWidgetEvent release;
  release.eventId = "crowd-1";
  release.inboxId = "bench";
  release.title = "Release week";
  release.day = today;
  release.isAllDay = true;
  release.colorHex = "#E2445C";
  release.rsvp = "accepted";
  snapshot.events.push_back(release);

  auto standup =
      event("crowd-2", "Daily standup", today, midnight + 9.5 * hour, 0.25, "#32A5E4", "declined");
  standup.conferenceUrl = "https://meet.google.com/xyz-abcd-efg";
  standup.conferenceLabel = "Meet";
  snapshot.events.push_back(standup);
  auto oneOnOne =
      event("crowd-3", "1:1 with Alex", today, midnight + 10 * hour, 0.5, "#9950FF", "accepted");
  oneOnOne.location = "Alex's desk";
  snapshot.events.push_back(oneOnOne);
  auto lunch = event("crowd-4", "Lunch & learn: accessibility in the calendar grid", today,
                     midnight + 12 * hour, 1, "#F2B828", "tentative");
  lunch.location = "Auditorium, Building A";
  snapshot.events.push_back(lunch);
  auto interview = event("crowd-5", "Interview \u2014 senior engineer", today, midnight + 15 * hour,
                         1, "#48CA80", "declined");
  interview.conferenceUrl = "https://zoom.us/j/5559876543";
  interview.conferenceLabel = "Zoom";
  snapshot.events.push_back(interview);
  auto dentist = event("crowd-6", "Dentist", today, midnight + 17 * hour, 1, "#FE7032", "accepted");
  dentist.location = "Main St 12";
  snapshot.events.push_back(dentist);
  snapshot.events.push_back(event("crowd-7", "Sprint retro", tomorrow, midnight + 35 * hour, 1,
                                  "#32A5E4", "needs-action"));
  snapshot.events.push_back(
      event("crowd-8", "Yoga", tomorrow, midnight + 42 * hour, 1, "#48CA80", "accepted"));
  return snapshot;
}

// Builds the entry on the first call and returns the same object afterwards, so later iterations
// do not pay for its construction.
const timeline::CalendarWidgetEntry &crowdedEntry() {
  static const timeline::CalendarWidgetEntry entry{now, crowdedSnapshot()};
  return entry;
}

void BM_RenderFourFamilies(benchmark::State &state) {
  for (auto _ : state) {
    for (hostclient::WidgetFamily family : families) {
      // The 1 and the 2 match the layout and drawing arguments in drawnBitmaps. Change them
      // together, or the floor no longer encodes the bitmaps that are rendered here.
      RenderedWidget rendered =
          renderWidget(crowdedEntry(), family, color::Appearance::light, 1, 2);
      if (!rendered.png) {
        state.SkipWithError("render failed");
      }
      benchmark::DoNotOptimize(rendered);
    }
  }
}

// The four bitmaps, drawn once.
const std::vector<views::Image> &drawnBitmaps() {
  static const std::vector<views::Image> images = [] {
    const views::PangoTextMeasurer measurer;
    std::vector<views::Image> drawn;
    for (hostclient::WidgetFamily family : families) {
      drawn.push_back(views::render(layoutWidget(crowdedEntry(), family, 1, measurer),
                                    color::Appearance::light, 2));
    }
    return drawn;
  }();
  return images;
}

void BM_EncodePngFloor(benchmark::State &state) {
  // Fetched before the loop so that layout and drawing stay out of the floor.
  const auto &images = drawnBitmaps();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports the size of one set of four PNGs and not a sum
    // over the iterations.
    bytes = 0;
    for (const auto &image : images) {
      auto png = image.encodePng();
      if (!png) {
        state.SkipWithError("encode failed");
      }
      // SkipWithError does not leave the loop, so a failed encode still reaches this line and must
      // count as 0 instead of being dereferenced.
      bytes += png ? png->size() : 0;
      benchmark::DoNotOptimize(png);
    }
  }
  state.counters["png_bytes"] = double(bytes);
}

// Where the time goes: layout alone, and layout plus drawing without encoding.
void BM_LayoutFourFamilies(benchmark::State &state) {
  for (auto _ : state) {
    // Made anew in each iteration, so its construction is part of the measured time; the four
    // families of one pass share it.
    const views::PangoTextMeasurer measurer;
    for (hostclient::WidgetFamily family : families) {
      auto layout = layoutWidget(crowdedEntry(), family, 1, measurer);
      benchmark::DoNotOptimize(layout);
    }
  }
}

void BM_LayoutAndDrawFourFamilies(benchmark::State &state) {
  for (auto _ : state) {
    const views::PangoTextMeasurer measurer;
    for (hostclient::WidgetFamily family : families) {
      auto image = views::render(layoutWidget(crowdedEntry(), family, 1, measurer),
                                 color::Appearance::light, 2);
      benchmark::DoNotOptimize(image);
    }
  }
}

// The repetitions make the library produce the median aggregates that RatioReporter looks for;
// without them no ratio line is printed. The millisecond unit matters too, because the reporter
// prints the adjusted times with a fixed "ms".
BENCHMARK(BM_EncodePngFloor)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_RenderFourFamilies)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_LayoutFourFamilies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutAndDrawFourFamilies)->Unit(benchmark::kMillisecond);

// Prints ours ÷ floor (wall clock, and CPU time for a busy machine) from the medians of the
// repetitions after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  // Copies the wanted medians before handing all runs on to the console output. Single repetitions
  // and the other aggregates, such as mean and standard deviation, are passed over.
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const auto &run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") {
        continue;
      }
      // Compares the bare function name, since the full run name also carries the repetition
      // suffix.
      if (run.run_name.function_name == "BM_EncodePngFloor") {
        floor_ = run.GetAdjustedRealTime();
        floorCpu_ = run.GetAdjustedCPUTime();
      } else if (run.run_name.function_name == "BM_RenderFourFamilies") {
        ours_ = run.GetAdjustedRealTime();
        oursCpu_ = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Both times stay 0 when a benchmark was filtered out or gave no median, and then there is
    // nothing to divide. With 30 ms against a floor of 20 ms the line shows 1.50.
    if (floor_ > 0 && ours_ > 0) {
      std::printf("render one entry in 4 families: ours %.2f ms, PNG encode floor %.2f ms, "
                  "ours / floor = %.2f (target <= 2; CPU time %.2f)\n",
                  ours_, floor_, ours_ / floor_, floorCpu_ > 0 ? oursCpu_ / floorCpu_ : 0.0);
    }
  }

private:
  double floor_ = 0;
  double ours_ = 0;
  double floorCpu_ = 0;
  double oursCpu_ = 0;
};

// The peak resident memory of `program args...` in kilobytes (what `/usr/bin/time -v` reports as
// its maximum resident set size), or nothing when it did not run or failed.
std::optional<long> peakResidentKilobytes(const std::vector<std::string> &arguments) {
  // The pointers refer to the strings in arguments, which outlive the call. The list must not be
  // empty, because its first element is also the path to run, and posix_spawn does not search PATH
  // for it.
  std::vector<char *> argv;
  for (const auto &argument : arguments) {
    argv.push_back(const_cast<char *>(argument.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's standard output to /dev/null so that it does not mix with the benchmark
  // report; its standard error stays visible.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Returns an error number directly instead of setting errno. Passing environ hands the child the
  // TZ value that main has set.
  int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) {
    return std::nullopt;
  }
  int status = 0;
  struct rusage usage {};
  // wait4 gives the usage of this one child, whereas getrusage with RUSAGE_CHILDREN would give the
  // largest peak of all children waited for so far.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return usage.ru_maxrss;
}

// One `agenda-widget render` process per family with the crowded snapshot; the median of three.
// Run before the benchmarks grow this process: a spawned child's peak counts the memory of its
// parent up to the exec.
std::vector<std::string> measurePeakMemory() {
  namespace fs = std::filesystem;
  // Resolved from the real location of this executable, so the working directory does not matter:
  // /b/bench/render/render_bench leads to /b/bin/agenda-widget.
  const fs::path program =
      fs::canonical("/proc/self/exe").parent_path() / "../../bin/agenda-widget";
  if (!fs::exists(program)) {
    // The "render_bench:" prefix is how main recognises a failed measurement, so every error line
    // here has to keep it.
    return {"render_bench: no " + program.string() + " to measure"};
  }
  std::string pattern = (fs::temp_directory_path() / "vornic-render-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the folder's real name
  // afterwards.
  if (!::mkdtemp(pattern.data())) {
    return {"render_bench: cannot make a temporary folder"};
  }
  const fs::path work = pattern;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the first child reads it.
  std::ofstream(work / "crowded.json") << crowdedEntry().snapshot->encode();
  std::vector<std::string> lines;
  for (const char *family : {"small", "medium", "large", "extraLarge"}) {
    std::vector<long> peaks;
    for (int run = 0; run < 3; ++run) {
      // Passes the same instant as the benchmarks use, in milliseconds, so the child renders the
      // same moment of the day.
      auto peak = peakResidentKilobytes({program.string(), "render", "--family", family, "--now",
                                         std::to_string(clock::toMilliseconds(now)), "--snapshot",
                                         (work / "crowded.json").string(), "--out",
                                         (work / family).string()});
      // A failed run is left out; the family counts as failed only when all three are.
      if (peak) {
        peaks.push_back(*peak);
      }
    }
    if (peaks.empty()) {
      lines.push_back(std::string("render_bench: agenda-widget render --family ") + family +
                      " failed");
      continue;
    }
    std::sort(peaks.begin(), peaks.end());
    char line[160];
    // Takes the middle of the sorted peaks: 24576, 25600 and 26624 kB give 25600 / 1024 = 25.0 MB.
    // With two values left it takes the larger. The budget is only printed; exceeding it does not
    // change the exit status.
    std::snprintf(line, sizeof line,
                  "agenda-widget render --family %-10s crowded: peak RSS %.1f MB (budget < 30 MB)",
                  family, double(peaks[peaks.size() / 2]) / 1024);
    lines.push_back(line);
  }
  fs::remove_all(work);
  return lines;
}

} // namespace

} // namespace vornic::presentation

int main(int argc, char **argv) {
  ::setenv("TZ", "UTC", 1);
  benchmark::Initialize(&argc, argv);
  // Kept until the end so that the memory lines follow the benchmark table and the ratio.
  const std::vector<std::string> memory = vornic::presentation::measurePeakMemory();
  vornic::presentation::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  bool failed = false;
  for (const auto &line : memory) {
    failed = failed || line.starts_with("render_bench:");
    std::printf("%s\n", line.c_str());
  }
  return failed ? 1 : 0;
}
