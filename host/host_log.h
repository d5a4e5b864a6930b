#pragma once
// How the host's own lines start, so that they stand out from its widget programs' in a shared
// log: `err << hostLog << "stopped\n"`.

#include <ostream>

namespace vornic::host {

inline std::ostream &hostLog(std::ostream &stream) {
  return stream << "widget-host: ";
}

} // namespace vornic::host
