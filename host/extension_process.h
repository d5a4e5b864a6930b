#pragma once
// Runs a widget program for one answer. A widget that hangs, crashes, floods its output or prints
// nonsense must never take the host down: the run is bounded by a timeout, after which the widget's
// whole process group is killed, and every failure comes back as a description for the log.

#include "platform/clock/milliseconds.h"
#include "platform/error/result.h"
#include "platform/hostclient/widget_family.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vornic::host {

// What a program that exited with status 0 within the timeout gave back.
struct ExtensionAnswer {
  std::string output;      // stdout
  std::string diagnostics; // the start of stderr
};

// Why a run did not succeed, and what the program had said on stderr by then.
struct ExtensionFailure {
  std::string message;     // e.g. "timed out after 5000 ms (killed)"
  std::string diagnostics; // the start of stderr
};

using ExtensionRun = error::Result<ExtensionAnswer, ExtensionFailure>;

// The failure for a log: its message and the last line the program wrote on stderr
// ("timed out after 5000 ms (killed) (it said: no calendar)").
std::string describeFailure(const ExtensionFailure &failure);

// A number as a widget program's argument: the shortest text that reads back as the same double,
// so that the program is handed an entry's instant exactly (rounded, an entry at ...426.4 would be
// drawn at ...426, before what it shows has begun).
std::string numberArgument(double value);
std::string instantArgument(clock::MsInstant instant);

// One `render` call of a widget program. What is left unset is not passed: a widget program
// that lacks an option still draws, at its default (standard contrast, text and pixel scale 1).
struct RenderRequest {
  hostclient::WidgetFamily family;
  clock::MsInstant now;
  std::string appearance;    // "light" or "dark"
  std::filesystem::path out; // the picture's path, less ".png"
  std::optional<std::string> snapshot{};
  std::optional<std::string> textScale{};
  std::optional<int> pixelScale{};
  bool highContrast = false;
};

// The `render` argument list, in the one order every caller uses.
std::vector<std::string> renderArguments(const RenderRequest &request);

inline constexpr std::size_t extensionOutputLimit = 1 << 20;

// How long one call of a widget program may take unless --timeout says otherwise.
inline constexpr clock::Duration defaultExtensionTimeout = clock::seconds(5);

// Starts `program` with `arguments` (stdin /dev/null, in a process group of its own), collects its
// output and waits at most `timeout` for it to exit. Once it has exited, whatever it left running
// in its group is killed: an answer is complete when the program ends, not when the last holder of
// its output lets go. `started`, when given, learns the group's id (on the calling thread) so that
// a caller shutting down can kill a run in progress.
ExtensionRun runExtension(const std::filesystem::path &program,
                          const std::vector<std::string> &arguments, clock::Duration timeout,
                          const std::function<void(int processGroup)> &started = {});

} // namespace vornic::host
