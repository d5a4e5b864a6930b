/*
 * Sends a request as one fixed-size message with two descriptors, and sorts what comes back into
 * the few types a caller acts on. Nothing is remembered between reads, so the caller must pass
 * `greeted` correctly: it decides whether a hello or a reply is acceptable.
 */
#include "addons/thumbnail/helper_framing.h"

#include "addons/thumbnail/helper_protocol.h"

#include <cerrno>
#include <sys/socket.h>

namespace vornic::thumbnail {

bool sendRequest(int socket, const RequestFrame &request) {
  HelperRequest message;
  message.kind = request.kind;
  message.width = request.width;
  message.size = request.size;
  message.capacity = request.capacity;
  return sendWithDescriptors(socket, &message, sizeof message, request.input, request.result,
                             MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof message);
}

HelperMessage receiveMessage(int socket, bool greeted) {
  for (;;) {
    union {
      HelperHello hello;
      HelperReply reply;
    } message{};
    const Received received =
        receiveWithDescriptors(socket, &message, sizeof message, MSG_DONTWAIT);
    const ssize_t got = received.size;
    // Nothing waiting and an interrupted read both come back as `none`, leaving the helper in use.
    if (got < 0 && (received.error == EAGAIN || received.error == EINTR)) {
      return {};
    }
    if (got < 0 && received.error == ECONNRESET) {
      // A helper that ended with a request unread is reported first, once, ahead of what it
      // sent before it went (a refusal to run unconfined): read that still.
      continue;
    }
    const bool whole = got > 0 && received.whole && received.descriptorCount == 0;
    if (!greeted) {
      if (!whole || got != sizeof(HelperHello) || message.hello.magic != helloMagic) {
        return {HelperMessage::Type::gone};
      }
      if (message.hello.confined == 0) {
        // The helper may have sent no terminator, so one is forced before the text is read as a
        // string.
        message.hello.why[sizeof message.hello.why - 1] = '\0';
        return {HelperMessage::Type::refusal,
                message.hello.why[0] != '\0' ? message.hello.why : "no reason given"};
      }
      return {HelperMessage::Type::hello};
    }
    if (whole && got == sizeof(HelperReply) && message.reply.magic == replyMagic) {
      return {HelperMessage::Type::reply, {}, message.reply.ok != 0, message.reply.length};
    }
    // A wrong size, a wrong magic, end of stream and other errors all end here.
    return {HelperMessage::Type::gone};
  }
}

} // namespace vornic::thumbnail
