// What a started child gets of this process (descriptors, environment, signals), and that it is
// killed with its group and reaped.
#include "platform/process/process.h"

#include "platform/container/file_descriptor.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vornic::process {
namespace {

using container::FileDescriptor;

struct Outcome {
  std::string output; // what it wrote on descriptor `to`
  // Raw wait status, to be read with WIFEXITED and its kin; -1 when the spawn failed.
  int status = -1;
};

// Runs `launch` with a pipe as its descriptor `to`, to its end.
Outcome runToEnd(Launch launch, int to = 1) {
  int ends[2];
  EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
  FileDescriptor readEnd(ends[0]);
  FileDescriptor writeEnd(ends[1]);
  // Each pair is the child's descriptor number, then this process's descriptor to put there; -1
  // stands for /dev/null.
  launch.descriptors.push_back({to, writeEnd.get()});
  auto pid = spawn(launch);
  EXPECT_TRUE(pid) << (pid ? "" : pid.error().message);
  // The read loop below ends only at end of file, which comes once every write end is closed.
  // Holding this one open would make it wait forever.
  writeEnd.reset();
  Outcome run;
  char chunk[4096];
  for (ssize_t got = 0; (got = read(readEnd.get(), chunk, sizeof chunk)) > 0;) {
    run.output.append(chunk, static_cast<size_t>(got));
  }
  // Reaped only after the pipe is drained: a child blocked on a full pipe would never exit.
  run.status = pid ? reap(*pid) : -1;
  return run;
}

TEST(Process, TheChildGetsItsDescriptorsAndACleanedEnvironment) {
  setenv("VORNIC_PROCESS_TEST", "kept", 1);
  setenv("LD_LIBRARY_PATH", "/nowhere", 1);
  struct Row {
    const char *name;
    Environment environment;
    const char *output;
  };
  const Row rows[] = {
      {"empty", Environment::empty, "-|-\n"},
      {"without loader settings", Environment::withoutLoaderSettings, "kept|-\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // The shell prints "-" for a variable that is unset or empty, so "kept|-" means the first
    // variable came through and LD_LIBRARY_PATH did not. Descriptor 1 is /dev/null here, so the
    // text arrives only if descriptor 3 was set up.
    const Outcome run =
        runToEnd({"/bin/sh",
                  {"-c", "echo \"${VORNIC_PROCESS_TEST:--}|${LD_LIBRARY_PATH:--}\" >&3"},
                  {{0, -1}, {1, -1}},
                  row.environment},
                 3);
    EXPECT_EQ(run.output, row.output);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  }
  unsetenv("LD_LIBRARY_PATH");
  // Descriptor 0 is /dev/null: reading it ends at once.
  EXPECT_EQ(runToEnd({"/bin/sh", {"-c", "cat; echo done"}, {{0, -1}}}).output, "done\n");
  // A program that cannot be executed is reported by spawn itself, not as a pid whose child then
  // fails.
  EXPECT_FALSE(spawn({"/nonexistent/program"}));
}

// Whether a child ignores SIGPIPE and SIGUSR1, as the kernel lists what it ignores.
std::pair<bool, bool> ignoresPipeAndUser1(std::vector<int> defaults) {
  // grep opens /proc/self, so the line it prints describes grep itself, after exec. Exec keeps
  // ignored signals ignored, which is why they have to be reset for a child.
  const Outcome run = runToEnd({"/bin/grep",
                                {"SigIgn", "/proc/self/status"},
                                {{0, -1}},
                                Environment::empty,
                                std::move(defaults)});
  // The line is a label, a tab and a hexadecimal mask; strtoull skips the tab.
  const unsigned long long mask =
      std::strtoull(run.output.c_str() + run.output.find('\t'), nullptr, 16);
  // Signal n is bit n - 1: SIGPIPE, 13, is tested with mask 0x1000.
  const auto bit = [mask](int signal) { return (mask >> (signal - 1) & 1) != 0; };
  return {bit(SIGPIPE), bit(SIGUSR1)};
}

TEST(Process, SignalsThisProcessIgnoresAreDefaultAgainAsAsked) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction savedPipe {};
  struct sigaction savedUser {};
  sigaction(SIGPIPE, &ignore, &savedPipe);
  sigaction(SIGUSR1, &ignore, &savedUser);
  EXPECT_EQ(ignoresPipeAndUser1({}), std::make_pair(false, false));
  // An empty list resets both signals, but a list that names some resets just those, so SIGUSR1
  // stays ignored here.
  EXPECT_EQ(ignoresPipeAndUser1({SIGPIPE}), std::make_pair(false, true));
  // Signal dispositions belong to the whole process, so they are put back for the tests that run
  // after this one.
  sigaction(SIGPIPE, &savedPipe, nullptr);
  sigaction(SIGUSR1, &savedUser, nullptr);
}

// True when the process has no stat file (the text is then empty) or is a zombie waiting for its
// parent. The state letter follows the command name, which is in parentheses and may itself
// contain ") ", hence the search from the end: in "12 (sleep) S" it finds the parenthesis and
// reads S two characters on.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(") ");
  return close == std::string::npos || text[close + 2] == 'Z';
}

TEST(Process, AGroupIsKilledWholeAndTheChildReaped) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  FileDescriptor readEnd(ends[0]);
  FileDescriptor writeEnd(ends[1]);
  // It starts a grandchild in its group, says which, and waits.
  auto pid = spawn({"/bin/sh",
                    {"-c", "sleep 600 & echo $! >&3; wait"},
                    {{0, -1}, {1, -1}, {3, writeEnd.get()}},
                    Environment::empty,
                    {},
                    true});
  ASSERT_TRUE(pid);
  writeEnd.reset();
  char text[32] = {};
  // One byte is left unread so that the text stays zero-terminated for atoi.
  ASSERT_GT(read(readEnd.get(), text, sizeof text - 1), 0);
  const pid_t grandchild = std::atoi(text);
  // The child leads a group of its own and the grandchild inherits it, so killing the group
  // reaches both but not this process.
  EXPECT_EQ(getpgid(*pid), *pid);
  EXPECT_EQ(getpgid(grandchild), *pid);
  auto running = reapIfEnded(*pid);
  ASSERT_TRUE(running);
  // A successful result without a status means the child is still running.
  EXPECT_FALSE(*running);

  killGroup(*pid);
  const int status = reap(*pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The grandchild, now init's, goes too (its end is init's to reap).
  for (int i = 0; i < 6000 && !gone(grandchild); ++i) {
    // At most 6000 waits of 10 ms, about a minute, before the test fails.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone(grandchild));
  // Reaped: no longer this process's to wait for.
  EXPECT_FALSE(reapIfEnded(*pid));
  EXPECT_EQ(reap(*pid), -1);
}

TEST(Process, AKilledChildIsReapedWithoutBlocking) {
  auto pid = spawn({"/bin/sleep", {"600"}, {{0, -1}, {1, -1}}});
  ASSERT_TRUE(pid);
  killProcess(*pid);
  std::optional<int> status;
  for (int i = 0; i < 6000 && !status; ++i) {
    // A status can be collected only once, so the loop has to stop at the first one: another call
    // would return an error and fail the assertion below.
    auto reaped = reapIfEnded(*pid);
    ASSERT_TRUE(reaped);
    status = *reaped;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
}

TEST(Process, WhatAChildSaidIsSplitIntoItsNonBlankLines) {
  const std::pair<std::string_view, std::vector<std::string_view>> rows[] = {
      {"", {}},
      {"\n\r\n", {}},
      {"one", {"one"}},
      {"first\r\n\nno calendar\n", {"first", "no calendar"}},
      {" spaced \nlast", {" spaced ", "last"}},
  };
  for (const auto &[text, lines] : rows) {
    SCOPED_TRACE(std::string(text));
    // Carriage returns go with the line ends and empty lines are dropped, but spaces within a line
    // stay, and a last line needs no newline.
    EXPECT_EQ(saidLines(text), lines);
  }
}

} // namespace
} // namespace vornic::process
