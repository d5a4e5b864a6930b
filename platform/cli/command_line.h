#pragma once
// The command-line shape both programs share: `PROGRAM COMMAND [ARGUMENTS] [--name value]...`,
// `--help` as a whole and after each command, `--version`, and one way of failing: bad arguments
// exit 2 with a one-line cause and the usage, runtime failures exit 1.

#include "platform/clock/milliseconds.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornic::cli {

// Thrown by a command for arguments it cannot use; the message is the cause, without the
// program's name.
struct UsageError {
  std::string message;
};

// The range of instants a date can hold, 100 million days either side of the epoch: beyond it a
// calendar has no day to give, so today and tomorrow would read alike or lose their sign.
inline constexpr double instantLimitMilliseconds = 8.64e15;

// "a", "a or b", "a, b or c".
std::string listOfChoices(const std::vector<std::string_view> &names);

// `--name value` pairs and bare flags from `first` on, checked against what the command accepts.
class Options {
public:
  Options(const std::vector<std::string> &arguments, std::size_t first,
          const std::set<std::string> &valued, const std::set<std::string> &flags = {});

  bool has(const std::string &name) const { return values_.contains(name); }
  std::optional<std::string> text(const std::string &name) const;
  // The value as a finite number; a UsageError when it is not one ("--x needs a number, not 'y'").
  std::optional<double> number(const std::string &name) const;
  // The value as a number from `lowest` to `highest`: as number(), then a UsageError when it lies
  // outside ("--x needs a number from 0.25 to 16").
  std::optional<double> numberIn(const std::string &name, double lowest, double highest) const;
  // The value as a number above 0: as number(), then "--x needs a positive number".
  std::optional<double> positiveNumber(const std::string &name) const;
  // The value as a whole number of `unit` from `lowest` to `highest`; a UsageError otherwise
  // ("--timeout needs milliseconds from 1 to 600000").
  std::optional<std::int64_t> integerIn(const std::string &name, std::int64_t lowest,
                                        std::int64_t highest, std::string_view unit) const;
  // The value as an instant, in milliseconds since the epoch kept as written, within the range a
  // date can hold (instantLimitMilliseconds either side), less `laterDays` days at the late end
  // for a command that also shows that many days after it; a UsageError otherwise.
  std::optional<clock::MsInstant> instant(const std::string &name, int laterDays = 0) const;
  // The value as one of `choices` (a name and what it stands for); a UsageError listing the
  // names when it is none of them ("--x is a, b or c, not 'd'").
  template <typename T>
  std::optional<T> choice(const std::string &name,
                          std::initializer_list<std::pair<std::string_view, T>> choices) const {
    auto value = text(name);
    if (!value) {
      return std::nullopt;
    }
    std::vector<std::string_view> names;
    for (const auto &[choiceName, choiceValue] : choices) {
      if (*value == choiceName) {
        return choiceValue;
      }
      names.push_back(choiceName);
    }
    throw UsageError{name + " is " + listOfChoices(names) + ", not '" + *value + "'"};
  }

private:
  std::map<std::string, std::string> values_;
};

struct Command {
  std::string name;
  // The command's usage lines, starting with the program's name; later lines are indented to sit
  // under the first after "usage: ".
  std::string synopsis;
  // What it does, printed in a column 8 wide or 1 past the longest command name; later lines
  // indented to that column.
  std::string description;
  // Called with the whole argument list, the command word first.
  std::function<int(const std::vector<std::string> &)> run;
};

struct Program {
  std::string name;
  std::vector<Command> commands;
  // Extra lines for the ENVIRONMENT paragraph, each "  NAME  what it changes".
  std::string environment;
};

// The usage printed with every bad-argument error: each command's synopsis, then what each does.
std::string usage(const Program &program);

// Runs the command `arguments` names, answering --help, -h, help and --version itself.
int run(const Program &program, const std::vector<std::string> &arguments, std::ostream &out,
        std::ostream &err);

} // namespace vornic::cli
