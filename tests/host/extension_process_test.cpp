#include "host/extension_process.h"

#include "platform/clock/steady.h"
#include "tests/host/host_test_support.h"
#include "tests/support/temp_home.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;

namespace vornic::host {
using namespace std::chrono_literals;

TEST(ExtensionProcess, AMisbehavingWidgetIsStoppedAndDescribed) {
  testsupport::TempHome home;
  struct Row {
    const char *name;
    std::string body;
    bool succeeded;
    const char *failure; // start of the description
    // Programs that end by themselves get a limit only a hang reaches, so that a loaded machine
    // never turns their outcome into a time-out; the ones that hang get a short one.
    clock::Duration timeout = clock::seconds(60);
  };
  const Row rows[] = {
      {"answers", "echo '" + goodTimeline + "'; echo note >&2", true, ""},
      {"hangs", "sleep 30", false, "timed out after 300 ms (killed)", clock::milliseconds(300)},
      {"hangs after closing its output", "exec >&- 2>&-; sleep 30", false, "timed out after",
       clock::milliseconds(300)},
      // Its answer is complete when it exits; what it left running is ended (see below). Were the
      // call to wait for the child, it would end at the limit.
      {"leaves a child holding its output",
       "sleep 600 & echo '" + goodTimeline + "'; echo note >&2", true, ""},
      {"crashes", "kill -SEGV $$", false, "crashed with signal 11"},
      {"fails", "echo nope >&2; exit 3", false, "exited with status 3"},
      {"floods its output", "exec yes", false, "answer longer than"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    auto program = writeScript(home.root(), "widget", row.body);
    auto run = runExtension(program, {"timeline"}, row.timeout);
    if (run) {
      EXPECT_TRUE(row.succeeded);
      EXPECT_EQ(run->output, goodTimeline + "\n");
      EXPECT_EQ(run->diagnostics, "note\n");
    } else {
      EXPECT_FALSE(row.succeeded) << run.error().message;
      EXPECT_TRUE(run.error().message.starts_with(row.failure)) << run.error().message;
    }
  }
  // The child left behind is killed with the program's group.
  const fs::path child = home.root() / "child";
  // The child outlives the limit: a call that waited for it would time out instead of answering.
  auto program = writeScript(home.root(), "widget",
                             "sleep 600 & echo $! > '" + child.string() + "'; echo done");
  auto run = runExtension(program, {}, clock::seconds(60));
  EXPECT_TRUE(run) << run.error().message;
  // Gone, or a zombie waiting for whoever adopted it to reap it; the bound only catches a hang.
  const std::string stat =
      "/proc/" + readFile(child).substr(0, readFile(child).find('\n')) + "/stat";
  bool gone = false;
  const clock::SteadyInstant deadline = clock::steadyNow() + clock::seconds(60);
  while (!gone && clock::steadyNow() < deadline) {
    const std::string state = readFile(stat);
    gone = state.empty() || state.find(") Z ") != std::string::npos;
    if (!gone) {
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_TRUE(gone) << readFile(stat);

  auto missing = runExtension(home.root() / "absent", {}, clock::milliseconds(300));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("cannot start") ||
              missing.error().message.starts_with("exited with status 127"))
      << missing.error().message;
}

// Whoever started the host may preload or search libraries for itself; the widget gets none of it.
TEST(ExtensionProcess, TheWidgetStartsWithoutTheHostsLoaderSettings) {
  testsupport::TempHome home;
  testsupport::ScopedEnv preload("LD_PRELOAD", "/nonexistent/libpreloaded.so");
  testsupport::ScopedEnv search("LD_LIBRARY_PATH", "/nonexistent");
  testsupport::ScopedEnv other("VORNIC_KEPT", "kept");
  auto program = writeScript(home.root(), "widget",
                             "echo \"${LD_PRELOAD-unset} ${LD_LIBRARY_PATH-unset} $VORNIC_KEPT\"");
  auto run = runExtension(program, {}, clock::seconds(10));
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->output, "unset unset kept\n");
  EXPECT_EQ(run->diagnostics, "") << "no loader complaint about the preload either";
}

TEST(ExtensionProcess, RenderPassesOnlyWhatItIsGivenInOneOrder) {
  const auto now = clock::atMilliseconds(1000.5);
  const std::pair<RenderRequest, std::vector<std::string>> rows[] = {
      {{.family = hostclient::WidgetFamily::systemSmall,
        .now = now,
        .appearance = "light",
        .out = "/o/1-small"},
       {"render", "--family", "small", "--now", "1000.5", "--appearance", "light", "--out",
        "/o/1-small"}},
      {{.family = hostclient::WidgetFamily::systemMedium,
        .now = now,
        .appearance = "dark",
        .out = "/o/b",
        .snapshot = "{}",
        .textScale = "1.5",
        .pixelScale = 2,
        .highContrast = true},
       {"render", "--family", "medium", "--now", "1000.5", "--snapshot", "{}", "--appearance",
        "dark", "--text-scale", "1.5", "--pixel-scale", "2", "--contrast", "high", "--out",
        "/o/b"}},
  };
  for (const auto &[request, arguments] : rows) {
    SCOPED_TRACE(arguments[2]);
    EXPECT_EQ(renderArguments(request), arguments);
  }
}

TEST(ExtensionProcess, AFailureIsLoggedWithTheLastLineTheProgramSaid) {
  const std::string longLine(300, 'x');
  const std::pair<ExtensionFailure, std::string> rows[] = {
      {{"timed out after 5 ms (killed)", ""}, "timed out after 5 ms (killed)"},
      {{"exited with status 3", "first\nno calendar\r\n\n"},
       "exited with status 3 (it said: no calendar)"},
      {{"exited with status 1", longLine},
       "exited with status 1 (it said: " + longLine.substr(0, 200) + ")"},
  };
  for (const auto &[failure, logged] : rows) {
    SCOPED_TRACE(failure.message);
    EXPECT_EQ(describeFailure(failure), logged);
  }
  // Widget programs are handed every digit of an instant, in the shortest text that reads back.
  EXPECT_EQ(instantArgument(clock::atMilliseconds(1000.4)), "1000.4");
  EXPECT_EQ(numberArgument(1718000000000.0), "1.718e+12");
  EXPECT_EQ(numberArgument(1.25), "1.25");
}

} // namespace vornic::host
