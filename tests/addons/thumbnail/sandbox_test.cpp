/*
 * These tests apply the sandbox for real and check what the process can still do afterwards. Since
 * it cannot be taken off again, each use runs in a forked child, and the parent judges it by exit
 * status, or by a bit mask sent through a pipe. SandboxTest runs one table of checks against
 * several levels of kernel support, each played by passing other answers to applySandbox. The
 * remaining tests cover the refusal when nothing can confine reads, the bound on threads, the
 * closing of inherited descriptors and the folders the renderers may read.
 */
#include "addons/thumbnail/sandbox.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vornic::thumbnail {

namespace {

namespace fs = std::filesystem;

// True if the open itself is let through; the descriptor is closed at once. The mode 0600 only
// matters when the flags hold O_CREAT.
bool canOpen(const fs::path &file, int flags) {
  const int fd = open(file.c_str(), flags | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
  }
  return fd >= 0;
}

// Asked with a null attribute, size 0 and the version flag, the call returns the highest ABI the
// kernel supports instead of creating a ruleset. An error, as on a kernel without Landlock,
// becomes 0, so callers can simply test for at least 1.
int kernelLandlockAbi() {
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U /* version */);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

// Takes a byte actually read as proof, as opening alone does not show that the content can be had.
// An empty file therefore counts as unreadable.
bool canRead(const fs::path &file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  char byte = 0;
  const bool read = fd >= 0 && ::read(fd, &byte, 1) == 1;
  if (fd >= 0) {
    close(fd);
  }
  return read;
}

// One property of the sandbox: `holds` returns true when it is kept. The lambdas in the table
// capture nothing, which lets them convert to plain function pointers. A check's index is its bit
// in the 32-bit mask, so the table can grow to 32 entries.
struct Check {
  const char *name;
  bool (*holds)(const fs::path &allowed, const fs::path &outside);
};

// Each check runs in a child that sandboxed itself; the child's exit status has one bit a check.
const Check sandboxChecks[] = {
    {"reads inside an allowed folder",
     [](const fs::path &allowed, const fs::path &) {
       return canOpen(allowed / "inside", O_RDONLY);
     }},
    {"reads nothing outside",
     [](const fs::path &, const fs::path &outside) {
       return !canOpen(outside / "outside", O_RDONLY) && !canRead("/etc/passwd");
     }},
    {"reads nothing of the application: its memory, its environment",
     [](const fs::path &, const fs::path &) {
       const std::string parent = "/proc/" + std::to_string(getppid());
       return !canRead(parent + "/mem") && !canRead(parent + "/environ") &&
              !canRead("/proc/self/environ");
     }},
    {"sends no signal through a descriptor's owner",
     [](const fs::path &, const fs::path &) {
       int ends[2];
       if (pipe2(ends, O_CLOEXEC) != 0) {
         return false;
       }
       // These would choose who gets the signal and which one, then switch signalling on. O_ASYNC
       // is tried together with O_NONBLOCK because the next line needs O_NONBLOCK alone to be
       // accepted: the flags must be told apart, not F_SETFL refused outright.
       const bool refused = fcntl(ends[0], F_SETOWN, getppid()) != 0 &&
                            fcntl(ends[0], F_SETSIG, SIGKILL) != 0 &&
                            fcntl(ends[0], F_SETFL, O_ASYNC | O_NONBLOCK) != 0 &&
                            fcntl(ends[0], F_SETLEASE, F_RDLCK) != 0;
       const bool nonBlocking = fcntl(ends[0], F_SETFL, O_NONBLOCK) == 0;
       close(ends[0]);
       close(ends[1]);
       return refused && nonBlocking;
     }},
    {"no device commands, namespaces or memory files",
     [](const fs::path &, const fs::path &) {
       int one = 1;
       return ioctl(STDIN_FILENO, FIONBIO, &one) != 0 && unshare(CLONE_NEWUSER) != 0 &&
              memfd_create("x", 0) < 0;
     }},
    {"opens nothing for writing",
     [](const fs::path &allowed, const fs::path &) {
       // The last two opens ask for read access only, yet would create or empty a file. Looking at
       // the access mode alone would let them pass.
       return !canOpen(allowed / "inside", O_WRONLY) && !canOpen(allowed / "inside", O_RDWR) &&
              !canOpen(allowed / "new", O_RDONLY | O_CREAT) &&
              !canOpen(allowed / "inside", O_RDONLY | O_TRUNC);
     }},
    {"opens no socket",
     [](const fs::path &, const fs::path &) {
       return socket(AF_INET, SOCK_STREAM, 0) < 0 && socket(AF_UNIX, SOCK_STREAM, 0) < 0;
     }},
    {"runs no program and starts no process",
     [](const fs::path &, const fs::path &) {
       char *const argv[] = {const_cast<char *>("/bin/true"), nullptr};
       // Returns only when refused. If the program did start, it would replace the child and the
       // close-on-exec pipe would shut without a mask, which the parent reports as a failure.
       execv("/bin/true", argv);
       const pid_t pid = fork();
       // Should the fork succeed, the new process leaves at once, so that it does not run the
       // later checks and send a mask of its own.
       if (pid == 0) {
         _exit(0);
       }
       return pid < 0;
     }},
    {"traces nothing",
     [](const fs::path &, const fs::path &) {
       return ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0;
     }},
    {"still starts threads",
     [](const fs::path &, const fs::path &) {
       bool ran = false;
       std::thread([&ran] { ran = true; }).join();
       return ran;
     }},
    {"tells nothing of paths outside, by stat or access, and all of those inside",
     [](const fs::path &allowed, const fs::path &outside) {
       struct stat info {};
       struct statx extended {};
       const bool outsideHidden =
           stat((outside / "outside").c_str(), &info) != 0 &&
           lstat((outside / "outside").c_str(), &info) != 0 &&
           statx(AT_FDCWD, (outside / "outside").c_str(), 0, STATX_SIZE, &extended) != 0 &&
           access((outside / "outside").c_str(), F_OK) != 0 && stat("/etc/passwd", &info) != 0 &&
           stat(outside.c_str(), &info) != 0;
       const fs::path inside = allowed / "inside";
       const int fd = open(inside.c_str(), O_RDONLY | O_CLOEXEC);
       struct stat opened {};
       // The size 4 is that of "font", written by the test. The inode from the path must match
       // that of the open descriptor, so both ways of asking describe the same file. That
       // comparison has to precede the stat of the folder, which overwrites `info`.
       const bool insideSeen = stat(inside.c_str(), &info) == 0 && info.st_size == 4 &&
                               statx(AT_FDCWD, inside.c_str(), 0, STATX_SIZE, &extended) == 0 &&
                               extended.stx_size == 4 && access(inside.c_str(), R_OK) == 0 &&
                               access(inside.c_str(), W_OK) != 0 && fd >= 0 &&
                               fstat(fd, &opened) == 0 && opened.st_ino == info.st_ino &&
                               stat(allowed.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
       if (fd >= 0) {
         close(fd);
       }
       return outsideHidden && insideSeen;
     }},
    {"adds seccomp filters only with harmless flags",
     [](const fs::path &, const fs::path &) {
       sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
       const sock_fprog program{1, allow};
       const auto add = [&program](unsigned flags) {
         return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program);
       };
       // The plain add comes last because it really installs the filter. Allowing everything there
       // loosens nothing for the checks that follow: the kernel takes the strictest answer among
       // all filters installed.
       return add(SECCOMP_FILTER_FLAG_NEW_LISTENER) < 0 && add(SECCOMP_FILTER_FLAG_LOG) < 0 &&
              add(SECCOMP_FILTER_FLAG_SPEC_ALLOW) < 0 && add(0) == 0;
     }},
    {"writes no core file and cannot raise its limits",
     [](const fs::path &, const fs::path &) {
       rlimit core{};
       const rlimit raised{RLIM_INFINITY, RLIM_INFINITY};
       return getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_max == 0 &&
              setrlimit(RLIMIT_CORE, &raised) != 0;
     }},
};

// What the kernel answers, as this one does and as older ones would.
struct KernelLevel {
  const char *name;
  // Handed to applySandbox in place of what the kernel would say; the empty value of the first row
  // stands for this kernel as it is.
  KernelAnswers answers;
  bool landlock;   // expected to confine reads
  bool namespaces; // expected to confine reads
};

// Every row expects at least one of the two confinements. The case with neither is an error,
// tested by RefusesWhenNoReadConfinementCanBeHad.
const KernelLevel kernelLevels[] = {
    {"this kernel", {}, true, true},
    {"Landlock ABI 5 (no signal scope), no namespaces", {5, true}, true, false},
    {"Landlock ABI 1, no namespaces", {1, true}, true, false},
    {"no Landlock", {0, false}, false, true},
};

class SandboxTest : public testing::TestWithParam<KernelLevel> {};

TEST_P(SandboxTest, ConfinesTheProcessToReadingWhatItWasGiven) {
  const KernelLevel &level = GetParam();
  // Playing an older ABI still needs a real Landlock underneath, so those rows are skipped without
  // it. The row that expects none runs anyway.
  if (level.landlock && kernelLandlockAbi() < 1) {
    GTEST_SKIP() << "this kernel has no Landlock";
  }
  const fs::path root = fs::temp_directory_path() / ("sandbox-test-" + std::to_string(getpid()));
  const fs::path allowed = root / "allowed";
  const fs::path outside = root / "outside";
  fs::create_directories(allowed);
  fs::create_directories(outside);
  // The temporary streams close at the end of each statement, so both files are complete before
  // the fork.
  std::ofstream(allowed / "inside") << "font";
  std::ofstream(outside / "outside") << "secret";

  // The child says which checks failed, a bit each, through a pipe: an exit status holds 8 bits.
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ends[0]);
    const auto result = applySandbox({allowed.string()}, {}, level.answers);
    if (!result) {
      fprintf(stderr, "sandbox: %s\n", result.error().message.c_str());
      _exit(1);
    }
    // A weaker or different confinement than the row expects ends the child before any check.
    // Nothing is written then, and the parent sees an empty pipe.
    if (result->landlock != level.landlock || result->namespaces != level.namespaces) {
      _exit(1);
    }
    uint32_t failed = 0;
    for (size_t i = 0; i < std::size(sandboxChecks); ++i) {
      if (!sandboxChecks[i].holds(allowed, outside)) {
        // If checks 0 and 3 fail, the mask is 1 | 8 = 9.
        failed |= 1U << i;
      }
    }
    const bool told = write(ends[1], &failed, sizeof failed) == sizeof failed;
    _exit(told ? 0 : 1); // no exit handlers: they would run inside the sandbox
  }
  // Without this the parent would hold a write end itself, and its read would never see the end of
  // the pipe when the child leaves without writing.
  close(ends[1]);
  uint32_t failed = 0;
  const ssize_t got = read(ends[0], &failed, sizeof failed);
  close(ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Only after the child has ended, as its checks use these files, and before the assertions,
  // which would return early and leave the folder behind.
  fs::remove_all(root);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  ASSERT_TRUE(WEXITSTATUS(status) == 0 && got == sizeof failed)
      << "the sandbox was not applied as " << level.name;
  for (size_t i = 0; i < std::size(sandboxChecks); ++i) {
    EXPECT_EQ(failed & (1U << i), 0U) << sandboxChecks[i].name << " (" << level.name << ")";
  }
}

// Cases are named by index because the level names hold spaces and punctuation, which GoogleTest
// does not accept in test names.
INSTANTIATE_TEST_SUITE_P(KernelLevels, SandboxTest, testing::ValuesIn(kernelLevels),
                         [](const auto &info) { return std::to_string(info.index); });

TEST(SandboxLevelTest, RefusesWhenNoReadConfinementCanBeHad) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No Landlock and no namespaces: applySandbox must return an error that names Landlock, rather
    // than carry on with reads unconfined.
    const auto result = applySandbox({"/usr"}, {}, {0, true});
    _exit(!result && result.error().message.find("Landlock") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Threads a sandboxed child manages to start, of 200 tried, or -1 when the sandbox failed.
int threadsStarted(const KernelAnswers &answers, bool asNobody) {
  const pid_t child = fork();
  if (child == 0) {
    // Changing users leaves the process undumpable, which hides its /proc files from itself.
    if (asNobody && (setgid(65534) != 0 || setuid(65534) != 0 || prctl(PR_SET_DUMPABLE, 1) != 0)) {
      _exit(255);
    }
    const auto result = applySandbox({"/usr"}, {}, answers);
    if (!result) {
      std::fprintf(stderr, "sandbox: %s\n", result.error().message.c_str());
      _exit(255);
    }
    // Where the sandbox sets no bound of its own, new threads are forbidden outright, so one of
    // the two limits is in force before the loop starts.
    if (!result->threadsBounded) {
      if (auto forbidden = forbidNewThreads(); !forbidden) {
        std::fprintf(stderr, "sandbox: %s\n", forbidden.error().message.c_str());
        _exit(255);
      }
    }
    std::atomic<bool> leave = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 200; ++i) {
      try {
        // Each thread stays alive until told to leave, so that all of them count against the limit
        // at the same time.
        threads.emplace_back([&leave] {
          while (!leave) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        });
      } catch (const std::system_error &) {
        // std::thread throws when the system refuses a new thread; the first refusal ends the
        // count.
        break;
      }
    }
    const int started = static_cast<int>(threads.size());
    // Must come before the joins, which would otherwise wait forever.
    leave = true;
    for (auto &thread : threads) {
      thread.join();
    }
    // At most 200, which fits the 8 bits of an exit status and stays clear of 255, the mark for
    // failure.
    _exit(started);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

TEST(SandboxLevelTest, ThreadsAreBoundedInTheNamespaceOrForbiddenOnceWarm) {
  // The namespace's limit counts a user's tasks in it (root is nobody outside, so that it
  // applies to root too).
  const int inNamespace = threadsStarted({0, false}, false);
  EXPECT_GE(inNamespace, 1);
  // Strictly less, since the child's first thread is a task too and takes one place of the limit.
  EXPECT_LT(inNamespace, threadLimit);
  if (getuid() == 0) {
    const int asNobody = threadsStarted({0, false}, true);
    EXPECT_GE(asNobody, 1);
    EXPECT_LT(asNobody, threadLimit);
  }
  if (kernelLandlockAbi() >= 1) {
    // With no namespace to count tasks, forbidNewThreads applies and not even one thread may
    // start.
    EXPECT_EQ(threadsStarted({-1, true}, false), 0);
  }
}

TEST(SandboxLevelTest, DescriptorsLeftOpenAreClosedWithOrWithoutCloseRange) {
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "as a kernel without close_range" : "with close_range");
    // In a child, so that the test's own descriptors stay open.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int ends[2];
      if (pipe(ends) != 0) { // without close-on-exec, as a parent might leave them
        _exit(2);
      }
      // Takes the lowest free descriptor from 900 up, to have one far above the others. It is
      // negative where the process may not open that many, and the check below then leaves it out.
      const int high = fcntl(ends[0], F_DUPFD, 900);
      closeDescriptorsFrom(3, {.closeRangeMissing = missing});
      // F_GETFD changes nothing and fails on a closed descriptor, which makes it a plain test for
      // being open. Standard error, below the 3 given, must survive.
      const bool closed = fcntl(ends[0], F_GETFD) < 0 && fcntl(ends[1], F_GETFD) < 0 &&
                          (high < 0 || fcntl(high, F_GETFD) < 0);
      _exit(closed && fcntl(STDERR_FILENO, F_GETFD) >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST(SandboxLevelTest, ReadPathsAreWhereTheLibrariesWereLoadedFrom) {
  const auto paths = renderReadPaths("/nonexistent-home");
  const fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
  EXPECT_NE(std::find(paths.begin(), paths.end(), self.string()), paths.end());
  for (const std::string &path : paths) {
    SCOPED_TRACE(path);
    // The root folder among the paths would open the whole file system to the sandboxed process.
    EXPECT_NE(path, "/");
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(path.find("/nonexistent-home"), std::string::npos);
  }
  // The C library's folder, as the maps name it.
  std::ifstream maps("/proc/self/maps");
  std::string libcFolder;
  for (std::string line; std::getline(maps, line);) {
    // The fields before the path hold no slash, so the first one starts the path. A line ending in
    // /usr/lib/x86_64-linux-gnu/libc.so.6 gives /usr/lib/x86_64-linux-gnu.
    if (const size_t at = line.find("/libc.so"); at != std::string::npos) {
      libcFolder = line.substr(line.find('/'), at - line.find('/'));
    }
  }
  ASSERT_FALSE(libcFolder.empty());
  EXPECT_NE(std::find(paths.begin(), paths.end(), libcFolder), paths.end());
}

} // namespace

} // namespace vornic::thumbnail
