// What the DocPreview addon and its helper program say to each other over their socket pair
// (SOCK_SEQPACKET: one message per send, never split or merged).
//
// helper -> addon  Hello, once, after the helper has sandboxed itself (or found it cannot)
// addon  -> helper Request + a sealed memory file holding the attachment + a memory file of
//                  `capacity` bytes, sealed against growing, for the encoded image
// helper -> addon  Reply: the image's length, written at the start of that memory file
// The helper answers requests in order, one at a time; it exits when the socket closes. It
// creates no memory file of its own: what it can hand back is bounded by what the addon gave.
#pragma once

#include "platform/container/file_descriptor.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace vornic::thumbnail {

// The helper program's file name; it is installed beside the addon's .node file.
inline constexpr const char *helperName = "vornic-thumbnailer";

// The descriptor number the helper's socket has in the helper.
inline constexpr int helperSocketFd = 3;

inline constexpr uint32_t helloMagic = 0x56544832; // "VTH2"
inline constexpr uint32_t requestMagic = 0x56545232;
inline constexpr uint32_t replyMagic = 0x56545032;

struct HelperHello {
  uint32_t magic = helloMagic;
  uint32_t confined = 0;   // 1: sandboxed, requests welcome; 0: it renders nothing, see `why`
  int32_t landlockAbi = 0; // 0: the kernel had no Landlock for it (reads confined by namespaces)
  uint32_t reserved = 0;
  char why[240] = {}; // when not confined: the reason, NUL-terminated
};

struct HelperRequest {
  uint32_t magic = requestMagic;
  int32_t kind = 0;
  int32_t width = 0;
  uint32_t reserved = 0;
  int64_t size = 0;     // bytes in the attachment's memory file
  int64_t capacity = 0; // bytes in the result's memory file
};

struct HelperReply {
  uint32_t magic = replyMagic;
  uint32_t ok = 0;    // 1: the image is in the first `length` bytes of the result's file
  int64_t length = 0; // 0 unless ok
};

// Sends one message, with up to two descriptors beside it (those not negative); both sides of
// the protocol use it. Returns what sendmsg returns.
inline ssize_t sendWithDescriptors(int socket, const void *message, size_t size, int first,
                                   int second, int flags) {
  iovec part{const_cast<void *>(message), size};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  const int fds[2] = {first, second};
  const size_t count = first < 0 ? 0 : second < 0 ? 1 : 2;
  if (count > 0) {
    header.msg_control = control;
    header.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr *item = CMSG_FIRSTHDR(&header);
    item->cmsg_level = SOL_SOCKET;
    item->cmsg_type = SCM_RIGHTS;
    item->cmsg_len = CMSG_LEN(count * sizeof(int));
    std::memcpy(CMSG_DATA(item), fds, count * sizeof(int));
  }
  return sendmsg(socket, &header, flags);
}

// The most descriptors received beside one message; room for more than either side sends, so
// that any a peer adds arrive (and are closed) rather than stay in the socket.
inline constexpr size_t receivedDescriptorsMax = 4;

// Held in place, not on the heap: receiving allocates nothing and throws nothing.
struct Received {
  ssize_t size = -1;  // what recvmsg returned
  int error = 0;      // errno, when size is negative
  bool whole = false; // neither the message nor its descriptors were cut short
  size_t descriptorCount = 0;
  // The first descriptorCount, in the order sent; closed with this.
  std::array<container::FileDescriptor, receivedDescriptorsMax> descriptors;
};

// Receives one message into `message` (at most `size` bytes), taking every descriptor sent
// beside it; both sides of the protocol use it. `flags` go to recvmsg (MSG_CMSG_CLOEXEC is
// always added). Retries nothing, EINTR included.
inline Received receiveWithDescriptors(int socket, void *message, size_t size, int flags) {
  iovec part{message, size};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(receivedDescriptorsMax * sizeof(int))] = {};
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  Received received;
  received.size = recvmsg(socket, &header, flags | MSG_CMSG_CLOEXEC);
  if (received.size < 0) {
    received.error = errno;
    return received;
  }
  received.whole = (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
  for (cmsghdr *item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
    if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS) {
      const size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(item) + i * sizeof(int), sizeof fd);
        if (received.descriptorCount < receivedDescriptorsMax) {
          received.descriptors[received.descriptorCount++].reset(fd);
        } else {
          close(fd);
        }
      }
    }
  }
  return received;
}

} // namespace vornic::thumbnail
