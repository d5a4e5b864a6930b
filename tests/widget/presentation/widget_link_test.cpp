/*
 * Checks the links that the widget builds: one to the calendar, one per event, and the join link
 * of a conference. An event link nests one query inside another, so its values are percent-encoded
 * twice. The helpers undo this in the same order: they parse the link, decode its single "path"
 * item, then decode the query inside that path. Most event tests compare the resulting items;
 * exact strings are used where the encoding itself matters, and one test has Node read the link
 * back.
 */
#include "widget/presentation/widget_link.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <uriparser/Uri.h>
#include <vector>

namespace vornic::presentation {

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// A standard form decoding of a query ('+' reads as a space, as URLSearchParams reads it).
Items decodeQuery(const std::string &query) {
  // The library allocates the list, so ownership passes to the unique_ptr below, which frees it on
  // return.
  UriQueryListA *list = nullptr;
  int count = 0;
  EXPECT_EQ(uriDissectQueryMallocExA(&list, &count, query.data(), query.data() + query.size(),
                                     URI_TRUE, URI_BR_DONT_TOUCH),
            URI_SUCCESS);
  std::unique_ptr<UriQueryListA, void (*)(UriQueryListA *)> owner(list, uriFreeQueryListA);
  Items items;
  for (UriQueryListA *item = list; item; item = item->next) {
    // A key without "=" has a null value and is recorded as empty. Values arrive as C strings, so
    // one holding a NUL byte would be cut there; the NUL test searches the raw link instead.
    items.emplace_back(item->key, item->value ? item->value : "");
  }
  return items;
}

// The items of an event link: its "path" value decoded, then that path's own query decoded.
Items eventItems(const std::string &link) {
  UriUriA uri{};
  const char *error = nullptr;
  EXPECT_EQ(uriParseSingleUriA(&uri, link.c_str(), &error), URI_SUCCESS) << link;
  // Scheme, host and query are copied into strings, and the path is checked, before the URI's
  // members are freed.
  std::string scheme(uri.scheme.first, uri.scheme.afterLast);
  std::string host(uri.hostText.first, uri.hostText.afterLast);
  std::string query(uri.query.first, uri.query.afterLast);
  // The query follows the host directly, with no path segment between them.
  EXPECT_EQ(uri.pathHead, nullptr);
  uriFreeUriMembersA(&uri);
  EXPECT_EQ(scheme, "vornicemail");
  EXPECT_EQ(host, "open");
  Items outer = decodeQuery(query);
  // An inner "&" left unencoded would split the path into several outer items and end up here. A
  // value-returning function can't use ASSERT, so it records the failure and returns no items.
  if (outer.size() != 1 || outer[0].first != "path") {
    ADD_FAILURE() << "not one path item: " << link;
    return {};
  }
  const std::string &path = outer[0].second;
  const std::string prefix = "/calendar?";
  if (path.compare(0, prefix.size(), prefix) != 0) {
    ADD_FAILURE() << "path outside /calendar: " << path;
    return {};
  }
  // Second decoding: the outer pass has turned %253D into %3D, and this one turns it into "=".
  return decodeQuery(path.substr(prefix.size()));
}

// The start has a fraction of a millisecond on purpose, so every link built from this event also
// exercises the rounding.
snapshot::CalendarWidgetEvent sampleEvent() {
  snapshot::CalendarWidgetEvent event;
  event.eventId = "evt-1";
  event.inboxId = "inbox-7";
  event.day = "2024-06-10";
  event.startMs = 1718000000000.9;
  return event;
}

TEST(CalendarLink, IsOneFixedDesktopLink) {
  EXPECT_EQ(CalendarWidgetLink::calendar(), "vornicemail://open?path=%2Fcalendar");
  // The slash of the path is encoded as well, giving %2Fcalendar.
  EXPECT_EQ(CalendarWidgetLink::desktopURL("/calendar"), CalendarWidgetLink::calendar());
}

TEST(EventLink, CarriesTheEventItemsInOrder) {
  snapshot::CalendarWidgetEvent event = sampleEvent();
  // The inner query's own "?", "=" and "&" appear as %3F, %3D and %26, so the outer parser sees a
  // single item.
  EXPECT_EQ(CalendarWidgetLink::event(event),
            "vornicemail://open?path=%2Fcalendar%3FwidgetDay%3D2024-06-10%26widgetEvent%3Devt-1"
            "%26widgetInbox%3Dinbox-7%26widgetStart%3D1718000000000");

  // An empty calendar id adds no item, and the list stays at four.
  event.calendarUid = "";
  EXPECT_EQ(eventItems(CalendarWidgetLink::event(event)),
            (Items{{"widgetDay", "2024-06-10"},
                   {"widgetEvent", "evt-1"},
                   {"widgetInbox", "inbox-7"},
                   {"widgetStart", "1718000000000"}}));
  event.calendarUid = "cal/9";
  // The calendar item comes last, after the four that are present in each event link.
  EXPECT_EQ(eventItems(CalendarWidgetLink::event(event)).back(),
            (std::pair<std::string, std::string>{"widgetCalendar", "cal/9"}));
}

TEST(EventLink, StartCarriesWholeMillisecondsOrTheDay) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> startMs;
    std::string expected;
  };
  // Fractions are cut toward zero, so -1.9 gives -1 and -0.4 gives 0 without a minus sign. A start
  // that is missing, not finite or outside the signed 64-bit range is replaced by the day. The
  // range is lopsided: -2^63 fits, but 2^63 doesn't.
  const Case cases[] = {
      {1718000000000.9, "1718000000000"},
      {-1.9, "-1"},
      {-0.4, "0"},
      {0.0, "0"},
      {std::nullopt, "2024-06-10"},
      {nan, "2024-06-10"},
      {inf, "2024-06-10"},
      {-inf, "2024-06-10"},
      {9223372036854775808.0, "2024-06-10"}, // 2^63: one past the range
      {-9223372036854775808.0, "-9223372036854775808"},
      {9223372036854774784.0, "9223372036854774784"}, // the largest double below 2^63
      {-1e19, "2024-06-10"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    snapshot::CalendarWidgetEvent event = sampleEvent();
    event.startMs = c.startMs;
    Items items = eventItems(CalendarWidgetLink::event(event));
    // Fatal, because the lines below index into the items.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[3], (std::pair<std::string, std::string>{"widgetStart", c.expected}));
    EXPECT_EQ(items[0].second, "2024-06-10");
  }
}

// Values that a query parser would split, cut or decode differently if left unencoded.
const std::string awkward = "a&b=c+d e#f%25g?h/i;j\u00E9\u65E5\u672C\U0001F600'\"<>\\\n";

TEST(EventLink, AwkwardValuesSurviveBothEncodings) {
  snapshot::CalendarWidgetEvent event = sampleEvent();
  event.eventId = awkward;
  // A bare plus would be read back as a space, so it has to become %2B and then %252B.
  event.inboxId = "+";
  // This day already looks like an escape. It must come back as the three characters "%2B", not as
  // a plus.
  event.day = "%2B";
  event.calendarUid = "==";
  // Without a start the day is used in its place, so the awkward day is encoded in two items.
  event.startMs.reset();
  const std::string link = CalendarWidgetLink::event(event);
  // Only unreserved characters and percent escapes follow the scheme's fixed part.
  EXPECT_EQ(link.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                   "-._~%",
                                   std::string("vornicemail://open?path=").size()),
            std::string::npos);
  EXPECT_EQ(eventItems(link), (Items{{"widgetDay", "%2B"},
                                     {"widgetEvent", awkward},
                                     {"widgetInbox", "+"},
                                     {"widgetStart", "%2B"},
                                     {"widgetCalendar", "=="}}));
}

TEST(EventLink, ANulByteIsEncodedAndKeepsTwoIdsApart) {
  snapshot::CalendarWidgetEvent withNul = sampleEvent(), plain = sampleEvent();
  // The length is explicit because building from a plain literal would stop at the NUL and yield
  // "ev", the same id as the other event.
  withNul.eventId = std::string("ev\0-42", 6);
  plain.eventId = "ev";
  const std::string link = CalendarWidgetLink::event(withNul);
  EXPECT_NE(link, CalendarWidgetLink::event(plain));
  // Encoded once in the event path and once more as the "path" value.
  EXPECT_NE(link.find("widgetEvent%3Dev%2500-42%26"), std::string::npos) << link;
  // Bytes are encoded one at a time with upper-case digits, including 0xFF, which is not valid
  // UTF-8.
  EXPECT_EQ(CalendarWidgetLink::percentEncoded(std::string("\0\x7F\xFF", 3)), "%00%7F%FF");
}

std::string hex(const std::string &bytes) {
  std::string out;
  char digits[3];
  // Read as unsigned, since a negative char would widen to a large value: 0xE9 could print as
  // ffffffe9 and be cut to fit the buffer.
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    out += digits;
  }
  return out;
}

// The desktop application reads links with the WHATWG URL parser; Node's is the same.
TEST(EventLink, NodeUrlSearchParamsReadsBackEveryValue) {
  std::unique_ptr<FILE, int (*)(FILE *)> probe(popen("command -v node", "r"), pclose);
  char found[512] = {};
  // The shell prints a path only when it finds node, so no output means the test is skipped, not
  // failed.
  if (!probe || !std::fgets(found, sizeof found, probe.get())) {
    GTEST_SKIP() << "node is not installed";
  }
  snapshot::CalendarWidgetEvent event = sampleEvent();
  // Four bytes, starting with a NUL. Together with the newline in the first part, this is why the
  // script prints values in hex: raw bytes would break the line-by-line comparison.
  event.eventId = awkward + std::string("\0-42", 4);
  event.inboxId = "+ +";
  event.calendarUid = "uid&x=1";
  const std::string link = CalendarWidgetLink::event(event);
  // The link holds no quote (it is all unreserved characters and escapes), so it is safe inside
  // single quotes.
  const std::string script =
      "const path = new URL(process.argv[1]).searchParams.get('path');"
      "const items = new URLSearchParams(path.slice(path.indexOf('?') + 1));"
      "for (const [k, v] of items) console.log(k + '=' + Buffer.from(v).toString('hex'));";
  // The script sits in double quotes for the shell, so it must contain no double quote, dollar
  // sign or backtick. With -e, the link is argv[1].
  const std::string command = "node -e \"" + script + "\" '" + link + "'";
  std::unique_ptr<FILE, int (*)(FILE *)> node(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(node);
  std::string output;
  char buffer[4096];
  // Reads until fread returns 0, because the output may arrive in several pieces.
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, node.get())) {
    output.append(buffer, n);
  }
  // Matches order as well as content: the items must print in the order in which the link carries
  // them.
  EXPECT_EQ(output, "widgetDay=" + hex("2024-06-10") + "\nwidgetEvent=" + hex(event.eventId) +
                        "\nwidgetInbox=" + hex("+ +") + "\nwidgetStart=" + hex("1718000000000") +
                        "\nwidgetCalendar=" + hex("uid&x=1") + "\n");
}

TEST(JoinLink, AcceptsOnlyWebAddresses) {
  struct Case {
    std::optional<std::string> conferenceUrl;
    bool accepted;
  };
  // The scheme must be http or https in any letter case, followed directly by a colon, which is
  // why "httpsx:" fails and a bare "https:" passes. Spaces, control characters and non-ASCII bytes
  // are refused anywhere in the address. The last row's length of 22 covers 20 visible characters,
  // the NUL and the "x" after it.
  const Case cases[] = {
      {"https://meet.example.com/abc-defg?pwd=1#x", true},
      {"HTTPS://Zoom.example.com/j/123", true},
      {"Http://example.com", true},
      {"https:", true},
      {std::nullopt, false},
      {"", false},
      {"zoommtg://zoom.us/join?confno=123", false},
      {"tel:+15551234567", false},
      {"//example.com/no-scheme", false},
      {"meet.example.com/abc", false},
      {"https://exa mple.com/", false},
      {"https://example.com/\u00E9", false},
      {"https://example.com/\n", false},
      {"ht tps://example.com", false},
      {"javascript:alert(1)", false},
      {"httpsx://example.com", false},
      {std::string("https://example.com/\0x", 22), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.conferenceUrl));
    snapshot::CalendarWidgetEvent event = sampleEvent();
    event.conferenceUrl = c.conferenceUrl;
    std::optional<std::string> link = CalendarWidgetLink::join(event);
    if (c.accepted) {
      EXPECT_EQ(link, c.conferenceUrl); // unchanged, scheme case included
    } else {
      // A refused address gives no link at all, not an empty string.
      EXPECT_EQ(link, std::nullopt);
    }
  }
}

} // namespace

} // namespace vornic::presentation
