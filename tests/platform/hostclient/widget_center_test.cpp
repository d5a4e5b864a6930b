/*
 * Exercises the widget registry file, the JSON string quoting it relies on, and the WidgetCenter
 * calls built around it. Each test that touches files makes its own TempHome, and the helpers here
 * put the registry and the host's socket at the places under it where the tested code looks.
 * Queries read the file and answer through a callback on another thread, which the query helper
 * turns back into a plain return value. Reload requests travel as single datagrams to the socket,
 * where FakeHost takes the host's place.
 */
#include "platform/hostclient/widget_center.h"

#include "platform/hostclient/widget_registry.h"
#include "platform/json/json_writer.h"
#include "tests/support/temp_home.h"

#include <cerrno>
#include <chrono>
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

namespace vornic::hostclient {

namespace {

// This path and the one in FakeHost repeat the layout the tested code uses, so they must change
// together with it.
fs::path registryFile(const testsupport::TempHome &home) {
  return home.root() / "state" / "widget-host" / "widgets.json";
}

void writeRegistryText(const testsupport::TempHome &home, const std::string &text) {
  fs::create_directories(registryFile(home).parent_path());
  // The stream is a temporary, so it is closed and its bytes written out by the end of this
  // statement, before a query can read the file. Binary mode keeps the bytes as given.
  std::ofstream(registryFile(home), std::ios::binary) << text;
}

// A datagram socket bound where the host listens, standing in for a running host.
class FakeHost {
public:
  explicit FakeHost(const testsupport::TempHome &home) {
    path_ = home.root() / "state" / "widget-host" / "widget-host.sock";
    fs::create_directories(path_.parent_path());
    // A datagram socket keeps message boundaries, so one recv gives one whole request.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    // Only recorded here, because the fatal gtest assertions cannot be used in a constructor. Each
    // test checks bound() itself before relying on the host.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  }
  ~FakeHost() { ::close(fd_); }
  bool bound() const { return bound_; }
  // The next request, or nothing when none arrives before a bound that only catches a hang.
  std::optional<std::string> receive() {
    // Sixty seconds is a limit for a broken run, not an expected wait: a request that arrives ends
    // the call at once.
    timeval wait{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[512];
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    // An empty datagram gives an empty string; only a failed or timed-out recv gives nothing.
    return got < 0 ? std::nullopt : std::optional(std::string(buffer, static_cast<size_t>(got)));
  }
  std::optional<std::string> receiveNow() {
    char buffer[512];
    // Does not wait: with an empty queue recv fails at once and the result is nothing, which is
    // how a caller knows that the queue is drained.
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    return got < 0 ? std::nullopt : std::optional(std::string(buffer, static_cast<size_t>(got)));
  }

private:
  fs::path path_;
  int fd_ = -1;
  bool bound_ = false;
};

// The answer together with the thread the callback ran on, so a test can compare that with its
// own.
struct Answer {
  WidgetCenter::CurrentConfigurations configurations;
  std::thread::id thread;
};

Answer query() {
  std::promise<Answer> promise;
  auto future = promise.get_future();
  WidgetCenter::getCurrentConfigurations([&promise](WidgetCenter::CurrentConfigurations answer) {
    promise.set_value({std::move(answer), std::this_thread::get_id()});
  });
  // Blocks until the callback has set the value, which is also why the callback may refer to the
  // local promise. There is no time limit, so a query that did not answer would hang the test.
  return future.get();
}

} // namespace

TEST(WidgetRegistry, DecodesWidgetsAndDescribesWhatIsWrong) {
  struct Row {
    const char *text;
    std::optional<WidgetRegistry> widgets; // nothing: an error is expected
  };
  const Row rows[] = {
      {"[]", WidgetRegistry{}},
      {R"([{"id": 7, "kind": "K", "family": "systemSmall", "extension": "/bin/w"}])",
       WidgetRegistry{{7, "K", WidgetFamily::systemSmall, "/bin/w"}}},
      {R"([{"extension": "/w", "family": "systemExtraLarge", "kind": "K\u00e9", "id": 1, "x": 0}])",
       WidgetRegistry{{1, "K\xC3\xA9", WidgetFamily::systemExtraLarge, "/w", 0.0}}},
      {R"([{"id": 2, "kind": "K", "family": "systemSmall", "extension": "/w", "x": 10.5,)"
       R"( "y": -20, "output": "HDMI-1"}])",
       WidgetRegistry{{2, "K", WidgetFamily::systemSmall, "/w", 10.5, -20.0, "HDMI-1"}}},
      {R"([{"id": 1, "kind": "K", "family": "systemSmall", "extension": "/w", "x": "1"}])",
       std::nullopt},
      {R"([{"id": 1, "kind": "K", "family": "systemSmall", "extension": "/w", "output": 1}])",
       std::nullopt},
      {"", std::nullopt},
      {"{}", std::nullopt},
      {"[1]", std::nullopt},
      {R"([{"kind": "K", "family": "systemSmall", "extension": "/w"}])", std::nullopt},
      {R"([{"id": 1.5, "kind": "K", "family": "systemSmall", "extension": "/w"}])", std::nullopt},
      {R"([{"id": 1, "kind": "K", "family": "small", "extension": "/w"}])", std::nullopt},
      {R"([{"id": 1, "kind": 3, "family": "systemSmall", "extension": "/w"}])", std::nullopt},
      {R"([{"id": 1, "kind": "K", "family": "systemSmall"}])", std::nullopt},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.text);
    auto decoded = registry_file::decode(row.text);
    if (row.widgets) {
      // Fatal, because the next line dereferences the result.
      ASSERT_TRUE(decoded);
      EXPECT_EQ(*decoded, *row.widgets);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_FALSE(decoded.error().message.empty());
    }
  }
}

TEST(JsonText, StringsAreEscapedAndAlwaysUtf8) {
  // Valid UTF-8 passes through unescaped. A byte that is not part of a valid sequence becomes the
  // replacement character EF BF BD, one for each byte: the lone E9 and C3 give one each, and the
  // three bytes of the encoded surrogate give three.
  const std::pair<std::string, std::string> rows[] = {
      {"plain", R"("plain")"},
      {"q\"b\\n\n\x01", R"("q\"b\\n\n\u0001")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"caf\xE9 \xC3", "\"caf\xEF\xBF\xBD \xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // an encoded surrogate
  };
  for (const auto &[text, json] : rows) {
    SCOPED_TRACE(json);
    EXPECT_EQ(json::jsonQuoted(text), json);
    EXPECT_TRUE(json::isValidUtf8(json::jsonQuoted(text)));
  }
}

TEST(WidgetRegistry, WritesWhatItReadsBackAtomicallyAndPrivately) {
  testsupport::TempHome home;
  // The path holds a space, quotes and a backslash, and the second kind a newline and a control
  // character, so the round trip fails if writing and reading treat escapes differently.
  const WidgetRegistry widgets = {
      {1, "VornicCalendarWidget", WidgetFamily::systemMedium, "/a b/\"w\"\\x"},
      {5, "Other\n\x01", WidgetFamily::systemLarge, "/w"}};
  ASSERT_TRUE(registry_file::write(widgets));
  auto read = registry_file::read();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, widgets);
  // The file is readable and writable by its owner alone (0600), and the folder around it is
  // closed to others as well (0700).
  EXPECT_EQ(fs::status(registryFile(home)).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(registryFile(home).parent_path()).permissions(), fs::perms::owner_all);
}

// An edit that changes nothing or fails leaves the file byte for byte; a malformed registry is
// never handed to the change, so an edit cannot drop the widgets it failed to read.
TEST(WidgetRegistry, AnEditWritesOnlyWhatItChanged) {
  testsupport::TempHome home;
  // Not in the encoder's form, so any rewrite shows.
  const std::string original =
      R"([ {"id": 4, "kind": "K", "family": "systemSmall", "extension": "/w"} ])";
  // One edit and its outcome: error holds a part of the expected message, and written tells
  // whether the file should have changed. The first three cases must leave the text as it was.
  struct Case {
    const char *what;
    std::string text;
    registry_file::Change change;
    bool written;
    std::string error; // empty: none
  } cases[] = {
      {"declined", original, [](WidgetRegistry &) { return false; }, false, ""},
      {"the change's own error", original,
       [](WidgetRegistry &widgets) -> error::Result<bool> {
         // The widgets are cleared before the error is returned, so the case shows that a failed
         // change is thrown away even after it has altered the list.
         widgets.clear();
         return error::Error{"no such widget"};
       },
       false, "no such widget"},
      {"malformed", "[{]",
       [](WidgetRegistry &) -> error::Result<bool> {
         ADD_FAILURE() << "a malformed registry reached the change";
         return true;
       },
       false, "widgets.json"},
      {"changed", original,
       [](WidgetRegistry &widgets) {
         widgets.at(0).family = WidgetFamily::systemLarge;
         return true;
       },
       true, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from its own text, so an earlier edit cannot affect a later one.
    writeRegistryText(home, c.text);
    auto edited = registry_file::edit(c.change);
    std::ifstream file(registryFile(home));
    // Read as raw bytes rather than through the decoder, since a rewrite with the same widgets in
    // another layout must be noticed too.
    const std::string after{std::istreambuf_iterator<char>(file), {}};
    if (!c.error.empty()) {
      ASSERT_FALSE(edited);
      // For the malformed text the expected part is the file's name, so the message has to say
      // which file could not be read.
      EXPECT_NE(edited.error().message.find(c.error), std::string::npos) << edited.error().message;
      EXPECT_EQ(after, c.text);
    } else if (!c.written) {
      ASSERT_TRUE(edited);
      EXPECT_FALSE(*edited);
      EXPECT_EQ(after, c.text);
    } else {
      ASSERT_TRUE(edited);
      EXPECT_TRUE(*edited);
      EXPECT_EQ(registry_file::read()->at(0).family, WidgetFamily::systemLarge);
    }
  }
}

// Other programs read the registry file: its bytes stay the same for the same widgets.
TEST(WidgetRegistry, EncodesOneWidgetALineInAFixedForm) {
  EXPECT_EQ(registry_file::encode({}), "[]\n");
  // Whole numbers lose their decimals (12.0 is written as 12) and a million is written as 1e+06.
  // Widget 8 has an x but no y, so neither is written, though its output still is. Fields that are
  // not set are left out instead of being written as null.
  const WidgetRegistry widgets = {
      {1, "VornicCalendarWidget", WidgetFamily::systemMedium, "/a b/\"w\"\\x"},
      {5, "Other\n\x01\t", WidgetFamily::systemLarge, "/caf\xC3\xA9/w", 12.0, -4.5, "DP-1"},
      {7, "K", WidgetFamily::systemSmall, "/w", 0.1, 1e6},
      {8, "K", WidgetFamily::systemSmall, "/w", 3.0, std::nullopt,
       "HDMI-1"}, // half a place is none
  };
  EXPECT_EQ(registry_file::encode(widgets),
            "[\n"
            R"(  {"id": 1, "kind": "VornicCalendarWidget", "family": "systemMedium", )"
            R"("extension": "/a b/\"w\"\\x"},)"
            "\n"
            R"(  {"id": 5, "kind": "Other\n\u0001\t", "family": "systemLarge", )"
            "\"extension\": \"/caf\xC3\xA9/w\", "
            R"("x": 12, "y": -4.5, "output": "DP-1"},)"
            "\n"
            R"(  {"id": 7, "kind": "K", "family": "systemSmall", "extension": "/w", )"
            R"("x": 0.1, "y": 1e+06},)"
            "\n"
            R"(  {"id": 8, "kind": "K", "family": "systemSmall", "extension": "/w", )"
            R"("output": "HDMI-1"})"
            "\n]\n");
}

TEST(WidgetCenter, AnswersOnAThreadOfItsOwn) {
  testsupport::TempHome home;
  {
    SCOPED_TRACE("no registry file: no widget is placed");
    auto answer = query();
    ASSERT_TRUE(answer.configurations);
    EXPECT_TRUE(answer.configurations->empty());
    // The callback must not run on the thread that asked, even when there is no file to read.
    EXPECT_NE(answer.thread, std::this_thread::get_id());
  }
  {
    SCOPED_TRACE("placed widgets in registry order");
    writeRegistryText(home, R"([{"id": 1, "kind": "A", "family": "systemSmall", "extension": "/w"},
                               {"id": 2, "kind": "B", "family": "systemLarge", "extension": "/w"}])");
    auto answer = query();
    ASSERT_TRUE(answer.configurations);
    const auto &infos = *answer.configurations;
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].kind, "A");
    EXPECT_EQ(infos[1].family, "systemLarge");
    EXPECT_NE(answer.thread, std::this_thread::get_id());
  }
}

TEST(WidgetCenter, AnUnreadableOrMalformedRegistryIsADescribedError) {
  testsupport::TempHome home;
  struct Row {
    const char *name;
    std::function<void()> prepare;
    const char *expected; // part of the message
  };
  // The rows run in this order on one home, and each prepares the path from what the row before
  // left there: a file, then a folder, then a FIFO.
  const Row rows[] = {
      {"malformed", [&] { writeRegistryText(home, "[{\"id\": 1}"); },
       "Malformed widget registry '"},
      {"wrong shape", [&] { writeRegistryText(home, "{\"widgets\": []}"); }, "not an array"},
      {"a folder in its place",
       [&] {
         fs::remove(registryFile(home));
         fs::create_directories(registryFile(home));
       },
       "Is a directory"},
      {"a FIFO in its place, which must not hang the query",
       [&] {
         // The previous row left a folder here, and mkfifo fails if the name is already taken.
         fs::remove_all(registryFile(home));
         // Opening a FIFO for reading normally waits for a writer, and there is none here. The
         // query must therefore find out that this is not a regular file without such a wait.
         ASSERT_EQ(::mkfifo(registryFile(home).c_str(), 0600), 0);
       },
       "not a regular file"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    row.prepare();
    auto answer = query();
    ASSERT_FALSE(answer.configurations);
    const auto &message = answer.configurations.error().message;
    EXPECT_NE(message.find(row.expected), std::string::npos) << message;
    // Whatever the cause, the message names the full path of the registry.
    EXPECT_NE(message.find(registryFile(home).string()), std::string::npos) << message;
  }
}

TEST(WidgetCenter, ManyOverlappingQueriesEachAnswerOnce) {
  testsupport::TempHome home;
  writeRegistryText(home,
                    R"([{"id": 1, "kind": "A", "family": "systemSmall", "extension": "/w"}])");
  constexpr int count = 100;
  // Sized once before the queries start, because the callbacks hold references to its elements and
  // a growing vector would move them.
  std::vector<std::promise<size_t>> answers(count);
  for (auto &answer : answers) {
    WidgetCenter::getCurrentConfigurations([&answer](WidgetCenter::CurrentConfigurations result) {
      // A failed query reports 0, so it shows up as a mismatch with the expected 1 instead of
      // leaving the future waiting.
      answer.set_value(result ? result->size() : 0);
    });
  }
  // Waiting starts only after all 100 queries have been issued, which is what lets them overlap.
  for (auto &answer : answers) {
    EXPECT_EQ(answer.get_future().get(), 1u); // a second call would throw from set_value
  }
}

TEST(WidgetCenter, ReloadReachesAListeningHost) {
  testsupport::TempHome home;
  FakeHost host(home);
  // Checked first, since without a bound socket the receive below would wait out its full minute.
  ASSERT_TRUE(host.bound());
  WidgetCenter::reloadTimelines("VornicCalendarWidget");
  // The request is the word reload, a space and the kind, with no newline or terminator after it.
  EXPECT_EQ(host.receive(), "reload VornicCalendarWidget");
}

TEST(WidgetCenter, ReloadIsDroppedWithoutBlockingWhenNobodyListensOrTheQueueIsFull) {
  testsupport::TempHome home;
  // There is no return value to check: the call simply has to come back without throwing when the
  // socket file does not exist.
  WidgetCenter::reloadTimelines("VornicCalendarWidget"); // no socket at all
  FakeHost host(home);
  ASSERT_TRUE(host.bound());
  // Fill the host's queue until the kernel refuses more.
  int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (home.root() / "state/widget-host/widget-host.sock").c_str());
  int sent = 0;
  // The sender does not block, so the send that no longer fits fails and ends the loop. A blocking
  // sender would wait here for a reader that is not there yet.
  while (::sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr *>(&address), sizeof address) == 1) {
    ++sent;
  }
  ::close(sender);
  // At least one message went through, so the loop ended on a full queue and not on a wrong
  // address.
  ASSERT_GT(sent, 0);
  WidgetCenter::reloadTimelines("VornicCalendarWidget"); // would hang if it blocked
  // Empties the queue and finds only the filler, so the reload request was dropped, not queued for
  // later.
  while (auto message = host.receiveNow()) {
    EXPECT_EQ(*message, "x");
  }
}

} // namespace vornic::hostclient
