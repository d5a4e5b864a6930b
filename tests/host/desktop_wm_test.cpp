// `widget-host desktop` under the window managers and compositors people run, each started once per
// test: openbox and xfwm4 on Xvfb, and GNOME's mutter nested in Xvfb (Wayland without layer-shell,
// with its own XWayland). The widgets must be desktop windows there: at their places, below an
// ordinary window even after a click or drag on them, out of the taskbar and pager, on every
// workspace, and still on screen after "Show desktop".
#include "tests/host/desktop_fixture.h"

#include <cctype>

namespace vornic::host::desktoptest {
namespace {

const std::string hostProgram = WIDGET_HOST_PROGRAM;
const std::string widgetProgram = AGENDA_WIDGET_PROGRAM;

// The window ids of `text`, as xprop ("0x1a00003") and xdotool (decimal) print them, in order.
std::vector<unsigned long> windowIds(const std::string &text) {
  std::vector<unsigned long> ids;
  for (size_t at = 0; at < text.size();) {
    if (!std::isdigit(static_cast<unsigned char>(text[at])) ||
        (at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1])))) {
      ++at;
      continue;
    }
    size_t end = at;
    const bool hex = text.compare(at, 2, "0x") == 0;
    end += hex ? 2 : 0;
    while (end < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[end]))
                                     : std::isdigit(static_cast<unsigned char>(text[end])))) {
      ++end;
    }
    if (hex || end - at >= 4) { // decimal windows ids are long; counts and sizes are not
      ids.push_back(std::stoul(text.substr(at, end - at), nullptr, 0));
    }
    at = end;
  }
  return ids;
}

// Checks on the X display `env` of a desktop run by a window manager.
class XDesktop {
public:
  XDesktop(DesktopHome &home, Environment env) : home_(home), env_(std::move(env)) {}

  const Environment &env() const { return env_; }

  std::string run(const std::vector<std::string> &argv) {
    return runToEnd(argv, env_, home_.root() / "x-tool.log");
  }

  bool managerRuns() {
    return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
           std::string::npos;
  }

  bool waitForManager() {
    return waitFor([&] { return managerRuns(); });
  }

  // Starts the window manager `command` and waits until it manages the screen. On a loaded
  // machine a manager has now and then ended at once, unable to open a display that answers
  // every other client: it is started again, twice at most, and what each try said is kept.
  bool startManager(const std::vector<std::string> &command, std::string &said) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      Child &manager = home_.start(command, env_, "manager-" + std::to_string(attempt));
      waitFor([&] { return managerRuns() || manager.exited(); });
      if (managerRuns()) {
        return true;
      }
      said += "try " + std::to_string(attempt + 1) + " on " + env_.at("DISPLAY") +
              (manager.exited() ? " ended:\n" : " never came up:\n") + manager.output();
    }
    return false;
  }

  // The mapped windows of the program whose class is `name`.
  std::vector<unsigned long> windowsOf(const std::string &name) {
    return windowIds(run({"xdotool", "search", "--onlyvisible", "--class", name}));
  }

  std::string properties(unsigned long window) {
    return run({"xprop", "-id", std::to_string(window), "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                "_NET_WM_DESKTOP"});
  }

  // Bottom to top, as the window manager stacks its clients.
  std::vector<unsigned long> stacking() {
    const std::string text = run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
    const auto cut = text.find('#');
    return cut == std::string::npos ? std::vector<unsigned long>{} : windowIds(text.substr(cut));
  }

  bool above(unsigned long upper, unsigned long lower) {
    const auto order = stacking();
    const auto u = std::find(order.begin(), order.end(), upper);
    const auto l = std::find(order.begin(), order.end(), lower);
    return u != order.end() && l != order.end() && u > l;
  }

  // Mapped and not hidden: mutter keeps the X windows it hides mapped, marked hidden.
  bool shown(unsigned long window) {
    return run({"xwininfo", "-id", std::to_string(window)}).find("IsViewable") !=
               std::string::npos &&
           run({"xprop", "-id", std::to_string(window), "_NET_WM_STATE"})
                   .find("_NET_WM_STATE_HIDDEN") == std::string::npos;
  }

private:
  DesktopHome &home_;
  Environment env_;
};

// What a desktop window needs from the window manager, read back from it.
void expectDesktopWindow(XDesktop &x, unsigned long window) {
  const std::string properties = x.properties(window);
  SCOPED_TRACE(properties);
  EXPECT_NE(properties.find("_NET_WM_WINDOW_TYPE_DESKTOP"), std::string::npos);
  for (const char *state :
       {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    EXPECT_NE(properties.find(state), std::string::npos) << state;
  }
  // On every workspace: openbox says so by the desktop number alone.
  EXPECT_TRUE(properties.find("_NET_WM_STATE_STICKY") != std::string::npos ||
              properties.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos);
}

// The ordinary window the tests put over a widget: a terminal, all red, running nothing visible.
constexpr uint32_t red = 0xff0000;

struct Manager {
  std::string name;
  std::vector<std::string> command;
};

class WindowManagerTest : public ::testing::TestWithParam<Manager> {};

TEST_P(WindowManagerTest, WidgetsAreDesktopWindowsBelowEveryOtherAndKeptByShowDesktop) {
  DesktopHome home(hostProgram, widgetProgram);
  XDesktop x(home, home.startXvfb());
  std::string said;
  ASSERT_TRUE(x.startManager(GetParam().command, said)) << said;

  const std::string small = home.addWidget("small", "40,60");
  const std::string medium = home.addWidget("medium");
  Child &host = home.start({hostProgram, "desktop"}, x.env(), "host");
  const Image smallRender = home.reference("small", home.waitForPicture(host, small));
  const Image mediumRender = home.reference("medium", home.waitForPicture(host, medium));
  ASSERT_TRUE(smallRender.ok() && mediumRender.ok());
  EXPECT_NE(host.output().find("(X11)"), std::string::npos) << host.output();
  const int mediumLeft = 1280 - 20 - mediumRender.width();
  EXPECT_TRUE(home.waitForScreen(x.env(), 40, 60, smallRender));
  EXPECT_TRUE(home.waitForScreen(x.env(), mediumLeft, 20, mediumRender));
  std::vector<unsigned long> widgets;
  ASSERT_TRUE(waitFor([&] { return (widgets = x.windowsOf("widget-host")).size() == 2; }));
  for (unsigned long widget : widgets) {
    expectDesktopWindow(x, widget);
  }
  // No GL: without a compositor GDK's GL set-up would have loaded Mesa's drivers and LLVM.
  const std::string maps = readFile("/proc/" + std::to_string(host.pid()) + "/maps");
  for (const char *library : {"libGLX_mesa", "_dri.so", "libLLVM"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  }

  // A terminal over part of the small widget (40..210, 60..230); the point inside both is red.
  home.start(
      {"xterm", "-geometry", "40x12+120+140", "-bg", "red", "-fg", "red", "-e", "sleep", "600"},
      x.env(), "xterm");
  std::vector<unsigned long> terminal;
  ASSERT_TRUE(waitFor([&] { return !(terminal = x.windowsOf("xterm")).empty(); }));
  ASSERT_TRUE(waitFor([&] { return home.screenshotX(x.env()).rgb(190, 215) == red; }));

  // A click on the widget opens its link and leaves the terminal on top.
  home.xdotool(x.env(), {"mousemove", "60", "100", "click", "1"});
  ASSERT_TRUE(host.waitForOutput(" opens ")) << host.output();
  EXPECT_EQ(home.screenshotX(x.env()).rgb(190, 215), red);
  EXPECT_TRUE(x.above(terminal.front(), widgets.front()) &&
              x.above(terminal.front(), widgets.back()));

  // So does a drag, which the registry keeps.
  home.xdotool(x.env(), {"mousemove", "60", "100", "mousedown", "1", "mousemove", "70", "110",
                         "mousemove", "80", "120", "mouseup", "1"});
  ASSERT_TRUE(waitFor([&] {
    auto placed = home.registry();
    return !placed.empty() && placed[0].x == 60.0 && placed[0].y == 80.0;
  })) << host.output();
  EXPECT_EQ(home.screenshotX(x.env()).rgb(190, 215), red);
  EXPECT_TRUE(x.above(terminal.front(), widgets.front()));

  // "Show desktop" hides the terminal and leaves both widgets whole.
  x.run({"wmctrl", "-k", "on"});
  ASSERT_TRUE(waitFor([&] { return !x.shown(terminal.front()); }));
  EXPECT_TRUE(home.waitForScreen(x.env(), 60, 80, smallRender));
  EXPECT_TRUE(home.waitForScreen(x.env(), mediumLeft, 20, mediumRender));
  for (unsigned long widget : widgets) {
    EXPECT_TRUE(x.shown(widget));
  }
  EXPECT_FALSE(host.exited()) << host.output();
}

INSTANTIATE_TEST_SUITE_P(
    Managers, WindowManagerTest,
    ::testing::Values(Manager{"openbox", {"openbox", "--sm-disable"}},
                      Manager{"xfwm4", {"xfwm4", "--compositor=off", "--sm-client-disable"}}),
    [](const ::testing::TestParamInfo<Manager> &info) { return info.param.name; });

// GNOME's mutter nested in an Xvfb of its own, with its XWayland: the outer display (its screen
// and pointer are mutter's) and the inner one the clients use.
struct NestedMutter {
  Environment outer, inner;
};

NestedMutter startNestedMutter(DesktopHome &home) {
  NestedMutter mutter{home.startXvfb(), home.env()};
  Environment session = mutter.outer;
  session["MUTTER_DEBUG_DUMMY_MODE_SPECS"] = "1024x768";
  Child &compositor = home.start({"dbus-run-session", "--", "mutter", "--nested", "--wayland",
                                  "--wayland-display", "vornic-mutter"},
                                 session, "mutter");
  // "Using public X11 display :N, ..."; the X authority file lands in the runtime folder.
  std::string display;
  EXPECT_TRUE(waitFor([&] {
    const std::string log = compositor.output();
    const std::string said = "public X11 display ";
    const auto at = log.find(said);
    if (at == std::string::npos) {
      return false;
    }
    const auto from = at + said.size();
    display = log.substr(from, log.find_first_of(", \n", from) - from);
    return true;
  })) << compositor.output();
  mutter.inner["WAYLAND_DISPLAY"] = "vornic-mutter";
  mutter.inner["DISPLAY"] = display;
  EXPECT_TRUE(waitFor([&] {
    for (const auto &entry : fs::directory_iterator(home.root() / "runtime")) {
      if (entry.path().filename().string().starts_with(".mutter-Xwaylandauth")) {
        mutter.inner["XAUTHORITY"] = entry.path().string();
        return true;
      }
    }
    return false;
  })) << compositor.output();
  return mutter;
}

// GNOME: mutter offers no layer-shell, so the host takes its XWayland. Mutter runs nested in an
// Xvfb, whose screen shows mutter's output and whose pointer is mutter's.
TEST(Mutter, WidgetsGoToXWaylandAndStayBelowAfterAClick) {
  DesktopHome home(hostProgram, widgetProgram);
  const NestedMutter mutter = startNestedMutter(home);
  const Environment &outer = mutter.outer;
  const Environment &inner = mutter.inner;
  XDesktop x(home, inner);
  ASSERT_TRUE(x.waitForManager());

  const std::string small = home.addWidget("small", "40,60");
  const std::string medium = home.addWidget("medium");
  Child &host = home.start({hostProgram, "desktop"}, inner, "host");
  const Image smallRender = home.reference("small", home.waitForPicture(host, small));
  const Image mediumRender = home.reference("medium", home.waitForPicture(host, medium));
  EXPECT_NE(host.output().find("(X11)"), std::string::npos) << host.output();
  EXPECT_TRUE(home.waitForScreen(outer, 40, 60, smallRender));
  EXPECT_TRUE(home.waitForScreen(outer, 1024 - 20 - mediumRender.width(), 20, mediumRender));
  std::vector<unsigned long> widgets;
  ASSERT_TRUE(waitFor([&] { return (widgets = x.windowsOf("widget-host")).size() == 2; }));
  for (unsigned long widget : widgets) {
    expectDesktopWindow(x, widget);
  }

  home.start(
      {"xterm", "-geometry", "40x12+120+140", "-bg", "red", "-fg", "red", "-e", "sleep", "600"},
      inner, "xterm");
  std::vector<unsigned long> terminal;
  ASSERT_TRUE(waitFor([&] { return !(terminal = x.windowsOf("xterm")).empty(); }));
  ASSERT_TRUE(waitFor([&] { return home.screenshotX(outer).rgb(190, 215) == red; }));
  // The click goes through mutter, from the outer pointer.
  // mutter draws the pointer into its output: it leaves the widgets before pictures are compared.
  home.xdotool(outer, {"mousemove", "60", "100", "click", "1", "mousemove", "700", "600"});
  ASSERT_TRUE(host.waitForOutput(" opens ")) << host.output();
  EXPECT_EQ(home.screenshotX(outer).rgb(190, 215), red);
  EXPECT_TRUE(x.above(terminal.front(), widgets.front()));

  x.run({"wmctrl", "-k", "on"});
  ASSERT_TRUE(waitFor([&] { return !x.shown(terminal.front()); }));
  EXPECT_TRUE(home.waitForScreen(outer, 40, 60, smallRender));
  EXPECT_FALSE(host.exited()) << host.output();
}

// Outputs by connector name, on sway with two headless outputs (both of model "headless"): a widget
// goes to the output it names, and a scale change keeps every widget inside its output. Sway 1.7
// cannot turn a headless output off ("Failed to commit output HEADLESS-2"; it stays active), so a
// gone output is tried under KWin instead.
TEST(SwayOutputs, WidgetsFollowTheirOutputByConnectorName) {
  DesktopHome home(hostProgram, widgetProgram);
  const Account account = unprivilegedAccount("vornic-desktop-wm");
  writeFile(home.root() / "sway.conf",
            swayConfig("output HEADLESS-1 resolution 1280x800 position 0 0\n"));
  home.giveTo(account);
  const std::string second = home.addWidget("small", "40,60", account, "HEADLESS-2");
  const std::string first = home.addWidget("small", "400,60", account, "HEADLESS-1");
  const std::string corner = home.addWidget("small", "1100,600", account, "HEADLESS-1");
  Environment env = home.env();
  env["WLR_BACKENDS"] = "headless";
  env["WLR_RENDERER"] = "pixman";
  env["WLR_LIBINPUT_NO_DEVICES"] = "1";
  Child &sway =
      home.start({"sway", "-c", (home.root() / "sway.conf").string()}, env, "sway", account);
  ASSERT_TRUE(waitFor([&] { return swaySocketsIn(home.root() / "runtime", env); }))
      << sway.output();
  auto swaymsg = [&](const std::string &command) {
    const std::string answer =
        runToEnd({"swaymsg", "-r", command}, env, home.root() / "swaymsg.log", account);
    EXPECT_NE(answer.find("\"success\": true"), std::string::npos) << command << ": " << answer;
  };
  swaymsg("create_output");
  swaymsg("output HEADLESS-2 resolution 800x600 position 1280 0");
  int shots = 0;
  auto shot = [&](const std::string &output) {
    const fs::path file = home.root() / "shots" / (output + std::to_string(shots++) + ".png");
    runToEnd({"grim", "-o", output, file.string()}, env, home.root() / "grim.log", account);
    return Image(file);
  };
  auto showsAt = [&](const std::string &output, int x, int y, const Image &render, int corner) {
    return waitFor([&] { return differingPixels(shot(output), x, y, render, corner) == 0; });
  };

  Child &host = home.start({hostProgram, "desktop"}, env, "host", account);
  const Image small = home.reference("small", home.waitForPicture(host, second));
  home.waitForPicture(host, first);
  home.waitForPicture(host, corner);
  EXPECT_NE(host.output().find("(Wayland (layer-shell))"), std::string::npos) << host.output();
  EXPECT_TRUE(showsAt("HEADLESS-2", 40, 60, small, corner1));
  EXPECT_TRUE(showsAt("HEADLESS-1", 400, 60, small, corner1));

  // Scale 2: the first output is 640 × 400 points; the widget at 1100,600 comes inside it.
  swaymsg("output HEADLESS-1 scale 2");
  const Image sharp = home.reference("small", home.waitForPicture(host, corner, 1, "2"), "2");
  EXPECT_TRUE(showsAt("HEADLESS-1", 2 * (640 - 170), 2 * (400 - 170), sharp, 2 * corner1));
  EXPECT_FALSE(host.exited()) << host.output();
}

// The window mutter has focused, from its _NET_ACTIVE_WINDOW.
unsigned long activeWindow(XDesktop &x) {
  const auto ids = windowIds(x.run({"xprop", "-root", "_NET_ACTIVE_WINDOW"}));
  return ids.empty() ? 0 : ids.back();
}

// Mutter's window switcher walks its tab list from the focused window; backwards from the most
// recent window it reaches the least recent first, which the never focused widgets would be if
// they were in the list. Mutter still lists them in _NET_CLIENT_LIST (wmctrl -l): that list is
// not the switcher's.
TEST(Mutter, WidgetsMoveWhenDraggedAndAreOutOfTheWindowSwitcher) {
  DesktopHome home(hostProgram, widgetProgram);
  const NestedMutter mutter = startNestedMutter(home);
  XDesktop x(home, mutter.inner);
  ASSERT_TRUE(x.waitForManager());

  const std::string small = home.addWidget("small", "40,60");
  const std::string medium = home.addWidget("medium");
  Child &host = home.start({hostProgram, "desktop"}, mutter.inner, "host");
  const Image smallRender = home.reference("small", home.waitForPicture(host, small));
  home.waitForPicture(host, medium);
  ASSERT_TRUE(home.waitForScreen(mutter.outer, 40, 60, smallRender));
  std::vector<unsigned long> widgets;
  ASSERT_TRUE(waitFor([&] { return (widgets = x.windowsOf("widget-host")).size() == 2; }));

  // A drag moves the widget, and the registry keeps where the desktop shows it. One step per
  // xdotool run: mutter nested loses a press that comes in the same instant as the moves after it.
  home.xdotool(mutter.outer, {"mousemove", "60", "100", "mousedown", "1"});
  home.xdotool(mutter.outer, {"mousemove", "70", "110"});
  home.xdotool(mutter.outer, {"mousemove", "80", "120"});
  home.xdotool(mutter.outer, {"mouseup", "1"});
  home.xdotool(mutter.outer, {"mousemove", "900", "700"});
  int left = 40, top = 60;
  ASSERT_TRUE(waitFor([&] {
    auto placed = home.registry();
    if (placed.empty()) {
      return false;
    }
    left = static_cast<int>(placed[0].x.value_or(40));
    top = static_cast<int>(placed[0].y.value_or(60));
    return left > 40 && top > 60;
  })) << host.output();
  EXPECT_TRUE(home.waitForScreen(mutter.outer, left, top, smallRender))
      << left << "," << top << "\n"
      << host.output();

  // Three terminals away from the widgets, each focused as it comes, in order.
  std::vector<unsigned long> terminals;
  for (const char *geometry : {"30x8+300+300", "30x8+600+400", "30x8+400+500"}) {
    home.start({"xterm", "-geometry", geometry, "-e", "sleep", "600"}, mutter.inner, "xterm");
    unsigned long added = 0;
    ASSERT_TRUE(waitFor([&] {
      for (unsigned long window : x.windowsOf("xterm")) {
        if (std::find(terminals.begin(), terminals.end(), window) == terminals.end()) {
          added = window;
        }
      }
      return added != 0 && activeWindow(x) == added;
    })) << x.run({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
    terminals.push_back(added);
  }
  const auto clients = windowIds(x.run({"wmctrl", "-l"}));
  for (unsigned long widget : widgets) {
    EXPECT_NE(std::find(clients.begin(), clients.end(), widget), clients.end()) << widget;
  }
  // The keys go to mutter's window on the outer display, under the pointer. The first press goes
  // to the least recent window in the list: the first terminal, or a widget if they were listed.
  home.xdotool(mutter.outer, {"mousemove", "900", "700"});
  for (int press = 0; press < 3; ++press) {
    const unsigned long before = activeWindow(x);
    home.xdotool(mutter.outer, {"key", "alt+shift+Tab"});
    unsigned long now = 0;
    ASSERT_TRUE(waitFor([&] { return (now = activeWindow(x)) != before && now != 0; }))
        << "press " << press;
    EXPECT_NE(std::find(terminals.begin(), terminals.end(), now), terminals.end())
        << "press " << press << " went to " << now;
    if (press == 0) {
      EXPECT_EQ(now, terminals.front());
    }
  }

  EXPECT_FALSE(host.exited()) << host.output();
}

// The keyboard under each window manager: a click on a widget gives it the keyboard without
// lifting it over the terminal in front, Tab rings its next link, Return opens that link, and
// Escape gives the keyboard back to the terminal.
struct KeyboardDesktop {
  std::string name;
  std::vector<std::string> manager; // empty: mutter, nested
};

class KeyboardTest : public ::testing::TestWithParam<KeyboardDesktop> {};

TEST_P(KeyboardTest, AClickGivesTheWidgetTheKeyboardAndLeavesItBelow) {
  DesktopHome home(hostProgram, widgetProgram);
  Environment outer, inner;
  if (GetParam().manager.empty()) {
    const NestedMutter mutter = startNestedMutter(home);
    outer = mutter.outer;
    inner = mutter.inner;
  } else {
    outer = inner = home.startXvfb();
  }
  XDesktop x(home, inner);
  std::string said;
  ASSERT_TRUE(GetParam().manager.empty() ? x.waitForManager()
                                         : x.startManager(GetParam().manager, said))
      << said;
  const std::string id = home.addWidget("medium", "40,40");
  Child &host = home.start({hostProgram, "desktop"}, inner, "host");
  const Image render = home.reference("medium", home.waitForPicture(host, id));
  ASSERT_TRUE(home.waitForScreen(outer, 40, 40, render));
  std::vector<unsigned long> widgets;
  ASSERT_TRUE(waitFor([&] { return (widgets = x.windowsOf("widget-host")).size() == 1; }));
  const unsigned long widget = widgets.front();

  // A terminal over the widget's right part, focused as it comes.
  home.start(
      {"xterm", "-geometry", "30x12+300+100", "-bg", "red", "-fg", "red", "-e", "sleep", "600"},
      inner, "xterm");
  std::vector<unsigned long> terminal;
  ASSERT_TRUE(waitFor([&] { return !(terminal = x.windowsOf("xterm")).empty(); }));
  auto focus = [&] {
    const auto ids = windowIds(home.xdotool(inner, {"getwindowfocus"}));
    return ids.empty() ? 0 : ids.front();
  };
  ASSERT_TRUE(waitFor([&] { return focus() == terminal.front(); })) << focus();
  ASSERT_TRUE(waitFor([&] { return home.screenshotX(outer).rgb(330, 190) == red; }));

  // One step per xdotool run, and the pointer off the widget before the pictures are compared.
  home.xdotool(outer, {"mousemove", "60", "60"});
  home.xdotool(outer, {"click", "1"});
  home.xdotool(outer, {"mousemove", "900", "700"});
  ASSERT_TRUE(host.waitForOutput(" opens ")) << host.output();
  auto opened = [&] {
    const std::string text = readFile(home.root() / "opened");
    return std::count(text.begin(), text.end(), '\n');
  };
  ASSERT_TRUE(waitFor([&] { return opened() == 1; }));
  EXPECT_TRUE(waitFor([&] { return focus() == widget; }))
      << "focus " << focus() << ", widget " << widget << ", "
      << x.run({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
  EXPECT_TRUE(x.above(terminal.front(), widget));
  EXPECT_EQ(home.screenshotX(outer).rgb(330, 190), red);

  // The widget's part left of the terminal and its shadow shows where the ring is.
  auto same = [&](const Image &a, const Image &b) {
    for (int py = 40; py < 40 + render.height(); ++py) {
      for (int px = 40; px < 240; ++px) {
        if (a.pixel(px, py) != b.pixel(px, py)) {
          return false;
        }
      }
    }
    return true;
  };
  const Image clicked = home.screenshotX(outer);
  auto lastOpened = [&] {
    std::string text = readFile(home.root() / "opened");
    text.pop_back();
    return text.substr(text.rfind('\n') + 1);
  };

  // Return opens the first link, which is now ringed; Tab moves the ring to the next, which
  // Return opens.
  home.xdotool(inner, {"key", "Return"});
  ASSERT_TRUE(waitFor([&] { return opened() == 2; })) << host.output();
  const std::string first = lastOpened();
  Image ringed = home.screenshotX(outer);
  EXPECT_TRUE(waitFor([&] { return !same(ringed = home.screenshotX(outer), clicked); }));
  home.xdotool(inner, {"key", "Tab"});
  EXPECT_TRUE(waitFor([&] {
    const Image now = home.screenshotX(outer);
    return !same(now, ringed) && !same(now, clicked);
  }));
  home.xdotool(inner, {"key", "Return"});
  ASSERT_TRUE(waitFor([&] { return opened() == 3; })) << host.output();
  EXPECT_NE(lastOpened(), first);
  EXPECT_TRUE(x.above(terminal.front(), widget));
  EXPECT_EQ(home.screenshotX(outer).rgb(330, 190), red);

  // Escape gives the keyboard back to the terminal, and the ring goes.
  home.xdotool(inner, {"key", "Escape"});
  EXPECT_TRUE(waitFor([&] { return focus() == terminal.front(); }))
      << focus() << ", " << x.run({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
  EXPECT_TRUE(waitFor([&] { return same(home.screenshotX(outer), clicked); }));
  EXPECT_TRUE(x.above(terminal.front(), widget));
  EXPECT_EQ(home.screenshotX(outer).rgb(330, 190), red);
  EXPECT_FALSE(host.exited()) << host.output();
}

INSTANTIATE_TEST_SUITE_P(
    Managers, KeyboardTest,
    ::testing::Values(KeyboardDesktop{"openbox", {"openbox", "--sm-disable"}},
                      KeyboardDesktop{"xfwm4",
                                      {"xfwm4", "--compositor=off", "--sm-client-disable"}},
                      KeyboardDesktop{"mutter", {}}),
    [](const ::testing::TestParamInfo<KeyboardDesktop> &info) { return info.param.name; });

} // namespace
} // namespace vornic::host::desktoptest
