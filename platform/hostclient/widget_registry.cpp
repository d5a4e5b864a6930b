/*
 * Keeps the list of placed widgets as a JSON array in one file under the state folder, and sends
 * datagrams to a socket beside it. A read goes from path to bytes to decoded widgets, either
 * strictly, where one fault fails it, or leniently, where the good widgets come back with the
 * first fault. A change goes through edit, which holds a file lock across read, change and write;
 * write, nextId and recordIdGiven take no lock themselves, so a caller using them outside edit
 * needs lockForEditing first.
 */
#include "platform/hostclient/widget_registry.h"

#include "platform/container/file_descriptor.h"
#include "platform/container/files.h"
#include "platform/hostclient/widget_family.h"
#include "platform/json/json_writer.h"
#include "platform/number/number.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <simdjson.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vornic::hostclient {
namespace {

std::string quoted(const std::filesystem::path &path) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "'" + string.
  std::string text(1, '\'');
  text += path.native();
  text += '\'';
  return text;
}

// Callers pass errno as an argument, so its value is taken before the text is built and later
// calls cannot change it.
error::Error systemError(std::string_view operation, const std::filesystem::path &path, int code) {
  return {std::string(operation) + " " + quoted(path) + ": " + std::strerror(code)};
}

// The whole registry file, nothing when there is none, or an error naming the failed step in the
// registry's own words, which the query reports (readWholeFile's would name no registry, and take a
// missing file for a failure).
error::Result<std::optional<std::string>> readRegistryBytes(const std::filesystem::path &path) {
  // Non-blocking: opening a FIFO for reading would otherwise wait for a writer forever.
  container::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    // ENOENT also covers a missing parent folder, so a registry that was never written counts as
    // none rather than as a failure.
    if (errno == ENOENT) {
      return std::optional<std::string>{};
    }
    return systemError("Cannot open widget registry", path, errno);
  }
  // Asks about the open descriptor, not the path, so the answer holds for the very file read below
  // even if a writer renames a new one into place meanwhile.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return systemError("Cannot read widget registry", path, errno);
  }
  // Opening a folder read-only succeeds, so it has to be caught here; EISDIR supplies the usual
  // system wording.
  if (S_ISDIR(info.st_mode)) {
    return systemError("Cannot read widget registry", path, EISDIR);
  }
  // A FIFO without a writer would read as end of file at once and pass for an empty registry.
  if (!S_ISREG(info.st_mode)) {
    return error::Error{"Cannot read widget registry " + quoted(path) + ": not a regular file"};
  }
  std::string bytes;
  char chunk[16384];
  for (;;) {
    ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return systemError("Cannot read widget registry", path, errno);
    }
    if (got == 0) {
      break;
    }
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return std::optional<std::string>(std::move(bytes));
}

} // namespace

namespace registry_file {

// Accepts full names only. For "small", widgetFamilyNamed finds systemSmall, whose full name
// "systemSmall" differs from the text, so the answer is false.
bool isFamily(std::string_view family) {
  const std::optional<WidgetFamily> known = widgetFamilyNamed(family);
  return known && widgetFamilyName(*known) == family;
}

std::optional<std::filesystem::path> folder() {
  return container::stateDirectory(folderName);
}

std::optional<std::filesystem::path> registryPath() {
  auto base = folder();
  return base ? std::optional(*base / fileName) : std::nullopt;
}

std::optional<std::filesystem::path> socketPath() {
  auto base = folder();
  return base ? std::optional(*base / socketName) : std::nullopt;
}

namespace {

// One widget object of the registry, or what is wrong with it (after "widget N ").
error::Result<PlacedWidget> decodeWidget(simdjson::dom::element item) {
  simdjson::dom::object object;
  // simdjson's get returns an error code, so a true condition here and below means failure. A
  // missing key and a value of the wrong type end in the same branch.
  if (item.get_object().get(object)) {
    return error::Error{"is not an object"};
  }
  PlacedWidget widget;
  std::string_view kind, family, extension;
  if (object["id"].get_int64().get(widget.id)) {
    return error::Error{"has no integer \"id\""};
  }
  if (object["kind"].get_string().get(kind)) {
    return error::Error{"has no \"kind\" text"};
  }
  if (object["family"].get_string().get(family) || !isFamily(family)) {
    return error::Error{"has no valid \"family\""};
  }
  if (object["extension"].get_string().get(extension)) {
    return error::Error{"has no \"extension\" text"};
  }
  // The views point into memory owned by the parser in decodeAll; assigning them to the widget's
  // strings copies the text, so the widget outlives the parser.
  widget.kind = kind;
  widget.family = *widgetFamilyNamed(family); // a full name: checked above
  widget.extension = extension;
  // The place is optional: absent in registries written before widgets had one.
  for (auto [name, field] : {std::pair{"x", &widget.x}, std::pair{"y", &widget.y}}) {
    simdjson::dom::element value;
    // Only an absent key is skipped: a null is present and fails as not a position. Whole numbers
    // are accepted as doubles, and exactly 1e6 or -1e6 still passes.
    if (object[name].get(value) == simdjson::SUCCESS) {
      double number = 0;
      if (value.get_double().get(number) || !std::isfinite(number) || std::abs(number) > 1e6) {
        return error::Error{std::string("has a \"") + name + "\" that is not a position"};
      }
      *field = number;
    }
  }
  simdjson::dom::element output;
  if (object["output"].get(output) == simdjson::SUCCESS) {
    std::string_view name;
    if (output.get_string().get(name)) {
      return error::Error{"has an \"output\" that is not text"};
    }
    widget.output = std::string(name);
  }
  return widget;
}

// decode and decodeLeniently: the widgets that are well formed and the first fault.
LenientRegistry decodeAll(std::string_view text) {
  LenientRegistry result;
  // Must outlive the loop below, since root, array and each item refer to its memory.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto error = parser.parse(text.data(), text.size()).get(root)) {
    result.problem = error::Error{std::string("not JSON (") + simdjson::error_message(error) + ")"};
    return result;
  }
  simdjson::dom::array array;
  if (root.get_array().get(array)) {
    result.problem = error::Error{"not an array of widgets"};
    return result;
  }
  // Counts faulty entries too, so the number is the place in the file, from zero. For a good
  // widget, a 5 and another good widget, the result is two widgets and "widget 1 is not an
  // object".
  size_t index = 0;
  for (simdjson::dom::element item : array) {
    auto widget = decodeWidget(item);
    if (widget) {
      result.widgets.push_back(*std::move(widget));
    } else if (!result.problem) {
      result.problem =
          error::Error{"widget " + std::to_string(index) + " " + widget.error().message};
    }
    ++index;
  }
  return result;
}

} // namespace

// One fault drops even the well-formed widgets, so edit, which reads through here, cannot write
// back a list that silently lacks the faulty ones.
error::Result<WidgetRegistry> decode(std::string_view text) {
  auto decoded = decodeAll(text);
  if (decoded.problem) {
    return *std::move(decoded.problem);
  }
  return std::move(decoded.widgets);
}

LenientRegistry decodeLeniently(std::string_view text) {
  return decodeAll(text);
}

std::string encode(const WidgetRegistry &widgets) {
  json::JsonWriter json(json::NumberPolicy::shortest, json::Layout::recordLines);
  json.beginArray();
  for (const auto &widget : widgets) {
    json.beginObject();
    json.key("id").integer(widget.id);
    json.key("kind").string(widget.kind);
    json.key("family").string(widgetFamilyName(widget.family));
    json.key("extension").string(widget.extension);
    // The place is written only as a pair: a widget that has x but no y is written with neither.
    // Absent values are left out rather than written as null, which decodeWidget would reject.
    if (widget.x && widget.y) {
      json.key("x").number(*widget.x);
      json.key("y").number(*widget.y);
    }
    if (widget.output) {
      json.key("output").string(*widget.output);
    }
    json.endObject();
  }
  json.endArray();
  return json.take() + "\n";
}

// A missing file is an empty registry, but an empty file is malformed, because no text at all is
// not JSON.
error::Result<WidgetRegistry> read() {
  auto path = registryPath();
  if (!path) {
    return error::Error{"Cannot find the widget registry: no home folder is known"};
  }
  auto bytes = readRegistryBytes(*path);
  if (!bytes) {
    return std::move(bytes).error();
  }
  const std::optional<std::string> &text = *bytes;
  if (!text) {
    return WidgetRegistry{};
  }
  auto decoded = decode(*text);
  if (!decoded) {
    return error::Error{"Malformed widget registry " + quoted(*path) + ": " +
                        decoded.error().message};
  }
  return decoded;
}

// Takes the same steps as read, but a failure to find or open the file comes back as the problem
// beside an empty list. With no registry file, both the list and the problem are empty.
LenientRegistry readLeniently() {
  auto path = registryPath();
  if (!path) {
    return {{}, error::Error{"Cannot find the widget registry: no home folder is known"}};
  }
  auto bytes = readRegistryBytes(*path);
  if (!bytes) {
    return {{}, std::move(bytes).error()};
  }
  const std::optional<std::string> &text = *bytes;
  if (!text) {
    return {};
  }
  auto decoded = decodeAll(*text);
  if (decoded.problem) {
    decoded.problem = error::Error{"Malformed widget registry " + quoted(*path) + ": " +
                                   decoded.problem->message};
  }
  return decoded;
}

namespace {

// The suffix is joined to the registry's file name with +=, which adds no separator, so the record
// lies in the same folder.
std::optional<std::filesystem::path> nextIdPath() {
  auto path = registryPath();
  if (path) {
    *path += nextIdSuffix;
  }
  return path;
}

} // namespace

// Gives the largest of 1, the highest id plus one, and the recorded number. With ids 3 and 7 the
// registry gives 8; a record of 12 raises that to 12, a record of 5 leaves it. The record thus
// keeps the id of a removed widget from being given again.
std::int64_t nextId(const WidgetRegistry &widgets) {
  std::int64_t next = 1;
  for (const auto &widget : widgets) {
    // Adding one to the largest 64-bit value would overflow, which is undefined for signed
    // integers, so such an id is passed over.
    if (widget.id < std::numeric_limits<std::int64_t>::max()) {
      next = std::max(next, widget.id + 1);
    }
  }
  // A missing or unreadable record only loses what the registry itself still shows.
  if (auto path = nextIdPath()) {
    if (auto text = container::readWholeFile(*path)) {
      std::string_view line(*text);
      if (line.ends_with('\n')) {
        line.remove_suffix(1); // as recordIdGiven writes it
      }
      if (auto stored = number::parseInteger(line); stored && *stored > next) {
        next = *stored;
      }
    }
  }
  return next;
}

// Stores the next free id, not the given one: after 7 the file holds "8" and a newline, which
// nextId compares directly with its own result.
error::Result<void> recordIdGiven(std::int64_t given) {
  auto path = nextIdPath();
  if (!path) {
    return error::Error{"Cannot find the widget registry: no home folder is known"};
  }
  if (auto created = container::createDirectories(path->parent_path(), 0700); !created) {
    return std::move(created).error();
  }
  return container::writeFileAtomically(*path, std::to_string(given + 1) + "\n", 0600);
}

// Checks every text before touching the disk, so a refused list leaves the old registry as it was.
error::Result<void> write(const WidgetRegistry &widgets) {
  auto path = registryPath();
  if (!path) {
    return error::Error{"Cannot find the widget registry: no home folder is known"};
  }
  // Written with a replacement character, a kind or a path would no longer name what it did.
  for (const auto &widget : widgets) {
    // Gives the loop below a real string to point at when the widget has no output.
    const std::string noOutput;
    for (const std::string *text :
         {&widget.kind, &widget.extension, widget.output ? &*widget.output : &noOutput}) {
      if (!json::isValidUtf8(*text)) {
        return error::Error{"Cannot write widget registry " + quoted(*path) + ": widget " +
                            std::to_string(widget.id) + " holds text that is not UTF-8"};
      }
    }
  }
  if (auto created = container::createDirectories(path->parent_path(), 0700); !created) {
    return std::move(created).error();
  }
  // Readers see the whole old or the whole new file, which is why read can do without the lock.
  return container::writeFileAtomically(*path, encode(widgets), 0600);
}

// Waits until no one else holds the lock. The lock belongs to this one opening of the file and
// ends when the returned descriptor is closed. A second call made while the first lock is held
// waits too, even in the same thread, so a change passed to edit must not call edit or this.
error::Result<EditLock> lockForEditing() {
  auto path = registryPath();
  if (!path) {
    return error::Error{"Cannot find the widget registry: no home folder is known"};
  }
  if (auto created = container::createDirectories(path->parent_path(), 0700); !created) {
    return std::move(created).error();
  }
  // The lock is on a file of its own because write renames a new file over the registry: a lock on
  // the old one would not hold back a writer that opens the new one.
  std::filesystem::path lockPath = *path;
  lockPath += lockSuffix;
  auto lock = std::make_unique<container::FileDescriptor>(
      ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock->get() < 0) {
    return systemError("Cannot lock widget registry", lockPath, errno);
  }
  // A signal can interrupt the wait, which is then simply resumed.
  while (::flock(lock->get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return systemError("Cannot lock widget registry", lockPath, errno);
    }
  }
  return lock;
}

// True means a new registry was written, false that the change asked for no write; an error from
// any step is passed on. A malformed registry stops the edit before the change runs.
error::Result<bool> edit(const Change &change) {
  // Taken before the read and held until return: two editors that read the same list would
  // otherwise each write their own, and the later would undo the earlier.
  auto lock = lockForEditing();
  if (!lock) {
    return std::move(lock).error();
  }
  auto widgets = read();
  if (!widgets) {
    return std::move(widgets).error();
  }
  auto changed = change(*widgets);
  if (!changed || !*changed) {
    return changed;
  }
  if (auto written = write(*widgets); !written) {
    return std::move(written).error();
  }
  return true;
}

} // namespace registry_file

namespace host_message {

bool send(std::string_view message) {
  auto path = registry_file::socketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero: where sun_path has 108 bytes, 107
  // characters fit and 108 are refused.
  if (!path || path->native().size() >= sizeof address.sun_path) {
    return false;
  }
  std::memcpy(address.sun_path, path->c_str(), path->native().size() + 1);
  container::FileDescriptor fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    return false;
  }
  // MSG_DONTWAIT: a host with a full queue drops the request instead of stalling the caller.
  ssize_t sent = ::sendto(fd.get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr *>(&address), sizeof address);
  // A failed send gives -1, which matches no message size. True means the datagram was handed to
  // the socket, not that the host has acted on it.
  return sent == static_cast<ssize_t>(message.size());
}

} // namespace host_message
} // namespace vornic::hostclient
