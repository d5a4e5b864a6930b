/*
 * Turns a program's argument list into one command call and an exit status. Options reads the
 * arguments once into a map of name to text, and the typed getters convert that text only when
 * asked. They all start from text(), so an absent option gives nothing, while a present but
 * unusable one throws UsageError. run() picks the command by its first word and is the one place
 * that catches UsageError, whether thrown by its own checks or by a getter inside the command.
 * Other exceptions pass through to the caller.
 */
#include "platform/cli/command_line.h"

#include "platform/number/number.h"

#include <algorithm>
#include <charconv>
#include <ostream>

namespace vornic::cli {

Options::Options(const std::vector<std::string> &arguments, std::size_t first,
                 const std::set<std::string> &valued, const std::set<std::string> &flags) {
  for (std::size_t i = first; i < arguments.size(); ++i) {
    const std::string &name = arguments[i];
    if (flags.contains(name)) {
      // The empty text only marks the flag as present: has() turns true, and text() gives an empty
      // string, not nothing.
      values_[name] = "";
    } else if (valued.contains(name)) {
      if (i + 1 >= arguments.size()) {
        throw UsageError{name + " needs a value"};
      }
      // Takes the next argument whatever it looks like and steps over it, so "--a --b" gives --a
      // the value "--b" when --a is valued. A repeated name keeps its last value.
      values_[name] = arguments[++i];
    } else {
      throw UsageError{"unknown argument '" + name + "'"};
    }
  }
}

std::optional<std::string> Options::text(const std::string &name) const {
  auto found = values_.find(name);
  return found == values_.end() ? std::nullopt : std::optional(found->second);
}

std::string listOfChoices(const std::vector<std::string_view> &names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      // With three names, i = 1 adds ", " and i = 2, the last, adds " or ".
      list += i + 1 == names.size() ? " or " : ", ";
    }
    list += names[i];
  }
  return list;
}

std::optional<double> Options::number(const std::string &name) const {
  auto value = text(name);
  if (!value) {
    return std::nullopt;
  }
  auto parsed = number::parseNumber(*value);
  if (!parsed) {
    throw UsageError{name + " needs a number, not '" + *value + "'"};
  }
  return parsed;
}

namespace {

// A bound as a usage message shows it: the shortest text that reads back as the same number.
std::string boundText(double value) {
  // The shortest form of a double takes at most 24 characters, so 32 always suffice. to_chars
  // writes no terminator, hence the length from written.ptr.
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

} // namespace

std::optional<double> Options::numberIn(const std::string &name, double lowest,
                                        double highest) const {
  auto parsed = number(name);
  // Both bounds are allowed. Asking for "not inside" also refuses a NaN, which fails every
  // comparison.
  if (parsed && !(*parsed >= lowest && *parsed <= highest)) {
    throw UsageError{name + " needs a number from " + boundText(lowest) + " to " +
                     boundText(highest)};
  }
  return parsed;
}

std::optional<double> Options::positiveNumber(const std::string &name) const {
  auto parsed = number(name);
  if (parsed && !(*parsed > 0)) {
    throw UsageError{name + " needs a positive number"};
  }
  return parsed;
}

std::optional<std::int64_t> Options::integerIn(const std::string &name, std::int64_t lowest,
                                               std::int64_t highest, std::string_view unit) const {
  auto value = text(name);
  if (!value) {
    return std::nullopt;
  }
  auto parsed = number::parseInteger(*value);
  // The test for a failed parse must come first, since the comparisons read the parsed value. Text
  // that is no integer and one out of range share a message.
  if (!parsed || *parsed < lowest || *parsed > highest) {
    throw UsageError{name + " needs " + std::string(unit) + " from " + std::to_string(lowest) +
                     " to " + std::to_string(highest)};
  }
  return parsed;
}

std::optional<clock::MsInstant> Options::instant(const std::string &name, int laterDays) const {
  auto value = text(name);
  if (!value) {
    return std::nullopt;
  }
  // Only the late end moves: laterDays = 1 gives 8639999913600000. The product is a double, so 25
  // days or more do not overflow an int.
  const double latest = instantLimitMilliseconds - laterDays * 86'400'000.0;
  auto parsed = number::parseNumber(*value);
  if (!parsed || *parsed < -instantLimitMilliseconds || *parsed > latest) {
    std::string message = name + " needs milliseconds from -8.64e15 to 8.64e15";
    if (laterDays > 0) {
      message += " less " + std::to_string(laterDays) + " days for the entries after it";
    }
    throw UsageError{message + ", not '" + *value + "'"};
  }
  return clock::atMilliseconds(*parsed);
}

namespace {

bool isHelp(std::string_view word) {
  return word == "--help" || word == "-h" || word == "help";
}

// Descriptions start in one column, at least 8 in so that wrapped lines indented by 8 line up.
std::size_t descriptionColumn(const Program &program) {
  std::size_t column = 8;
  for (const auto &command : program.commands) {
    column = std::max(column, command.name.size() + 1);
  }
  return column;
}

std::string descriptionLine(const Program &program, const Command &command) {
  std::string name = command.name;
  // Pads and never cuts, as the column is wider than every name in the program.
  name.resize(descriptionColumn(program), ' ');
  return name + command.description + "\n";
}

std::string footer(const Program &program) {
  return "\nENVIRONMENT\n"
         "  TZ              the time zone local dates and times are shown in\n"
         "  LANG, LC_ALL, LC_TIME\n"
         "                  the language and formats of dates and times\n" +
         program.environment +
         "\nEXIT STATUS\n"
         "  0  done\n"
         "  1  the work failed; the cause is on standard error\n"
         "  2  bad arguments; the cause and the usage are on standard error\n";
}

} // namespace

std::string usage(const Program &program) {
  std::string text;
  // Both prefixes are 7 characters wide, so the synopses line up; text is empty only for the first
  // command.
  for (const auto &command : program.commands) {
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict on `const char* + string`.
    text += text.empty() ? "usage: " : "       ";
    text += command.synopsis;
    text += '\n';
  }
  bool described = false;
  for (const auto &command : program.commands) {
    if (!command.description.empty()) {
      if (!described) {
        text += '\n';
      }
      text += descriptionLine(program, command);
      described = true;
    }
  }
  return text;
}

int run(const Program &program, const std::vector<std::string> &arguments, std::ostream &out,
        std::ostream &err) {
  try {
    // Must precede front(), which needs a non-empty list.
    if (arguments.empty()) {
      throw UsageError{"a command is needed"};
    }
    const std::string &word = arguments.front();
    // Answered before the lookup, so a command named like a help word would never be reached.
    if (isHelp(word)) {
      out << usage(program) << footer(program);
      return 0;
    }
    if (word == "--version") {
      out << program.name << " " << VORNIC_VERSION << "\n";
      return 0;
    }
    auto command = std::find_if(program.commands.begin(), program.commands.end(),
                                [&](const Command &c) { return c.name == word; });
    if (command == program.commands.end()) {
      throw UsageError{"unknown command '" + word + "'"};
    }
    // Only an exact "COMMAND --help" or "COMMAND -h" is answered here. With further arguments, or
    // the bare word "help", the command gets the list unchanged.
    if (arguments.size() == 2 && (arguments[1] == "--help" || arguments[1] == "-h")) {
      out << "usage: " << command->synopsis << "\n";
      if (!command->description.empty()) {
        out << "\n" << descriptionLine(program, *command);
      }
      out << footer(program);
      return 0;
    }
    // Called inside the try, so a UsageError from the command also ends in the usage and status 2.
    return command->run(arguments);
  } catch (const UsageError &error) {
    err << program.name << ": " << error.message << "\n" << usage(program);
    return 2;
  }
}

} // namespace vornic::cli
