// The addon's side of helper_protocol.h: a request put in its one message with its two files, and
// what a helper's message is, told from anything else a helper that is no longer trusted sends.
#pragma once

#include <cstdint>
#include <string>

namespace vornic::thumbnail {

struct RequestFrame {
  int32_t kind = 0;
  int32_t width = 0;
  int64_t size = 0;     // bytes in `input`
  int64_t capacity = 0; // bytes in `result`
  int input = -1;       // the attachment's sealed memory file
  int result = -1;      // the memory file for the encoded image
};

// Hands a request over without blocking; false when the helper cannot take it (gone, or its
// socket full, which a helper that reads requests one at a time never lets happen).
bool sendRequest(int socket, const RequestFrame &request);

struct HelperMessage {
  enum class Type {
    none,    // nothing more to read now
    hello,   // sandboxed, ready for requests
    refusal, // cannot be confined here: `why`
    reply,   // `ok`, `length`
    gone,    // ended, failed, or said something the protocol has not
  };
  Type type = Type::none;
  std::string why{};
  bool ok = false;
  int64_t length = 0;
};

// Reads the next message of a helper, a hello until `greeted`, then replies. Any descriptors
// beside it are closed (none is ever expected), and a message carrying one is not the protocol.
HelperMessage receiveMessage(int socket, bool greeted);

} // namespace vornic::thumbnail
