#pragma once
// Runs a widget program for one answer. A widget that hangs, crashes, floods its output or prints
// nonsense must never take the host down: the run is bounded by a timeout, after which the widget's
// whole process group is killed, and every failure comes back as a description for the log.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vornic::host {

struct ExtensionRun {
  bool succeeded = false;  // exited with status 0 within the timeout
  std::string output;      // stdout
  std::string diagnostics; // the start of stderr
  std::string failure;     // why it did not succeed, e.g. "timed out after 5000 ms"
};

inline constexpr std::size_t extensionOutputLimit = 1 << 20;

// Starts `program` with `arguments` (stdin /dev/null, in a process group of its own), collects its
// output and waits at most `timeout` for it to exit.
ExtensionRun runExtension(const std::filesystem::path &program,
                          const std::vector<std::string> &arguments,
                          std::chrono::milliseconds timeout);

} // namespace vornic::host
