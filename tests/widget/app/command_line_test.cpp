/*
 * Runs the agenda-widget command line inside the test process, with string streams for its output
 * and a fixed clock, and checks status, output and written files. Snapshots are small JSON texts
 * put into a temporary home, whose paths are then passed as arguments. Status 0 covers help and
 * unusable snapshot files as well as plain success, 1 a picture that could not be written, and 2
 * bad arguments. Much of the output is compared as exact text, so field order and number format
 * are part of what is tested. Some tests feed one command's result into another check, such as a
 * timeline instant into a render.
 */
#include "widget/app/command_line.h"

#include "platform/container/files.h"
#include "snapshot/calendar_widget_snapshot.h"
#include "tests/support/temp_home.h"
#include "widget/timeline/sample_snapshot.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace vornic::app {

namespace {

struct Run {
  int status;
  std::string out;
  std::string err;
};

// The clock stands at 09:00 UTC on 2024-03-05, the time a command works with when --now is not
// given.
Run run(std::vector<std::string> arguments) {
  std::ostringstream out, err;
  int status =
      runAgendaWidget(arguments, out, err, clock::fixedClock(clock::fromSeconds(1709629200)));
  return {status, out.str(), err.str()};
}

class CommandLine : public ::testing::Test {
protected:
  // The temporary stream closes at the end of its statement, so the text is written out before the
  // path is returned. A second call with the same name replaces the file.
  std::string file(const std::string &name, const std::string &text) {
    auto path = (home.root() / name).string();
    std::ofstream(path) << text;
    return path;
  }
  testsupport::TempHome home;
  testsupport::ScopedEnv tz{"TZ", "UTC"};
};

TEST_F(CommandLine, BadArgumentsExitWithUsage) {
  // Among the rows are an option without its value, a number with a letter after it, one too large
  // for int64, a time one millisecond before the earliest instant, an option that belongs to
  // another command, and a required option left out.
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"render-all"},
      {"agenda", "--now"},
      {"agenda", "--now", "soon"},
      {"agenda", "--now", "12x"},
      {"agenda", "--now", "99999999999999999999"},
      {"timeline", "--now", "-8640000000000001"},
      {"agenda", "--height", "100", "--metrics", "tiny"},
      {"agenda", "--scale", "2"},
      {"agenda", "--preview"},
      {"timeline", "--height", "5"},
      {"placeholder", "--snapshot", "x"},
      {"render", "--out", "x"},
      {"render", "--family", "huge", "--out", "x"},
      {"render", "--family", "small"},
      {"render", "--family", "small", "--out", "x", "--appearance", "sepia"},
      {"render", "--family", "small", "--out", "x", "--contrast", "more"},
      {"render", "--family", "small", "--out", "x", "--text-scale", "0"},
      {"render", "--family", "small", "--out", "x", "--pixel-scale", "0"},
      {"render", "--family", "small", "--out", "x", "--pixel-scale", "17"},
  };
  for (const auto &arguments : rows) {
    // back() may not be called on an empty vector, so the row without arguments gets a label of
    // its own.
    SCOPED_TRACE(arguments.empty() ? "(none)" : arguments.back());
    auto result = run(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.out.empty());
    EXPECT_NE(result.err.find("usage: agenda-widget"), std::string::npos);
  }
  // The limit itself is accepted: 8640000000000000 ms is 100,000,000 days before 1970. One
  // millisecond earlier is among the rejected rows above.
  auto earliest = run({"agenda", "--now", "-8640000000000000"});
  EXPECT_EQ(earliest.status, 0) << "the earliest instant";
  EXPECT_NE(earliest.out.find(R"("todayKey":"-271821-04-20")"), std::string::npos) << earliest.out;
  auto help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage:"), std::string::npos);
  auto commandHelp = run({"render", "--help"});
  EXPECT_EQ(commandHelp.status, 0);
  // rfind with position 0 can match at the very start and nowhere else, so this is a prefix test.
  EXPECT_EQ(commandHelp.out.rfind("usage: agenda-widget render --family", 0), 0u);
}

TEST_F(CommandLine, UnusableSnapshotFileReadsAsNone) {
  const std::pair<std::string, std::string> rows[] = {
      {file("v2.json", R"({"version":2})"), "version 2"},
      {file("bad.json", "{\"version\":"), "not a calendar snapshot"},
      {(home.root() / "missing.json").string(), "cannot read"},
      {[&] {
         // 100 MB, sparse: refused from its size, never read.
         const auto path = file("huge.json", R"({"version":1})");
         std::filesystem::resize_file(path, 100'000'000);
         return path;
       }(),
       "over 262144 bytes"},
  };
  for (const auto &[path, reason] : rows) {
    SCOPED_TRACE(path);
    auto result = run({"agenda", "--snapshot", path});
    // An unusable file is not a failed run: the status stays 0 and the agenda is the one for no
    // snapshot. The reason goes to err, which keeps it out of the JSON.
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find(R"("state":"awaitingFirstSync")"), std::string::npos);
    EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
  }
}

TEST_F(CommandLine, AgendaWithPlan) {
  // Two meetings on 2024-03-05 UTC; now is 09:00.
  auto path = file("s.json", R"({"version":1,"windowStart":1709596800000,"windowEnd":1709856000000,
    "events":[{"id":"a","day":"2024-03-05","start":1709629200000,"end":1709632800000,
               "conferenceUrl":"https://x"},
              {"id":"b","day":"2024-03-05","start":1709640000000.5,"end":1709643600000}]})");
  // Without --now the fixed 09:00 applies, the moment a starts. A height of 60 holds one row, so
  // b, at noon, is counted as overflow 1.
  auto result = run({"agenda", "--snapshot", path, "--height", "60", "--metrics", "compact"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(
      result.out,
      R"({"state":"ready","todayKey":"2024-03-05","tomorrowKey":"2024-03-06",)"
      R"("upcoming":["a|2024-03-05|1709629200000.0","b|2024-03-05|1709640000000.5"],)"
      R"("current":"a|2024-03-05|1709629200000.0","next":"b|2024-03-05|1709640000000.5",)"
      R"("headline":"a|2024-03-05|1709629200000.0","joinOffered":["a|2024-03-05|1709629200000.0"],)"
      R"("plan":{"sections":[{"dayKey":"2024-03-05","events":["a|2024-03-05|1709629200000.0"],)"
      R"("collapsedCount":null}],"shown":1,"overflow":1}})"
      "\n");
  auto timeline = run({"timeline", "--snapshot", path, "--now", "1709629200000"});
  EXPECT_EQ(timeline.out.rfind(R"({"entries":[{"date":1709629200000,"hasSnapshot":true},)", 0), 0u)
      << timeline.out;
  EXPECT_NE(timeline.out.find(R"("reloadAfter":1709856000000})"), std::string::npos);
  // Fractional instants keep every digit, so a host hands back exactly the entry's instant.
  auto fractional = run({"timeline", "--snapshot", path, "--now", "1709640000000.5"});
  EXPECT_EQ(fractional.out.rfind(R"({"entries":[{"date":1709640000000.5,"hasSnapshot":true},)", 0),
            0u)
      << fractional.out;
  // A meeting is current from its exact start. Were the half millisecond lost, now would be
  // 1709640000000, just before b begins, and b would not be current yet.
  auto atStart = run({"agenda", "--snapshot", path, "--now", "1709640000000.5"});
  EXPECT_NE(atStart.out.find(R"("current":"b|)"), std::string::npos) << atStart.out;
}

TEST_F(CommandLine, RenderWritesThePictureAndTheLaidOutTree) {
  auto path = file("s.json", R"({"version":1,"windowStart":1709596800000,"windowEnd":1709856000000,
    "events":[{"id":"a","title":"Standup","day":"2024-03-05","start":1709629200000,
               "end":1709632800000,"color":"#9950FF"}]})");
  // A stem without extension: the command adds .png and .json itself. The next two renders reuse
  // the stem and write over these files.
  const std::string out = (home.root() / "medium").string();
  auto result = run({"render", "--family", "medium", "--snapshot", path, "--now", "1709629500000",
                     "--appearance", "dark", "--pixel-scale", "1", "--out", out});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, R"({"family":"systemMedium","date":1709629500000,"hasSnapshot":true,)"
                        R"("png":")" +
                            out + R"(.png","json":")" + out +
                            R"(.json","width":364,"height":170})"
                            "\n");
  auto png = container::readWholeFile(out + ".png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->rfind("\x89PNG\r\n\x1a\n", 0), 0u);
  auto json = container::readWholeFile(out + ".json");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->rfind(R"({"kind":"root","frame":{"x":0,"y":0,"width":364,"height":170},)", 0),
            0u);
  EXPECT_NE(json->find(R"("color":"#191919FF","link":"vornicemail://open?path=%2Fcalendar")"),
            std::string::npos);
  EXPECT_NE(json->find(R"("text":"Standup")"), std::string::npos);
  EXPECT_NE(json->find(R"("color":"#EF4444FF")"), std::string::npos); // the design's "Now" red

  // High contrast, as the desktop asks for it: a lighter red on the dark background.
  auto high =
      run({"render", "--family", "medium", "--snapshot", path, "--now", "1709629500000",
           "--appearance", "dark", "--contrast", "high", "--pixel-scale", "1", "--out", out});
  ASSERT_EQ(high.status, 0) << high.err;
  // Read again because the second render replaced the tree. The usual red must be gone, not merely
  // joined by the lighter one.
  json = container::readWholeFile(out + ".json");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->find(R"("color":"#EF4444FF")"), std::string::npos);
  EXPECT_NE(json->find(R"("color":"#FF6B6BFF")"), std::string::npos);

  // Without a snapshot file the store is read: nothing stored yet shows the first-sync message.
  auto placeholder = run({"render", "--family", "systemSmall", "--out", out});
  ASSERT_EQ(placeholder.status, 0) << placeholder.err;
  EXPECT_NE(placeholder.out.find(R"("hasSnapshot":false)"), std::string::npos);
  EXPECT_NE(container::readWholeFile(out + ".json")->find("Open Vornic to set up your calendar"),
            std::string::npos);

  // A folder that is not there is reported, and nothing is written.
  const std::string nowhere = (home.root() / "missing" / "w").string();
  auto failed = run({"render", "--family", "large", "--out", nowhere});
  // Status 1 means the request was understood but could not be carried out, as against 2 for bad
  // arguments.
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.out.empty());
  EXPECT_NE(failed.err.find((home.root() / "missing").string()), std::string::npos) << failed.err;
}

TEST_F(CommandLine, TheEntryBeforeALinkedMeetingOffersJoin) {
  // One linked meeting 10:30-11:00 UTC on 2024-03-05; the timeline is asked at 08:00.
  auto path = file("s.json", R"({"version":1,"windowStart":1709596800000,"windowEnd":1709856000000,
    "events":[{"id":"a","title":"Review","day":"2024-03-05","start":1709634600000,
               "end":1709636400000,"conferenceUrl":"https://meet.example/a"}]})");
  // The join offer gets an entry of its own, 900,000 ms before the start: 1709634600000 - 900000 =
  // 1709633700000. The window ends on a midnight, and that instant is listed once.
  auto timeline = run({"timeline", "--snapshot", path, "--now", "1709625600000"});
  ASSERT_EQ(timeline.status, 0) << timeline.err;
  // 08:00, the join offer at 10:15, start, end, two midnights and the window's end.
  EXPECT_EQ(timeline.out,
            R"({"entries":[{"date":1709625600000,"hasSnapshot":true},)"
            R"({"date":1709633700000,"hasSnapshot":true},)"
            R"({"date":1709634600000,"hasSnapshot":true},)"
            R"({"date":1709636400000,"hasSnapshot":true},)"
            R"({"date":1709683200000,"hasSnapshot":true},)"
            R"({"date":1709769600000,"hasSnapshot":true},)"
            R"({"date":1709856000000,"hasSnapshot":true}],"reloadAfter":1709856000000})"
            "\n");
  const std::string out = (home.root() / "small").string();
  // Renders over the same two files on each call and returns the tree's text. EXPECT is used
  // because ASSERT cannot leave a lambda that returns a value.
  auto drawn = [&](const char *now) {
    auto result =
        run({"render", "--family", "small", "--snapshot", path, "--now", now, "--out", out});
    EXPECT_EQ(result.status, 0) << result.err;
    auto json = container::readWholeFile(out + ".json");
    return json ? *json : std::string();
  };
  const std::string join = R"("link":"https://meet.example/a")";
  EXPECT_EQ(drawn("1709625600000").find(join), std::string::npos) << "not yet at 08:00";
  // This instant is the timeline's second entry, so the check ties the two commands together: the
  // entry made for the join offer does draw the button.
  const std::string beforeStart = drawn("1709633700000");
  EXPECT_NE(beforeStart.find(join), std::string::npos) << beforeStart;
  EXPECT_NE(beforeStart.find(R"("text":"Join")"), std::string::npos) << beforeStart;
}

TEST_F(CommandLine, SampleTextDecodesToTheSample) {
  auto result = run({"sample", "--now", "1709629200000"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The text is decoded and compared as a value, so its formatting does not matter. --now is in
  // milliseconds and fromSeconds in seconds; both name 09:00 UTC.
  EXPECT_EQ(snapshot::CalendarWidgetSnapshot::decode(result.out),
            timeline::calendarWidgetSample(clock::fromSeconds(1709629200)));
}

} // namespace

} // namespace vornic::app
