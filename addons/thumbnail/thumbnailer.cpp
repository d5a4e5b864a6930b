// vornic-thumbnailer: the process in which DocPreview's parsers meet attachments.
//
// Started by the addon with its socket as descriptor 3; it sandboxes itself before it reads
// anything, then renders one request at a time until the socket closes. Run by hand it only
// prints its usage.
#include "addons/thumbnail/doc_preview.h"
#include "addons/thumbnail/helper_protocol.h"
#include "addons/thumbnail/sandbox.h"
#include "platform/number/number.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornic::thumbnail {
namespace {

struct Options {
  pid_t parent = 0;
  long long memoryMb = 0;
  long long cpuSeconds = 0;
  std::string home;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: %s --parent PID --memory-mb N --cpu-seconds N [--home DIR]\n"
               "Started by the DocPreview addon with its socket as descriptor 3.\n",
               helperName);
  _exit(2);
}

// A count the addon wrote: a whole number, not negative.
bool parseCount(const char *text, long long &value) {
  const std::optional<std::int64_t> read = number::parseInteger(text);
  if (!read || *read < 0) {
    return false;
  }
  value = *read;
  return true;
}

Options parseOptions(int argc, char **argv) {
  Options options;
  long long parent = 0;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) {
      usage();
    }
    const char *value = argv[i + 1];
    const bool ok = flag == "--parent"        ? parseCount(value, parent)
                    : flag == "--memory-mb"   ? parseCount(value, options.memoryMb)
                    : flag == "--cpu-seconds" ? parseCount(value, options.cpuSeconds)
                    : flag == "--home"        ? (options.home = value, true)
                                              : false;
    if (!ok) {
      usage();
    }
  }
  if (parent <= 1) {
    usage();
  }
  options.parent = static_cast<pid_t>(parent);
  return options;
}

// Sends a reply to the addon; replies carry no descriptor.
bool sendMessage(const void *message, size_t size) {
  return sendWithDescriptors(helperSocketFd, message, size, -1, -1, MSG_NOSIGNAL) ==
         static_cast<ssize_t>(size);
}

// A request with its attachment and the memory file for its result.
struct Request {
  HelperRequest header;
  container::FileDescriptor input;
  container::FileDescriptor result;
};

// The next request; none when the addon has gone or spoke nonsense.
std::optional<Request> receiveRequest() {
  Request request;
  Received received;
  do {
    received = receiveWithDescriptors(helperSocketFd, &request.header, sizeof request.header, 0);
  } while (received.size < 0 && received.error == EINTR);
  if (received.size != static_cast<ssize_t>(sizeof request.header) ||
      request.header.magic != requestMagic || received.descriptorCount != 2 ||
      request.header.size <= 0 || request.header.capacity <= 0) {
    return std::nullopt;
  }
  request.input = std::move(received.descriptors[0]);
  request.result = std::move(received.descriptors[1]);
  return request;
}

bool writeAll(int fd, const unsigned char *bytes, int64_t length) {
  for (int64_t done = 0; done < length;) {
    const ssize_t wrote = pwrite(fd, bytes + done, static_cast<size_t>(length - done), done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return false;
    }
    done += wrote;
  }
  return true;
}

// The attachment, mapped read-only from its sealed memory file with every page faulted in at
// once: decoders read it as fast as a copy in the heap (a 2000 x 1500 PNG to 400 px: 49-51
// against 52-55 ms), without the copy (about 1 ms per 4 MB) or the heap it would grow. A mapping
// faulted in page by page as the decoder reads was a third slower.
class MappedInput {
public:
  MappedInput(int fd, int64_t size) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size < size) {
      return;
    }
    void *area =
        mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (area != MAP_FAILED) {
      data_ = static_cast<const unsigned char *>(area);
      size_ = static_cast<size_t>(size);
    }
  }
  MappedInput(const MappedInput &) = delete;
  MappedInput &operator=(const MappedInput &) = delete;
  ~MappedInput() { reset(); }

  const unsigned char *data() const { return data_; }
  void reset() {
    if (data_ != nullptr) {
      munmap(const_cast<unsigned char *>(data_), size_);
      data_ = nullptr;
    }
  }

private:
  const unsigned char *data_ = nullptr;
  size_t size_ = 0;
};

// A fresh process pays for every page its heap first touches, and on some virtual machines a
// page fault costs about 10 us: in a new helper that was a quarter of a first preview's time
// (12 MP JPEG to 400 px: about 1,200 faults, against none once warm). One request runs at a
// time, so one arena serves every thread, freed memory stays in it for the next request, and a
// typical preview's working memory is touched once, as huge pages where the kernel has them,
// before the helper says hello. The pool's resident-size recycling still bounds what it keeps.
constexpr size_t heapKeptBytes = size_t{64} << 20;
constexpr size_t heapWarmBytes = size_t{8} << 20;
constexpr uintptr_t hugePage = uintptr_t{2} << 20;

void keepHeapWarm() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 20); // glibc's largest; bigger blocks still come and go
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(heapKeptBytes));
}

void touchHeap() {
  auto *block = static_cast<unsigned char *>(std::malloc(heapWarmBytes));
  if (block == nullptr) {
    return;
  }
  const auto start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t aligned = (start + hugePage - 1) & ~(hugePage - 1);
  madvise(reinterpret_cast<void *>(aligned), heapWarmBytes - (aligned - start), MADV_HUGEPAGE);
  // Not zero, which the compiler could turn into a calloc that touches nothing; and kept, so
  // that the writes are not dropped with the block.
  std::memset(block, 1, heapWarmBytes);
  asm volatile("" : : "r"(block) : "memory");
  std::free(block);
}

HelperReply render(const Request &received) {
  const HelperRequest &request = received.header;
  HelperReply reply;
  MappedInput input(received.input.get(), request.size);
  if (input.data() == nullptr) {
    return reply;
  }
  int64_t length = 0;
  unsigned char *result =
      doc_preview(request.kind, input.data(), request.size, request.width, &length);
  input.reset();
  if (result != nullptr && length <= request.capacity &&
      writeAll(received.result.get(), result, length)) {
    reply.ok = 1;
    reply.length = length;
  }
  std::free(result);
  return reply;
}

int runHelper(int argc, char **argv) {
  const Options options = parseOptions(argc, argv);
  // Dies with the addon's thread that started it, and never outlives a parent that is gone.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  struct stat socketInfo {};
  if (getppid() != options.parent || fstat(helperSocketFd, &socketInfo) != 0 ||
      !S_ISSOCK(socketInfo.st_mode)) {
    usage();
  }
  // Standard error reaches the addon only until here, for what stops a helper from starting
  // (the loader's complaint); renderers' chatter about a document goes nowhere.
  if (const container::FileDescriptor null(open("/dev/null", O_WRONLY | O_CLOEXEC));
      null.get() >= 0) {
    dup2(null.get(), STDERR_FILENO);
  }
  // Nothing the parent happened to leave open survives, and nothing of its environment.
  closeDescriptorsFrom(helperSocketFd + 1);
  clearenv();
  if (!options.home.empty()) {
    setenv("HOME", options.home.c_str(), 1); // where fontconfig looks for the user's fonts
  }

  SandboxLimits limits;
  // AddressSanitizer reserves terabytes of shadow address space: its builds go without.
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
  constexpr bool underAddressSanitizer = __has_feature(address_sanitizer);
#else
  constexpr bool underAddressSanitizer = false;
#endif
  if (!underAddressSanitizer) {
    limits.addressSpaceBytes = options.memoryMb * 1024 * 1024;
  }
  limits.cpuSeconds = options.cpuSeconds;
  const auto sandbox = applySandbox(renderReadPaths(options.home), limits);
  if (getppid() != options.parent) {
    _exit(1); // the addon went away while the sandbox was set up
  }
  HelperHello hello;
  if (!sandbox) {
    // No request is read: the addon hears why, and every call it makes gives no preview.
    hello.landlockAbi = sandbox.error().landlockAbi;
    std::snprintf(hello.why, sizeof hello.why, "%s", sandbox.error().message.c_str());
    sendMessage(&hello, sizeof hello);
    _exit(1);
  }
  hello.landlockAbi = sandbox->landlockAbi;
  keepHeapWarm();
  warmRenderer(!sandbox->threadsBounded);
  touchHeap();
  if (!sandbox->threadsBounded) {
    if (auto forbidden = forbidNewThreads(); !forbidden) {
      std::snprintf(hello.why, sizeof hello.why, "%s", forbidden.error().message.c_str());
      sendMessage(&hello, sizeof hello);
      _exit(1);
    }
  }
  hello.confined = 1;
  if (!sendMessage(&hello, sizeof hello)) {
    _exit(1);
  }

  for (;;) {
    std::optional<Request> request = receiveRequest();
    if (!request) {
      // The addon closed the socket (or broke the protocol): leave at once, no clean-up needed.
      _exit(0);
    }
    const HelperReply reply = render(*request);
    request.reset(); // its descriptors are closed before the addon hears the reply
    if (!sendMessage(&reply, sizeof reply)) {
      _exit(1);
    }
  }
}

} // namespace
} // namespace vornic::thumbnail

// What the lint sees escape is std::get's bad_variant_access in the Results' accessors, which
// are only read once tested.
int main(int argc, char **argv) { // NOLINT(bugprone-exception-escape)
  return vornic::thumbnail::runHelper(argc, argv);
}
