#pragma once
// The publisher's core: hands the widget its snapshot through the group container and asks the
// widget host to refresh it. Plain C entries, so the Node-API glue needs to know nothing about
// snapshots, files or the host.
//
// Messages cross the C boundary as NUL-terminated UTF-8. A returned message is a strdup copy that
// the caller frees; null means success.

#include "platform/error/result.h"
#include "snapshot/calendar_widget_snapshot.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

extern "C" {

// Called exactly once per status request, on a thread of the widget host's choosing, possibly
// before calendar_widget_status has returned. `message` is null on success; otherwise it stays
// valid only during the call and `count` is -1. `context` is passed through untouched.
typedef void (*calendar_widget_status_callback)(std::int32_t count, const char *message,
                                                void *context);

// Checks the snapshot text (non-null, NUL-terminated), stores it unchanged, and asks the host to
// reload the calendar widget. Runs to completion on the calling thread.
char *calendar_widget_publish(const char *json);

// Removes the stored snapshot (no file is success) and asks the host to reload the widget.
char *calendar_widget_reset(void);

// Asks the host how many calendar widgets are placed; returns at once.
void calendar_widget_status(calendar_widget_status_callback callback, void *context);
}

namespace vornic::publisher {

// The longest snapshot text accepted, in UTF-8 bytes (exactly this many is allowed).
using snapshot::calendarWidgetSnapshotByteLimit;
inline constexpr std::string_view calendarWidgetInvalidSnapshotMessage =
    "Invalid calendar widget snapshot";

// The operations behind the C entries.
error::Result<void> calendarWidgetPublish(std::string_view text);
error::Result<void> calendarWidgetReset();
void calendarWidgetStatus(calendar_widget_status_callback callback, void *context);

} // namespace vornic::publisher
