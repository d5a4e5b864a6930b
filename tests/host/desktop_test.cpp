// `widget-host desktop` on real display servers the tests start: Xvfb (X11, no window manager) and
// sway's headless backend (Wayland with layer-shell), with a session bus and a stand-in of the
// desktop portal's Settings where the look is tested. Screens are compared pixel for pixel with
// `agenda-widget render` of the same entry, family, look and scale.
#include "host/rendered_widget.h"
#include "platform/hostclient/widget_registry.h"
#include "tests/host/desktop_fixture.h"
#include "tests/support/temp_home.h"

#include <cairo.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <pwd.h>
#include <simdjson.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vornic::host {
namespace {

using namespace desktoptest;

const std::string hostProgram = WIDGET_HOST_PROGRAM;
const std::string widgetProgram = AGENDA_WIDGET_PROGRAM;
const std::string helperProgram = DESKTOP_TEST_HELPER;
const std::string pointerProgram = VIRTUAL_POINTER_PROGRAM;

struct Node {
  std::string link;
  double x, y, width, height;
};

// Every node of a view tree that carries a link, in drawing order.
std::vector<Node> linkedNodes(const std::string &treeJson) {
  std::vector<Node> nodes;
  simdjson::dom::parser parser;
  simdjson::padded_string padded(treeJson);
  std::function<void(simdjson::dom::element)> visit = [&](simdjson::dom::element node) {
    std::string_view link;
    if (!node["link"].get(link)) {
      simdjson::dom::object frame = node["frame"].get_object().value();
      nodes.push_back({std::string(link), frame["x"].get_double().value(),
                       frame["y"].get_double().value(), frame["width"].get_double().value(),
                       frame["height"].get_double().value()});
    }
    simdjson::dom::array children;
    if (!node["children"].get(children)) {
      for (auto child : children) {
        visit(child);
      }
    }
  };
  visit(parser.parse(padded).value());
  return nodes;
}

// The compositor's virtual pointer, driven line by line: each command returns once the compositor
// has handled it.
class VirtualPointer {
public:
  explicit VirtualPointer(Child &client) : client_(client) {
    EXPECT_TRUE(client_.waitForOutput("ready\n")) << client_.output();
  }

  void send(const std::string &command) {
    client_.send(command + "\n");
    ++sent_;
    EXPECT_TRUE(waitFor([&] { return answers() >= sent_; })) << command << client_.output();
  }

  // Off every widget: sway draws its cursor into the screenshots.
  void park() { moveTo(1279, 799); }

  // Absolute motion on an output of 1280 × 800.
  void moveTo(double x, double y) {
    send("move " + std::to_string(int(x)) + " " + std::to_string(int(y)) + " 1280 800");
  }

private:
  size_t answers() const {
    const std::string output = client_.output();
    size_t count = 0;
    for (size_t at = output.find("ok\n"); at != std::string::npos;
         at = output.find("ok\n", at + 1)) {
      ++count;
    }
    return count;
  }

  Child &client_;
  size_t sent_ = 0;
};

// One test's desktop: a private home, a widget program reading a snapshot file the test controls
// (and failing on demand), and a URL handler that records what it is asked to open.
class DesktopFixture : public ::testing::Test {
protected:
  void SetUp() override {
    home_ = std::make_unique<testsupport::TempHome>();
    root_ = home_->root();
    for (const char *folder : {"config", "data/applications", "state", "runtime", "shots"}) {
      fs::create_directories(root_ / folder);
    }
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    env_ = currentEnvironment();
    env_["HOME"] = root_.string();
    env_["XDG_STATE_HOME"] = (root_ / "state").string();
    env_["XDG_DATA_HOME"] = (root_ / "data").string();
    env_["XDG_CONFIG_HOME"] = (root_ / "config").string();
    env_["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
    env_["NO_AT_BRIDGE"] = "1";
    // The widget program sees the snapshot file, and "mode" makes its renders hang or crash.
    publish(0);
    widget_ = root_ / "widget";
    writeFile(widget_, "#!/bin/sh\n"
                       "mode=$(cat '" +
                           (root_ / "mode").string() +
                           "' 2>/dev/null)\n"
                           "if [ \"$1\" = render ]; then\n"
                           "  [ \"$mode\" = hang ] && sleep 60\n"
                           "  [ \"$mode\" = crash ] && kill -SEGV $$\n"
                           "fi\n"
                           "exec '" +
                           widgetProgram + "' \"$@\" --snapshot '" +
                           (root_ / "snapshot.json").string() + "'\n");
    fs::permissions(widget_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    const fs::path opener = root_ / "opener";
    writeFile(opener,
              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (root_ / "opened").string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    writeFile(root_ / "data/applications/vornic-test-opener.desktop",
              "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + opener.string() +
                  " %u\nMimeType=x-scheme-handler/vornicemail;x-scheme-handler/https;\n");
    writeFile(root_ / "config/mimeapps.list",
              "[Default Applications]\n"
              "x-scheme-handler/vornicemail=vornic-test-opener.desktop\n"
              "x-scheme-handler/https=vornic-test-opener.desktop\n");
  }

  void TearDown() override {
    // Children first: they write into the home.
    children_.clear();
    home_.reset();
  }

  // The widget's data: the sample snapshot as if generated `days` days from now.
  void publish(int days) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     days * 86'400'000LL;
    const std::string text = runToEnd({widgetProgram, "sample", "--now", std::to_string(now)}, env_,
                                      root_ / "sample.log");
    writeFile(root_ / "snapshot.tmp", text);
    fs::rename(root_ / "snapshot.tmp", root_ / "snapshot.json");
  }

  std::string addWidget(const std::string &family, std::optional<std::string> at = {},
                        const Account &account = {}) {
    std::vector<std::string> argv{hostProgram, "add", family, "--extension", widget_.string()};
    if (at) {
      argv.insert(argv.end(), {"--at", *at});
    }
    std::string id = runToEnd(argv, env_, root_ / "add.log", account);
    while (!id.empty() && id.back() == '\n') {
      id.pop_back();
    }
    return id;
  }

  Child &start(std::vector<std::string> argv, const Environment &env, const std::string &name,
               const Account &account = {}, bool withInput = false) {
    children_.push_back(
        std::make_unique<Child>(std::move(argv), env, root_ / (name + ".log"), account, withInput));
    return *children_.back();
  }

  Environment startXvfb(const char *geometry = "1280x800x24") {
    Child &x = start({"Xvfb", "-displayfd", "1", "-screen", "0", geometry, "-nolisten", "tcp"},
                     env_, "xvfb");
    std::string display;
    EXPECT_TRUE(waitFor([&] {
      std::istringstream lines(x.output());
      std::string line;
      while (std::getline(lines, line)) {
        if (!line.empty() && std::all_of(line.begin(), line.end(), ::isdigit)) {
          display = ":" + line;
          return true;
        }
      }
      return false;
    })) << x.output();
    Environment env = env_;
    env["DISPLAY"] = display;
    env["GDK_BACKEND"] = "x11";
    return env;
  }

  // The entry date of the last picture `host` reports for widget `id` at `scale` (in `family`, when
  // given), after `count` such reports.
  std::string waitForPicture(Child &host, const std::string &id, size_t count = 1,
                             const std::string &scale = "1", const std::string &family = "") {
    std::string date;
    // Lines "widget ID (FAMILY) shows the entry of DATE (LOCAL TIME) at pixel scale SCALE".
    const std::string head = "widget " + id + " (" + family, middle = " shows the entry of ",
                      tail = " at pixel scale " + scale;
    EXPECT_TRUE(waitFor([&] {
      std::istringstream lines(host.output());
      std::string line;
      size_t seen = 0;
      while (std::getline(lines, line)) {
        const auto from = line.find(middle);
        if (line.starts_with(head) && from != std::string::npos && line.ends_with(tail)) {
          date =
              line.substr(from + middle.size(), line.size() - tail.size() - from - middle.size());
          date = date.substr(0, date.find(' '));
          ++seen;
        }
      }
      return seen >= count;
    })) << host.output();
    return date;
  }

  // `agenda-widget render` of the same entry: the picture and the view tree's text.
  std::pair<fs::path, std::string> reference(const std::string &family, const std::string &date,
                                             const std::string &appearance = "light",
                                             const std::string &textScale = "1",
                                             const std::string &pixelScale = "1",
                                             const std::string &contrast = "standard") {
    const fs::path out = root_ / ("ref-" + family + "-" + appearance + "-" + textScale + "-" +
                                  pixelScale + "-" + contrast + "-" + date);
    runToEnd({widgetProgram, "render", "--family", family, "--now", date, "--snapshot",
              (root_ / "snapshot.json").string(), "--appearance", appearance, "--text-scale",
              textScale, "--pixel-scale", pixelScale, "--contrast", contrast, "--out",
              out.string()},
             env_, root_ / "render.log");
    return {out.string() + ".png", readFile(out.string() + ".json")};
  }

  Image screenshotX(const Environment &env) {
    const fs::path shot = root_ / "shots" / ("x" + std::to_string(shots_++) + ".png");
    runToEnd({"sh", "-c", "xwd -root -silent | convert xwd:- png:'" + shot.string() + "'"}, env,
             root_ / "shot.log");
    return Image(shot);
  }

  // The pixels of `render` that still differ from the screen at (left, top) once the screen shows
  // it or the wait gives up: a reported picture reaches the screen a frame or more later.
  int differingOnScreen(const std::function<Image()> &shoot, int left, int top, const Image &render,
                        int corner) {
    int differing = -1;
    waitFor([&] {
      differing = differingPixels(shoot(), left, top, render, corner);
      return differing == 0;
    });
    return differing;
  }

  int differingOnScreenX(const Environment &env, int left, int top, const Image &render,
                         int corner) {
    return differingOnScreen([&] { return screenshotX(env); }, left, top, render, corner);
  }

  void click(const Environment &env, double x, double y, int button = 1) {
    runToEnd({"xdotool", "mousemove", std::to_string(int(x)), std::to_string(int(y)), "click",
              std::to_string(button)},
             env, root_ / "xdotool.log");
  }

  // With a small widget at 20,20 and a large one at 220,20 shown by `host`: a click on a row, on
  // the join button and on empty space each opens what the hit test finds under the point.
  void expectClicksOpenTheLinkUnderThePointer(Child &host, const std::string &small,
                                              const std::string &large,
                                              const std::function<Image()> &shoot,
                                              const std::function<void(double, double)> &clickAt) {
    // Named copies, not a structured binding: clang 14 (the lint) cannot capture one.
    const auto smallReference = reference("small", waitForPicture(host, small));
    const auto largeReference = reference("large", waitForPicture(host, large));
    const std::string &smallTree = smallReference.second, &largeTree = largeReference.second;
    // Clicks go to what the screen shows.
    ASSERT_EQ(differingOnScreen(shoot, 20, 20, Image(smallReference.first), corner1), 0);
    ASSERT_EQ(differingOnScreen(shoot, 220, 20, Image(largeReference.first), corner1), 0);
    const std::string widgetLink = linkedNodes(largeTree).front().link; // the root's

    std::optional<std::pair<double, double>> row, join, empty;
    for (const auto &node : linkedNodes(largeTree)) {
      if (!row && node.link != widgetLink) {
        row = {220 + node.x + node.width / 2, 20 + node.y + node.height / 2};
      }
    }
    for (const auto &node : linkedNodes(smallTree)) {
      if (!join && node.link.starts_with("https:")) {
        join = {20 + node.x + node.width / 2, 20 + node.y + node.height / 2};
      }
    }
    // Empty space: a point of the large widget whose only link is the widget's own.
    for (double y = 30; y < 350 && !empty; y += 4) {
      auto link = linkAtPoint(largeTree, 150, y);
      if (link && *link && **link == widgetLink) {
        empty = {220 + 150, 20 + y};
      }
    }
    ASSERT_TRUE(row && join && empty) << smallTree << largeTree;
    // Each opens what the hit test of `click` finds under the point.
    auto expectedAt = [&](const std::pair<double, double> &point) {
      const bool inSmall = point.first < 220;
      auto link = linkAtPoint(inSmall ? smallTree : largeTree, point.first - (inSmall ? 20 : 220),
                              point.second - 20);
      return link && *link ? **link : std::string();
    };
    std::string opened;
    for (const auto &point : {*row, *join, *empty}) {
      const std::string link = expectedAt(point);
      SCOPED_TRACE(link);
      ASSERT_FALSE(link.empty());
      clickAt(point.first, point.second);
      opened += link + "\n";
      EXPECT_TRUE(waitFor([&] { return readFile(root_ / "opened") == opened; }))
          << readFile(root_ / "opened") << host.output();
    }
    EXPECT_TRUE(opened.find("https:") != std::string::npos);
  }

  // Headless sway as `account` (it refuses root), with the home handed to it and `outputs` as
  // the configuration of its outputs; the environment naming it.
  Environment startSway(const Account &account, const std::string &outputs) {
    if (account.other()) {
      EXPECT_EQ(::chown(root_.c_str(), account.uid, account.gid), 0);
      for (const auto &entry : fs::recursive_directory_iterator(root_)) {
        EXPECT_EQ(::lchown(entry.path().c_str(), account.uid, account.gid), 0);
      }
    }
    writeFile(root_ / "sway.conf", swayConfig(outputs));
    Environment env = env_;
    env["WLR_BACKENDS"] = "headless";
    env["WLR_RENDERER"] = "pixman";
    env["WLR_LIBINPUT_NO_DEVICES"] = "1";
    Child &sway = start({"sway", "-c", (root_ / "sway.conf").string()}, env, "sway", account);
    // The clients sway starts find it through its IPC socket too, which comes a moment after
    // Wayland's.
    EXPECT_TRUE(waitFor([&] { return swaySocketsIn(root_ / "runtime", env); })) << sway.output();
    env["GDK_BACKEND"] = "wayland";
    return env;
  }

  Image screenshotWayland(const Environment &env, const Account &account,
                          const std::string &name = "") {
    const fs::path file =
        root_ / "shots" / (name.empty() ? "w" + std::to_string(shots_++) + ".png" : name);
    runToEnd({"grim", file.string()}, env, root_ / "grim.log", account);
    return Image(file);
  }

  hostclient::WidgetRegistry registry() {
    auto decoded =
        hostclient::registry_file::decode(readFile(root_ / "state/widget-host/widgets.json"));
    return decoded ? *decoded : hostclient::WidgetRegistry{};
  }

  std::unique_ptr<testsupport::TempHome> home_;
  fs::path root_, widget_;
  Environment env_;
  std::vector<std::unique_ptr<Child>> children_;
  int shots_ = 0;
};

// Pixels of the host's rounded corners at scale 1 (radius 22 points).
constexpr int corner1 = 22;

TEST_F(DesktopFixture, X11ShowsEachWidgetAtItsPlaceAsTheWidgetDrawsIt) {
  const Environment display = startXvfb();
  const std::string small = addWidget("small", "40,60");
  const std::string medium = addWidget("medium");
  Child &host = start({hostProgram, "desktop"}, display, "host");
  const std::string smallDate = waitForPicture(host, small);
  const std::string mediumDate = waitForPicture(host, medium);
  EXPECT_NE(host.output().find("(X11)"), std::string::npos) << host.output();

  const auto [smallPng, smallTree] = reference("small", smallDate);
  const auto [mediumPng, mediumTree] = reference("medium", mediumDate);
  const Image smallRender(smallPng), mediumRender(mediumPng);
  ASSERT_TRUE(smallRender.ok() && mediumRender.ok());
  // The placed one where the registry says; the other stacked from the top-right corner.
  EXPECT_EQ(differingOnScreenX(display, 40, 60, smallRender, corner1), 0);
  const Image screen = screenshotX(display);
  ASSERT_TRUE(screen.ok());
  const int mediumLeft = screen.width() - 20 - mediumRender.width();
  EXPECT_EQ(differingOnScreenX(display, mediumLeft, 20, mediumRender, corner1), 0);
  // The rounded corner shows the desktop (Xvfb's black root window), not the widget's white.
  EXPECT_EQ(screen.pixel(40, 60) & 0xffffff, 0u);
  EXPECT_EQ(screen.pixel(40 + 85, 60 + 85) & 0xffffff, smallRender.pixel(85, 85) & 0xffffff);

  // A second host for the same user says so and leaves.
  const std::string second = runToEnd({hostProgram, "desktop"}, display, root_ / "second.log");
  EXPECT_NE(second.find("already running"), std::string::npos) << second;
  EXPECT_FALSE(host.exited());
  EXPECT_EQ(host.stop(), 0);
  EXPECT_NE(host.output().find("widget-host: stopped"), std::string::npos);
}

TEST_F(DesktopFixture, X11ClicksOpenTheLinkUnderThePointerThroughTheDesktopsHandler) {
  const Environment display = startXvfb();
  // The sample's meeting is under way: the small family offers its join button, the large one
  // lists rows.
  const std::string small = addWidget("small", "20,20");
  const std::string large = addWidget("large", "220,20");
  Child &host = start({hostProgram, "desktop"}, display, "host");
  expectClicksOpenTheLinkUnderThePointer(
      host, small, large, [&] { return screenshotX(display); },
      [&](double x, double y) { click(display, x, y); });
}

TEST_F(DesktopFixture, X11RedrawsOnPublishAndKeepsAMovedWidgetsPlace) {
  const Environment display = startXvfb();
  const std::string id = addWidget("medium", "40,40");
  Child *host = &start({hostProgram, "desktop"}, display, "host");
  const Image first(reference("medium", waitForPicture(*host, id)).first);
  ASSERT_EQ(differingOnScreenX(display, 40, 40, first, corner1), 0);

  // A publish: new data, then the reload request the publisher sends.
  publish(1);
  hostclient::host_message::send("reload VornicCalendarWidget");
  const std::string date = waitForPicture(*host, id, 2);
  const Image published(reference("medium", date).first);
  // The drag below starts on what the screen shows.
  ASSERT_EQ(differingOnScreenX(display, 40, 40, published, corner1), 0);

  // Dragged 100 right and 50 down: kept in the registry, and where it is after a restart.
  runToEnd({"xdotool", "mousemove", "200", "120", "mousedown", "1", "mousemove", "250", "150",
            "mousemove", "300", "170", "mouseup", "1"},
           display, root_ / "xdotool.log");
  ASSERT_TRUE(waitFor([&] {
    auto widgets = registry();
    return widgets.size() == 1 && widgets[0].x == 140.0 && widgets[0].y == 90.0;
  })) << readFile(root_ / "state/widget-host/widgets.json")
      << host->output();
  EXPECT_EQ(readFile(root_ / "opened"), ""); // a drag is not a click
  EXPECT_EQ(host->stop(), 0);
  Child &restarted = start({hostProgram, "desktop"}, display, "restarted");
  const std::string again = waitForPicture(restarted, id);
  EXPECT_EQ(differingOnScreenX(display, 140, 90, Image(reference("medium", again).first), corner1),
            0);
}

TEST_F(DesktopFixture, X11ContextMenuResizesAndRemovesAWidget) {
  const Environment display = startXvfb();
  const std::string id = addWidget("medium", "40,40");
  Child &host = start({hostProgram, "desktop"}, display, "host");
  Image shown(reference("medium", waitForPicture(host, id)).first);
  ASSERT_EQ(differingOnScreenX(display, 40, 40, shown, corner1), 0);
  // The menu lists the four sizes, then "Remove widget": Down picks the first, Up the last. Once
  // small, the point clicked is over a row's link: the menu opens there too.
  for (const auto &step :
       {std::pair<std::string, std::string>{"Down", "systemSmall"}, {"Up", ""}}) {
    // Named copies: clang 14 (the lint) cannot capture a structured binding.
    const std::string key = step.first, expected = step.second;
    SCOPED_TRACE(key);
    click(display, 100, 100, 3);
    // Keys reach the menu once it is open, drawn over part of the widget.
    ASSERT_TRUE(waitFor([&] {
      return differingPixels(screenshotX(display), 40, 40, shown, corner1) > 0;
    })) << host.output();
    runToEnd({"xdotool", "key", key, "Return"}, display, root_ / "xdotool.log");
    ASSERT_TRUE(waitFor([&] {
      auto widgets = registry();
      return expected.empty() ? widgets.empty()
                              : widgets.size() == 1 &&
                                    hostclient::widgetFamilyName(widgets[0].family) == expected;
    })) << readFile(root_ / "state/widget-host/widgets.json")
        << host.output();
    if (!expected.empty()) {
      // Resized, and shown so, before the next step.
      const std::string date = waitForPicture(host, id, 1, "1", expected);
      shown = Image(reference("small", date).first);
      ASSERT_EQ(differingOnScreenX(display, 40, 40, shown, corner1), 0);
    }
  }
  // Its window is gone: the desktop (Xvfb's black root) shows where it was.
  EXPECT_TRUE(waitFor([&] { return (screenshotX(display).pixel(100, 100) & 0xffffff) == 0; }));
  EXPECT_FALSE(host.exited());
}

TEST_F(DesktopFixture, AWidgetProgramThatCrashesOrHangsLeavesTheLastPicture) {
  const Environment display = startXvfb();
  const std::string id = addWidget("small", "30,30");
  // Long enough for a sound render on a loaded machine under the sanitisers; the hang still ends
  // at it.
  Child &host = start({hostProgram, "desktop", "--timeout", "8000"}, display, "host");
  const Image first(reference("small", waitForPicture(host, id)).first);
  ASSERT_EQ(differingOnScreenX(display, 30, 30, first, corner1), 0);

  for (const std::string mode : {"crash", "hang"}) {
    SCOPED_TRACE(mode);
    writeFile(root_ / "mode", mode);
    const auto failuresBefore = host.output().size();
    publish(mode == "crash" ? 1 : 2);
    hostclient::host_message::send("reload VornicCalendarWidget");
    ASSERT_TRUE(waitFor([&] {
      return host.output().find("failed", failuresBefore) != std::string::npos;
    })) << host.output();
    EXPECT_FALSE(host.exited());
    EXPECT_EQ(differingPixels(screenshotX(display), 30, 30, first, corner1), 0);
  }
  // Mended, the widget is drawn again without another request: failed renders are retried.
  writeFile(root_ / "mode", "");
  const std::string date = waitForPicture(host, id, 2);
  EXPECT_EQ(differingOnScreenX(display, 30, 30, Image(reference("small", date).first), corner1), 0);
}

TEST_F(DesktopFixture, TheLookFollowsTheDesktopPortalLive) {
  const Environment display = startXvfb();
  Child &bus = start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, env_, "bus");
  ASSERT_TRUE(bus.waitForOutput("unix:")) << bus.output();
  Environment env = display;
  std::string address = bus.output();
  env["DBUS_SESSION_BUS_ADDRESS"] = address.substr(0, address.find('\n'));
  Child &portal = start({helperProgram, "portal"}, env, "portal", {}, true);
  ASSERT_TRUE(portal.waitForOutput("ready")) << portal.output();

  const std::string id = addWidget("medium", "20,20");
  Child &host = start({hostProgram, "desktop"}, env, "host");
  std::string date = waitForPicture(host, id);
  EXPECT_EQ(differingOnScreenX(display, 20, 20, Image(reference("medium", date).first), corner1),
            0);

  struct Row {
    std::string setting, appearance, textScale, contrast;
  };
  const Row rows[] = {
      {"org.freedesktop.appearance color-scheme u 1", "dark", "1", "standard"},
      {"org.gnome.desktop.interface text-scaling-factor d 1.5", "dark", "1.5", "standard"},
      {"org.freedesktop.appearance color-scheme u 2", "light", "1.5", "standard"},
      {"org.freedesktop.appearance contrast u 1", "light", "1.5", "high"}};
  size_t pictures = 1;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.setting);
    portal.send(row.setting + "\n");
    date = waitForPicture(host, id, ++pictures);
    const Image expected(
        reference("medium", date, row.appearance, row.textScale, "1", row.contrast).first);
    EXPECT_EQ(differingOnScreenX(display, 20, 20, expected, corner1), 0);
  }
}

TEST_F(DesktopFixture, WaylandWidgetsSitOnTheBottomLayerAtTheOutputsScale) {
  const Account account = unprivilegedAccount("vornic-desktop-test");
  Environment env = startSway(account, "output HEADLESS-1 resolution 1280x800 scale 2\n");

  const std::string id = addWidget("small", "20,30", account);
  Child &host = start({hostProgram, "desktop"}, env, "host", account);
  const std::string date = waitForPicture(host, id, 1, "2");
  EXPECT_NE(host.output().find("(Wayland (layer-shell))"), std::string::npos) << host.output();
  const Image sharp(reference("small", date, "light", "1", "2").first);
  EXPECT_EQ(sharp.width(), 340);

  auto shot = [&](const std::string &name) { return screenshotWayland(env, account, name); };
  // 20,30 points on an output scaled 2: 40,60 pixels, drawn from a render at pixel scale 2.
  EXPECT_EQ(differingOnScreen([&] { return shot("widget.png"); }, 40, 60, sharp, 2 * corner1), 0);
  const Image screen = shot("widget.png");
  ASSERT_TRUE(screen.ok()) << readFile(root_ / "grim.log");
  EXPECT_EQ(screen.width(), 1280);

  // An ordinary window covers the whole output; the widget stays under it.
  Child &window = start({helperProgram, "window"}, env, "window", account);
  ASSERT_TRUE(window.waitForOutput("ready")) << window.output();
  EXPECT_TRUE(waitFor([&] {
    const Image covered = shot("covered.png");
    return covered.ok() && (covered.pixel(40 + 170, 60 + 170) & 0xffffff) == 0xff0000u;
  })) << window.output();
  EXPECT_FALSE(host.exited());
}

// Clicks, then the keyboard: a click gives a widget the keyboard (layer-shell's on-demand mode),
// Tab rings its next link, Return opens the ringed one, and Escape gives the keyboard back to the
// window that had it, here a floating window away from the widgets.
TEST_F(DesktopFixture, WaylandClicksOpenTheLinkUnderThePointerAndGiveTheWidgetTheKeyboard) {
  const Account account = unprivilegedAccount("vornic-desktop-test");
  // The home is the account's from here on.
  const Environment env = startSway(account, "output HEADLESS-1 resolution 1280x800\n"
                                             "for_window [title=\"ordinary window\"] floating "
                                             "enable, resize set 300 200, move position 700 400\n");
  const std::string small = addWidget("small", "20,20", account);
  const std::string large = addWidget("large", "220,20", account);
  Child &host = start({hostProgram, "desktop"}, env, "host", account);
  // Sway's headless seat has no keyboard: the test's is the seat's. The window has the keyboard
  // until a widget is clicked.
  VirtualPointer pointer(start({pointerProgram}, env, "pointer", account, true));
  pointer.send("keyboard");
  pointer.park();
  Child &window = start({helperProgram, "window"}, env, "window", account);
  ASSERT_TRUE(window.waitForOutput("focused\n")) << window.output();
  auto type = [&](const std::string &key) { pointer.send("key " + key); };
  type("a");
  ASSERT_TRUE(window.waitForOutput("key a\n")) << window.output();

  auto shoot = [&] { return screenshotWayland(env, account); };
  expectClicksOpenTheLinkUnderThePointer(host, small, large, shoot, [&](double x, double y) {
    pointer.moveTo(x, y);
    pointer.send("click LEFT");
  });

  // The last click was on the large widget, which has the keyboard now; the pictures compared
  // below are taken once sway has drawn the parked pointer away from it.
  pointer.park();
  const Image largeRender(reference("large", waitForPicture(host, large)).first);
  ASSERT_EQ(differingOnScreen(shoot, 220, 20, largeRender, corner1), 0);
  auto opened = [&] {
    const std::string text = readFile(root_ / "opened");
    return std::count(text.begin(), text.end(), '\n');
  };
  auto lastOpened = [&] {
    std::string text = readFile(root_ / "opened");
    text.pop_back();
    return text.substr(text.rfind('\n') + 1);
  };
  // The large widget's pixels, 220..600 by 20..420 or its size if smaller.
  auto same = [&](const Image &a, const Image &b) {
    for (int y = 20; y < 420; ++y) {
      for (int x = 220; x < 600; ++x) {
        if (a.pixel(x, y) != b.pixel(x, y)) {
          return false;
        }
      }
    }
    return true;
  };
  const Image clicked = shoot();
  const auto before = opened();
  type("Return");
  ASSERT_TRUE(waitFor([&] { return opened() == before + 1; })) << host.output() << window.output();
  const std::string first = lastOpened();
  Image ringed = shoot();
  EXPECT_TRUE(waitFor([&] { return !same(ringed = shoot(), clicked); })) << "no ring";
  type("Tab");
  EXPECT_TRUE(waitFor([&] {
    const Image now = shoot();
    return !same(now, ringed) && !same(now, clicked);
  })) << "the ring did not move";
  type("Return");
  ASSERT_TRUE(waitFor([&] { return opened() == before + 2; })) << host.output();
  EXPECT_NE(lastOpened(), first);

  // Escape gives the keyboard back to the window, and the ring goes.
  type("Escape");
  EXPECT_TRUE(waitFor([&] { return same(shoot(), clicked); })) << "the ring stayed";
  type("b");
  EXPECT_TRUE(window.waitForOutput("key b\n")) << window.output() << host.output();
  EXPECT_EQ(window.output().find("key Escape"), std::string::npos) << window.output();
  EXPECT_EQ(opened(), before + 2);
  EXPECT_FALSE(host.exited()) << host.output();
}

TEST_F(DesktopFixture, WaylandContextMenuResizesAWidgetAndADragMovesIt) {
  const Account account = unprivilegedAccount("vornic-desktop-test");
  // The home is the account's from here on.
  const Environment env = startSway(account, "output HEADLESS-1 resolution 1280x800\n");
  const std::string id = addWidget("medium", "40,40", account);
  Child &host = start({hostProgram, "desktop"}, env, "host", account);
  VirtualPointer pointer(start({pointerProgram}, env, "pointer", account, true));
  pointer.park();
  auto shoot = [&] { return screenshotWayland(env, account); };
  const Image first(reference("medium", waitForPicture(host, id)).first);
  ASSERT_EQ(differingOnScreen(shoot, 40, 40, first, corner1), 0);

  // The menu opens at a right-click, below and right of the pointer. Keys typed through sway's
  // virtual keyboard (wtype) do not reach it: the pointer picks the first of its five rows (the
  // four sizes, "Remove widget"), a tenth of the way down from where it opened to its lowest row.
  const Image before = shoot();
  pointer.moveTo(100, 100);
  pointer.send("click RIGHT");
  int bottom = 0;
  ASSERT_TRUE(waitFor([&] {
    const Image menu = shoot();
    for (int y = menu.height() - 1; y > 100 && !bottom; --y) {
      bottom = menu.rgb(160, y) != before.rgb(160, y) ? y : 0;
    }
    return bottom > 100;
  })) << host.output();
  pointer.moveTo(160, 100 + (bottom - 100) / 10.0);
  pointer.send("click LEFT");
  pointer.park();
  ASSERT_TRUE(waitFor([&] {
    auto widgets = registry();
    return widgets.size() == 1 && widgets[0].family == hostclient::WidgetFamily::systemSmall;
  })) << readFile(root_ / "state/widget-host/widgets.json")
      << host.output();
  const std::string date = waitForPicture(host, id, 1, "1", "systemSmall");
  const Image small(reference("small", date).first);
  EXPECT_EQ(differingOnScreen(shoot, 40, 40, small, corner1), 0);
  EXPECT_EQ(readFile(root_ / "opened"), ""); // a right-click opens no link

  // Dragged in steps quicker than the compositor's frames, 100 right and 50 down: the widget ends
  // where the pointer put it, and the registry keeps that place. A layer surface sees the pointer
  // only relative to itself, which moves under the pointer as the drag goes.
  pointer.moveTo(100, 100);
  pointer.send("button LEFT press");
  for (int step = 1; step <= 10; ++step) {
    pointer.moveTo(100 + 10 * step, 100 + 5 * step);
  }
  pointer.send("button LEFT release");
  pointer.park();
  ASSERT_TRUE(waitFor([&] {
    auto widgets = registry();
    return widgets.size() == 1 && widgets[0].x && std::abs(*widgets[0].x - 140) <= 1 &&
           widgets[0].y && std::abs(*widgets[0].y - 90) <= 1;
  })) << readFile(root_ / "state/widget-host/widgets.json")
      << host.output();
  const auto placed = registry().front();
  EXPECT_EQ(differingOnScreen(shoot, int(*placed.x), int(*placed.y), small, corner1), 0);
  EXPECT_EQ(shoot().rgb(100, 60), 0u); // where it was, left of where it is: the desktop's black
  EXPECT_EQ(readFile(root_ / "opened"), ""); // a drag is not a click
  EXPECT_FALSE(host.exited());
}

TEST(DesktopHost, WithoutADisplayItSaysWhichVariablesItTried) {
  testsupport::TempHome home;
  Environment env = currentEnvironment();
  env["XDG_STATE_HOME"] = (home.root() / "state").string();
  const std::string out = runToEnd({hostProgram, "desktop"}, env, home.root() / "host.log");
  EXPECT_NE(out.find("cannot open a display: tried WAYLAND_DISPLAY (unset) and DISPLAY (unset)"),
            std::string::npos)
      << out;
}

TEST(DesktopHost, AutostartWritesAndRemovesTheSessionEntry) {
  testsupport::TempHome home;
  Environment env = currentEnvironment();
  env["XDG_CONFIG_HOME"] = (home.root() / "config").string();
  const fs::path entry = home.root() / "config/autostart/vornic-widget-host.desktop";
  runToEnd({hostProgram, "autostart", "on"}, env, home.root() / "on.log");
  const std::string text = readFile(entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("Exec=/bin/sh \"" +
                      (home.root() / "data/vornic/widget-host-autostart").string() + "\"\n"),
            std::string::npos)
      << text;
  runToEnd({hostProgram, "autostart", "off"}, env, home.root() / "off.log");
  EXPECT_FALSE(fs::exists(entry));
}

} // namespace
} // namespace vornic::host
