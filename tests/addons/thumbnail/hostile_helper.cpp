// A stand-in for vornic-thumbnailer that plays a helper taken over by a hostile attachment: it
// speaks the protocol but answers as the file "mode" beside it says. The JavaScript tests put it
// beside a copy of DocPreview.node.
#include "addons/thumbnail/helper_protocol.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace vornic::thumbnail {
namespace {

std::string modePath() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string path(self, length > 0 ? static_cast<size_t>(length) : 0);
  return path.substr(0, path.rfind('/') + 1) + "mode";
}

std::string modeBesideSelf() {
  std::string mode;
  std::ifstream(modePath()) >> mode;
  return mode;
}

void put32(std::vector<unsigned char> &bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<unsigned char>(value >> shift));
  }
}

// The first bytes of an 8-bit RGBA PNG of the given size, to the end of its header chunk.
std::vector<unsigned char> pngHead(uint32_t width, uint32_t height) {
  std::vector<unsigned char> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  put32(bytes, 13);
  bytes.insert(bytes.end(), {'I', 'H', 'D', 'R'});
  put32(bytes, width);
  put32(bytes, height);
  bytes.insert(bytes.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return bytes;
}

// A chunk's header (its CRC, which nobody checks, follows its data).
void chunkHead(std::vector<unsigned char> &bytes, uint32_t size, const char *type) {
  put32(bytes, size);
  bytes.insert(bytes.end(), type, type + 4);
}

// A whole PNG as the addon checks it: header, one small data chunk, end.
std::vector<unsigned char> pngWhole(uint32_t width, uint32_t height) {
  std::vector<unsigned char> bytes = pngHead(width, height);
  chunkHead(bytes, 2, "IDAT");
  bytes.insert(bytes.end(), {0x78, 0x01, 0, 0, 0, 0});
  chunkHead(bytes, 0, "IEND");
  put32(bytes, 0);
  return bytes;
}

// The first bytes of a baseline JPEG of the given size, to the end of its frame header.
std::vector<unsigned char> jpegHead(uint32_t width, uint32_t height) {
  std::vector<unsigned char> bytes = {0xff, 0xd8, 0xff, 0xc0, 0, 17, 8};
  bytes.insert(bytes.end(),
               {static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height),
                static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width)});
  bytes.insert(bytes.end(), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
  return bytes;
}

// The header a legitimate reply to `request` could start with, for a small picture.
std::vector<unsigned char> headFor(const HelperRequest &request) {
  const auto width = static_cast<uint32_t>(request.width);
  return request.kind == 2 ? jpegHead(width, 10) : pngHead(width, 10);
}

// Writes `bytes` at `offset`, then `fill` up to `end`.
void writeFilled(int fd, const std::vector<unsigned char> &bytes, int64_t end, unsigned char fill) {
  [[maybe_unused]] ssize_t wrote = pwrite(fd, bytes.data(), bytes.size(), 0);
  const std::vector<unsigned char> block(size_t{1} << 20, fill);
  for (auto at = static_cast<int64_t>(bytes.size()); at < end;) {
    const auto size =
        static_cast<size_t>(std::min<int64_t>(end - at, static_cast<int64_t>(block.size())));
    wrote = pwrite(fd, block.data(), size, at);
    if (wrote <= 0) {
      return;
    }
    at += wrote;
  }
}

int run() {
  const std::string mode = modeBesideSelf();
  HelperHello hello;
  if (mode == "refuse") {
    std::strcpy(hello.why, "this kernel has no Landlock and refused a user namespace");
    sendWithDescriptors(helperSocketFd, &hello, sizeof hello, -1, -1, MSG_NOSIGNAL);
    return 1;
  }
  hello.confined = 1;
  sendWithDescriptors(helperSocketFd, &hello, sizeof hello, -1, -1, MSG_NOSIGNAL);
  for (;;) {
    HelperRequest request;
    Received received = receiveWithDescriptors(helperSocketFd, &request, sizeof request, 0);
    if (received.size != sizeof request || received.descriptorCount != 2) {
      return 0;
    }
    const int input = received.descriptors[0].get();
    const int result = received.descriptors[1].get();
    // Notes what reached it (and which process it is) beside itself.
    std::ofstream(modePath() + ".log", std::ios::app)
        << request.kind << ' ' << request.width << ' ' << request.size << ' ' << getpid() << '\n';
    if (mode == "stall") {
      pause(); // never answers
    }
    if (mode == "spin") {
      // Sleeps 1.5 s, then works without end, never answering, noting beside itself the CPU
      // time it has used on the call, in milliseconds.
      const auto cpu = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
      };
      const long long start = cpu();
      // Written in place, at a fixed width: a kill never leaves it empty.
      const int log = open((modePath() + ".cpu").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      usleep(1500000);
      for (;;) {
        for (const long long slice = cpu(); cpu() - slice < 20;) {
        }
        char text[24];
        const int length = std::snprintf(text, sizeof text, "%012lld\n", cpu() - start);
        [[maybe_unused]] const ssize_t wrote = pwrite(log, text, static_cast<size_t>(length), 0);
      }
    }
    if (mode == "gate") {
      // Answers as "fitting" once the file "go" is there beside it.
      while (access((modePath().substr(0, modePath().size() - 4) + "go").c_str(), F_OK) != 0) {
        usleep(2000);
      }
    }
    HelperReply reply;
    reply.ok = 1;
    std::vector<unsigned char> bytes;
    if (mode == "sparse") {
      reply.length = request.capacity; // nothing written: a file of holes
    } else if (mode == "oversized") {
      reply.length = request.capacity + 1;
    } else if (mode == "echo") {
      bytes.resize(static_cast<size_t>(request.size));
      [[maybe_unused]] const ssize_t got = pread(input, bytes.data(), bytes.size(), 0);
    } else if (mode == "svg") {
      const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'/>";
      bytes.assign(svg.begin(), svg.end());
    } else if (mode == "wide") {
      bytes = pngHead(static_cast<uint32_t>(request.width) + 1, 10);
    } else if (mode == "grow") {
      // Writing past the end of the file it was given.
      bytes = pngHead(static_cast<uint32_t>(request.width), 10);
      [[maybe_unused]] const ssize_t past =
          pwrite(result, bytes.data(), bytes.size(), request.capacity);
      reply.length = request.capacity + static_cast<int64_t>(bytes.size());
      bytes.clear();
    } else if (mode == "filled") {
      // A header the request allows, then anything up to the end of the file.
      writeFilled(result, headFor(request), request.capacity, 'A');
      reply.length = request.capacity;
    } else if (mode == "padded") {
      // A well-formed image of a small size that fills the whole file: one data chunk (or scan)
      // of filler, then the end marker.
      std::vector<unsigned char> head = headFor(request);
      if (request.kind == 2) {
        head.insert(head.end(), {0xff, 0xda, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3f, 0});
      } else {
        chunkHead(head,
                  static_cast<uint32_t>(request.capacity - 8 - 4 - 12 -
                                        static_cast<int64_t>(head.size())),
                  "IDAT");
      }
      const std::vector<unsigned char> tail =
          request.kind == 2
              ? std::vector<unsigned char>{0xff, 0xd9}
              : std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0};
      writeFilled(result, head, request.capacity - static_cast<int64_t>(tail.size()), 0);
      [[maybe_unused]] const ssize_t wrote = pwrite(
          result, tail.data(), tail.size(), request.capacity - static_cast<int64_t>(tail.size()));
      reply.length = request.capacity;
    } else { // "fitting", "gate" and "descriptor": what a helper may send
      bytes = pngWhole(static_cast<uint32_t>(request.width), 10);
    }
    if (!bytes.empty()) {
      [[maybe_unused]] const ssize_t wrote = pwrite(result, bytes.data(), bytes.size(), 0);
      reply.length = static_cast<int64_t>(bytes.size());
    }
    received = Received(); // closes the attachment and the result file
    // With a descriptor of its own attached, if asked: the addon takes none.
    const int extra = mode == "descriptor" ? open("/dev/null", O_RDONLY) : -1;
    sendWithDescriptors(helperSocketFd, &reply, sizeof reply, extra, -1, MSG_NOSIGNAL);
  }
}

} // namespace
} // namespace vornic::thumbnail

int main() {
  return vornic::thumbnail::run();
}
