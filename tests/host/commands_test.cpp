#include "host/commands.h"

#include "platform/hostclient/widget_registry.h"
#include "tests/host/host_test_support.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vornic::host {

TEST(WidgetHostCommands, AddListRemoveEditTheRegistry) {
  testsupport::TempHome home;
  auto first = host({"add", "medium", "--extension", "/opt/w"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "1\n");
  EXPECT_EQ(host({"add", "systemLarge", "--kind", "Other", "--extension", "/opt/w"}).out, "2\n");
  EXPECT_EQ(host({"remove", "1"}).status, 0);
  EXPECT_EQ(host({"add", "small", "--extension", "/opt/w"}).out, "3\n");

  auto listed = host({"list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, readFile(home.root() / "state/widget-host/widgets.json"));
  const hostclient::WidgetRegistry expected = {
      {2, "Other", hostclient::WidgetFamily::systemLarge, "/opt/w"},
      {3, "VornicCalendarWidget", hostclient::WidgetFamily::systemSmall, "/opt/w"}};
  auto decoded = hostclient::registry_file::decode(listed.out);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, expected);

  auto unknown = host({"remove", "1"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("no widget with id 1"), std::string::npos);

  // The newest removed and another added: a new id, so a host that missed the removal never takes
  // the new widget for the old one.
  EXPECT_EQ(host({"remove", "3"}).status, 0);
  EXPECT_EQ(
      host({"add", "large", "--extension", "/opt/w", "--at", "12,-4.5", "--output", "DP-1"}).out,
      "4\n");
  auto placed = hostclient::registry_file::read();
  ASSERT_TRUE(placed && placed->size() == 2);
  EXPECT_EQ(placed->back(), (hostclient::PlacedWidget{4, "VornicCalendarWidget",
                                                      hostclient::WidgetFamily::systemLarge,
                                                      "/opt/w", 12.0, -4.5, "DP-1"}));
  for (const auto &bad : {std::vector<std::string>{"add", "small", "--at", "12"},
                          {"add", "small", "--at", "a,b"},
                          {"add", "small", "--output", "DP-1"}}) {
    EXPECT_EQ(host(bad).status, 2) << bad.back();
  }
}

TEST(WidgetHostCommands, AMalformedWidgetIsSkippedByALenientReader) {
  testsupport::TempHome home;
  const auto file = home.root() / "state/widget-host/widgets.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << R"([{"id": 1, "kind": "K", "family": "systemSmall", "extension": "/w"},)"
                      << R"( {"id": 2, "kind": "K", "family": "tiny", "extension": "/w"}])";
  const auto strict = hostclient::registry_file::read();
  ASSERT_FALSE(strict);
  const auto lenient = hostclient::registry_file::readLeniently();
  ASSERT_TRUE(lenient.problem);
  EXPECT_EQ(lenient.problem->message, strict.error().message); // what `list` says
  EXPECT_EQ(lenient.widgets,
            (hostclient::WidgetRegistry{{1, "K", hostclient::WidgetFamily::systemSmall, "/w"}}));
}

TEST(WidgetHostCommands, RefusesBadArgumentsWithUsage) {
  testsupport::TempHome home;
  const std::pair<std::vector<std::string>, std::string> answered[] = {
      {{"--help"}, "usage: widget-host add "},
      {{"run", "--help"}, "usage: widget-host run "},
      {{"--version"}, "widget-host "},
  };
  for (const auto &[asked, start] : answered) {
    auto answer = host(asked);
    EXPECT_EQ(answer.status, 0) << start;
    EXPECT_EQ(answer.out.rfind(start, 0), 0u) << answer.out;
  }
  for (const std::vector<std::string> &arguments : std::vector<std::vector<std::string>>{
           {},
           {"launch"},
           {"add"},
           {"add", "huge"},
           {"add", "small", "--kind"},
           {"remove", "x"},
           {"list", "--all"},
           {"run", "--timeout", "0"},
           {"run", "--timeout", "1.5"},
           {"run", "--text-scale", "0"},
           {"run", "--text-scale", "big"},
           {"desktop", "--timeout", "600001"},
           {"run", "--now", "5"},
           {"preview", "--out", "sheet.png"},
           {"preview", "--snapshot", "s.json"},
           {"preview", "--snapshot", "s.json", "--out", "x.png", "--now", "soon"},
           {"preview", "--snapshot", "s.json", "--out", "x.png", "--now", "1e300"},
           // Its later rows would lie beyond the instants the widget accepts.
           {"preview", "--snapshot", "s.json", "--out", "x.png", "--now", "8640000000000000"}}) {
    SCOPED_TRACE(arguments.empty() ? "(none)" : arguments[0] + " ...");
    auto call = host(arguments);
    EXPECT_EQ(call.status, 2);
    EXPECT_NE(call.err.find("usage: widget-host"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(home.root() / "state/widget-host/widgets.json"));
}

TEST(WidgetHostCommands, AMalformedRegistryIsReportedAndLeftAlone) {
  testsupport::TempHome home;
  const auto file = home.root() / "state/widget-host/widgets.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "[oops";
  auto call = host({"add", "small"});
  EXPECT_EQ(call.status, 1);
  EXPECT_NE(call.err.find("Malformed widget registry"), std::string::npos) << call.err;
  EXPECT_EQ(readFile(file), "[oops");
}

TEST(WidgetHostCommands, ArgumentsThatAreNotUtf8AreRefusedAndTheRegistryKept) {
  testsupport::TempHome home;
  ASSERT_EQ(host({"add", "small", "--extension", "/opt/w"}).status, 0);
  const auto file = home.root() / "state/widget-host/widgets.json";
  const std::string before = readFile(file);
  for (const std::vector<std::string> &arguments : std::vector<std::vector<std::string>>{
           {"add", "small", "--extension", "/opt/caf\xE9/w"},
           {"add", "small", "--kind", "K\xFF", "--extension", "/opt/w"}}) {
    auto call = host(arguments);
    EXPECT_EQ(call.status, 2);
    EXPECT_NE(call.err.find("UTF-8"), std::string::npos) << call.err;
  }
  EXPECT_EQ(readFile(file), before);
  EXPECT_EQ(host({"list"}).status, 0);
}

TEST(WidgetHostCommands, ConcurrentAddsAreAllKept) {
  testsupport::TempHome home;
  constexpr int adds = 12;
  std::vector<pid_t> children;
  for (int i = 0; i < adds; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::execl(WIDGET_HOST_PROGRAM, WIDGET_HOST_PROGRAM, "add", "small", "--extension", "/opt/w",
              static_cast<char *>(nullptr));
      ::_exit(127);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto registry = hostclient::registry_file::read();
  ASSERT_TRUE(registry);
  std::set<std::int64_t> ids;
  for (const auto &widget : *registry) {
    ids.insert(widget.id);
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(adds)) << "every add kept, each with its own id";
}

TEST(WidgetHostCommands, RunRendersEachWidgetAndClickReadsItsTree) {
  testsupport::TempHome home;
  // A widget program that answers a timeline and renders a one-link tree where it is told to.
  auto widget = writeScript(
      home.root(), "widget",
      "if [ \"$1\" = timeline ]; then echo '{\"entries\": [{\"date\": 1000, \"hasSnapshot\": "
      "true}], \"reloadAfter\": 9000}'; exit 0; fi\n"
      "for last; do :; done\n"
      "echo \"$*\" > \"$last.args\"; printf png > \"$last.png\"\n"
      "echo '{\"kind\":\"root\",\"frame\":{\"x\":0,\"y\":0,\"width\":100,\"height\":100},"
      "\"link\":\"vornicemail://calendar\"}' > \"$last.json\"");
  host({"add", "extraLarge", "--extension", widget.string()});
  const fs::path renders = home.root() / "state/widget-host/renders";

  auto missing = host({"click", "1", "5", "5"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("has not been rendered"), std::string::npos) << missing.err;

  auto call = host({"run", "--once", "--now", "1500", "--appearance", "dark"});
  EXPECT_EQ(call.status, 0) << call.err;
  EXPECT_TRUE(fs::exists(renders / "1-systemExtraLarge.png")) << call.out;
  EXPECT_EQ(readFile(renders / "1-systemExtraLarge.args"),
            "render --family extraLarge --now 1000 --appearance dark --text-scale 1 --out " +
                (renders / "1-systemExtraLarge").string() + "\n");

  auto click = host({"click", "1", "5", "5"});
  EXPECT_EQ(click.status, 0) << click.err;
  EXPECT_EQ(click.out, "vornicemail://calendar\n");
  EXPECT_EQ(host({"click", "1", "500", "5"}).status, 1);
  EXPECT_EQ(host({"click", "9", "5", "5"}).status, 1);
  EXPECT_EQ(host({"click", "1", "x", "5"}).status, 2);
  EXPECT_EQ(host({"run", "--once", "--appearance", "sepia"}).status, 2);
}

} // namespace vornic::host
