// The session's autostart entry: quoted so that GLib and desktop-file-validate read back the very
// path, however odd the user's folders are, and pointing at a launcher that follows the program.
#include "host/autostart.h"

#include "tests/support/temp_home.h"

#include <fstream>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace vornic::host::session_start {
namespace {

const std::string hostProgram = WIDGET_HOST_PROGRAM;

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs `argv` with `env` set over this process's environment; status and both outputs together.
Outcome run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}) {
  std::vector<char *> args;
  for (const auto &a : argv) {
    args.push_back(const_cast<char *>(a.c_str()));
  }
  args.push_back(nullptr);
  gchar **envp = g_get_environ();
  for (const auto &e : env) {
    const auto cut = e.find('=');
    envp = g_environ_setenv(envp, e.substr(0, cut).c_str(), e.substr(cut + 1).c_str(), TRUE);
  }
  gchar *out = nullptr, *errors = nullptr;
  int wait = 0;
  Outcome result;
  if (g_spawn_sync(nullptr, args.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &errors,
                   &wait, nullptr)) {
    result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    result.out = std::string(out ? out : "") + (errors ? errors : "");
  }
  g_free(out);
  g_free(errors);
  g_strfreev(envp);
  return result;
}

TEST(AutostartExec, QuotesThenEscapesForTheKeyFile) {
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"/opt/vornic/widget-host", R"("/opt/vornic/widget-host")"},
      {"/home/a b/w", R"("/home/a b/w")"},
      // '$' and '`' escaped for the quoting, the backslash then doubled for the key file.
      {"/x/$HOME/w", R"("/x/\\$HOME/w")"},
      {"/x/`id`", R"("/x/\\`id\\`")"},
      {R"(/x/"q")", R"("/x/\\"q\\"")"},
      // A literal backslash takes four.
      {R"(/x/a\b)", R"("/x/a\\\\b")"},
      {"/x/100%", R"("/x/100%%")"},
      {"/x/é", R"("/x/é")"},
      {"/x/a\nb", std::nullopt},
      {"/x/a\tb", std::nullopt},
      {"/x/\xff", std::nullopt},
  };
  for (const auto &[argument, written] : rows) {
    SCOPED_TRACE(argument);
    EXPECT_EQ(execArgument(argument), written);
  }
  EXPECT_EQ(shellWord("it's"), R"('it'\''s')");
}

TEST(Autostart, TheEntryIsValidLoadsInGLibAndRunsTheLauncher) {
  testsupport::TempHome home;
  // Folders holding every character the quoting rules name.
  const fs::path odd = home.root() / R"(odd $HOME `x` "q" 100% back\slash it's)";
  const std::vector<std::string> env{"XDG_CONFIG_HOME=" + (odd / "config").string(),
                                     "XDG_DATA_HOME=" + (odd / "data").string()};
  const Outcome on = run({hostProgram, "autostart", "on"}, env);
  ASSERT_EQ(on.status, 0) << on.out;
  const fs::path entry = odd / "config/autostart/vornic-widget-host.desktop";
  const fs::path launcher = odd / "data/vornic/widget-host-autostart";

  const Outcome validated = run({"desktop-file-validate", entry.string()});
  EXPECT_EQ(validated.status, 0) << validated.out;
  EXPECT_EQ(validated.out, "");
  std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(
      g_desktop_app_info_new_from_filename(entry.c_str()), g_object_unref);
  ASSERT_TRUE(info) << readFile(entry);

  // The launcher starts this program's desktop command (asked for its usage here).
  struct stat status {};
  ASSERT_EQ(::stat(launcher.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0755u);
  const Outcome launched = run({launcher.string(), "--help"}, env);
  EXPECT_EQ(launched.status, 0) << launched.out;
  EXPECT_NE(launched.out.find("desktop"), std::string::npos) << launched.out;

  // GLib launches the entry with the launcher's very path (a stand-in that leaves a mark here).
  const std::string script = readFile(launcher);
  const fs::path mark = home.root() / "launched";
  std::ofstream(launcher, std::ios::trunc)
      << "#!/bin/sh\necho \"$0\" > '" << mark.string() << "'\n";
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, nullptr));
  for (int i = 0; i < 400 && readFile(mark).empty(); ++i) {
    g_usleep(50'000); // polls for the mark, up to 20 s
  }
  EXPECT_EQ(readFile(mark), launcher.string() + "\n");

  // A launcher left by a copy of the package at another path is pointed back at this one.
  std::ofstream(launcher, std::ios::trunc) << "#!/bin/sh\nexec '/gone/widget-host' desktop\n";
  EXPECT_NE(script.find("widget-host' desktop"), std::string::npos) << script;
  // With no display it only follows the program, and leaves.
  std::vector<std::string> noDisplay = env;
  noDisplay.insert(noDisplay.end(), {"DISPLAY=", "WAYLAND_DISPLAY="});
  run({hostProgram, "desktop"}, noDisplay);
  EXPECT_NE(readFile(launcher).find(fs::canonical(hostProgram).string()), std::string::npos)
      << readFile(launcher);

  const Outcome off = run({hostProgram, "autostart", "off"}, env);
  EXPECT_EQ(off.status, 0) << off.out;
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(fs::exists(launcher));
}

} // namespace
} // namespace vornic::host::session_start
