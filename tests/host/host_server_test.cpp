#include "host/host_server.h"

#include "platform/hostclient/widget_center.h"
#include "tests/host/host_test_support.h"
#include "tests/support/temp_home.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vornic::host {
using namespace std::chrono_literals;

TEST(WidgetHostRun, HandsTheWidgetEachInstantUnchanged) {
  testsupport::TempHome home;
  const auto seen = home.root() / "seen";
  const std::string body =
      "case $1 in\n"
      "timeline) echo '{\"entries\": [{\"date\": 1000.4, \"hasSnapshot\": true}], "
      "\"reloadAfter\": 9000.25}' ;;\n"
      "render) echo \"$5\" > '" +
      seen.string() + "' ;;\nesac";
  auto widget = writeScript(home.root(), "w", body);
  host({"add", "small", "--extension", widget.string()});
  auto call = host({"run", "--once", "--now", "1000.5", "--out", home.root().string()});
  EXPECT_NE(call.out.find("reload after 9000 ("), std::string::npos) << call.out;
  EXPECT_EQ(readFile(seen), "1000.4\n") << call.out << call.err;
  EXPECT_EQ(host({"run", "--once", "--now", "8640000000000001"}).status, 2);
}

TEST(WidgetHostRun, OnceReportsEachTimelineAndWhatEachWidgetShows) {
  testsupport::TempHome home;
  // The widget program echoes its arguments into its answer's reload date, to show --now passes.
  auto good = writeScript(home.root(), "good",
                          "[ \"$1 $2\" = 'timeline --now' ] || exit 9\n"
                          "echo '{\"entries\": [{\"date\": 1000, \"hasSnapshot\": false}, "
                          "{\"date\": 2000, \"hasSnapshot\": true}], \"reloadAfter\": '$3'}'");
  auto bad = writeScript(home.root(), "bad", "echo 'not json'");
  host({"add", "medium", "--extension", good.string()});
  host({"add", "small", "--extension", good.string()});
  host({"add", "large", "--extension", bad.string()});

  auto call = host({"run", "--once", "--now", "1500"});
  EXPECT_EQ(call.status, 1); // one widget program failed
  EXPECT_NE(call.out.find("timeline of VornicCalendarWidget from " + good.string() +
                          ": 2 entries, reload after 1500 ("),
            std::string::npos)
      << call.out;
  EXPECT_NE(call.out.find("  from 2000 ("), std::string::npos) << call.out;
  EXPECT_NE(call.out.find("widget 1 (systemMedium) shows the entry from 1000 ("),
            std::string::npos);
  EXPECT_NE(call.out.find("widget 2 (systemSmall) shows the entry from 1000 ("), std::string::npos);
  EXPECT_EQ(call.out.find("widget 3"), std::string::npos);
  EXPECT_NE(call.err.find("timeline of VornicCalendarWidget from '" + bad.string() +
                          "' failed: answered no timeline: not JSON"),
            std::string::npos)
      << call.err;
}

// The real program, serving: a reload request makes it ask the widget again, and a widget that
// hangs does not stop it from serving the others.
TEST(WidgetHostRun, ServesReloadRequestsUntilStopped) {
  testsupport::TempHome home;
  const fs::path counter = home.root() / "asked";
  auto counting = writeScript(home.root(), "counting",
                              "[ \"$1\" = timeline ] || exit 0\necho x >> '" + counter.string() +
                                  "'\nn=$(wc -l < '" + counter.string() +
                                  "')\necho '{\"entries\": [{\"date\": '$n', \"hasSnapshot\": "
                                  "true}], \"reloadAfter\": 4102444800000}'");
  auto hanging = writeScript(home.root(), "hanging", "sleep 30");
  host({"add", "medium", "--extension", counting.string()});
  host({"add", "small", "--kind", "Other", "--extension", hanging.string()});

  const fs::path out = home.root() / "out", err = home.root() / "err";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::freopen(out.c_str(), "w", stdout);
    std::freopen(err.c_str(), "w", stderr);
    // A limit the counting widget keeps on a loaded machine; the hanging one still reaches it.
    execl(WIDGET_HOST_PROGRAM, WIDGET_HOST_PROGRAM, "run", "--timeout", "3000", nullptr);
    _exit(127);
  }
  auto waitFor = [&](const fs::path &file, const std::string &text) {
    const auto deadline = std::chrono::steady_clock::now() + 60s; // only catches a hang
    while (std::chrono::steady_clock::now() < deadline) {
      if (readFile(file).find(text) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "never saw '" << text << "' in:\n" << readFile(file);
    return false;
  };
  EXPECT_TRUE(waitFor(out, "widget 1 (systemMedium) shows the entry from 1 ("));
  EXPECT_TRUE(waitFor(err, "timeline of Other from '" + hanging.string() +
                               "' failed: timed out after 3000 ms (killed); asking again in 60 s"));
  hostclient::WidgetCenter::reloadTimelines("VornicCalendarWidget");
  EXPECT_TRUE(waitFor(out, "widget 1 (systemMedium) shows the entry from 2 ("));
  host({"add", "large", "--extension", counting.string()}); // the host is told and reads again
  EXPECT_TRUE(waitFor(out, "widget 3 (systemLarge) shows the entry from 2 ("));

  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(readFile(out).find("reload requested for VornicCalendarWidget"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.root() / "state/widget-host/widget-host.sock"));
}

} // namespace vornic::host
