#include "addons/publisher/calendar_widget_publisher.h"

#include "platform/bundle/main_bundle.h"
#include "tests/support/temp_home.h"

#include <cstring>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vornic::publisher {

namespace {

const std::string group = "group.test.vornic";
const std::string invalid = "Invalid calendar widget snapshot";

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A version-1 snapshot padded with a string of `filler` to exactly `bytes` bytes.
std::string snapshotOfSize(size_t bytes, const std::string &filler = "a") {
  std::string text = R"({"version":1,"pad":")";
  const size_t closing = 2;
  while (text.size() + filler.size() + closing <= bytes) {
    text += filler;
  }
  text.append(bytes - closing - text.size(), 'b');
  return text + "\"}";
}

// The C entries as JavaScript reaches them: a message the caller frees, or null.
std::optional<std::string> takeMessage(char *message) {
  if (message == nullptr) {
    return std::nullopt;
  }
  std::string text(message);
  std::free(message);
  return text;
}

// Each test: a private home, an Info.plist beside the program naming the group, and a socket
// standing in for the widget host to catch reload requests.
class Publisher : public ::testing::Test {
protected:
  void SetUp() override {
    setInfo("<key>AppGroupIdentifier</key><string>" + group + "</string>");
    const fs::path socketPath = home.root() / "state/widget-host/widget-host.sock";
    fs::create_directories(socketPath.parent_path());
    hostSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(hostSocket, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  }
  void TearDown() override {
    ::close(hostSocket);
    fs::remove(bundle::mainBundleDirectory() / "Info.plist");
  }

  static void setInfo(const std::string &entries) {
    std::ofstream(bundle::mainBundleDirectory() / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << entries
        << "</dict></plist>\n";
  }
  fs::path file() const {
    return home.root() / "data/group-containers" / group / "calendar-widget-snapshot.json";
  }
  // The reload requests received since the last call.
  std::vector<std::string> reloads() {
    std::vector<std::string> received;
    char buffer[256];
    ssize_t got;
    while ((got = ::recv(hostSocket, buffer, sizeof buffer, 0)) >= 0) {
      received.emplace_back(buffer, static_cast<size_t>(got));
    }
    return received;
  }
  void writeRegistry(const std::string &text) {
    std::ofstream(home.root() / "state/widget-host/widgets.json") << text;
  }

  testsupport::TempHome home;
  int hostSocket = -1;
  const std::vector<std::string> oneReload = {"reload VornicCalendarWidget"};
};

struct StatusAnswer {
  std::int32_t count;
  std::optional<std::string> message;
  std::thread::id thread;
};

StatusAnswer status() {
  std::promise<StatusAnswer> promise;
  calendar_widget_status(
      [](std::int32_t count, const char *message, void *context) {
        static_cast<std::promise<StatusAnswer> *>(context)->set_value(
            {count, message ? std::optional<std::string>(message) : std::nullopt,
             std::this_thread::get_id()});
      },
      &promise);
  return promise.get_future().get();
}

} // namespace

TEST_F(Publisher, StoresTheTextUnchangedCreatingTheContainerAndAsksForAReload) {
  for (const std::string &text :
       {std::string(R"({"version":1})"),
        std::string(R"( {"version":1,"events":[{"day":"2024-01-01"},5,{"x":[]}],"extra":"é"} )"),
        snapshotOfSize(calendarWidgetSnapshotByteLimit, "\xE2\x82\xAC"),
        // One event's bad value costs only that event.
        std::string(R"({"version":1,"events":[{"day":"d","title":"Lunch \ud83c"},)"
                    R"({"day":"d","start":1e400}]})")}) {
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_EQ(takeMessage(calendar_widget_publish(text.c_str())), std::nullopt);
    EXPECT_EQ(readFile(file()), text);
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(reloads(), oneReload);
  }
}

TEST_F(Publisher, RejectsWhatIsNotAVersion1SnapshotAndTouchesNothing) {
  ASSERT_EQ(takeMessage(calendar_widget_publish(R"({"version":1,"kept":true})")), std::nullopt);
  reloads();
  const std::string rows[] = {
      "",
      "{}",
      R"({"version":2})",
      R"({"version":"1"})",
      "[1]",
      R"({"version":1,"windowEnd":"soon"})",
      snapshotOfSize(calendarWidgetSnapshotByteLimit + 1),
      // Not JSON, though every key the widget reads is well formed.
      R"({"version":1,"x":[1 2]})",
      R"({"version":1,"x":[1,,]})",
      R"({"version":1,"x":1,})",
      R"({"version":1,"x":nan})",
      R"({"version":1,"x":0x10})",
      R"({"version":1,"x":+1})",
      R"({"version":1,"x":.5})",
      R"({"version":1,"x":tru})",
      R"({"version":1,"x":[1,2},"signedIn":false})",
  };
  for (const auto &text : rows) {
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_EQ(takeMessage(calendar_widget_publish(text.c_str())), invalid);
  }
  EXPECT_EQ(readFile(file()), R"({"version":1,"kept":true})");
  EXPECT_TRUE(reloads().empty());
}

TEST_F(Publisher, RepairsIllFormedUtf8BeforeStoring) {
  const std::string text = "{\"version\":1,\"note\":\"a\xFF"
                           "b\xC3\"}";
  ASSERT_EQ(takeMessage(calendar_widget_publish(text.c_str())), std::nullopt);
  EXPECT_EQ(readFile(file()), "{\"version\":1,\"note\":\"a\xEF\xBF\xBD"
                              "b\xEF\xBF\xBD\"}");
}

TEST_F(Publisher, WithoutAGroupNothingIsWrittenOrReloaded) {
  const std::string noGroup = "No AppGroupIdentifier in Info.plist \xE2\x80\x94 the calendar "
                              "widget plugin did not run. (read " +
                              (bundle::mainBundleDirectory() / "Info.plist").string() + ")";
  for (const std::string &entries :
       {std::string(), std::string("<key>AppGroupIdentifier</key><string></string>"),
        std::string("<key>AppGroupIdentifier</key><integer>3</integer>")}) {
    SCOPED_TRACE(entries);
    setInfo(entries);
    EXPECT_EQ(takeMessage(calendar_widget_publish(R"({"version":1})")), noGroup);
    EXPECT_EQ(takeMessage(calendar_widget_reset()), noGroup);
    EXPECT_FALSE(fs::exists(file().parent_path()));
    EXPECT_TRUE(reloads().empty());
  }
}

TEST_F(Publisher, AContainerThatCannotBeCreatedGivesThePlatformsMessage) {
  fs::create_directories(home.root() / "data");
  std::ofstream(home.root() / "data/group-containers") << "a file, not a folder";
  auto message = takeMessage(calendar_widget_publish(R"({"version":1})"));
  ASSERT_TRUE(message);
  EXPECT_NE(message->find((home.root() / "data/group-containers").string()), std::string::npos)
      << *message;
  EXPECT_TRUE(reloads().empty());
}

TEST_F(Publisher, ResetRemovesTheFileAndAlwaysAsksForAReload) {
  ASSERT_EQ(takeMessage(calendar_widget_publish(R"({"version":1})")), std::nullopt);
  reloads();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(takeMessage(calendar_widget_reset()), std::nullopt);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(reloads(), oneReload);
  }
}

TEST_F(Publisher, StatusCountsCalendarWidgetsOnTheHostsThread) {
  auto none = status();
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.message, std::nullopt);
  EXPECT_NE(none.thread, std::this_thread::get_id());

  writeRegistry(
      R"([{"id": 1, "kind": "VornicCalendarWidget", "family": "systemSmall", "extension": "/w"},
                    {"id": 2, "kind": "Other", "family": "systemSmall", "extension": "/w"},
                    {"id": 3, "kind": "VornicCalendarWidgetX", "family": "systemSmall", "extension": "/w"},
                    {"id": 4, "kind": "VornicCalendarWidget", "family": "systemLarge", "extension": "/w"}])");
  auto placed = status();
  EXPECT_EQ(placed.count, 2);
  EXPECT_EQ(placed.message, std::nullopt);

  writeRegistry("[{");
  auto failed = status();
  EXPECT_EQ(failed.count, -1);
  ASSERT_TRUE(failed.message);
  EXPECT_TRUE(failed.message->starts_with("Malformed widget registry '")) << *failed.message;
}

} // namespace vornic::publisher
