#include "toolkit/command_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel {
namespace {

// A program of three options read as the programs read theirs: --name VALUE, --user VALUE or
// --user=VALUE, --pair A B, and --flag; the rest are plain arguments. What it read, one word an
// argument, or the message of the first wrong one.
std::string readWith(const std::vector<std::string>& args) {
    std::string read;
    auto say = [&](const std::string& word) { read += (read.empty() ? "" : " ") + word; };
    try {
        for (CommandLine line(args); line.next();) {
            if (line.is("--name")) {
                say("name=" + line.value());
            } else if (line.is("--user", CommandLine::kOrJoined)) {
                say("user=" + line.value());
            } else if (line.is("--pair")) {
                const std::string first = line.value();
                say("pair=" + first + "," + line.value());
            } else if (line.is("--flag")) {
                say("flag");
            } else if (line.isOption()) {
                line.unknown();
            } else {
                say("arg=" + line.arg());
            }
        }
    } catch (const std::invalid_argument& e) {
        return std::string("error: ") + e.what();
    }
    return read;
}

TEST(CommandLine, ReadsOptionsTheirValuesAndPlainArguments) {
    const struct {
        std::vector<std::string> args;
        std::string read;
    } cases[] = {
        {{}, ""},
        {{"sqlite:a.db", "--flag", "--name", "x"}, "arg=sqlite:a.db flag name=x"},
        // A value is the next argument as written, whatever it looks like.
        {{"--name", "--flag"}, "name=--flag"},
        {{"--name", ""}, "name="},
        {{"--name", "-"}, "name=-"},
        // Only an option read so takes "--user=VALUE"; its value does not use up the next one.
        {{"--user", "3"}, "user=3"},
        {{"--user=3", "p"}, "user=3 arg=p"},
        {{"--user="}, "user="},
        {{"--user=a=b"}, "user=a=b"},
        {{"--name=x"}, "error: unknown option --name=x"},
        // An option is its whole name: neither a longer nor a shorter one matches it.
        {{"--users"}, "error: unknown option --users"},
        {{"--userx=3"}, "error: unknown option --userx=3"},
        {{"--use"}, "error: unknown option --use"},
        {{"-"}, "error: unknown option -"},
        {{"-flag"}, "error: unknown option -flag"},
        {{""}, "arg="},
        // Missing values, also the second of two.
        {{"--name"}, "error: --name needs a value"},
        {{"--user"}, "error: --user needs a value"},
        {{"--pair", "a"}, "error: --pair needs a value"},
        {{"--pair", "a", "b", "c"}, "pair=a,b arg=c"},
        // A repeated option is read each time; the program keeps or refuses it.
        {{"--name", "a", "--user=1", "--name", "b", "--user", "2"}, "name=a user=1 name=b user=2"},
        {{"--flag", "--flag"}, "flag flag"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(readWith(c.args), c.read) << shown;
    }
}

TEST(CommandLine, NamesAnyFindsAnArgumentAsWritten) {
    EXPECT_TRUE(namesAny({"sqlite:a.db", "--run", "3"}, {"--queue", "--run"}));
    EXPECT_FALSE(namesAny({"--run=3", "--runs", "run"}, {"--run"}));
    EXPECT_FALSE(namesAny({}, {"--run"}));
}

TEST(CommandLine, NumbersAreReadWhole) {
    const struct {
        const char* text;
        std::optional<long long> whole;
        std::optional<double> decimal;
    } cases[] = {
        {"12", 12, 12.0},
        {"-4", -4, -4.0},
        {"+3", 3, 3.0},
        {" 7", 7, 7.0},
        {"1.5", std::nullopt, 1.5},
        {"2e3", std::nullopt, 2000.0},
        {"", std::nullopt, std::nullopt},
        {" ", std::nullopt, std::nullopt},
        {"7 ", std::nullopt, std::nullopt},
        {"5x", std::nullopt, std::nullopt},
        {"1.5s", std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, 99999999999999999999.0},
        {"1e999", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wholeNumber(c.text), c.whole) << "'" << c.text << "'";
        EXPECT_EQ(decimalNumber(c.text), c.decimal) << "'" << c.text << "'";
    }
    EXPECT_EQ(wholeNumber("9223372036854775807"), 9223372036854775807LL);
    EXPECT_TRUE(std::isinf(decimalNumber("inf").value_or(0)));
}

// What a program says when it reads its command line: the exit code, stdout and stderr.
struct Said {
    std::optional<int> code;
    std::string out, err;
};

std::string contentsOf(std::FILE* f) {
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return s;
}

Said readingSays(const std::function<bool()>& read) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Said said;
    said.code = readCommandLine(
        "prog", [] { return std::string("Usage: prog [--help]\n"); }, read, out, err);
    said.out = contentsOf(out);
    said.err = contentsOf(err);
    return said;
}

TEST(CommandLine, AWrongArgumentOrHelpEndsTheProgramWithTheUsage) {
    Said goesOn = readingSays([] { return false; });
    EXPECT_EQ(goesOn.code, std::nullopt);
    EXPECT_EQ(goesOn.out, "");
    EXPECT_EQ(goesOn.err, "");

    Said help = readingSays([] { return true; });
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out, "Usage: prog [--help]\n");
    EXPECT_EQ(help.err, "");

    Said wrong = readingSays([]() -> bool { throw std::invalid_argument("unknown option --x"); });
    EXPECT_EQ(wrong.code, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "prog: unknown option --x\n\nUsage: prog [--help]\n");

    // Only a wrong argument is answered here; any other failure is the program's.
    EXPECT_THROW(readingSays([]() -> bool { throw std::runtime_error("no memory"); }),
                 std::runtime_error);
}

}  // namespace
}  // namespace qel
