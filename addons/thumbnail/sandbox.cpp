#include "addons/thumbnail/sandbox.h"

#include "platform/container/file_descriptor.h"
#include "platform/number/number.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <memory>
#include <sched.h>
#include <seccomp.h>
#include <set>
#include <sstream>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <ucontext.h>
#include <unistd.h>
#include <utility>

namespace vornic::thumbnail {

namespace {

using container::FileDescriptor;
using error::Error;

// ---------------------------------------------------------------------------------------------
// seccomp: the allow-list. One line per call, or per allowed argument value of a call that takes
// a command or flag word. Anything else fails with EPERM, so a library that probes for an
// optional call degrades instead of dying. What it stops: running programs, new processes,
// sockets, tracing or reading other processes, signals to anyone but itself (also the indirect
// ones: F_SETOWN, F_SETSIG, F_SETLEASE, F_NOTIFY, O_ASYNC), opening anything for writing,
// memory files, namespaces and mounts, raising limits.

// (argument & mask) == value, on the argument's low 32 bits unless the mask says otherwise.
constexpr scmp_arg_cmp argIs(unsigned index, scmp_datum_t value,
                             scmp_datum_t mask = 0xffffffffULL) {
  return {index, SCMP_CMP_MASKED_EQ, mask, value};
}

// Stands for this process's id, known only when the filter is built.
constexpr scmp_datum_t ownProcess = ~scmp_datum_t{0};

struct Allowed {
  int call;
  int argCount;
  std::array<scmp_arg_cmp, 2> args;
  const char *reason;
};

constexpr Allowed always(int call, const char *reason) {
  return {call, 0, {}, reason};
}
constexpr Allowed when(int call, scmp_arg_cmp arg, const char *reason) {
  return {call, 1, {arg, {}}, reason};
}
constexpr Allowed when(int call, scmp_arg_cmp first, scmp_arg_cmp second, const char *reason) {
  return {call, 2, {first, second}, reason};
}

// Writing, creating or truncating on open.
constexpr scmp_datum_t writingOpenFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
// What glibc's pthread_create passes to clone, apart from the thread-id bookkeeping bits.
constexpr scmp_datum_t threadFlags =
    CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
constexpr scmp_datum_t threadIdFlags =
    CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID | CLONE_CHILD_SETTID;

constexpr Allowed allowedCalls[] = {
    always(SCMP_SYS(brk), "heap"),
    always(SCMP_SYS(mmap), "heap, thread stacks, mapping libraries and fonts"),
    always(SCMP_SYS(munmap), "heap"),
    always(SCMP_SYS(mremap), "heap"),
    always(SCMP_SYS(mprotect), "thread stack guards, the loader"),
    when(SCMP_SYS(madvise), argIs(2, MADV_NORMAL), "allocators"),
    when(SCMP_SYS(madvise), argIs(2, MADV_RANDOM), "allocators"),
    when(SCMP_SYS(madvise), argIs(2, MADV_SEQUENTIAL), "allocators"),
    when(SCMP_SYS(madvise), argIs(2, MADV_WILLNEED), "allocators"),
    when(SCMP_SYS(madvise), argIs(2, MADV_DONTNEED), "allocators returning pages"),
    when(SCMP_SYS(madvise), argIs(2, MADV_FREE), "allocators returning pages"),
    when(SCMP_SYS(madvise), argIs(2, MADV_HUGEPAGE), "allocators"),
    when(SCMP_SYS(madvise), argIs(2, MADV_NOHUGEPAGE), "allocators"),
    when(SCMP_SYS(madvise), argIs(2, MADV_DONTDUMP), "allocators"),
    always(SCMP_SYS(mincore), "allocators"),
    always(SCMP_SYS(read), "descriptors already open: the socket, fonts, the attachment"),
    always(SCMP_SYS(readv), "stdio"),
    always(SCMP_SYS(pread64), "the attachment, fonts"),
    always(SCMP_SYS(preadv), "fonts"),
    always(SCMP_SYS(write), "the socket, the result, /dev/null"),
    always(SCMP_SYS(writev), "stdio"),
    always(SCMP_SYS(pwrite64), "the result"),
    always(SCMP_SYS(close), "descriptors"),
    always(SCMP_SYS(lseek), "reading files"),
    when(SCMP_SYS(fcntl), argIs(1, F_GETFD), "close-on-exec checks"),
    when(SCMP_SYS(fcntl), argIs(1, F_SETFD), "close-on-exec"),
    when(SCMP_SYS(fcntl), argIs(1, F_GETFL), "access mode checks"),
    when(SCMP_SYS(fcntl), argIs(1, F_SETFL), argIs(2, 0, O_ASYNC),
         "non-blocking mode; never O_ASYNC, which signals the descriptor's owner"),
    when(SCMP_SYS(fcntl), argIs(1, F_DUPFD_CLOEXEC), "libraries duplicating descriptors"),
    when(SCMP_SYS(fcntl), argIs(1, F_GET_SEALS), "checking the memory files"),
    always(SCMP_SYS(dup), "libraries duplicating descriptors"),
    always(SCMP_SYS(dup3), "libraries duplicating descriptors"),
    when(SCMP_SYS(ioctl), argIs(1, TCGETS), "isatty in stdio"),
    always(SCMP_SYS(fstat), "file sizes"),
    always(SCMP_SYS(newfstatat), "fontconfig"),
    always(SCMP_SYS(stat), "fontconfig"),
    always(SCMP_SYS(lstat), "fontconfig"),
    always(SCMP_SYS(statx), "fontconfig"),
    always(SCMP_SYS(getdents64), "fontconfig listing font folders"),
    always(SCMP_SYS(readlink), "the loader"),
    always(SCMP_SYS(readlinkat), "the loader"),
    always(SCMP_SYS(access), "fontconfig"),
    always(SCMP_SYS(faccessat), "fontconfig"),
    always(SCMP_SYS(faccessat2), "fontconfig"),
    always(SCMP_SYS(fadvise64), "reading files"),
    always(SCMP_SYS(getcwd), "the loader"),
    when(SCMP_SYS(openat), argIs(2, 0, writingOpenFlags), "opening for reading only"),
    when(SCMP_SYS(open), argIs(1, 0, writingOpenFlags), "opening for reading only"),
    always(SCMP_SYS(recvmsg), "requests"),
    always(SCMP_SYS(sendmsg), "replies"),
    always(SCMP_SYS(poll), "GLib's main context"),
    always(SCMP_SYS(ppoll), "GLib's main context"),
    when(SCMP_SYS(pipe2), argIs(1, 0, ~scmp_datum_t{O_CLOEXEC | O_NONBLOCK}),
         "GLib's wake-ups; plain pipes only"),
    always(SCMP_SYS(eventfd2), "GLib's wake-ups"),
    when(SCMP_SYS(clone), argIs(0, threadFlags, ~threadIdFlags),
         "threads, exactly as glibc starts them: no process, no namespace"),
    always(SCMP_SYS(futex), "threads"),
    always(SCMP_SYS(set_robust_list), "threads"),
    always(SCMP_SYS(get_robust_list), "threads"),
    always(SCMP_SYS(rseq), "threads"),
    always(SCMP_SYS(set_tid_address), "threads"),
    always(SCMP_SYS(sched_yield), "threads"),
    always(SCMP_SYS(sched_getaffinity), "counting processors"),
    when(SCMP_SYS(prctl), argIs(0, PR_SET_NAME), "thread names"),
    when(SCMP_SYS(prctl), argIs(0, PR_GET_NAME), "thread names"),
    always(SCMP_SYS(rt_sigaction), "signal handlers"),
    always(SCMP_SYS(rt_sigprocmask), "signal masks"),
    always(SCMP_SYS(rt_sigreturn), "signal handlers"),
    always(SCMP_SYS(sigaltstack), "signal handlers"),
    when(SCMP_SYS(tgkill), argIs(0, ownProcess), "signals to its own threads (abort)"),
    always(SCMP_SYS(getpid), "identity"),
    always(SCMP_SYS(gettid), "identity"),
    always(SCMP_SYS(getppid), "identity"),
    always(SCMP_SYS(getuid), "identity"),
    always(SCMP_SYS(geteuid), "identity"),
    always(SCMP_SYS(getgid), "identity"),
    always(SCMP_SYS(getegid), "identity"),
    always(SCMP_SYS(getresuid), "identity"),
    always(SCMP_SYS(getresgid), "identity"),
    when(SCMP_SYS(prlimit64), argIs(0, 0), argIs(2, 0, ~scmp_datum_t{0}),
         "reading its own limits, never setting any"),
    always(SCMP_SYS(getrlimit), "reading its own limits"),
    always(SCMP_SYS(clock_gettime), "time"),
    always(SCMP_SYS(clock_getres), "time"),
    always(SCMP_SYS(clock_nanosleep), "time"),
    always(SCMP_SYS(nanosleep), "time"),
    always(SCMP_SYS(gettimeofday), "time"),
    always(SCMP_SYS(time), "time"),
    always(SCMP_SYS(getrandom), "hash seeds"),
    always(SCMP_SYS(getrusage), "libvips' memory accounting"),
    always(SCMP_SYS(sysinfo), "libvips' memory accounting"),
    always(SCMP_SYS(uname), "glibc"),
    always(SCMP_SYS(restart_syscall), "interrupted calls"),
    always(SCMP_SYS(exit), "threads ending"),
    always(SCMP_SYS(exit_group), "leaving"),
    when(SCMP_SYS(seccomp), argIs(0, SECCOMP_SET_MODE_FILTER),
         argIs(1, 0,
               0xffffffffULL &
                   ~scmp_datum_t{SECCOMP_FILTER_FLAG_TSYNC | SECCOMP_FILTER_FLAG_TSYNC_ESRCH}),
         "adding filters, which can only refuse more (no new threads once warm); on every "
         "thread at most, never with a listener, logging or speculation flags"),
    when(SCMP_SYS(seccomp), argIs(0, SECCOMP_GET_ACTION_AVAIL), argIs(1, 0), "libseccomp probing"),
};

// Calls that tell of a path without opening it: its existence, size and times. Landlock
// confines opens but not these, so where no namespace hides the rest of the file system they are
// trapped and answered by answerByOpening().
constexpr int pathStatCalls[] = {SCMP_SYS(stat),      SCMP_SYS(lstat),  SCMP_SYS(newfstatat),
                                 SCMP_SYS(statx),     SCMP_SYS(access), SCMP_SYS(faccessat),
                                 SCMP_SYS(faccessat2)};

// Opens what a stat-family call names the way an open for reading would be (so Landlock decides
// what it may see), or gives the negative error. A symbolic link not to be followed is reported
// as what it points to: the link itself cannot be opened for reading.
long openForStat(long folder, const char *path, bool follow) {
  constexpr long flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  long fd = syscall(SYS_openat, folder, path, flags | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0 && errno == ELOOP && !follow) {
    fd = syscall(SYS_openat, folder, path, flags);
  }
  return fd < 0 ? -errno : fd;
}

// Fills `info` for what `folder` and `path` name; 0 or the negative error.
long statByOpening(long folder, const char *path, long atFlags, struct stat *info) {
  if (path != nullptr && path[0] == '\0' && (atFlags & AT_EMPTY_PATH) != 0) {
    return syscall(SYS_fstat, folder, info) == 0 ? 0 : -errno;
  }
  const long fd = openForStat(folder, path, (atFlags & AT_SYMLINK_NOFOLLOW) == 0);
  if (fd < 0) {
    return fd;
  }
  const long result = syscall(SYS_fstat, fd, info) == 0 ? 0 : -errno;
  syscall(SYS_close, fd);
  return result;
}

statx_timestamp timestampOf(const timespec &time) {
  return {time.tv_sec, static_cast<uint32_t>(time.tv_nsec), 0};
}

long statxByOpening(long folder, const char *path, long atFlags, struct statx *out) {
  struct stat info {};
  const long result = statByOpening(folder, path, atFlags, &info);
  if (result != 0) {
    return result;
  }
  *out = {};
  out->stx_mask = STATX_BASIC_STATS;
  out->stx_blksize = static_cast<uint32_t>(info.st_blksize);
  out->stx_nlink = static_cast<uint32_t>(info.st_nlink);
  out->stx_uid = info.st_uid;
  out->stx_gid = info.st_gid;
  out->stx_mode = static_cast<uint16_t>(info.st_mode);
  out->stx_ino = info.st_ino;
  out->stx_size = static_cast<uint64_t>(info.st_size);
  out->stx_blocks = static_cast<uint64_t>(info.st_blocks);
  out->stx_atime = timestampOf(info.st_atim);
  out->stx_ctime = timestampOf(info.st_ctim);
  out->stx_mtime = timestampOf(info.st_mtim);
  out->stx_rdev_major = major(info.st_rdev);
  out->stx_rdev_minor = minor(info.st_rdev);
  out->stx_dev_major = major(info.st_dev);
  out->stx_dev_minor = minor(info.st_dev);
  return 0;
}

// Readable when it opens for reading; never writable (nothing is, in here); executable as its
// mode says.
long accessByOpening(long folder, const char *path, long mode) {
  const long fd = openForStat(folder, path, true);
  if (fd < 0) {
    return fd;
  }
  struct stat info {};
  const bool known = syscall(SYS_fstat, fd, &info) == 0;
  syscall(SYS_close, fd);
  if ((mode & W_OK) != 0 || ((mode & X_OK) != 0 && (!known || (info.st_mode & 0111) == 0))) {
    return -EACCES;
  }
  return 0;
}

// SIGSYS, for a trapped call: answers it in its place, in the caller's return register.
void answerByOpening(int, siginfo_t *info, void *context) {
  const int savedErrno = errno;
  auto &registers = static_cast<ucontext_t *>(context)->uc_mcontext.gregs;
  const auto arg = [&registers](int index) {
    constexpr int order[] = {REG_RDI, REG_RSI, REG_RDX, REG_R10, REG_R8, REG_R9};
    return static_cast<long>(registers[order[index]]);
  };
  const auto pointer = [&arg](int index) { return reinterpret_cast<void *>(arg(index)); };
  const auto text = [&arg](int index) { return reinterpret_cast<const char *>(arg(index)); };
  long result = -ENOSYS;
  switch (info->si_syscall) {
  case SYS_stat:
    result = statByOpening(AT_FDCWD, text(0), 0, static_cast<struct stat *>(pointer(1)));
    break;
  case SYS_lstat:
    result = statByOpening(AT_FDCWD, text(0), AT_SYMLINK_NOFOLLOW,
                           static_cast<struct stat *>(pointer(1)));
    break;
  case SYS_newfstatat:
    result = statByOpening(arg(0), text(1), arg(3), static_cast<struct stat *>(pointer(2)));
    break;
  case SYS_statx:
    result = statxByOpening(arg(0), text(1), arg(2), static_cast<struct statx *>(pointer(4)));
    break;
  case SYS_access:
    result = accessByOpening(AT_FDCWD, text(0), arg(1));
    break;
  case SYS_faccessat:
  case SYS_faccessat2:
    result = accessByOpening(arg(0), text(1), arg(2));
    break;
  default:
    result = -EPERM;
  }
  registers[REG_RAX] = result;
  errno = savedErrno;
}

struct SeccompRelease {
  void operator()(scmp_filter_ctx context) const { seccomp_release(context); }
};

// With `trapPathStats`, the calls of pathStatCalls are answered by answerByOpening().
error::Result<void> loadSyscallFilter(bool trapPathStats) {
  std::unique_ptr<void, SeccompRelease> context(seccomp_init(SCMP_ACT_ERRNO(EPERM)));
  if (!context) {
    return Error{"seccomp_init failed"};
  }
  if (trapPathStats) {
    struct sigaction action {};
    action.sa_sigaction = answerByOpening;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSYS, &action, nullptr) != 0) {
      return Error{std::string("sigaction SIGSYS: ") + std::strerror(errno)};
    }
    for (const int call : pathStatCalls) {
      if (seccomp_rule_add(context.get(), SCMP_ACT_TRAP, call, 0) != 0) {
        return Error{"seccomp_rule_add failed (trapping the stat family)"};
      }
    }
  }
  for (const Allowed &allowed : allowedCalls) {
    if (trapPathStats && std::find(std::begin(pathStatCalls), std::end(pathStatCalls),
                                   allowed.call) != std::end(pathStatCalls)) {
      continue;
    }
    std::array<scmp_arg_cmp, 2> args = allowed.args;
    for (scmp_arg_cmp &arg : args) {
      if (arg.datum_b == ownProcess) {
        arg.datum_b = static_cast<scmp_datum_t>(getpid());
      }
    }
    if (seccomp_rule_add_array(context.get(), SCMP_ACT_ALLOW, allowed.call,
                               static_cast<unsigned>(allowed.argCount), args.data()) != 0) {
      return Error{std::string("seccomp_rule_add failed (") + allowed.reason + ")"};
    }
  }
  // glibc falls back from clone3, whose flags a filter cannot see, to clone.
  if (seccomp_rule_add(context.get(), SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) != 0) {
    return Error{"seccomp_rule_add failed (clone3)"};
  }
  // Every thread, should a library have started one already.
  if (seccomp_attr_set(context.get(), SCMP_FLTATR_CTL_TSYNC, 1) != 0 ||
      seccomp_load(context.get()) != 0) {
    return Error{"seccomp_load failed"};
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Landlock: reads only beneath the given folders. Also refuses, where the kernel's ABI knows
// them, TCP (4), abstract sockets and signals (6), which seccomp refuses on every kernel.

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

// What failed, with errno's text.
Error systemError(const std::string &what) {
  return Error{what + ": " + std::strerror(errno)};
}

int kernelLandlockAbi() {
  const long abi =
      syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

error::Result<void> restrictReads(int abi, const std::vector<std::string> &paths) {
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
  const FileDescriptor rulesetFd(
      static_cast<int>(syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0)));
  if (rulesetFd.get() < 0) {
    return systemError("landlock_create_ruleset");
  }
  for (const std::string &path : paths) {
    const FileDescriptor parent(open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat info {};
    if (parent.get() < 0 || fstat(parent.get(), &info) != 0) {
      continue; // gone since it was listed: nothing to allow
    }
    LandlockPathBeneath rule;
    rule.allowedAccess = S_ISDIR(info.st_mode) ? fsRead : LANDLOCK_ACCESS_FS_READ_FILE;
    rule.parentFd = parent.get();
    if (syscall(SYS_landlock_add_rule, rulesetFd.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0) !=
        0) {
      return systemError("landlock_add_rule " + path);
    }
  }
  if (syscall(SYS_landlock_restrict_self, rulesetFd.get(), 0) != 0) {
    return systemError("landlock_restrict_self");
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Namespaces, for kernels without Landlock: a user and mount namespace whose root is an empty
// tmpfs holding read-only binds of the given folders, and nothing else: no /proc, no /etc, no
// HOME. The same uid inside, so the files read are those the user could read.

bool writeFile(const char *path, const std::string &text) {
  const FileDescriptor fd(open(path, O_WRONLY | O_CLOEXEC));
  return fd.get() >= 0 &&
         write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool makeFolders(const std::string &path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) {
      return true;
    }
  }
}

// Flags a bind mount in a user namespace must keep from its source (the kernel locks them).
unsigned long lockedFlags(int fd) {
  struct statvfs info {};
  if (fstatvfs(fd, &info) != 0) {
    return 0;
  }
  unsigned long flags = 0;
  const std::pair<unsigned long, unsigned long> map[] = {
      {ST_NOSUID, MS_NOSUID},   {ST_NODEV, MS_NODEV},           {ST_NOEXEC, MS_NOEXEC},
      {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
  for (const auto &[have, keep] : map) {
    if ((info.f_flag & have) != 0) {
      flags |= keep;
    }
  }
  return flags;
}

constexpr uid_t nobody = 65534;

error::Result<void> confineByNamespaces(const std::vector<std::string> &paths) {
  // Root becomes nobody first: its files stay out of reach, and the kernel applies the limit on
  // threads, which it never applies to root. (Changing ids leaves a process undumpable, which
  // would hide its own /proc files from it; it is undumpable again once they are written, so
  // that no other process of nobody's can trace it.)
  const bool wasRoot = geteuid() == 0;
  if (wasRoot && (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                  setresuid(nobody, nobody, nobody) != 0 || prctl(PR_SET_DUMPABLE, 1) != 0)) {
    return systemError("leaving root");
  }
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return systemError("unshare");
  }
  if (!writeFile("/proc/self/setgroups", "deny") ||
      !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
    return systemError("user namespace mapping");
  }
  if (wasRoot && prctl(PR_SET_DUMPABLE, 0) != 0) {
    return systemError("PR_SET_DUMPABLE");
  }
  // Folders already visible through a listed parent need no bind of their own. The sources are
  // held open (in the new namespace, where binds must come from) before anything is mounted, so a
  // folder under /tmp stays reachable below.
  std::vector<std::pair<std::string, FileDescriptor>> sources;
  for (const std::string &path : std::set<std::string>(paths.begin(), paths.end())) {
    if (!sources.empty() && path.starts_with(sources.back().first + "/")) {
      continue;
    }
    FileDescriptor fd(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
      sources.emplace_back(path, std::move(fd));
    }
  }
  const std::string root = "/tmp";
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=64k") != 0) {
    return systemError("mounting the new root");
  }
  for (const auto &[path, fd] : sources) {
    const std::string target = root + path;
    const std::string source = "/proc/self/fd/" + std::to_string(fd.get());
    if (!makeFolders(target) ||
        mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, target.c_str(), nullptr,
              MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | lockedFlags(fd.get()),
              nullptr) != 0) {
      return systemError("binding " + path);
    }
  }
  sources.clear();
  // The old root is stacked under the new one and detached: nothing of it stays reachable.
  if (chdir(root.c_str()) != 0 || syscall(SYS_pivot_root, ".", ".") != 0 ||
      umount2(".", MNT_DETACH) != 0 || chdir("/") != 0 ||
      mount(nullptr, "/", nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
    return systemError("pivot_root");
  }
  // The namespace's capabilities are of no further use; seccomp refuses what they would allow.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2] = {};
  if (syscall(SYS_capset, &header, none) != 0) {
    return systemError("capset");
  }
  return {};
}

// ---------------------------------------------------------------------------------------------

error::Result<void> setLimit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  if (setrlimit(resource, &limit) != 0) {
    return systemError("setrlimit");
  }
  return {};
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

error::Result<void> forbidNewThreads() {
  std::unique_ptr<void, SeccompRelease> context(seccomp_init(SCMP_ACT_ALLOW));
  // no_new_privs is set already, and setting it again is refused by the first filter.
  if (!context || seccomp_attr_set(context.get(), SCMP_FLTATR_CTL_NNP, 0) != 0 ||
      seccomp_rule_add(context.get(), SCMP_ACT_ERRNO(EAGAIN), SCMP_SYS(clone), 0) != 0 ||
      seccomp_attr_set(context.get(), SCMP_FLTATR_CTL_TSYNC, 1) != 0 ||
      seccomp_load(context.get()) != 0) {
    return Error{"seccomp: the filter against new threads could not be loaded"};
  }
  return {};
}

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

error::Result<SandboxLevel, SandboxRefusal> applySandbox(const std::vector<std::string> &readPaths,
                                                         const SandboxLimits &limits,
                                                         const KernelAnswers &kernel) {
  SandboxLevel level;
  const auto refuse = [&level](Error error) {
    return SandboxRefusal{std::move(error.message), level.landlockAbi};
  };
  // A handful of descriptors: a decoder holds a few files at a time, and a helper that keeps
  // more (memory files, pipes) only makes its own calls fail.
  if (auto set = setLimit(RLIMIT_CORE, 0, 0); !set) {
    return refuse(std::move(set).error());
  }
  if (auto set = setLimit(RLIMIT_NOFILE, 64, 64); !set) {
    return refuse(std::move(set).error());
  }
  if (limits.addressSpaceBytes > 0) {
    const auto bytes = static_cast<rlim_t>(limits.addressSpaceBytes);
    if (auto set = setLimit(RLIMIT_AS, bytes, bytes); !set) {
      return refuse(std::move(set).error());
    }
  }
  // SIGXCPU at the soft limit, SIGKILL a second later.
  if (limits.cpuSeconds > 0) {
    if (auto set = setLimit(RLIMIT_CPU, static_cast<rlim_t>(limits.cpuSeconds),
                            static_cast<rlim_t>(limits.cpuSeconds + 1));
        !set) {
      return refuse(std::move(set).error());
    }
  }
  level.landlockAbi = kernel.landlockAbi >= 0 ? std::min(kernel.landlockAbi, kernelLandlockAbi())
                                              : kernelLandlockAbi();
  // Namespaces wherever they can be had, Landlock or not: each confines reads on its own, and a
  // namespace of its own also bounds the helper's threads. They need the mount calls that
  // seccomp refuses, so they come first.
  // Changing credentials (new ids, a new user namespace) clears the parent-death signal; it is
  // set again once they are settled.
  int parentDeathSignal = 0;
  prctl(PR_GET_PDEATHSIG, &parentDeathSignal);
  std::string why;
  if (kernel.namespacesRefused) {
    errno = EPERM;
    why = systemError("unshare").message;
  } else if (auto confined = confineByNamespaces(readPaths); !confined) {
    why = confined.error().message;
  } else {
    level.namespaces = true;
    // Counted per user in this namespace, so this counts the helper's own threads.
    level.threadsBounded = setLimit(RLIMIT_NPROC, threadLimit, threadLimit).ok();
  }
  if (parentDeathSignal != 0 && prctl(PR_SET_PDEATHSIG, parentDeathSignal) != 0) {
    return refuse(systemError("PR_SET_PDEATHSIG"));
  }
  if (!level.namespaces && level.landlockAbi < 1) {
    return refuse(Error{"this kernel has no Landlock and refused a user namespace (" + why + ")"});
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return refuse(systemError("PR_SET_NO_NEW_PRIVS"));
  }
  if (level.landlockAbi >= 1) {
    if (auto restricted = restrictReads(level.landlockAbi, readPaths); !restricted) {
      return refuse(std::move(restricted).error());
    }
    level.landlock = true;
  }
  if (auto filtered = loadSyscallFilter(!level.namespaces); !filtered) {
    return refuse(std::move(filtered).error());
  }
  return level;
}

void closeDescriptorsFrom(int first, const KernelAnswers &kernel) {
  if (!kernel.closeRangeMissing && close_range(first, ~0U, 0) == 0) {
    return;
  }
  std::vector<int> open;
  if (DIR *listing = opendir("/proc/self/fd"); listing != nullptr) {
    while (const dirent *entry = readdir(listing)) {
      // Also ".." and "." are listed.
      const std::optional<std::int64_t> fd = number::parseInteger(entry->d_name);
      if (fd && *fd >= first && *fd != dirfd(listing)) {
        open.push_back(static_cast<int>(*fd));
      }
    }
    closedir(listing);
  } else {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t last = std::min<rlim_t>(limit.rlim_cur, rlim_t{1} << 20);
    for (rlim_t fd = static_cast<rlim_t>(first); fd < last; ++fd) {
      open.push_back(static_cast<int>(fd));
    }
  }
  for (const int fd : open) {
    close(fd);
  }
}

} // namespace vornic::thumbnail
