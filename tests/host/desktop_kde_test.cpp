// `widget-host desktop` under KDE's compositor: kwin_wayland on its virtual backend, as an
// unprivileged user, with a session bus of its own. KWin's scripting reports where it put each
// window and on which of its layers, which is what a user sees; it offers no screenshot to a
// client it has not authorised.
#include "host/rendered_widget.h"
#include "tests/host/desktop_fixture.h"

#include <cmath>

namespace vornic::host::desktoptest {
namespace {

const std::string hostProgram = WIDGET_HOST_PROGRAM;
const std::string widgetProgram = AGENDA_WIDGET_PROGRAM;
const std::string helperProgram = DESKTOP_TEST_HELPER;
const std::string pointerProgram = VIRTUAL_POINTER_PROGRAM;
// The application id KWin reports for the widgets: the name of the program that draws them.
const std::string widgetClass = "widget-host-desktop";

// One window as KWin's scripting describes it.
struct KWinWindow {
  std::string resourceClass;
  int x = 0, y = 0, width = 0, height = 0;
  int layer = -1; // KWin's stacking layers: 1 is "below", 2 the ordinary windows'
  bool skipSwitcher = false;
  bool skipTaskbar = false;
  std::string output; // KWin's index of its output: 0 for Virtual-0
  bool minimized = false;
  bool hidden = false; // KWin's own hiding, as its "Show desktop" does to ordinary windows
};

// Lines "window CLASS X Y WIDTH HEIGHT LAYER SKIPSWITCHER SKIPTASKBAR SCREEN MINIMIZED HIDDEN"
// between the markers of attempt `round`.
std::optional<std::vector<KWinWindow>> parseWindows(const std::string &log, int round) {
  const std::string begin = "js: probe " + std::to_string(round) + " begin\n",
                    end = "js: probe " + std::to_string(round) + " end\n";
  const auto from = log.find(begin), to = log.find(end);
  if (from == std::string::npos || to == std::string::npos) {
    return std::nullopt;
  }
  std::vector<KWinWindow> windows;
  std::istringstream lines(log.substr(from + begin.size(), to - from - begin.size()));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string js, tag, skipSwitcher, skipTaskbar, minimized, hidden;
    KWinWindow window;
    if (words >> js >> tag >> window.resourceClass >> window.x >> window.y >> window.width >>
            window.height >> window.layer >> skipSwitcher >> skipTaskbar >> window.output >>
            minimized >> hidden &&
        tag == "window") {
      window.skipSwitcher = skipSwitcher == "true";
      window.skipTaskbar = skipTaskbar == "true";
      window.minimized = minimized == "true";
      window.hidden = hidden == "true";
      windows.push_back(window);
    }
  }
  return windows;
}

// KWin on its virtual backend with `outputs` outputs of 1280 × 800 side by side, as `account`,
// on a session bus of its own; the host and tools run in `env()`.
class KWinSession {
public:
  KWinSession(DesktopHome &home, const Account &account, int outputs)
      : home_(home), account_(account), env_(home.env()) {
    // The packaged binary carries a file capability, which a container refuses to an unprivileged
    // user ("Operation not permitted"); a copy has none. KWin takes its platform plugin only
    // under its own name.
    fs::create_directories(home.root() / "kwin");
    const fs::path kwin = home.root() / "kwin" / "kwin_wayland";
    fs::copy_file("/usr/bin/kwin_wayland", kwin);
    ::chown(kwin.c_str(), account.uid, account.gid);
    const fs::path bus = home.root() / "runtime" / "bus";
    env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus.string();
    Child &daemon = home.start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                "--address=unix:path=" + bus.string()},
                               env_, "dbus", account);
    EXPECT_TRUE(waitFor([&] { return fs::exists(bus); })) << daemon.output();
    // Fake input (the test's pointer) is offered only to clients KWin trusts.
    Environment compositorEnv = env_;
    compositorEnv["KWIN_WAYLAND_NO_PERMISSION_CHECKS"] = "1";
    compositor_ =
        &home.start({kwin.string(), "--virtual", "--no-lockscreen", "--no-global-shortcuts",
                     "--no-kactivities", "--width", "1280", "--height", "800", "--output-count",
                     std::to_string(outputs), "--socket", "vornic-kwin"},
                    compositorEnv, "kwin", account);
    EXPECT_TRUE(waitFor([&] { return fs::exists(home.root() / "runtime" / "vornic-kwin"); }))
        << compositor_->output();
    env_["WAYLAND_DISPLAY"] = "vornic-kwin";
    EXPECT_TRUE(waitFor([&] {
      return dbus({"/KWin", "org.freedesktop.DBus.Peer.Ping"}).find("method return") !=
             std::string::npos;
    })) << compositor_->output();
  }

  const Environment &env() const { return env_; }

  std::string dbus(const std::vector<std::string> &call) {
    std::vector<std::string> argv{"dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin"};
    argv.insert(argv.end(), call.begin(), call.end());
    return runToEnd(argv, env_, home_.root() / "dbus-send.log", account_);
  }

  // Every window as KWin has it now, after `first` (a script's statements) has run. Each call
  // loads a script of its own name, which prints the windows between its markers into KWin's log.
  std::vector<KWinWindow> windows(const std::string &first = "") {
    const int round = ++rounds_;
    const fs::path script = home_.root() / ("probe-" + std::to_string(round) + ".js");
    writeFile(script, first + "print('probe " + std::to_string(round) +
                          " begin');\n"
                          "for (const w of workspace.clientList()) {\n"
                          "  const g = w.frameGeometry;\n"
                          "  print(['window', w.resourceClass, g.x, g.y, g.width, g.height,\n"
                          "         w.layer, w.skipSwitcher, w.skipTaskbar, w.screen,\n"
                          "         w.minimized, w.hidden].join(' '));\n"
                          "}\n"
                          "print('probe " +
                          std::to_string(round) + " end');\n");
    ::chown(script.c_str(), account_.uid, account_.gid);
    dbus({"/Scripting", "org.kde.kwin.Scripting.loadScript", "string:" + script.string(),
          "string:probe-" + std::to_string(round)});
    dbus({"/Scripting", "org.kde.kwin.Scripting.start"});
    std::optional<std::vector<KWinWindow>> seen;
    waitFor([&] { return (seen = parseWindows(compositor_->output(), round)).has_value(); }, 10s);
    return seen.value_or(std::vector<KWinWindow>{});
  }

  // Turns an output off or on as the desktop's display settings do (KDE's output management).
  void setOutput(const std::string &name, const std::string &change) {
    Environment env = env_;
    env["QT_QPA_PLATFORM"] = "wayland";
    const std::string said = runToEnd({"kscreen-doctor", "output." + name + "." + change}, env,
                                      home_.root() / "kscreen.log", account_);
    EXPECT_NE(said.find("setop exec returned"), std::string::npos) << said;
  }

  std::string log() const { return compositor_->output(); }

private:
  DesktopHome &home_;
  Account account_;
  Environment env_;
  Child *compositor_ = nullptr;
  int rounds_ = 0;
};

bool showsWidget(const std::vector<KWinWindow> &windows, const std::string &screen, int x, int y,
                 int size) {
  return std::any_of(windows.begin(), windows.end(), [&](const KWinWindow &w) {
    return w.resourceClass == widgetClass && w.output == screen && w.x == x && w.y == y &&
           w.width == size && w.height == size;
  });
}

TEST(KWin, WidgetsAreLayerShellSurfacesAtTheirPlacesBelowWindowsAndOutOfTheSwitcher) {
  DesktopHome home(hostProgram, widgetProgram);
  const Account account = unprivilegedAccount("vornic-desktop-wm");
  home.giveTo(account);
  const std::string small = home.addWidget("small", "40,60", account);
  const std::string medium = home.addWidget("medium", std::nullopt, account);
  KWinSession kwin(home, account, 1);

  Child &host = home.start({hostProgram, "desktop"}, kwin.env(), "host", account);
  const Image smallRender = home.reference("small", home.waitForPicture(host, small));
  const Image mediumRender = home.reference("medium", home.waitForPicture(host, medium));
  ASSERT_TRUE(smallRender.ok() && mediumRender.ok());
  EXPECT_NE(host.output().find("(Wayland (layer-shell))"), std::string::npos) << host.output();
  Child &window = home.start({helperProgram, "window"}, kwin.env(), "window", account);

  const int mediumLeft = 1280 - 20 - mediumRender.width();
  std::vector<KWinWindow> seen;
  auto at = [&](int x, int y, const Image &render) {
    return std::find_if(seen.begin(), seen.end(), [&](const KWinWindow &w) {
      return w.resourceClass == widgetClass && w.x == x && w.y == y && w.width == render.width() &&
             w.height == render.height();
    });
  };
  auto ordinary = [&] {
    return std::find_if(seen.begin(), seen.end(),
                        [](const KWinWindow &w) { return w.resourceClass != widgetClass; });
  };
  ASSERT_TRUE(waitFor([&] {
    seen = kwin.windows();
    return at(40, 60, smallRender) != seen.end() &&
           at(mediumLeft, 20, mediumRender) != seen.end() && ordinary() != seen.end();
  })) << kwin.log();
  for (const auto &widget : {*at(40, 60, smallRender), *at(mediumLeft, 20, mediumRender)}) {
    EXPECT_LT(widget.layer, ordinary()->layer) << widget.x << "," << widget.y;
    EXPECT_TRUE(widget.skipSwitcher && widget.skipTaskbar) << widget.x << "," << widget.y;
  }
  EXPECT_FALSE(ordinary()->skipSwitcher);

  // "Show desktop" leaves the widgets shown where they were, on their layer. (KWin itself hides
  // no ordinary window for it: it raises desktop windows, of which this session has none.)
  const std::vector<KWinWindow> before = seen;
  seen = kwin.windows("workspace.showingDesktop = true;\n"
                      "print('showing desktop ' + workspace.showingDesktop);\n");
  ASSERT_NE(kwin.log().find("showing desktop true"), std::string::npos) << kwin.log();
  for (const auto &widget : before) {
    if (widget.resourceClass != widgetClass) {
      continue;
    }
    const auto now = std::find_if(seen.begin(), seen.end(), [&](const KWinWindow &w) {
      return w.resourceClass == widgetClass && w.x == widget.x && w.y == widget.y &&
             w.width == widget.width && w.height == widget.height;
    });
    ASSERT_NE(now, seen.end()) << kwin.log();
    EXPECT_FALSE(now->minimized || now->hidden) << widget.x << "," << widget.y;
    EXPECT_EQ(now->layer, widget.layer) << widget.x << "," << widget.y;
  }
  EXPECT_FALSE(host.exited()) << host.output();
  EXPECT_FALSE(window.exited()) << window.output();
}

// Through KWin's fake input: a click opens the link under the pointer and gives the widget the
// keyboard (on demand), Tab and Return open its links, Escape gives the keyboard back to the
// window that had it, and a drag in steps puts the widget, and only it, where the pointer went.
TEST(KWin, AWidgetTakesClicksTheKeyboardAndDrags) {
  DesktopHome home(hostProgram, widgetProgram);
  const Account account = unprivilegedAccount("vornic-desktop-wm");
  home.giveTo(account);
  const std::string small = home.addWidget("small", "40,60", account);
  KWinSession kwin(home, account, 1);
  Child &host = home.start({hostProgram, "desktop"}, kwin.env(), "host", account);
  const std::string date = home.waitForPicture(host, small);
  home.reference("small", date);
  const std::string tree = readFile(home.root() / ("ref-small-1-" + date + ".json"));
  // Clicks go where KWin has put the widget.
  ASSERT_TRUE(waitFor([&] { return showsWidget(kwin.windows(), "0", 40, 60, 170); })) << kwin.log();

  Child &client = home.start({pointerProgram}, kwin.env(), "pointer", account, true);
  ASSERT_TRUE(client.waitForOutput("ready\n")) << client.output() << kwin.log();
  size_t sent = 0;
  auto send = [&](const std::string &command) {
    client.send(command + "\n");
    ++sent;
    EXPECT_TRUE(waitFor([&] {
      const std::string out = client.output();
      size_t count = 0;
      for (auto at = out.find("ok\n"); at != std::string::npos; at = out.find("ok\n", at + 1)) {
        ++count;
      }
      return count >= sent;
    })) << command
        << client.output();
  };
  auto opened = [&] {
    std::vector<std::string> lines;
    std::istringstream text(readFile(home.root() / "opened"));
    for (std::string line; std::getline(text, line);) {
      lines.push_back(line);
    }
    return lines;
  };

  // An ordinary window has the keyboard; KWin puts it in the middle, clear of the widget.
  Child &window = home.start({helperProgram, "window"}, kwin.env(), "window", account);
  ASSERT_TRUE(window.waitForOutput("focused\n")) << window.output();
  send("key a");
  ASSERT_TRUE(window.waitForOutput("key a\n")) << window.output();

  const auto link = linkAtPoint(tree, 85, 85);
  ASSERT_TRUE(link && *link) << tree;
  send("move 125 145 1280 800");
  send("click LEFT");
  EXPECT_TRUE(waitFor([&] { return opened() == std::vector<std::string>{**link}; }))
      << readFile(home.root() / "opened") << host.output() << client.output();
  send("key Return");
  send("key Tab");
  send("key Return");
  ASSERT_TRUE(waitFor([&] { return opened().size() == 3; }))
      << readFile(home.root() / "opened") << host.output() << window.output();
  EXPECT_NE(opened()[1], opened()[2]);
  send("key Escape");
  send("key b");
  EXPECT_TRUE(window.waitForOutput("key b\n")) << window.output() << host.output();
  EXPECT_EQ(window.output().find("key Return"), std::string::npos) << window.output();

  // Dragged in steps, 100 right and 50 down: KWin shows it where the pointer put it, and the
  // registry keeps that place.
  send("button LEFT press");
  for (int step = 1; step <= 10; ++step) {
    send("move " + std::to_string(125 + 10 * step) + " " + std::to_string(145 + 5 * step) +
         " 1280 800");
  }
  send("button LEFT release");
  ASSERT_TRUE(waitFor([&] {
    auto widgets = home.registry();
    return widgets.size() == 1 && widgets[0].x && std::abs(*widgets[0].x - 140) <= 1 &&
           widgets[0].y && std::abs(*widgets[0].y - 110) <= 1;
  })) << readFile(home.root() / "state/widget-host/widgets.json")
      << host.output();
  // Only the widget itself is there: the image that followed the pointer is gone.
  const auto placed = home.registry().front();
  EXPECT_TRUE(waitFor([&] {
    const auto seen = kwin.windows();
    return showsWidget(seen, "0", int(*placed.x), int(*placed.y), 170) &&
           std::count_if(seen.begin(), seen.end(),
                         [](const KWinWindow &w) { return w.resourceClass == widgetClass; }) == 1;
  })) << kwin.log();
  EXPECT_EQ(opened().size(), 3u); // a drag is not a click
  EXPECT_FALSE(host.exited()) << host.output();
}

// KWin removes a disabled output's wl_output, so the host is told: the widget shows on the first
// output, inside it (here at scale 2, 640 × 400 points), and goes back when its output returns.
TEST(KWin, AWidgetWhoseOutputIsTurnedOffShowsInsideTheFirstAndGoesBack) {
  DesktopHome home(hostProgram, widgetProgram);
  const Account account = unprivilegedAccount("vornic-desktop-wm");
  home.giveTo(account);
  const std::string corner = home.addWidget("small", "1100,600", account, "Virtual-1");
  KWinSession kwin(home, account, 2);
  kwin.setOutput("Virtual-0", "scale.2");

  Child &host = home.start({hostProgram, "desktop"}, kwin.env(), "host", account);
  home.waitForPicture(host, corner);
  std::vector<KWinWindow> seen;
  ASSERT_TRUE(waitFor([&] {
    return showsWidget(seen = kwin.windows(), "1", 1280 + 1100, 600, 170);
  })) << kwin.log();

  kwin.setOutput("Virtual-1", "disable");
  ASSERT_TRUE(waitFor([&] {
    return showsWidget(seen = kwin.windows(), "0", 640 - 170, 400 - 170, 170);
  })) << host.output()
      << kwin.log();
  EXPECT_NE(host.output().find("shows on Virtual-0 while Virtual-1 is away"), std::string::npos)
      << host.output();
  // The registry still holds the widget's own place.
  ASSERT_EQ(home.registry().size(), 1u);
  EXPECT_EQ(home.registry()[0].output, "Virtual-1");
  EXPECT_EQ(home.registry()[0].x, 1100.0);

  kwin.setOutput("Virtual-1", "enable");
  ASSERT_TRUE(waitFor([&] {
    return showsWidget(seen = kwin.windows(), "1", 1280 + 1100, 600, 170);
  })) << host.output()
      << kwin.log();
  EXPECT_FALSE(host.exited()) << host.output();
}

} // namespace
} // namespace vornic::host::desktoptest
