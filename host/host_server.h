#pragma once
// The host at work: asks each placed widget's program for its timeline, keeps every widget showing
// the entry whose date has come, and serves reload requests on the host socket until stopped.

#include "host/extension_process.h"
#include "platform/clock/clock.h"
#include "platform/clock/milliseconds.h"
#include "platform/hostclient/widget_registry.h"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace vornic::host {

struct ServerSettings {
  clock::Duration timeout = defaultExtensionTimeout;
  bool once = false;
  std::optional<clock::MsInstant> now; // passed to the widget programs (with once)
  std::filesystem::path out;           // where rendered widgets go
  std::string appearance = "light";
  double textScale = 1;
};

// With `once`, asks and renders once; else serves until SIGINT or SIGTERM. The exit status.
int serve(std::ostream &out, std::ostream &err, clock::Clock clock, ServerSettings settings);

// How the log names a widget.
std::string widgetName(const hostclient::PlacedWidget &widget);

// DIR/ID-FAMILY: the widget program adds .png and .json.
std::filesystem::path renderedWidgetBase(const std::filesystem::path &dir,
                                         const hostclient::PlacedWidget &widget);

} // namespace vornic::host
