#pragma once
// What the publisher and the widget ask of the widget host. The stand-in host is reached through
// its registry file and its Unix datagram socket (see widget_registry.h).

#include "platform/hostclient/widget_registry.h"

#include <functional>
#include <string_view>
#include <vector>

namespace vornic::hostclient::WidgetCenter {

// A placed widget as the query reports it; only the kind is read by our callers.
struct WidgetInfo {
  std::string kind;
  std::string family;
};

using CurrentConfigurations = error::Result<std::vector<WidgetInfo>>;
using ConfigurationsCompletion = std::function<void(CurrentConfigurations)>;

// Asks the host to drop the timelines of `kind` and ask their provider again. Sends one
// non-blocking datagram; when no host listens (or its queue is full) the request is dropped, as a
// host with nothing to reload would. Never blocks, never fails.
void reloadTimelines(std::string_view kind);

// Calls `completion` exactly once, on a thread of its own, with the placed widgets or an error
// with a message (an unreadable or malformed registry). Returns at once. Only if no thread can
// be started is the completion called on the calling thread, with that error. Once the process
// has begun to exit, exit waits (a few seconds at most) for the queries running, and one asked
// for after that is dropped without an answer.
void getCurrentConfigurations(ConfigurationsCompletion completion);

} // namespace vornic::hostclient::WidgetCenter
