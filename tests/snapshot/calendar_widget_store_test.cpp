#include "snapshot/calendar_widget_store.h"

#include "platform/bundle/main_bundle.h"
#include "platform/container/file_descriptor.h"
#include "platform/container/files.h"
#include "tests/support/temp_home.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vornic::snapshot {

namespace {

const std::string group = "group.test.vornic";
const std::string snapshotText =
    R"({"version":1,"windowStart":0,"windowEnd":1e15,"events":[{"day":"2024-01-01","id":"a"},5]})";

void writeFile(const fs::path &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string plistWith(const std::string &entry) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entry +
         "</dict></plist>\n";
}

mode_t permissions(const fs::path &path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Each test runs in a private home with its own Info.plist beside the test program.
class Store : public ::testing::Test {
protected:
  void SetUp() override { setGroup(group); }
  void TearDown() override { fs::remove(info()); }

  static fs::path info() { return bundle::mainBundleDirectory() / "Info.plist"; }
  static void setInfo(const std::string &xml) { writeFile(info(), xml); }
  static void setGroup(const std::string &id) {
    setInfo(plistWith("<key>AppGroupIdentifier</key><string>" + id + "</string>"));
  }
  fs::path container() const { return home.root() / "data" / "group-containers" / group; }
  fs::path file() const { return container() / "calendar-widget-snapshot.json"; }
  void makeContainer() const { fs::create_directories(container()); }

  testsupport::TempHome home;
};

TEST_F(Store, LocatesTheFileInTheGroupContainer) {
  EXPECT_EQ(CalendarWidgetStore::appGroupIdentifier(), group);
  EXPECT_EQ(CalendarWidgetStore::fileURL(), file());
  EXPECT_FALSE(fs::exists(container())) << "looking the file up creates nothing";
}

TEST_F(Store, WithoutAGroupEveryOperationSaysSo) {
  const std::string noGroup = "No AppGroupIdentifier in Info.plist \xE2\x80\x94 the calendar "
                              "widget plugin did not run. (read " +
                              info().string() + ")";
  const std::pair<const char *, std::string> rows[] = {
      {"no Info.plist", ""},
      {"missing key", plistWith("<key>Other</key><string>x</string>")},
      {"empty", plistWith("<key>AppGroupIdentifier</key><string></string>")},
      {"a number", plistWith("<key>AppGroupIdentifier</key><integer>5</integer>")},
      {"traversal", plistWith("<key>AppGroupIdentifier</key><string>..</string>")},
      {"slash", plistWith("<key>AppGroupIdentifier</key><string>a/../../b</string>")},
      {"leading dot", plistWith("<key>AppGroupIdentifier</key><string>.hidden</string>")},
      {"not a plist", "garbage"},
  };
  makeContainer();
  writeFile(file(), snapshotText);
  for (const auto &[name, plist] : rows) {
    SCOPED_TRACE(name);
    fs::remove(info());
    if (!plist.empty()) {
      setInfo(plist);
    }
    EXPECT_FALSE(CalendarWidgetStore::fileURL());
    EXPECT_FALSE(CalendarWidgetStore::read());
    auto written = CalendarWidgetStore::write(snapshotText);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, CalendarWidgetStoreError::Code::noAppGroup);
    EXPECT_EQ(written.error().message, noGroup);
    auto cleared = CalendarWidgetStore::clear();
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().message, noGroup);
  }
  EXPECT_TRUE(fs::exists(file())) << "nothing stored was touched";
}

// An installed program's folder is read-only: the user's own Info.plist for that folder, under the
// configuration folder, is read instead of the folder's, and is the one a failure names.
TEST_F(Store, TheUsersOwnInfoPlistForTheFolderIsReadFirst) {
  const fs::path own = home.root() / "config" / "vornic" / "bundles" /
                       bundle::mainBundleDirectory().relative_path() / "Info.plist";
  EXPECT_EQ(bundle::infoDictionaryPath(bundle::mainBundleDirectory()), info());
  fs::create_directories(own.parent_path());
  writeFile(own, plistWith("<key>AppGroupIdentifier</key><string>group.own</string>"));
  EXPECT_EQ(bundle::infoDictionaryPath(bundle::mainBundleDirectory()), own);
  EXPECT_EQ(CalendarWidgetStore::appGroupIdentifier(), "group.own");
  writeFile(own, plistWith(""));
  auto written = CalendarWidgetStore::write(snapshotText);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find("(read " + own.string() + ")"), std::string::npos)
      << written.error().message;
}

TEST_F(Store, NoHomeMeansNoContainer) {
  testsupport::ScopedEnv home("HOME", nullptr);
  testsupport::ScopedEnv data("XDG_DATA_HOME", nullptr);
  // getpwuid may still name a home folder; only check that nothing crashes and the lookup is sane.
  auto url = CalendarWidgetStore::fileURL();
  if (url) {
    EXPECT_EQ(url->filename(), "calendar-widget-snapshot.json");
  }
}

TEST_F(Store, BinaryInfoPlistIsRead) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "AppGroupIdentifier", plist_new_string(group.c_str()));
  char *bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict, &bytes, &length);
  plist_free(dict);
  ASSERT_TRUE(bytes);
  setInfo(std::string(bytes, length));
  free(bytes);
  EXPECT_EQ(CalendarWidgetStore::appGroupIdentifier(), group);
}

TEST_F(Store, WriteNeedsTheContainerFolder) {
  auto failed = CalendarWidgetStore::write(snapshotText);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, CalendarWidgetStoreError::Code::platform);
  EXPECT_NE(failed.error().message.find(container().string()), std::string::npos)
      << failed.error().message;
  EXPECT_NE(failed.error().message.find("No such file or directory"), std::string::npos);
  makeContainer();
  EXPECT_TRUE(CalendarWidgetStore::write(snapshotText));
}

TEST_F(Store, WriteStoresTheTextByteForByteAt0600) {
  makeContainer();
  writeFile(file(), "old");
  fs::permissions(file(), fs::perms(0644));
  const std::string text = "{\"version\":1,\n  \"title\":\"caf\xC3\xA9\"  }";
  ASSERT_TRUE(CalendarWidgetStore::write(text));
  EXPECT_EQ(readFile(file()), text);
  EXPECT_EQ(permissions(file()), 0600);
  for (const auto &entry : fs::directory_iterator(container())) {
    EXPECT_EQ(entry.path().filename(), "calendar-widget-snapshot.json") << "no temporary left";
  }
}

TEST_F(Store, WriteRefusesInvalidUtf8AndKeepsTheOldFile) {
  makeContainer();
  ASSERT_TRUE(CalendarWidgetStore::write(snapshotText));
  auto failed = CalendarWidgetStore::write("{\"title\":\"\xC3\x28\"}");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, CalendarWidgetStoreError::Code::notUtf8);
  EXPECT_EQ(failed.error().message, "Calendar widget snapshot was not valid UTF-8.");
  EXPECT_EQ(readFile(file()), snapshotText);
}

TEST_F(Store, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  makeContainer();
  ASSERT_TRUE(CalendarWidgetStore::write(snapshotText));
  // A file-size limit makes the write itself fail, for root too.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = CalendarWidgetStore::write(std::string(4096, ' ') + "{}");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, CalendarWidgetStoreError::Code::platform);
  EXPECT_EQ(failed.error().message, "write '" + file().string() + "': File too large");
  EXPECT_EQ(readFile(file()), snapshotText);
  for (const auto &entry : fs::directory_iterator(container())) {
    EXPECT_EQ(entry.path().filename(), "calendar-widget-snapshot.json") << "no temporary left";
  }
}

TEST_F(Store, ReadGivesTheDecodedSnapshotOrNothing) {
  makeContainer();
  ASSERT_TRUE(CalendarWidgetStore::write(snapshotText));
  auto snapshot = CalendarWidgetStore::read();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot, CalendarWidgetSnapshot::decode(snapshotText));
  EXPECT_EQ(snapshot->events.size(), 1u);

  const std::pair<const char *, std::string> unreadable[] = {
      {"version 2", R"({"version":2})"},
      {"truncated", snapshotText.substr(0, snapshotText.size() / 2)},
      {"empty", ""},
      {"not an object", "[1]"},
  };
  for (const auto &[name, bytes] : unreadable) {
    SCOPED_TRACE(name);
    writeFile(file(), bytes);
    EXPECT_FALSE(CalendarWidgetStore::read());
  }
  fs::remove(file());
  EXPECT_FALSE(CalendarWidgetStore::read());
  fs::create_directory(file());
  EXPECT_FALSE(CalendarWidgetStore::read()) << "a folder in place of the file";
  EXPECT_FALSE(CalendarWidgetStore::clear()) << "removing a folder is a platform failure";
}

TEST_F(Store, AFileLongerThanAnySnapshotIsUnreadable) {
  makeContainer();
  // Padded with spaces to the publisher's limit, and one byte over it.
  const std::string longest =
      snapshotText + std::string(calendarWidgetSnapshotByteLimit - snapshotText.size(), ' ');
  writeFile(file(), longest);
  EXPECT_TRUE(CalendarWidgetStore::read());
  writeFile(file(), longest + " ");
  EXPECT_FALSE(CalendarWidgetStore::read());
}

TEST_F(Store, ClearRemovesTheFileAndSucceedsWithoutOne) {
  makeContainer();
  EXPECT_TRUE(CalendarWidgetStore::clear());
  ASSERT_TRUE(CalendarWidgetStore::write(snapshotText));
  EXPECT_TRUE(CalendarWidgetStore::clear());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(CalendarWidgetStore::clear());
}

TEST_F(Store, ReaderNeverSeesATornFile) {
  makeContainer();
  // Two texts of different sizes, both valid; a torn read would fail to decode or mix them.
  std::string small = snapshotText;
  std::string large = R"({"version":1,"windowStart":0,"windowEnd":1e15,"events":[)";
  for (int i = 0; i < 2000; ++i) {
    large +=
        (i ? "," : "") + std::string(R"({"day":"2024-01-01","id":"e)") + std::to_string(i) + "\"}";
  }
  large += "]}";
  ASSERT_TRUE(CalendarWidgetStore::write(small));

  // The writer goes on until the reader has read a while, so that reads overlap writes however
  // the two processes are scheduled.
  int enough[2];
  ASSERT_EQ(::pipe2(enough, O_CLOEXEC), 0);
  pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(enough[1]);
    pollfd told{enough[0], POLLIN, 0};
    for (int i = 0; i < 400 || ::poll(&told, 1, 0) == 0; ++i) {
      if (!CalendarWidgetStore::write(i % 2 ? small : large)) {
        ::_exit(1);
      }
    }
    ::_exit(0);
  }
  ::close(enough[0]);
  // Closed once enough reads are done, or when a failed check leaves the test.
  container::FileDescriptor stopWriting(enough[1]);
  int reads = 0;
  int status = 0;
  while (::waitpid(writer, &status, WNOHANG) == 0) {
    auto snapshot = CalendarWidgetStore::read();
    ASSERT_TRUE(snapshot) << "read " << reads << " saw a partial file";
    ASSERT_TRUE(snapshot->events.size() == 1 || snapshot->events.size() == 2000);
    if (++reads == 200) {
      stopWriting.reset();
    }
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GE(reads, 200);
}

TEST_F(Store, ReadTakesAFifoOrDeviceForNoSnapshotWithoutWaiting) {
  makeContainer();
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_FALSE(CalendarWidgetStore::read()) << "a FIFO with no writer";
  fs::remove(file());
  fs::create_symlink("/dev/zero", file());
  EXPECT_FALSE(CalendarWidgetStore::read()) << "an endless device";
}

TEST_F(Store, WriteRemovesTemporariesThatKilledWritesLeft) {
  makeContainer();
  const fs::path stale = container() / ".calendar-widget-snapshot.json.Ab3xYz";
  const fs::path live = container() / ".calendar-widget-snapshot.json.Live01";
  const fs::path other = container() / ".other.json.Ab3xYz";
  for (const auto &path : {stale, live, other}) {
    writeFile(path, "partial");
  }
  // A writer still at work holds the lock on its temporary file.
  container::FileDescriptor working(::open(live.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(working.get(), LOCK_EX), 0);
  ASSERT_TRUE(CalendarWidgetStore::write(snapshotText));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other)) << "only temporaries of the file's own name";
  EXPECT_EQ(readFile(file()), snapshotText);
}

TEST_F(Store, WritersWithNamedTemporariesNeverRemoveEachOthers) {
  // Where the file system has no unnamed files, each writer's temporary has a name from the
  // start; another writer's clean-up must never take it for one a killed writer left.
  makeContainer();
  constexpr int writers = 4;
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0; i < 150; ++i) {
        auto written = container::writeFileAtomically(file(), snapshotText, 0600,
                                                      container::TemporaryFile::named);
        if (!written) {
          std::fprintf(stderr, "%s\n", written.error().message.c_str());
          ::_exit(1);
        }
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(readFile(file()), snapshotText);
}

} // namespace

} // namespace vornic::snapshot
