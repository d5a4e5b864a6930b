/*
 * Claims a Unix datagram socket at a path for one host and drains the requests that arrive on it.
 * Listening first tries to connect to the path: success means another host is there, and failure
 * leads to removing the old file and binding a new socket. The same connect test, without the
 * binding, answers whether a host is already serving.
 */
#include "host/host_socket.h"

#include "platform/container/files.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace vornic::host {

using container::FileDescriptor;

namespace {

FileDescriptor datagramSocket() {
  return FileDescriptor(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

} // namespace

error::Result<FileDescriptor> listenAt(const std::filesystem::path &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy below includes the terminating NUL, so a path exactly as long as sun_path is refused
  // too: with 108 bytes there, 107 is the longest accepted.
  if (path.native().size() >= sizeof address.sun_path) {
    return error::Error{"socket path '" + path.string() + "' is too long"};
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  // bind does not create missing folders, so the parent has to exist first.
  if (auto created = container::createDirectories(path.parent_path(), 0700); !created) {
    return std::move(created).error();
  }
  FileDescriptor probe = datagramSocket();
  if (probe.get() < 0) {
    return error::Error{std::string("cannot create a socket: ") + std::strerror(errno)};
  }
  auto *generic = reinterpret_cast<const sockaddr *>(&address);
  // A socket file nobody listens on is left over from a host that stopped without cleaning up.
  if (::connect(probe.get(), generic, sizeof address) == 0) {
    return error::Error{"another widget-host already serves '" + path.string() + "'"};
  }
  ::unlink(path.c_str());
  // A fresh socket: a failed connect may leave one unusable for bind on some systems.
  probe.reset();
  FileDescriptor socket = datagramSocket();
  // bind fails on a path that already exists, so the unlink has to come before it. An unlink that
  // fails goes unreported there and surfaces here as the bind error.
  if (socket.get() < 0 || ::bind(socket.get(), generic, sizeof address) != 0) {
    return error::Error{"cannot listen on '" + path.string() + "': " + std::strerror(errno)};
  }
  return socket;
}

bool anotherHostServes(const std::filesystem::path &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) {
    // listenAt refuses such a path as well, so no host can be serving it.
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  FileDescriptor probe = datagramSocket();
  return probe.get() >= 0 &&
         ::connect(probe.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

std::vector<std::string> receiveWaiting(const FileDescriptor &socket) {
  std::vector<std::string> messages;
  char message[512];
  for (;;) {
    // An empty datagram gives 0 and is kept as an empty string; a negative result of any kind ends
    // the loop.
    ssize_t got = ::recv(socket.get(), message, sizeof message, MSG_DONTWAIT);
    if (got < 0) {
      return messages; // drained
    }
    messages.emplace_back(message, static_cast<size_t>(got));
  }
}

} // namespace vornic::host
