// What the DocPreview addon and its helper program say to each other over their socket pair
// (SOCK_SEQPACKET: one message per send, never split or merged).
//
// helper -> addon  Hello, once, after the helper has sandboxed itself
// addon  -> helper Request + a sealed memory file holding the attachment
// helper -> addon  Reply   (+ a sealed memory file holding the encoded image when ok)
// The helper answers requests in order, one at a time; it exits when the socket closes.
#pragma once

#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <sys/types.h>

namespace vornic::thumbnail {

// The helper program's file name; it is installed beside the addon's .node file.
inline constexpr const char *helperName = "vornic-thumbnailer";

// The descriptor number the helper's socket has in the helper.
inline constexpr int helperSocketFd = 3;

inline constexpr uint32_t helloMagic = 0x56544831; // "VTH1"
inline constexpr uint32_t requestMagic = 0x56545231;
inline constexpr uint32_t replyMagic = 0x56545031;

struct HelperHello {
  uint32_t magic = helloMagic;
  int32_t landlockAbi = 0; // 0: the kernel had no Landlock for it
};

struct HelperRequest {
  uint32_t magic = requestMagic;
  int32_t kind = 0;
  int32_t width = 0;
  uint32_t reserved = 0;
  int64_t size = 0; // bytes in the memory file
};

struct HelperReply {
  uint32_t magic = replyMagic;
  uint32_t ok = 0;    // 1: a memory file of `length` bytes comes with the reply
  int64_t length = 0; // 0 unless ok
};

// Sends one message, with a descriptor beside it when `fd` is not negative; both sides of the
// protocol use it. Returns what sendmsg returns.
inline ssize_t sendWithDescriptor(int socket, const void *message, size_t size, int fd, int flags) {
  iovec part{const_cast<void *>(message), size};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr *item = CMSG_FIRSTHDR(&header);
    item->cmsg_level = SOL_SOCKET;
    item->cmsg_type = SCM_RIGHTS;
    item->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(item), &fd, sizeof fd);
  }
  return sendmsg(socket, &header, flags);
}

} // namespace vornic::thumbnail
