#pragma once
// The stand-in widget host's registry of placed widgets: $XDG_STATE_HOME/widget-host/widgets.json,
// a JSON array of {"id", "kind", "family", "extension"} objects, each with an optional place on the
// desktop ("x", "y" in points from the top-left corner of the output named "output"). Shared by the
// host client, which only reads it, and the widget-host program, which edits it. Writes replace the
// file atomically.

#include "platform/container/file_descriptor.h"
#include "platform/error/result.h"
#include "platform/hostclient/widget_family.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornic::hostclient {

// One widget the user has placed.
struct PlacedWidget {
  std::int64_t id = 0;
  std::string kind;
  WidgetFamily family = WidgetFamily::systemSmall; // stored by its full name ("systemSmall")
  std::string extension;                           // path of the widget program
  // Where the desktop shows it: points from the top-left corner of its output. A widget without a
  // place is put by the host; registries written before places existed have none.
  std::optional<double> x = std::nullopt, y = std::nullopt;
  std::optional<std::string> output =
      std::nullopt; // the output's name as the display server gives it

  bool operator==(const PlacedWidget &) const = default;
};

using WidgetRegistry = std::vector<PlacedWidget>;

namespace registry_file {

inline constexpr std::string_view folderName = "widget-host";
inline constexpr std::string_view fileName = "widgets.json";
inline constexpr std::string_view socketName = "widget-host.sock";

// Whether `family` is a family's full name ("systemSmall"), as the registry stores it.
bool isFamily(std::string_view family);

// $XDG_STATE_HOME/widget-host; nothing when no home folder is known. Creates nothing.
std::optional<std::filesystem::path> folder();
std::optional<std::filesystem::path> registryPath();
std::optional<std::filesystem::path> socketPath();

// The placed widgets of a registry text; an error naming what is wrong when the text is not an
// array of well-formed widget objects.
error::Result<WidgetRegistry> decode(std::string_view text);

// What a lenient reader keeps of a registry text: every well-formed widget, and the error `decode`
// gives for the text (none when it is well formed). Not JSON or not an array keeps nothing.
struct LenientRegistry {
  WidgetRegistry widgets;
  std::optional<error::Error> problem;
};
LenientRegistry decodeLeniently(std::string_view text);
std::string encode(const WidgetRegistry &widgets);

// The placed widgets. No registry file means no widget is placed; an unreadable or malformed file
// is an error whose message names the file.
error::Result<WidgetRegistry> read();

// The well-formed widgets of the registry file, and `read`'s error when there is one. An
// unreadable file, or one that is not a JSON array, keeps nothing.
LenientRegistry readLeniently();

// The id the next placed widget gets: one more than any id ever given, kept in widgets.json.next
// beside the registry (a registry's highest id may have been removed). Call with the edit lock
// held; `given` records an id as used.
inline constexpr std::string_view nextIdSuffix = ".next";
std::int64_t nextId(const WidgetRegistry &widgets);
error::Result<void> recordIdGiven(std::int64_t given);

// Replaces the registry atomically (0600), creating its folder (0700) when missing. Refuses (and
// keeps the old registry) when a widget holds text that is not UTF-8.
error::Result<void> write(const WidgetRegistry &widgets);

// Held across a read and the write that follows it, so that two editors at once never lose one's
// change: an exclusive lock on widgets.json.lock beside the registry, waited for. Released when
// dropped.
inline constexpr std::string_view lockSuffix = ".lock";
using EditLock = std::unique_ptr<container::FileDescriptor>;
error::Result<EditLock> lockForEditing();

// One edit of the registry: reads it, lets `change` alter the widgets and writes them back, all
// with the edit lock held. `change` says whether it changed anything (nothing is written when it
// did not) or gives an error (nothing is written and edit returns it). True when the registry was
// written; an error when the lock, the read or the write fails.
using Change = std::function<error::Result<bool>(WidgetRegistry &)>;
error::Result<bool> edit(const Change &change);

} // namespace registry_file

// The datagrams the host's socket accepts: "reload " followed by a kind asks for that kind's
// timelines again; "registry" says the registry changed.
namespace host_message {

inline constexpr std::string_view reloadPrefix = "reload ";
inline constexpr std::string_view registryChanged = "registry";

// Sends one datagram to the host's socket without blocking. False when it was dropped: no host
// listens, its queue is full, or the socket path cannot be used.
bool send(std::string_view message);

} // namespace host_message
} // namespace vornic::hostclient
