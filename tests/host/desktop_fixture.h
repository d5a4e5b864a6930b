#pragma once
// What the tests of `widget-host desktop` under window managers and compositors share: processes
// they start (and stop with their whole group), a private home with a widget program that reads a
// snapshot the test controls, display servers, screenshots and references drawn by
// `agenda-widget render`. Every wait polls for its condition with a bound that only catches a
// hang.
#include "platform/hostclient/widget_registry.h"
#include "tests/support/temp_home.h"

#include <algorithm>
#include <cairo.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace vornic::host::desktoptest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const fs::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Waits for `done`, checking every 50 ms. The bound only catches a hang: a loaded machine running
// the sanitised build can take seconds over what a quiet one takes in milliseconds.
inline bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

using Environment = std::map<std::string, std::string>;

// This process's environment without what names a display, bus or backend: the tests choose them.
inline Environment currentEnvironment() {
  Environment env;
  for (char **entry = environ; *entry; ++entry) {
    std::string text(*entry);
    auto cut = text.find('=');
    if (cut != std::string::npos) {
      env[text.substr(0, cut)] = text.substr(cut + 1);
    }
  }
  for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                           "XDG_RUNTIME_DIR", "GDK_BACKEND", "GDK_SCALE", "XAUTHORITY"}) {
    env.erase(name);
  }
  // GTK keeps caches for the process's life: a leak report at exit would only be noise.
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  return env;
}

// An account other than root for compositors that refuse root; the caller's own otherwise.
struct Account {
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  bool other() const { return uid != ::getuid(); }
};

inline Account unprivilegedAccount(const std::string &name) {
  if (::geteuid() != 0) {
    return {};
  }
  if (!::getpwnam(name.c_str())) {
    std::system(("useradd --system --no-create-home --shell /usr/sbin/nologin " + name).c_str());
  }
  const passwd *user = ::getpwnam(name.c_str());
  return user ? Account{user->pw_uid, user->pw_gid} : Account{};
}

// A process the test started, with its output in a file (and its input from the test, when asked);
// stopped (its whole group) when dropped.
class Child {
public:
  Child(std::vector<std::string> argv, const Environment &env, const fs::path &log,
        const Account &account = {}, bool withInput = false)
      : log_(log) {
    if (account.other()) {
      argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(account.uid),
                                 "--regid=" + std::to_string(account.gid), "--clear-groups", "--"});
    }
    int input[2] = {-1, -1};
    if (withInput) {
      EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (withInput) {
      posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::vector<char *> args;
    for (auto &a : argv) {
      args.push_back(a.data());
    }
    args.push_back(nullptr);
    std::vector<std::string> envTexts;
    for (const auto &[name, value] : env) {
      envTexts.push_back(name + "=" + value);
    }
    std::vector<char *> envp;
    for (auto &e : envTexts) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    EXPECT_EQ(::posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data()), 0)
        << argv[0];
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (withInput) {
      ::close(input[0]);
      input_ = input[1];
    }
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  ~Child() { stop(); }

  // SIGTERM, and SIGKILL for the group after a grace; the exit status.
  int stop() {
    if (input_ >= 0) {
      ::close(input_);
      input_ = -1;
    }
    if (pid_ <= 0) {
      return status_;
    }
    ::kill(pid_, SIGTERM);
    const bool ended = waitFor([&] { return exited(); }, 30s);
    if (!ended) { // else exited() has stopped the group, and pid_ names no process any more
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
    pid_ = -1;
    return status_;
  }

  bool exited() {
    if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
      ::kill(-pid_, SIGKILL);
      pid_ = -1;
    }
    return pid_ <= 0;
  }

  void send(const std::string &line) {
    ASSERT_GE(input_, 0);
    ASSERT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  std::string output() const { return readFile(log_); }
  pid_t pid() const { return pid_; }

  bool waitForOutput(const std::string &text, std::chrono::milliseconds limit = 60s) {
    return waitFor([&] { return output().find(text) != std::string::npos; }, limit);
  }

private:
  fs::path log_;
  pid_t pid_ = -1;
  int status_ = -1;
  int input_ = -1;
};

// A sway configuration: `outputs`, then a black background and no borders, so that what a
// screenshot shows is the widgets'.
inline std::string swayConfig(const std::string &outputs) {
  return outputs + "output * background #000000 solid_color\ndefault_border none\n";
}

// Whether sway's Wayland display and IPC socket are both in `runtime` (the IPC socket comes a
// moment after Wayland's); when they are, `env` names them as sway's own clients find them.
inline bool swaySocketsIn(const fs::path &runtime, Environment &env) {
  bool wayland = false, ipc = false;
  for (const auto &entry : fs::directory_iterator(runtime)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("wayland-") && !name.ends_with(".lock")) {
      env["WAYLAND_DISPLAY"] = name;
      wayland = true;
    } else if (name.starts_with("sway-ipc.")) {
      env["SWAYSOCK"] = entry.path().string();
      ipc = true;
    }
  }
  return wayland && ipc;
}

// Runs a command to its end; its output.
inline std::string runToEnd(const std::vector<std::string> &argv, const Environment &env,
                            const fs::path &log, const Account &account = {}) {
  fs::remove(log);
  Child child(argv, env, log, account);
  EXPECT_TRUE(waitFor([&] { return child.exited(); })) << argv[0];
  return readFile(log);
}

// An ARGB32 picture read from a PNG file.
class Image {
public:
  explicit Image(const fs::path &png)
      : surface_(cairo_image_surface_create_from_png(png.c_str()), cairo_surface_destroy) {}
  bool ok() const { return cairo_surface_status(surface_.get()) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_.get()); }
  int height() const { return cairo_image_surface_get_height(surface_.get()); }
  uint32_t pixel(int x, int y) const {
    if (!ok() || x < 0 || y < 0 || x >= width() || y >= height()) {
      return 0xdeadbeef; // no colour a screen shows here
    }
    const auto *data = cairo_image_surface_get_data(surface_.get());
    return reinterpret_cast<const uint32_t *>(
        data + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface_.get()))[x];
  }
  uint32_t rgb(int x, int y) const { return pixel(x, y) & 0xffffff; }

private:
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t *)> surface_;
};

// How many of the render's opaque pixels, away from the corners the host rounds, differ from the
// screen at (left, top).
inline int differingPixels(const Image &screen, int left, int top, const Image &render,
                           int corner) {
  if (!screen.ok() || !render.ok()) {
    return -1;
  }
  int differing = 0;
  for (int y = 0; y < render.height(); ++y) {
    for (int x = 0; x < render.width(); ++x) {
      const bool inCorner = (x < corner || x >= render.width() - corner) &&
                            (y < corner || y >= render.height() - corner);
      const uint32_t want = render.pixel(x, y);
      if (inCorner || (want >> 24) != 0xff) {
        continue;
      }
      if (screen.rgb(left + x, top + y) != (want & 0xffffff)) {
        ++differing;
      }
    }
  }
  return differing;
}

// Pixels of the host's rounded corners at scale 1 (radius 22 points).
constexpr int corner1 = 22;

// One desktop's worth of state: a private home, a widget program reading a snapshot file the test
// controls, a URL handler that records what it is asked to open, and the processes started.
class DesktopHome {
public:
  DesktopHome(std::string hostProgram, std::string widgetProgram)
      : hostProgram_(std::move(hostProgram)), widgetProgram_(std::move(widgetProgram)),
        home_(std::make_unique<testsupport::TempHome>()), root_(home_->root()) {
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
    publish(0);
    widget_ = root_ / "widget";
    writeFile(widget_, "#!/bin/sh\nexec '" + widgetProgram_ + "' \"$@\" --snapshot '" +
                           (root_ / "snapshot.json").string() + "'\n");
    fs::permissions(widget_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    const fs::path opener = root_ / "opener";
    writeFile(opener,
              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (root_ / "opened").string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    writeFile(root_ / "data/applications/vornic-test-opener.desktop",
              "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + opener.string() +
                  " %u\nMimeType=x-scheme-handler/vornicemail;x-scheme-handler/https;\n");
    writeFile(root_ / "config/mimeapps.list",
              "[Default Applications]\n"
              "x-scheme-handler/vornicemail=vornic-test-opener.desktop\n"
              "x-scheme-handler/https=vornic-test-opener.desktop\n");
  }
  DesktopHome(const DesktopHome &) = delete;
  DesktopHome &operator=(const DesktopHome &) = delete;
  ~DesktopHome() {
    // Children first: they write into the home.
    while (!children_.empty()) {
      children_.pop_back();
    }
  }

  const fs::path &root() const { return root_; }
  const Environment &env() const { return env_; }

  // Hands the whole home to `account`, for servers and hosts that run as it.
  void giveTo(const Account &account) {
    if (!account.other()) {
      return;
    }
    ASSERT_EQ(::chown(root_.c_str(), account.uid, account.gid), 0);
    for (const auto &entry : fs::recursive_directory_iterator(root_)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), account.uid, account.gid), 0);
    }
  }

  // The widget's data: the sample snapshot as if generated `days` days from now.
  void publish(int days) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     days * 86'400'000LL;
    const std::string text = runToEnd({widgetProgram_, "sample", "--now", std::to_string(now)},
                                      env_, root_ / "sample.log");
    writeFile(root_ / "snapshot.tmp", text);
    fs::rename(root_ / "snapshot.tmp", root_ / "snapshot.json");
  }

  std::string addWidget(const std::string &family, std::optional<std::string> at = {},
                        const Account &account = {}, std::optional<std::string> output = {}) {
    std::vector<std::string> argv{hostProgram_, "add", family, "--extension", widget_.string()};
    if (at) {
      argv.insert(argv.end(), {"--at", *at});
    }
    if (output) {
      argv.insert(argv.end(), {"--output", *output});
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

  // An Xvfb of its own (it picks a free display number); the environment naming it.
  Environment startXvfb(const char *geometry = "1280x800x24") {
    Child &x = start({"Xvfb", "-displayfd", "1", "-screen", "0", geometry, "-nolisten", "tcp"},
                     env_, "xvfb-" + std::to_string(children_.size()));
    std::string display;
    EXPECT_TRUE(waitFor([&] {
      // Whole lines only: a number still being written would name another display.
      const std::string output = x.output();
      std::istringstream lines(output.substr(0, output.rfind('\n') + 1));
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
    return env;
  }

  // The entry date of the last picture `host` reports for widget `id` at `scale`, after `count`
  // such reports.
  std::string waitForPicture(Child &host, const std::string &id, size_t count = 1,
                             const std::string &scale = "1") {
    std::string date;
    // Lines "widget ID (FAMILY) shows the entry of DATE (LOCAL TIME) at pixel scale SCALE".
    const std::string head = "widget " + id + " (", middle = " shows the entry of ",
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

  // `agenda-widget render` of the same entry, light, at `pixelScale`.
  Image reference(const std::string &family, const std::string &date,
                  const std::string &pixelScale = "1") {
    const fs::path out = root_ / ("ref-" + family + "-" + pixelScale + "-" + date);
    runToEnd({widgetProgram_, "render", "--family", family, "--now", date, "--snapshot",
              (root_ / "snapshot.json").string(), "--pixel-scale", pixelScale, "--out",
              out.string()},
             env_, root_ / "render.log");
    return Image(out.string() + ".png");
  }

  // The X screen of `env`, whole.
  Image screenshotX(const Environment &env) {
    const fs::path shot = root_ / "shots" / ("x" + std::to_string(shots_++) + ".png");
    runToEnd({"sh", "-c", "xwd -root -silent | convert xwd:- png:'" + shot.string() + "'"}, env,
             root_ / "shot.log");
    return Image(shot);
  }

  // Waits until the X screen of `env` shows `render` at (left, top); whether it came.
  bool waitForScreen(const Environment &env, int left, int top, const Image &render) {
    return waitFor(
        [&] { return differingPixels(screenshotX(env), left, top, render, corner1) == 0; });
  }

  std::string xdotool(const Environment &env, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    return runToEnd(arguments, env, root_ / "xdotool.log");
  }

  hostclient::WidgetRegistry registry() const {
    auto decoded =
        hostclient::registry_file::decode(readFile(root_ / "state/widget-host/widgets.json"));
    return decoded ? *decoded : hostclient::WidgetRegistry{};
  }

private:
  std::string hostProgram_, widgetProgram_;
  std::unique_ptr<testsupport::TempHome> home_;
  fs::path root_, widget_;
  Environment env_;
  std::vector<std::unique_ptr<Child>> children_;
  int shots_ = 0;
};

} // namespace vornic::host::desktoptest
