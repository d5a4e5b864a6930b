// `widget-host desktop` as a screen reader and a keyboard user meet it: on Xvfb with a session bus
// and the accessibility bus it activates, the host's accessible tree is read through AT-SPI (a
// python script over pyatspi), focus is moved with synthetic keys, and links are opened from the
// keyboard and by the reader's action through the desktop's URL handler.
#include "host/focus_ring.h"
#include "tests/host/desktop_fixture.h"

#include <simdjson.h>

namespace vornic::host::desktoptest {

namespace {

const std::string hostProgram = WIDGET_HOST_PROGRAM;
const std::string widgetProgram = AGENDA_WIDGET_PROGRAM;
const std::string probe = ATSPI_PROBE;
const std::string helperProgram = DESKTOP_TEST_HELPER;

struct Link {
  std::string name, description, uri;
  bool focused = false;
  int x = 0, y = 0, width = 0, height = 0; // on the screen
};
struct Frame {
  std::string name;
  bool active = false;
  std::vector<Link> links;
};

std::vector<Frame> decodeTree(const std::string &json) {
  std::vector<Frame> frames;
  simdjson::dom::parser parser;
  simdjson::padded_string padded(json);
  simdjson::dom::array read;
  if (parser.parse(padded).get(read)) {
    return frames;
  }
  for (simdjson::dom::element frame : read) {
    Frame f;
    std::string_view text;
    simdjson::dom::array links;
    if (frame["name"].get(text) || frame["active"].get(f.active) || frame["links"].get(links)) {
      return {};
    }
    f.name = text;
    for (simdjson::dom::element link : links) {
      Link l;
      simdjson::dom::array extents;
      int64_t box[4] = {0, 0, 0, 0};
      if (link["name"].get(text)) {
        return {};
      }
      l.name = text;
      if (!link["description"].get(text)) {
        l.description = text;
      }
      if (!link["uri"].get(text)) {
        l.uri = text;
      }
      if (link["focused"].get(l.focused) || link["extents"].get(extents) || extents.size() != 4) {
        return {};
      }
      for (size_t i = 0; i < 4; ++i) {
        if (extents.at(i).get(box[i])) {
          return {};
        }
      }
      l.x = static_cast<int>(box[0]);
      l.y = static_cast<int>(box[1]);
      l.width = static_cast<int>(box[2]);
      l.height = static_cast<int>(box[3]);
      f.links.push_back(std::move(l));
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

Rgb colourOf(uint32_t pixel) {
  return {((pixel >> 16) & 0xff) / 255.0, ((pixel >> 8) & 0xff) / 255.0, (pixel & 0xff) / 255.0};
}

const Frame *frameNamed(const std::vector<Frame> &frames, const std::string &name) {
  for (const Frame &frame : frames) {
    if (frame.name == name) {
      return &frame;
    }
  }
  return nullptr;
}

// Whether the frame called `name` is active with the keyboard on its link `index` alone.
std::function<bool(const std::vector<Frame> &)> focusedAt(const std::string &name, size_t index) {
  return [name, index](const std::vector<Frame> &tree) {
    const Frame *frame = frameNamed(tree, name);
    if (!frame || !frame->active || frame->links.size() <= index) {
      return false;
    }
    for (size_t i = 0; i < frame->links.size(); ++i) {
      if (frame->links[i].focused != (i == index)) {
        return false;
      }
    }
    return true;
  };
}

std::function<bool(const std::vector<Frame> &)> inactive(const std::string &name) {
  return [name](const std::vector<Frame> &tree) {
    const Frame *frame = frameNamed(tree, name);
    if (!frame || frame->active) {
      return false;
    }
    return std::none_of(frame->links.begin(), frame->links.end(),
                        [](const Link &link) { return link.focused; });
  };
}

// A desktop with a session bus of its own (the accessibility bus comes from it on demand), read
// by the probe as the account that runs the host.
class Reader {
public:
  Reader(DesktopHome &home, Environment env, const Account &account = {})
      : home_(home), env_(std::move(env)), account_(account) {
    env_.erase("NO_AT_BRIDGE");
    Child &bus = home_.start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, env_,
                             "bus", account_);
    EXPECT_TRUE(bus.waitForOutput("unix:")) << bus.output();
    const std::string address = bus.output();
    env_["DBUS_SESSION_BUS_ADDRESS"] = address.substr(0, address.find('\n'));
  }

  const Environment &env() const { return env_; }

  std::vector<Frame> tree() {
    return decodeTree(
        runToEnd({"/usr/bin/python3", probe, "tree"}, env_, home_.root() / "probe", account_));
  }

  std::string press(const std::string &name) {
    return runToEnd({"/usr/bin/python3", probe, "press", name}, env_, home_.root() / "press",
                    account_);
  }

  // Waits until the tree satisfies `done`; the last tree read.
  std::vector<Frame> waitForTree(const std::function<bool(const std::vector<Frame> &)> &done) {
    std::vector<Frame> frames;
    EXPECT_TRUE(waitFor([&] { return done(frames = tree()); })) << readFile(home_.root() / "probe");
    return frames;
  }

  std::vector<std::string> opened() {
    std::vector<std::string> lines;
    std::istringstream in(readFile(home_.root() / "opened"));
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

private:
  DesktopHome &home_;
  Environment env_;
  Account account_;
};

TEST(AtSpi, TheReaderHearsEachWidgetAndItsLinksAndTheKeyboardReachesThem) {
  DesktopHome home(hostProgram, widgetProgram);
  Reader reader(home, home.startXvfb());
  const Environment &env = reader.env();
  const std::string medium = home.addWidget("medium", "40,40");
  const std::string small = home.addWidget("small", "500,40");
  Child &host = home.start({hostProgram, "desktop"}, env, "host");
  home.waitForPicture(host, medium);
  home.waitForPicture(host, small);

  // The frames are named after the widgets; each row says its title, "now" or its time, and its
  // place; Join says whose meeting it is; every link's target is its hyperlink's URI, never its
  // description.
  auto complete = [](const std::vector<Frame> &frames) {
    const Frame *m = frameNamed(frames, "Calendar, medium");
    const Frame *s = frameNamed(frames, "Calendar, small");
    return m && s && m->links.size() >= 2 && !s->links.empty();
  };
  std::vector<Frame> frames = reader.waitForTree(complete);
  ASSERT_TRUE(complete(frames)) << host.output();
  const Frame mediumFrame = *frameNamed(frames, "Calendar, medium");
  const Frame smallFrame = *frameNamed(frames, "Calendar, small");
  EXPECT_EQ(mediumFrame.links[0].name, "Design review, now, Meet");
  EXPECT_TRUE(mediumFrame.links[1].name.starts_with("Product sync, ") &&
              mediumFrame.links[1].name.ends_with(", Zoom"))
      << mediumFrame.links[1].name;
  EXPECT_EQ(smallFrame.links.back().name, "Join Design review");
  EXPECT_EQ(smallFrame.links.back().uri, "https://meet.google.com/abc-defg-hij");
  for (const Frame *frame : {&mediumFrame, &smallFrame}) {
    for (const Link &link : frame->links) {
      SCOPED_TRACE(link.name);
      EXPECT_TRUE(link.uri.starts_with("vornicemail://open?path=%2Fcalendar") ||
                  link.uri.starts_with("https://"));
      EXPECT_EQ(link.description, "");
      EXPECT_FALSE(link.focused);
    }
  }

  // Moving to the widget (as a window manager's focus cycle does) puts the keyboard on its first
  // link; Tab moves to the next, which is ringed; Return opens it.
  home.xdotool(env, {"mousemove", "1200", "780"});
  std::string window = home.xdotool(env, {"search", "--name", "^Calendar, medium$"});
  window = window.substr(0, window.find('\n'));
  ASSERT_FALSE(window.empty());
  home.xdotool(env, {"windowfocus", "--sync", window});
  reader.waitForTree(focusedAt("Calendar, medium", 0));
  const Image before = home.screenshotX(env);
  home.xdotool(env, {"key", "Tab"});
  reader.waitForTree(focusedAt("Calendar, medium", 1));
  const Link &second = mediumFrame.links[1];
  // Across the ring, at the middle of its top edge, it changes the picture 3:1.
  const int middle = second.x + second.width / 2;
  auto standsOut = [&](const Image &shot) {
    double best = 1;
    for (int y = second.y; y < second.y + 5; ++y) {
      best = std::max(
          best, contrastRatio(colourOf(shot.pixel(middle, y)), colourOf(before.pixel(middle, y))));
    }
    return best;
  };
  EXPECT_TRUE(waitFor([&] { return standsOut(home.screenshotX(env)) >= 3; }));
  home.xdotool(env, {"key", "Return"});
  ASSERT_TRUE(waitFor([&] { return reader.opened().size() == 1; })) << host.output();
  EXPECT_EQ(reader.opened()[0], second.uri);

  // Tab past the last link comes back to the first; Space opens it too.
  for (size_t i = 1; i < mediumFrame.links.size(); ++i) {
    home.xdotool(env, {"key", "Tab"});
  }
  reader.waitForTree(focusedAt("Calendar, medium", 0));
  home.xdotool(env, {"key", "space"});
  ASSERT_TRUE(waitFor([&] { return reader.opened().size() == 2; })) << host.output();
  EXPECT_EQ(reader.opened()[1], mediumFrame.links[0].uri);

  // Escape gives the keyboard back: the widget is no longer active and no link has the focus.
  home.xdotool(env, {"key", "Escape"});
  reader.waitForTree(inactive("Calendar, medium"));

  // The reader's own action opens a link, here the small widget's Join.
  EXPECT_EQ(reader.press("Join Design review"), "pressed\n");
  ASSERT_TRUE(waitFor([&] { return reader.opened().size() == 3; })) << host.output();
  EXPECT_EQ(reader.opened()[2], "https://meet.google.com/abc-defg-hij");
  EXPECT_FALSE(host.exited()) << host.output();
}

// On a layer-shell compositor the reader hears the same names, and the surface, which takes the
// keyboard on demand (a click), never takes it from the window the user types in. (Sway's
// headless backend has no pointer to click with.)
TEST(AtSpi, OnSwayTheReaderHearsTheWidgetWhichLeavesTheKeyboardToTheUsersWindow) {
  DesktopHome home(hostProgram, widgetProgram);
  const Account account = unprivilegedAccount("vornic-desktop-wm");
  writeFile(home.root() / "sway.conf",
            swayConfig("output HEADLESS-1 resolution 1280x800 position 0 0\n"));
  home.giveTo(account);
  const std::string id = home.addWidget("medium", "40,40", account);
  Environment env = home.env();
  env["WLR_BACKENDS"] = "headless";
  env["WLR_RENDERER"] = "pixman";
  env["WLR_LIBINPUT_NO_DEVICES"] = "1";
  Child &sway =
      home.start({"sway", "-c", (home.root() / "sway.conf").string()}, env, "sway", account);
  ASSERT_TRUE(waitFor([&] { return swaySocketsIn(home.root() / "runtime", env); }))
      << sway.output();
  env["GDK_BACKEND"] = "wayland";
  Reader reader(home, env, account);
  Child &host = home.start({hostProgram, "desktop"}, reader.env(), "host", account);
  home.waitForPicture(host, id);
  const std::string name = "Calendar, medium";
  reader.waitForTree([&](const std::vector<Frame> &tree) {
    const Frame *frame = frameNamed(tree, name);
    return frame && frame->links.size() >= 2 && frame->links[0].name == "Design review, now, Meet";
  });
  Child &window = home.start({helperProgram, "window"}, reader.env(), "window", account);
  ASSERT_TRUE(window.waitForOutput("ready")) << window.output();
  runToEnd({"wtype", "-k", "Tab"}, reader.env(), home.root() / "wtype.log", account);
  runToEnd({"wtype", "-k", "Return"}, reader.env(), home.root() / "wtype.log", account);
  EXPECT_TRUE(inactive(name)(reader.tree())) << readFile(home.root() / "probe");
  EXPECT_EQ(readFile(home.root() / "opened"), "");
  EXPECT_FALSE(host.exited()) << host.output();
}

} // namespace

} // namespace vornic::host::desktoptest
