#pragma once
// What the host's test files share: a stand-in widget program, reading a file back, and a call of
// the host in process at a fixed instant.

#include "host/widget_host.h"
#include "platform/clock/clock.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vornic::host {

inline std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stand-in widget program: a shell script.
inline std::filesystem::path writeScript(const std::filesystem::path &folder,
                                         const std::string &name, const std::string &body) {
  const std::filesystem::path path = folder / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

inline const std::string goodTimeline =
    R"({"entries": [{"date": 2000, "hasSnapshot": true}, {"date": 1000, "hasSnapshot": false}],)"
    R"( "reloadAfter": 9000})";

struct HostCall {
  int status;
  std::string out;
  std::string err;
};

inline HostCall host(const std::vector<std::string> &arguments) {
  std::ostringstream out, err;
  int status = runWidgetHost(arguments, out, err, clock::fixedClock(clock::fromSeconds(1.5)));
  return {status, out.str(), err.str()};
}

} // namespace vornic::host
