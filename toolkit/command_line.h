#pragma once
// A program's command line: its options read one at a time with their values, the numbers they
// take, and the answer to a wrong argument or --help before the program does anything else.
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace qel {

// Walks the arguments after the program name:
//
//     for (CommandLine line(args); line.next();) {
//         if (line.is("--user", CommandLine::kOrJoined)) o.user = idOf(line.value());
//         else if (line.is("--once")) o.once = true;
//         else if (line.isOption()) line.unknown();
//         else o.address = line.arg();
//     }
//
// An option is matched as written. A repeated one is matched each time: keeping the last or
// refusing it is the caller's. A wrong argument raises std::invalid_argument with a message for
// the person.
class CommandLine {
  public:
    // Whether an option is also read from one argument "--name=VALUE" besides "--name VALUE".
    enum Form { kSeparate, kOrJoined };

    explicit CommandLine(std::vector<std::string> args) : args_(std::move(args)) {}

    // Moves to the next argument that is not a value already used; false when none is left.
    bool next();
    // The argument moved to, as written.
    const std::string& arg() const { return args_[current_]; }
    // True when the argument is the option `name`, or with kOrJoined "name=VALUE".
    bool is(const std::string& name, Form form = kSeparate);
    // A value of the option matched last: the VALUE of "name=VALUE" the first time, else the
    // next argument, which is then used up. None left raises "NAME needs a value".
    std::string value();
    // True when the argument starts with "-": an option, known or not.
    bool isOption() const { return arg().rfind('-', 0) == 0; }
    // Raises "unknown option ARG".
    [[noreturn]] void unknown() const;

  private:
    std::vector<std::string> args_;
    size_t current_ = 0;
    size_t next_ = 0;
    std::string option_;
    std::optional<std::string> joined_;
};

// True when one of `args` is one of `names`, as written.
bool namesAny(const std::vector<std::string>& args, std::initializer_list<const char*> names);

// `text` read whole as a whole number (leading blanks and a sign allowed); nothing when it is
// empty, holds anything else or does not fit.
std::optional<long long> wholeNumber(const std::string& text);
// The same for a decimal number ("1.5", "2e3", "inf"); nothing when it is not one.
std::optional<double> decimalNumber(const std::string& text);

// Reads the command line with `read`, which gives whether --help was asked. A wrong argument
// (std::invalid_argument from `read`) is said on `err` as "PROGRAM: WHY", a blank line and the
// usage; after --help the usage goes to `out`. Gives the exit code when the program ends there
// (2 for a wrong argument, 0 after --help), nothing when it goes on.
std::optional<int> readCommandLine(const char* program, const std::function<std::string()>& usage,
                                   const std::function<bool()>& read, std::FILE* out = stdout,
                                   std::FILE* err = stderr);

}  // namespace qel
