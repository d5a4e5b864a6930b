/*
 * Builds the text and paths of the session's autostart files and leaves writing them to its
 * callers. A path is escaped for whoever reads it: by shellWord inside the script, by execArgument
 * in the entry's Exec line. desktopEntry passes on execArgument's refusal, so a path that cannot
 * be written gives no entry.
 */
#include "host/autostart.h"

#include "platform/json/json_writer.h"

#include <glib.h>

namespace vornic::host::session_start {

std::optional<std::string> execArgument(const std::string &argument) {
  if (!json::isValidUtf8(argument)) {
    return std::nullopt;
  }
  // The order of the two passes matters: backslashes added by quoting are doubled again for the
  // key file. `a$b` becomes `"a\$b"`, then `"a\\$b"`; one backslash in the path ends as four.
  std::string quoted = "\"";
  for (char c : argument) {
    // char may be signed: without the cast, UTF-8 bytes from 0x80 up would be negative and refused
    // as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return std::nullopt;
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  quoted += '"';
  std::string written;
  for (char c : quoted) {
    if (c == '\\') {
      written += "\\\\";
    } else if (c == '%') {
      written += "%%";
    } else {
      written += c;
    }
  }
  return written;
}

std::string shellWord(const std::string &text) {
  std::string word = "'";
  for (char c : text) {
    // A quote closes the word, adds an escaped quote and opens it again: `it's` becomes
    // `'it'\''s'`.
    word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return word + "'";
}

std::string launcherScript(const std::filesystem::path &program) {
  return "#!/bin/sh\n"
         "# Written by 'widget-host autostart on', which rewrites it wherever the program moves.\n"
         "exec " +
         shellWord(program.string()) + " desktop \"$@\"\n";
}

std::optional<std::string> desktopEntry(const std::filesystem::path &launcher) {
  auto exec = execArgument(launcher.string());
  if (!exec) {
    return std::nullopt;
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vornic widgets\n"
         "Comment=Shows the placed calendar widgets on the desktop\n"
         "Exec=/bin/sh " +
         *exec +
         "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::filesystem::path entryPath() {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" /
         "vornic-widget-host.desktop";
}

std::filesystem::path launcherPath() {
  return std::filesystem::path(g_get_user_data_dir()) / "vornic" / "widget-host-autostart";
}

} // namespace vornic::host::session_start
