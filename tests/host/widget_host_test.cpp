#include "host/extension_process.h"
#include "host/host_timeline.h"
#include "host/preview.h"
#include "host/rendered_widget.h"
#include "host/widget_host.h"
#include "platform/hostclient/widget_center.h"
#include "platform/hostclient/widget_registry.h"
#include "platform/views/json.h"
#include "platform/views/layout.h"
#include "tests/support/instant_printer.h"
#include "tests/support/temp_home.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vornic::host {
using namespace std::chrono_literals;

namespace {

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stand-in widget program: a shell script.
fs::path writeScript(const fs::path &folder, const std::string &name, const std::string &body) {
  const fs::path path = folder / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

const std::string goodTimeline =
    R"({"entries": [{"date": 2000, "hasSnapshot": true}, {"date": 1000, "hasSnapshot": false}],)"
    R"( "reloadAfter": 9000})";

struct HostCall {
  int status;
  std::string out;
  std::string err;
};

HostCall host(const std::vector<std::string> &arguments) {
  std::ostringstream out, err;
  int status = runWidgetHost(arguments, out, err, clock::fixedClock(clock::fromSeconds(1.5)));
  return {status, out.str(), err.str()};
}

} // namespace

TEST(HostTimeline, DecodesTheWidgetsAnswer) {
  auto decoded = decodeHostTimeline(goodTimeline);
  ASSERT_TRUE(decoded);
  using clock::atMilliseconds;
  const HostTimeline expected{{{atMilliseconds(1000), false}, {atMilliseconds(2000), true}},
                              atMilliseconds(9000)};
  EXPECT_EQ(*decoded, expected); // put in date order

  for (const char *bad : {"", "[]", R"({"entries": [], "reloadAfter": 1})",
                          R"({"entries": [{"date": 1, "hasSnapshot": true}]})",
                          R"({"entries": [{"date": "1", "hasSnapshot": true}], "reloadAfter": 1})",
                          R"({"entries": [{"date": 1, "hasSnapshot": 1}], "reloadAfter": 1})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decodeHostTimeline(bad));
  }
}

TEST(HostTimeline, ShowsTheLastEntryWhoseDateHasCome) {
  using clock::atMilliseconds;
  const HostTimeline timeline{
      {{atMilliseconds(1000), false}, {atMilliseconds(2000), true}, {atMilliseconds(3000), true}},
      atMilliseconds(9000)};
  struct Row {
    double now;
    std::optional<size_t> shown;
    std::optional<double> next;
  };
  auto nextMs = [&](double now) -> std::optional<double> {
    auto next = nextEntryDate(timeline, atMilliseconds(now));
    return next ? std::optional(next->sinceEpochMilliseconds()) : std::nullopt;
  };
  for (const Row &row :
       {Row{999, std::nullopt, 1000}, Row{1000, 0, 2000}, Row{1999, 0, 2000}, Row{2000, 1, 3000},
        Row{3000, 2, std::nullopt}, Row{1e9, 2, std::nullopt}}) {
    SCOPED_TRACE(row.now);
    EXPECT_EQ(entryShownAt(timeline, atMilliseconds(row.now)), row.shown);
    EXPECT_EQ(nextMs(row.now), row.next);
  }
}

TEST(ExtensionProcess, AMisbehavingWidgetIsStoppedAndDescribed) {
  testsupport::TempHome home;
  struct Row {
    const char *name;
    std::string body;
    bool succeeded;
    const char *failure; // start of the description
  };
  const Row rows[] = {
      {"answers", "echo '" + goodTimeline + "'; echo note >&2", true, ""},
      {"hangs", "sleep 30", false, "timed out after 300 ms (killed)"},
      {"hangs after closing its output", "exec >&- 2>&-; sleep 30", false, "timed out after"},
      // Its answer is complete when it exits; what it left running is ended (see below).
      {"leaves a child holding its output", "sleep 30 & echo '" + goodTimeline + "'; echo note >&2",
       true, ""},
      {"crashes", "kill -SEGV $$", false, "crashed with signal 11"},
      {"fails", "echo nope >&2; exit 3", false, "exited with status 3"},
      {"floods its output", "exec yes", false, "answer longer than"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    auto program = writeScript(home.root(), "widget", row.body);
    auto run = runExtension(program, {"timeline"}, 300ms);
    EXPECT_EQ(run.succeeded, row.succeeded);
    EXPECT_TRUE(run.failure.starts_with(row.failure)) << run.failure;
    if (row.succeeded) {
      EXPECT_EQ(run.output, goodTimeline + "\n");
      EXPECT_EQ(run.diagnostics, "note\n");
    }
  }
  // The child left behind is killed with the program's group.
  const fs::path child = home.root() / "child";
  auto program = writeScript(home.root(), "widget",
                             "sleep 30 & echo $! > '" + child.string() + "'; echo done");
  auto started = std::chrono::steady_clock::now();
  auto run = runExtension(program, {}, 5000ms);
  EXPECT_TRUE(run.succeeded) << run.failure;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // Gone, or a zombie waiting for whoever adopted it to reap it.
  const std::string stat =
      "/proc/" + readFile(child).substr(0, readFile(child).find('\n')) + "/stat";
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i, std::this_thread::sleep_for(10ms)) {
    const std::string state = readFile(stat);
    gone = state.empty() || state.find(") Z ") != std::string::npos;
  }
  EXPECT_TRUE(gone) << readFile(stat);

  auto missing = runExtension(home.root() / "absent", {}, 300ms);
  EXPECT_FALSE(missing.succeeded);
  EXPECT_TRUE(missing.failure.starts_with("cannot start") ||
              missing.failure.starts_with("exited with status 127"))
      << missing.failure;
}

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
      {2, "Other", "systemLarge", "/opt/w"}, {3, "VornicCalendarWidget", "systemSmall", "/opt/w"}};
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
  EXPECT_EQ(placed->back(), (hostclient::PlacedWidget{4, "VornicCalendarWidget", "systemLarge",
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
  EXPECT_EQ(lenient.widgets, (hostclient::WidgetRegistry{{1, "K", "systemSmall", "/w"}}));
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
    execl(WIDGET_HOST_PROGRAM, WIDGET_HOST_PROGRAM, "run", "--timeout", "200", nullptr);
    _exit(127);
  }
  auto waitFor = [&](const fs::path &file, const std::string &text) {
    for (int i = 0; i < 500; ++i) { // a bound, not a timing check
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
                               "' failed: timed out after 200 ms (killed); asking again in 60 s"));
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

TEST(RenderedWidget, AssistiveTechnologiesReadTheTextsInOrderAndEachLink) {
  const std::string tree =
      R"({"kind": "root", "frame": {"x": 0, "y": 0, "width": 100, "height": 100}, "link": "w:",)"
      R"( "children": [{"kind": "text", "text": "17 Thu", "children": []},)"
      R"( {"kind": "link", "link": "row:1", "children": [{"kind": "text", "text": "Review"},)"
      R"( {"kind": "text", "text": "Now"}]}, {"kind": "text", "text": ""}]})";
  const AccessibleWidget expected{{"17 Thu", "Review", "Now"}, {{"row:1", "Review, Now"}}};
  EXPECT_EQ(accessibleWidget(tree), expected);
  EXPECT_EQ(widgetLink(tree), "w:");
  EXPECT_EQ(accessibleWidget("nonsense"), AccessibleWidget{});
}

TEST(RenderedWidget, ClickOpensTheInnermostLinkElseTheWidgetLink) {
  const std::string tree =
      R"({"kind":"root","frame":{"x":0,"y":0,"width":170,"height":170},"link":"vornicemail://w",)"
      R"("children":[{"kind":"vstack","frame":{"x":10,"y":10,"width":150,"height":150},"children":[)"
      R"({"kind":"row","frame":{"x":10,"y":10,"width":150,"height":40},"link":"vornicemail://row1",)"
      R"("children":[{"kind":"text","frame":{"x":10,"y":10,"width":50,"height":20},"text":"x"}]},)"
      R"({"kind":"row","frame":{"x":10,"y":60,"width":150,"height":40},"link":"vornicemail://row2"},)"
      R"({"kind":"button","frame":{"x":100,"y":60,"width":60,"height":40},"link":"https://join"}]},)"
      R"({"kind":"clip","frame":{"x":10,"y":150,"width":150,"height":10},"children":[)"
      R"({"kind":"row","frame":{"x":10,"y":150,"width":150,"height":40},"link":"vornicemail://cut"}]}]})";
  struct Row {
    double x, y;
    std::optional<std::string> link;
  };
  const Row rows[] = {
      {15, 15, "vornicemail://row1"}, {159.9, 49.9, "vornicemail://row1"},
      {20, 70, "vornicemail://row2"}, {120, 70, "https://join"},
      {5, 5, "vornicemail://w"},      {169, 169, "vornicemail://w"},
      {170, 10, std::nullopt},        {-1, 10, std::nullopt},
      {20, 155, "vornicemail://cut"}, {20, 165, "vornicemail://w"}, // clipped below 160
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(std::to_string(row.x) + "," + std::to_string(row.y));
    auto found = linkAtPoint(tree, row.x, row.y);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, row.link);
  }
  EXPECT_FALSE(linkAtPoint("{", 1, 1));
  EXPECT_FALSE(linkAtPoint(R"({"kind":"root"})", 1, 1));
}

// Links drawn outside their parent's frame (a fixed frame smaller than its content) and links cut
// by a clip: the tree's hit test agrees with the layout's own at every point.
TEST(RenderedWidget, ClickGivesTheLayoutsOwnAnswerEverywhere) {
  using namespace views;
  const View overflowing = Link("https://join", View(Color::black).frame(80, 30)).frame(40, 10);
  const View view =
      VStack(
          HorizontalAlignment::leading, 4,
          {overflowing, Link("vornicemail://row", View(Color::black).frame(120, 20)),
           Link("vornicemail://cut", View(Color::black).frame(120, 60)).frame(100, 20).clipped()})
          .widgetURL("vornicemail://widget");
  const ApproximateTextMeasurer measurer;
  const Layout laidOut = layout(view, {170, 170}, measurer, {.contentMargins = {16, 16, 16, 16}});
  const std::string tree = layoutJson(laidOut, Appearance::light);
  // The 40 × 10 frame around the 80 × 30 join link.
  std::optional<Rect> parent;
  std::function<void(const LaidOutNode &)> find = [&](const LaidOutNode &node) {
    for (const auto &child : node.children) {
      if (child.link == "https://join") {
        parent = node.frame;
      }
      find(child);
    }
  };
  find(laidOut.root);
  ASSERT_TRUE(parent);
  ASSERT_EQ(parent->width, 40);
  int outsideParent = 0;
  for (double y = -2; y < 172; y += 1.5) {
    for (double x = -2; x < 172; x += 1.5) {
      auto found = linkAtPoint(tree, x, y);
      ASSERT_TRUE(found);
      const auto expected = linkAt(laidOut, {x, y});
      ASSERT_EQ(*found, expected) << x << "," << y;
      outsideParent += expected == "https://join" && !parent->contains({x, y});
    }
  }
  EXPECT_GT(outsideParent, 0); // the fixture does draw the join link beyond its parent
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

// The real widget program beside the real host, on a snapshot whose timeline has three entries:
// one row per entry, each render in its cell on the theme's background of its appearance.
TEST(WidgetHostPreview, DrawsEveryEntryInEveryFamilyLightAndDark) {
  testsupport::TempHome home;
  const fs::path snapshot = home.root() / "snapshot.json";
  std::ofstream(snapshot) << R"({"version":1,"windowStart":1709596800000,)"
                          << R"("windowEnd":1709643600000,"signedIn":true,"utcOffsetMinutes":0,)"
                          << R"("events":[{"id":"a","inboxId":"i","title":"Design review",)"
                          << R"("day":"2024-03-05","start":1709636400000,"end":1709640000000,)"
                          << R"("conferenceUrl":"https://meet.example/a","color":"#9950FF"}]})";
  const fs::path sheet = home.root() / "sheet.png";
  const std::string command = std::string("TZ=UTC '") + WIDGET_HOST_PROGRAM +
                              "' preview --snapshot '" + snapshot.string() +
                              "' --now 1709638200000 --out '" + sheet.string() + "' > '" +
                              (home.root() / "out.txt").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_NE(readFile(home.root() / "out.txt").find("3 entries"), std::string::npos);

  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t *)> image(
      cairo_image_surface_create_from_png(sheet.c_str()), cairo_surface_destroy);
  ASSERT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
  const PreviewRect frame = previewSheetFrame(3);
  EXPECT_EQ(cairo_image_surface_get_width(image.get()), frame.width);
  EXPECT_EQ(cairo_image_surface_get_height(image.get()), frame.height);
  cairo_surface_flush(image.get());
  auto rgbAt = [&](double x, double y) {
    std::uint32_t pixel;
    std::memcpy(&pixel,
                cairo_image_surface_get_data(image.get()) +
                    static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(image.get()) +
                    static_cast<std::ptrdiff_t>(x) * 4,
                4);
    return pixel & 0xFFFFFF;
  };
  const std::uint32_t sheetGrey = rgbAt(1, 1);
  for (std::size_t entry = 0; entry < 3; ++entry) {
    for (std::size_t family = 0; family < 4; ++family) {
      for (std::size_t appearance = 0; appearance < 2; ++appearance) {
        SCOPED_TRACE(std::to_string(entry) + " " + std::to_string(family) + " " +
                     std::to_string(appearance));
        const PreviewRect cell = previewCellFrame(entry, family, appearance);
        // Inside the widget's bottom margin: only its background; just beside it: the sheet.
        EXPECT_EQ(rgbAt(cell.x + cell.width / 2, cell.y + cell.height - 4),
                  appearance == 0 ? 0xFFFFFFu : 0x191919u);
        EXPECT_EQ(rgbAt(cell.x + cell.width / 2, cell.y + cell.height + 4), sheetGrey);
      }
    }
  }
}

} // namespace vornic::host
