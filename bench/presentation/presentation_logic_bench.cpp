// Per-call cost of the presentation texts, colours and links. Run with TZ and LC_ALL set, e.g.
//   TZ=Europe/Berlin LC_ALL=en_US.UTF-8 build/bin/presentation_logic_bench
#include "widget/presentation/widget_format.h"
#include "widget/presentation/widget_link.h"
#include "widget/presentation/widget_theme.h"

#include <benchmark/benchmark.h>

namespace vornic::presentation {

namespace {

// Times single calls to the formatting, colour and link helpers, each in its own benchmark on
// fixed input. Whatever a call needs, the shared styles or a filled event, is prepared before the
// timed loop; only makeStyles builds its object inside, since construction is what it measures.
// Each result goes through DoNotOptimize so that the compiler cannot drop the call.
constexpr clock::Instant morning = clock::fromSeconds(1718097300); // 2024-06-11 09:15 UTC

void hourMinute(benchmark::State &state) {
  const auto &styles = VornicWidgetFormat::Styles::current();
  for (auto _ : state) {
    benchmark::DoNotOptimize(VornicWidgetFormat::hourMinute(morning, styles));
  }
}
BENCHMARK(hourMinute);

void timeRangeSameHalf(benchmark::State &state) {
  const auto &styles = VornicWidgetFormat::Styles::current();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        VornicWidgetFormat::timeRange(morning, morning + clock::minutes(75), styles));
  }
}
BENCHMARK(timeRangeSameHalf);

void dayLabel(benchmark::State &state) {
  const auto &styles = VornicWidgetFormat::Styles::current();
  for (auto _ : state) {
    benchmark::DoNotOptimize(VornicWidgetFormat::dayLabel(morning, styles));
  }
}
BENCHMARK(dayLabel);

// The once-per-process cost the shared styles save.
void makeStyles(benchmark::State &state) {
  for (auto _ : state) {
    // Both building and destroying the object fall inside the timed iteration.
    VornicWidgetFormat::Styles styles("en_US");
    benchmark::DoNotOptimize(&styles);
  }
}
BENCHMARK(makeStyles);

void eventColor(benchmark::State &state) {
  for (auto _ : state) {
    // The leading space and trailing newline make the handling of surrounding whitespace part of
    // the measured call.
    benchmark::DoNotOptimize(VornicWidgetTheme::colorFromEventHex(" #3B82F6\n"));
  }
}
BENCHMARK(eventColor);

void eventLink(benchmark::State &state) {
  snapshot::CalendarWidgetEvent event;
  event.eventId = "AAMkAGI2TG93AAA=";
  event.inboxId = "inbox-7";
  event.day = "2024-06-11";
  // The same instant as morning, 1718097300 * 1000, and it falls on the day set above; change them
  // together.
  event.startMs = 1718097300000;
  event.calendarUid = "calendar 1";
  for (auto _ : state) {
    benchmark::DoNotOptimize(CalendarWidgetLink::event(event));
  }
}
BENCHMARK(eventLink);

void joinLink(benchmark::State &state) {
  snapshot::CalendarWidgetEvent event;
  event.conferenceUrl = "https://meet.example.com/abc-defg-hij?authuser=0";
  for (auto _ : state) {
    benchmark::DoNotOptimize(CalendarWidgetLink::join(event));
  }
}
BENCHMARK(joinLink);

} // namespace

} // namespace vornic::presentation

BENCHMARK_MAIN();
