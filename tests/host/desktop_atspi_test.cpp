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

class AtSpi : public ::testing::Test {
protected:
  void SetUp() override {
    env_ = home_.startXvfb();
    env_.erase("NO_AT_BRIDGE");
    Child &bus =
        home_.start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, env_, "bus");
    ASSERT_TRUE(bus.waitForOutput("unix:")) << bus.output();
    const std::string address = bus.output();
    env_["DBUS_SESSION_BUS_ADDRESS"] = address.substr(0, address.find('\n'));
  }

  std::vector<Frame> tree() {
    return decodeTree(runToEnd({"/usr/bin/python3", probe, "tree"}, env_, home_.root() / "probe"));
  }

  // Waits until the tree satisfies `done`; the last tree read.
  std::vector<Frame> waitForTree(const std::function<bool(const std::vector<Frame> &)> &done) {
    std::vector<Frame> frames;
    EXPECT_TRUE(waitFor([&] { return done(frames = tree()); })) << readFile(home_.root() / "probe");
    return frames;
  }

  static const Frame *frameNamed(const std::vector<Frame> &frames, const std::string &name) {
    for (const Frame &frame : frames) {
      if (frame.name == name) {
        return &frame;
      }
    }
    return nullptr;
  }

  std::vector<std::string> opened() {
    std::vector<std::string> lines;
    std::istringstream in(readFile(home_.root() / "opened"));
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  void key(const std::string &name) { home_.xdotool(env_, {"key", name}); }

  DesktopHome home_{hostProgram, widgetProgram};
  Environment env_;
};

TEST_F(AtSpi, TheReaderHearsEachWidgetAndItsLinksAndTheKeyboardReachesThem) {
  const std::string medium = home_.addWidget("medium", "40,40");
  const std::string small = home_.addWidget("small", "500,40");
  Child &host = home_.start({hostProgram, "desktop"}, env_, "host");
  home_.waitForPicture(host, medium);
  home_.waitForPicture(host, small);

  // The frames are named after the widgets; each row says its title, "now" or its time, and its
  // place; Join says whose meeting it is; every link's target is its hyperlink's URI, never its
  // description.
  auto complete = [](const std::vector<Frame> &frames) {
    const Frame *m = frameNamed(frames, "Calendar, medium");
    const Frame *s = frameNamed(frames, "Calendar, small");
    return m && s && m->links.size() >= 2 && !s->links.empty();
  };
  std::vector<Frame> frames = waitForTree(complete);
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
  home_.xdotool(env_, {"mousemove", "1200", "780"});
  std::string window = home_.xdotool(env_, {"search", "--name", "^Calendar, medium$"});
  window = window.substr(0, window.find('\n'));
  ASSERT_FALSE(window.empty());
  home_.xdotool(env_, {"windowfocus", "--sync", window});
  auto focusedAt = [](size_t index) {
    return [index](const std::vector<Frame> &tree) {
      const Frame *m = frameNamed(tree, "Calendar, medium");
      if (!m || !m->active || m->links.size() <= index) {
        return false;
      }
      for (size_t i = 0; i < m->links.size(); ++i) {
        if (m->links[i].focused != (i == index)) {
          return false;
        }
      }
      return true;
    };
  };
  waitForTree(focusedAt(0));
  const Image before = home_.screenshotX(env_);
  key("Tab");
  waitForTree(focusedAt(1));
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
  EXPECT_TRUE(waitFor([&] { return standsOut(home_.screenshotX(env_)) >= 3; }));
  key("Return");
  ASSERT_TRUE(waitFor([&] { return opened().size() == 1; })) << host.output();
  EXPECT_EQ(opened()[0], second.uri);

  // Tab past the last link comes back to the first; Space opens it too.
  key("Tab");
  waitForTree(focusedAt(0));
  key("space");
  ASSERT_TRUE(waitFor([&] { return opened().size() == 2; })) << host.output();
  EXPECT_EQ(opened()[1], mediumFrame.links[0].uri);

  // Escape gives the keyboard back: the widget is no longer active and no link has the focus.
  key("Escape");
  frames = waitForTree([](const std::vector<Frame> &tree) {
    const Frame *m = frameNamed(tree, "Calendar, medium");
    return m && !m->active && !m->links.empty() && !m->links[0].focused;
  });

  // The reader's own action opens a link, here the small widget's Join.
  EXPECT_EQ(runToEnd({"/usr/bin/python3", probe, "press", "Join Design review"}, env_,
                     home_.root() / "press"),
            "pressed\n");
  ASSERT_TRUE(waitFor([&] { return opened().size() == 3; })) << host.output();
  EXPECT_EQ(opened()[2], "https://meet.google.com/abc-defg-hij");
  EXPECT_FALSE(host.exited()) << host.output();
}

} // namespace

} // namespace vornic::host::desktoptest
