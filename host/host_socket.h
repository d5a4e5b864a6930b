#pragma once
// The socket the host serves reload requests on: one datagram per request.

#include "platform/container/file_descriptor.h"
#include "platform/error/result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vornic::host {

// A non-blocking datagram socket bound at `path`, or why there is none. A socket file nobody
// listens on is replaced; one another host serves is left alone.
error::Result<container::FileDescriptor> listenAt(const std::filesystem::path &path);

// Whether a host already listens at `path`.
bool anotherHostServes(const std::filesystem::path &path);

// Every datagram waiting on `socket`, oldest first, each cut to its first 512 bytes.
std::vector<std::string> receiveWaiting(const container::FileDescriptor &socket);

} // namespace vornic::host
