#include "sandbox.h"

#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sched.h>
#include <set>
#include <sstream>

namespace vornic::thumbnail {

namespace {

// The kernel's ruleset attribute as of Landlock ABI 6. Older kernels take the leading part and
// accept the rest as long as it is zero, which it is for the rights they do not know.
struct LandlockRuleset {
  uint64_t handledAccessFs = 0;
  uint64_t handledAccessNet = 0;
  uint64_t scoped = 0;
};

struct __attribute__((packed)) LandlockPathBeneath {
  uint64_t allowedAccess = 0;
  int32_t parentFd = -1;
};

constexpr uint64_t fsRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t fsRefer = 1ULL << 13;    // ABI 2
constexpr uint64_t fsTruncate = 1ULL << 14; // ABI 3
constexpr uint64_t fsIoctlDev = 1ULL << 15; // ABI 5
constexpr uint64_t netBindTcp = 1ULL << 0;  // ABI 4
constexpr uint64_t netConnectTcp = 1ULL << 1;
constexpr uint64_t scopeAbstractUnix = 1ULL << 0; // ABI 6
constexpr uint64_t scopeSignal = 1ULL << 1;

struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd >= 0) {
      close(fd);
    }
  }
};

std::string errorText(const char *what) {
  return std::string(what) + ": " + std::strerror(errno);
}

int landlockAbi() {
  const long abi =
      syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

// Everything Landlock can refuse on this kernel is refused, except reading beneath `paths`.
bool restrictReads(int abi, const std::vector<std::string> &paths, std::string &failure) {
  LandlockRuleset ruleset;
  ruleset.handledAccessFs = (1ULL << 13) - 1; // the thirteen rights of ABI 1
  if (abi >= 2) {
    ruleset.handledAccessFs |= fsRefer;
  }
  if (abi >= 3) {
    ruleset.handledAccessFs |= fsTruncate;
  }
  if (abi >= 4) {
    ruleset.handledAccessNet = netBindTcp | netConnectTcp;
  }
  if (abi >= 5) {
    ruleset.handledAccessFs |= fsIoctlDev;
  }
  if (abi >= 6) {
    ruleset.scoped = scopeAbstractUnix | scopeSignal;
  }
  const Fd rulesetFd(
      static_cast<int>(syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0)));
  if (rulesetFd.fd < 0) {
    failure = errorText("landlock_create_ruleset");
    return false;
  }
  for (const std::string &path : paths) {
    const Fd parent(open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat info {};
    if (parent.fd < 0 || fstat(parent.fd, &info) != 0) {
      continue; // gone since it was listed: nothing to allow
    }
    LandlockPathBeneath rule;
    rule.allowedAccess = S_ISDIR(info.st_mode) ? fsRead : LANDLOCK_ACCESS_FS_READ_FILE;
    rule.parentFd = parent.fd;
    if (syscall(SYS_landlock_add_rule, rulesetFd.fd, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
      failure = errorText(("landlock_add_rule " + path).c_str());
      return false;
    }
  }
  if (syscall(SYS_landlock_restrict_self, rulesetFd.fd, 0) != 0) {
    failure = errorText("landlock_restrict_self");
    return false;
  }
  return true;
}

struct SeccompRelease {
  void operator()(scmp_filter_ctx context) const { seccomp_release(context); }
};

// An allow-list: what a decoder, its threads and the request loop use. Anything else fails with
// EPERM, so a library that probes for an optional call degrades instead of dying.
bool loadSyscallFilter(std::string &failure) {
  std::unique_ptr<void, SeccompRelease> context(seccomp_init(SCMP_ACT_ERRNO(EPERM)));
  if (!context) {
    failure = "seccomp_init failed";
    return false;
  }
  scmp_filter_ctx ctx = context.get();
  static constexpr int allowedSyscalls[] = {
      // memory
      SCMP_SYS(brk),
      SCMP_SYS(mmap),
      SCMP_SYS(munmap),
      SCMP_SYS(mremap),
      SCMP_SYS(mprotect),
      SCMP_SYS(madvise),
      SCMP_SYS(mincore),
      // descriptors already open, and reading
      SCMP_SYS(read),
      SCMP_SYS(readv),
      SCMP_SYS(pread64),
      SCMP_SYS(preadv),
      SCMP_SYS(write),
      SCMP_SYS(writev),
      SCMP_SYS(pwrite64),
      SCMP_SYS(close),
      SCMP_SYS(lseek),
      SCMP_SYS(fcntl),
      SCMP_SYS(dup),
      SCMP_SYS(dup3),
      SCMP_SYS(fstat),
      SCMP_SYS(newfstatat),
      SCMP_SYS(stat),
      SCMP_SYS(lstat),
      SCMP_SYS(statx),
      SCMP_SYS(getdents64),
      SCMP_SYS(readlink),
      SCMP_SYS(readlinkat),
      SCMP_SYS(access),
      SCMP_SYS(faccessat),
      SCMP_SYS(faccessat2),
      SCMP_SYS(fadvise64),
      SCMP_SYS(getcwd),
      // the request socket and the memory files that carry bytes in and out
      SCMP_SYS(recvmsg),
      SCMP_SYS(sendmsg),
      SCMP_SYS(memfd_create),
      SCMP_SYS(poll),
      SCMP_SYS(ppoll),
      SCMP_SYS(pipe2),
      SCMP_SYS(eventfd2),
      // threads, signals, time
      SCMP_SYS(futex),
      SCMP_SYS(set_robust_list),
      SCMP_SYS(get_robust_list),
      SCMP_SYS(rseq),
      SCMP_SYS(set_tid_address),
      SCMP_SYS(rt_sigaction),
      SCMP_SYS(rt_sigprocmask),
      SCMP_SYS(rt_sigreturn),
      SCMP_SYS(sigaltstack),
      SCMP_SYS(sched_yield),
      SCMP_SYS(sched_getaffinity),
      SCMP_SYS(getpid),
      SCMP_SYS(gettid),
      SCMP_SYS(getppid),
      SCMP_SYS(getuid),
      SCMP_SYS(geteuid),
      SCMP_SYS(getgid),
      SCMP_SYS(getegid),
      SCMP_SYS(getresuid),
      SCMP_SYS(getresgid),
      SCMP_SYS(clock_gettime),
      SCMP_SYS(clock_getres),
      SCMP_SYS(clock_nanosleep),
      SCMP_SYS(nanosleep),
      SCMP_SYS(gettimeofday),
      SCMP_SYS(time),
      SCMP_SYS(getrandom),
      SCMP_SYS(getrusage),
      SCMP_SYS(sysinfo),
      SCMP_SYS(uname),
      SCMP_SYS(restart_syscall),
      SCMP_SYS(exit),
      SCMP_SYS(exit_group),
  };
  for (int syscallNumber : allowedSyscalls) {
    if (seccomp_rule_add(ctx, SCMP_ACT_ALLOW, syscallNumber, 0) != 0) {
      failure = "seccomp_rule_add failed";
      return false;
    }
  }
  // Opening only for reading: no write access, no creating, no truncating.
  constexpr scmp_datum_t writingFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
  // Threads only (a new process would be a way around the limits); glibc falls back from
  // clone3, whose flags a filter cannot see, to clone.
// libseccomp's argument macros leave the second datum of one-value comparisons to its default.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wmissing-field-initializers"
#endif
  const int rules[] = {
      seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1,
                       SCMP_A2(SCMP_CMP_MASKED_EQ, writingFlags, 0)),
      seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(open), 1,
                       SCMP_A1(SCMP_CMP_MASKED_EQ, writingFlags, 0)),
      seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                       SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)),
      seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0),
      // Reading limits, never raising them.
      seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, SCMP_A2(SCMP_CMP_EQ, 0)),
      seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(getrlimit), 0),
      // Signals to itself only (abort).
      seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                       SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(getpid()))),
      // Thread names.
      seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME)),
      seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_EQ, PR_GET_NAME)),
  };
#ifdef __clang__
#pragma clang diagnostic pop
#endif
  for (int rule : rules) {
    if (rule != 0) {
      failure = "seccomp_rule_add failed";
      return false;
    }
  }
  // Every thread, should a library have started one already.
  if (seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1) != 0 || seccomp_load(ctx) != 0) {
    failure = "seccomp_load failed";
    return false;
  }
  return true;
}

bool setLimit(int resource, rlim_t soft, rlim_t hard, std::string &failure) {
  const rlimit limit{soft, hard};
  if (setrlimit(resource, &limit) != 0) {
    failure = errorText("setrlimit");
    return false;
  }
  return true;
}

bool isDirectory(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string folderOf(const std::string &file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : file.substr(0, slash);
}

} // namespace

std::vector<std::string> renderReadPaths(const std::string &home) {
  std::set<std::string> folders;
  // Libraries are read where they were actually loaded from, so a package that carries its own
  // copies next to the program works as well as the build tree.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) {
      continue;
    }
    const std::string file = line.substr(slash);
    struct stat info {};
    // Only real files: "/memfd:... (deleted)" and friends name no folder worth opening.
    if (stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      folders.insert(folderOf(file));
    }
  }
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    folders.insert(folderOf(std::string(self, static_cast<size_t>(length))));
  }
  const char *fixed[] = {"/usr/share/fonts",      "/usr/local/share/fonts", "/etc/fonts",
                         "/usr/share/fontconfig", "/var/cache/fontconfig",  "/usr/share/poppler"};
  folders.insert(std::begin(fixed), std::end(fixed));
  if (!home.empty() && home.front() == '/') {
    for (const char *below : {"/.fonts", "/.local/share/fonts", "/.cache/fontconfig"}) {
      folders.insert(home + below);
    }
  }
  std::vector<std::string> result;
  for (const std::string &folder : folders) {
    if (!folder.empty() && folder != "/" && isDirectory(folder)) {
      result.push_back(folder);
    }
  }
  return result;
}

SandboxResult applySandbox(const std::vector<std::string> &readPaths, const SandboxLimits &limits) {
  SandboxResult result;
  if (!setLimit(RLIMIT_CORE, 0, 0, result.failure)) {
    return result;
  }
  if (limits.addressSpaceBytes > 0 &&
      !setLimit(RLIMIT_AS, static_cast<rlim_t>(limits.addressSpaceBytes),
                static_cast<rlim_t>(limits.addressSpaceBytes), result.failure)) {
    return result;
  }
  // SIGXCPU at the soft limit, SIGKILL a second later.
  if (limits.cpuSeconds > 0 &&
      !setLimit(RLIMIT_CPU, static_cast<rlim_t>(limits.cpuSeconds),
                static_cast<rlim_t>(limits.cpuSeconds + 1), result.failure)) {
    return result;
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    result.failure = errorText("PR_SET_NO_NEW_PRIVS");
    return result;
  }
  result.landlockAbi = landlockAbi();
  if (result.landlockAbi > 0 && !restrictReads(result.landlockAbi, readPaths, result.failure)) {
    return result;
  }
  if (!loadSyscallFilter(result.failure)) {
    return result;
  }
  result.applied = true;
  return result;
}

} // namespace vornic::thumbnail
