#pragma once
// The session's autostart entry for the desktop widgets. The entry names a small launcher script
// under the user's data folder rather than the program itself: the package may be installed
// again at another path, and `autostart on` (run by the application at its start) then rewrites
// only the script, while the entry's path stays valid.

#include <filesystem>
#include <optional>
#include <string>

namespace vornic::host::session_start {

// `argument` as one quoted argument of a desktop entry's Exec key, as written in the file: the
// quoting rules first ('"', '`', '$' and '\' escaped by a backslash), then the string rules of
// the key file ('\' doubled), and '%' doubled so it is not taken for a field code. None for text
// a desktop entry cannot hold (not UTF-8, control characters).
std::optional<std::string> execArgument(const std::string &argument);

// `text` as one word for the POSIX shell.
std::string shellWord(const std::string &text);

// The script that starts `program desktop`.
std::string launcherScript(const std::filesystem::path &program);

// The desktop entry that runs the launcher at `launcher` through /bin/sh: GLib looks for an
// entry's program before it expands "%%" to "%", so a launcher path holding '%' named as the
// program would make GLib refuse the entry. None when the path cannot be named.
std::optional<std::string> desktopEntry(const std::filesystem::path &launcher);

// Where they go: `$XDG_CONFIG_HOME/autostart/` and `$XDG_DATA_HOME/vornic/`.
std::filesystem::path entryPath();
std::filesystem::path launcherPath();

} // namespace vornic::host::session_start
