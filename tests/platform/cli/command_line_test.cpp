/*
 * Runs a small made-up program through the command-line layer and checks its exit status and both
 * output streams. Through call, the arguments go to run, which picks the command by its first word
 * and turns a UsageError from the handler into status 2 with the cause and usage on the error
 * stream. The later tests skip run and build Options directly, to check the values it reads and
 * the errors it throws. Options that are not given read as nothing, so handlers can tell absence
 * from a value.
 */
#include "platform/cli/command_line.h"

#include "tests/support/instant_printer.h"

#include <gtest/gtest.h>
#include <sstream>

namespace vornic::cli {

namespace {

// What one run left behind, with the two streams kept apart so a test can tell which of them was
// written.
struct Call {
  int status;
  std::string out;
  std::string err;
};

// A program whose `copy` command fails at run time when asked to, and refuses a bad --count,
// --ratio or --wait.
Call call(const std::vector<std::string> &arguments) {
  const Program program{
      "tool",
      {{"copy", "tool copy FROM TO [--count N] [--fail]", "copies FROM to TO",
        [](const std::vector<std::string> &a) {
          // The command's own name is the first element, so three elements mean the name, FROM and
          // TO.
          if (a.size() < 3) {
            throw UsageError{"copy needs FROM and TO"};
          }
          // Reading starts at index 3, after the two operands. The first list names options that
          // take a value, the second bare flags.
          Options options(a, 3, {"--count", "--ratio", "--wait"}, {"--fail"});
          // The values are read only for their checks: a bad one throws before the status is
          // chosen.
          options.positiveNumber("--count");
          options.numberIn("--ratio", 0.25, 16);
          options.integerIn("--wait", 1, 600'000, "milliseconds");
          return options.has("--fail") ? 1 : 0;
        }},
       {"status", "tool status", "", [](const std::vector<std::string> &) { return 0; }}},
      "  TOOL_HOME       where tool keeps its state\n"};
  std::ostringstream out, err;
  int status = run(program, arguments, out, err);
  return {status, out.str(), err.str()};
}

} // namespace

TEST(Cli, HelpAndVersionAnswerOnStandardOutput) {
  for (const char *word : {"--help", "-h", "help"}) {
    auto help = call({word});
    EXPECT_EQ(help.status, 0) << word;
    EXPECT_EQ(help.out.find("usage: tool copy FROM TO"), 0u) << word;
    // The status command has an empty description, so it is listed in the usage but gets no line
    // beneath it.
    EXPECT_NE(help.out.find("       tool status\n\ncopy    copies FROM to TO\n"),
              std::string::npos);
    EXPECT_NE(help.out.find("ENVIRONMENT\n  TZ "), std::string::npos);
    EXPECT_NE(help.out.find("  TOOL_HOME "), std::string::npos);
    EXPECT_NE(help.out.find("EXIT STATUS\n  0 "), std::string::npos);
    EXPECT_TRUE(help.err.empty());
  }
  auto command = call({"copy", "--help"});
  EXPECT_EQ(command.status, 0);
  // A find result of 0 means the text begins this way, with the usage line of this one command.
  EXPECT_EQ(command.out.find("usage: tool copy FROM TO [--count N] [--fail]\n\ncopy    copies"),
            0u);
  EXPECT_EQ(command.out.find("tool status"), std::string::npos) << "only the command asked about";

  auto version = call({"--version"});
  EXPECT_EQ(version.status, 0);
  // Only the leading program name is checked, so a new version number does not break the test.
  EXPECT_EQ(version.out.rfind("tool ", 0), 0u);
}

TEST(Cli, BadArgumentsExitTwoWithTheCauseAndUsage) {
  // Each row ends in status 2, whether run, the copy handler or the option reading finds the
  // fault. Values just past a limit are here on purpose: 16.000001 against 16, and -1e-300, which
  // must not pass as zero or positive. An integer option gives the same range message for 1.5 and
  // for "soon".
  const std::pair<std::vector<std::string>, std::string> rows[] = {
      {{}, "a command is needed"},
      {{"move"}, "unknown command 'move'"},
      {{"copy"}, "copy needs FROM and TO"},
      {{"copy", "a", "b", "--count"}, "--count needs a value"},
      {{"copy", "a", "b", "--count", "two"}, "--count needs a number, not 'two'"},
      {{"copy", "a", "b", "--count", "inf"}, "--count needs a number, not 'inf'"},
      {{"copy", "a", "b", "--count", "0"}, "--count needs a positive number"},
      {{"copy", "a", "b", "--count", "-1e-300"}, "--count needs a positive number"},
      {{"copy", "a", "b", "--ratio", "x"}, "--ratio needs a number, not 'x'"},
      {{"copy", "a", "b", "--ratio", "0.2"}, "--ratio needs a number from 0.25 to 16"},
      {{"copy", "a", "b", "--ratio", "16.000001"}, "--ratio needs a number from 0.25 to 16"},
      {{"copy", "a", "b", "--wait", "0"}, "--wait needs milliseconds from 1 to 600000"},
      {{"copy", "a", "b", "--wait", "600001"}, "--wait needs milliseconds from 1 to 600000"},
      {{"copy", "a", "b", "--wait", "1.5"}, "--wait needs milliseconds from 1 to 600000"},
      {{"copy", "a", "b", "--wait", "soon"}, "--wait needs milliseconds from 1 to 600000"},
      {{"copy", "a", "b", "--force"}, "unknown argument '--force'"},
  };
  for (const auto &[arguments, cause] : rows) {
    auto result = call(arguments);
    EXPECT_EQ(result.status, 2) << cause;
    EXPECT_TRUE(result.out.empty()) << cause;
    // The whole error text is compared: cause, usage of every command, then the descriptions.
    // Standard output stays empty so that a pipe does not receive the complaint.
    EXPECT_EQ(result.err, "tool: " + cause +
                              "\nusage: tool copy FROM TO [--count N] [--fail]\n"
                              "       tool status\n\ncopy    copies FROM to TO\n");
  }
}

TEST(Cli, CommandsGiveTheirOwnStatus) {
  EXPECT_EQ(call({"copy", "a", "b", "--count", "2"}).status, 0);
  // The handler's return value passes through as the exit status; 1 stays distinct from the 2 of a
  // usage error.
  EXPECT_EQ(call({"copy", "a", "b", "--fail"}).status, 1);
}

TEST(Cli, RangesHoldTheirEnds) {
  // Both ranges include their upper end, and the smallest hint of a positive number counts as
  // positive. Here the options start at index 1, right after the command name.
  const Options given({"cmd", "--ratio", "16", "--wait", "600000", "--count", "1e-300"}, 1,
                      {"--ratio", "--wait", "--count"});
  EXPECT_EQ(given.numberIn("--ratio", 0.25, 16), 16);
  EXPECT_EQ(given.integerIn("--wait", 1, 600'000, "milliseconds"), 600'000);
  EXPECT_EQ(given.positiveNumber("--count"), 1e-300);
  const Options none({"cmd"}, 1, {"--ratio", "--wait", "--count"});
  EXPECT_EQ(none.numberIn("--ratio", 0.25, 16), std::nullopt);
  EXPECT_EQ(none.integerIn("--wait", 1, 600'000, "milliseconds"), std::nullopt);
  EXPECT_EQ(none.positiveNumber("--count"), std::nullopt);
}

TEST(Cli, AnInstantIsInTheRangeADateHolds) {
  // laterDays asks for room after the instant: the value plus that many days must still fit the
  // range.
  auto read = [](const char *value, int laterDays = 0) {
    return Options({"cmd", "--now", value}, 1, {"--now"}).instant("--now", laterDays);
  };
  EXPECT_EQ(Options({"cmd"}, 1, {"--now"}).instant("--now"), std::nullopt);
  EXPECT_EQ(read("1709629200000.5"), clock::atMilliseconds(1709629200000.5));
  EXPECT_EQ(read("-8640000000000000"), clock::atMilliseconds(-8.64e15));
  EXPECT_EQ(read("8640000000000000"), clock::atMilliseconds(8.64e15));
  // Thirteen days are 13 × 86,400,000 = 1,123,200,000 ms, and 8.64e15 less that is exactly this
  // value. One millisecond more is refused in the list below.
  EXPECT_EQ(read("8639998876800000", 13), clock::atMilliseconds(8639998876800000.0))
      << "13 days before the end";
  const std::pair<const char *, int> bad[] = {
      {"soon", 0},
      {"1e300", 0},
      {"-8640000000000001", 0},
      {"8640000000000001", 0},
      {"8639998876800001", 13},
      {"8640000000000000", 1},
  };
  for (const auto &[value, laterDays] : bad) {
    SCOPED_TRACE(value);
    try {
      read(value, laterDays);
      // Reached only if read did not throw, so an accepted bad value fails the test instead of
      // passing silently.
      ADD_FAILURE() << "accepted";
    } catch (const UsageError &error) {
      // Only the start of the message is fixed, since text may follow the range.
      EXPECT_EQ(error.message.rfind("--now needs milliseconds from -8.64e15 to 8.64e15", 0), 0u)
          << error.message;
    }
  }
}

TEST(Cli, AChoiceIsOneOfItsNames) {
  auto read = [](std::vector<std::string> arguments) {
    // The caller supplies each name with the value it stands for, so the result has the caller's
    // type, here int.
    return Options(arguments, 1, {"--size"})
        .choice<int>("--size", {{"small", 1}, {"medium", 2}, {"large", 3}});
  };
  EXPECT_EQ(read({"cmd"}), std::nullopt);
  EXPECT_EQ(read({"cmd", "--size", "medium"}), 2);
  try {
    // Names match by exact case, and the message lists the choices in the order given.
    read({"cmd", "--size", "Small"});
    ADD_FAILURE() << "accepted";
  } catch (const UsageError &error) {
    EXPECT_EQ(error.message, "--size is small, medium or large, not 'Small'");
  }
  // The word "or" stands before the last name only, and a single name stands alone.
  EXPECT_EQ(listOfChoices({"light", "dark"}), "light or dark");
  EXPECT_EQ(listOfChoices({"only"}), "only");
}

} // namespace vornic::cli
