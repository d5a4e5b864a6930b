// `widget-host desktop` under KDE's compositor: kwin_wayland on its virtual backend, as an
// unprivileged user, with a session bus of its own. KWin's scripting reports where it put each
// window and on which of its layers, which is what a user sees; it offers no screenshot to a
// client it has not authorised.
#include "tests/host/desktop_fixture.h"

namespace vornic::host::desktoptest {
namespace {

const std::string hostProgram = WIDGET_HOST_PROGRAM;
const std::string widgetProgram = AGENDA_WIDGET_PROGRAM;
const std::string helperProgram = DESKTOP_TEST_HELPER;

// One window as KWin's scripting describes it.
struct KWinWindow {
  std::string resourceClass;
  int x = 0, y = 0, width = 0, height = 0;
  int layer = -1; // KWin's stacking layers: 1 is "below", 2 the ordinary windows'
  bool skipSwitcher = false;
  bool skipTaskbar = false;
};

// Lines "window CLASS X Y WIDTH HEIGHT LAYER SKIPSWITCHER SKIPTASKBAR" between the markers of
// attempt `round`.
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
    std::string js, tag, skipSwitcher, skipTaskbar;
    KWinWindow window;
    if (words >> js >> tag >> window.resourceClass >> window.x >> window.y >> window.width >>
            window.height >> window.layer >> skipSwitcher >> skipTaskbar &&
        tag == "window") {
      window.skipSwitcher = skipSwitcher == "true";
      window.skipTaskbar = skipTaskbar == "true";
      windows.push_back(window);
    }
  }
  return windows;
}

TEST(KWin, WidgetsAreLayerShellSurfacesAtTheirPlacesBelowWindowsAndOutOfTheSwitcher) {
  DesktopHome home(hostProgram, widgetProgram);
  const Account account = unprivilegedAccount("vornic-desktop-wm");
  // The packaged binary carries a file capability, which a container may refuse to an
  // unprivileged user; a copy has none. KWin takes its platform plugin only under its own name.
  fs::create_directories(home.root() / "kwin");
  const fs::path kwin = home.root() / "kwin" / "kwin_wayland";
  fs::copy_file("/usr/bin/kwin_wayland", kwin);
  home.giveTo(account);
  const std::string small = home.addWidget("small", "40,60", account);
  const std::string medium = home.addWidget("medium", std::nullopt, account);

  Environment env = home.env();
  const fs::path bus = home.root() / "runtime" / "bus";
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus.string();
  Child &daemon = home.start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                              "--address=unix:path=" + bus.string()},
                             env, "dbus", account);
  ASSERT_TRUE(waitFor([&] { return fs::exists(bus); })) << daemon.output();
  Child &compositor = home.start({kwin.string(), "--virtual", "--no-lockscreen",
                                  "--no-global-shortcuts", "--no-kactivities", "--width", "1280",
                                  "--height", "800", "--socket", "vornic-kwin"},
                                 env, "kwin", account);
  ASSERT_TRUE(waitFor([&] { return fs::exists(home.root() / "runtime" / "vornic-kwin"); }))
      << compositor.output();
  env["WAYLAND_DISPLAY"] = "vornic-kwin";
  ASSERT_TRUE(waitFor([&] {
    return runToEnd({"dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", "/KWin",
                     "org.freedesktop.DBus.Peer.Ping"},
                    env, home.root() / "ping.log", account)
               .find("method return") != std::string::npos;
  })) << compositor.output();

  Child &host = home.start({hostProgram, "desktop"}, env, "host", account);
  const Image smallRender = home.reference("small", home.waitForPicture(host, small));
  const Image mediumRender = home.reference("medium", home.waitForPicture(host, medium));
  ASSERT_TRUE(smallRender.ok() && mediumRender.ok());
  EXPECT_NE(host.output().find("(Wayland (layer-shell))"), std::string::npos) << host.output();
  Child &window = home.start({helperProgram, "window"}, env, "window", account);

  // Each attempt loads a script of its own name, which prints every window between its markers.
  int round = 0;
  auto windows = [&] {
    ++round;
    const fs::path script = home.root() / ("probe-" + std::to_string(round) + ".js");
    writeFile(script, "print('probe " + std::to_string(round) +
                          " begin');\n"
                          "for (const w of workspace.clientList()) {\n"
                          "  const g = w.frameGeometry;\n"
                          "  print(['window', w.resourceClass, g.x, g.y, g.width, g.height,\n"
                          "         w.layer, w.skipSwitcher, w.skipTaskbar].join(' '));\n"
                          "}\n"
                          "print('probe " +
                          std::to_string(round) + " end');\n");
    ::chown(script.c_str(), account.uid, account.gid);
    runToEnd({"dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", "/Scripting",
              "org.kde.kwin.Scripting.loadScript", "string:" + script.string(),
              "string:probe-" + std::to_string(round)},
             env, home.root() / "script.log", account);
    runToEnd({"dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", "/Scripting",
              "org.kde.kwin.Scripting.start"},
             env, home.root() / "script.log", account);
    std::optional<std::vector<KWinWindow>> seen;
    waitFor([&] { return (seen = parseWindows(compositor.output(), round)).has_value(); }, 10s);
    return seen.value_or(std::vector<KWinWindow>{});
  };
  const int mediumLeft = 1280 - 20 - mediumRender.width();
  std::vector<KWinWindow> seen;
  auto at = [&](int x, int y, const Image &render) {
    return std::find_if(seen.begin(), seen.end(), [&](const KWinWindow &w) {
      return w.resourceClass == "widget-host" && w.x == x && w.y == y &&
             w.width == render.width() && w.height == render.height();
    });
  };
  auto ordinary = [&] {
    return std::find_if(seen.begin(), seen.end(),
                        [](const KWinWindow &w) { return w.resourceClass != "widget-host"; });
  };
  ASSERT_TRUE(waitFor([&] {
    seen = windows();
    return at(40, 60, smallRender) != seen.end() &&
           at(mediumLeft, 20, mediumRender) != seen.end() && ordinary() != seen.end();
  })) << compositor.output();
  for (const auto &widget : {*at(40, 60, smallRender), *at(mediumLeft, 20, mediumRender)}) {
    EXPECT_LT(widget.layer, ordinary()->layer) << widget.x << "," << widget.y;
    EXPECT_TRUE(widget.skipSwitcher && widget.skipTaskbar) << widget.x << "," << widget.y;
  }
  EXPECT_FALSE(ordinary()->skipSwitcher);
  EXPECT_FALSE(host.exited()) << host.output();
  EXPECT_FALSE(window.exited()) << window.output();
}

} // namespace
} // namespace vornic::host::desktoptest
