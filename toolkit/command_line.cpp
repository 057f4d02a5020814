/*
 * Walks an argument list with a cursor: next() steps to an argument, is() tests it against an
 * option name, and value() fetches what belongs to the option last matched. Bad input is thrown as
 * std::invalid_argument, which readCommandLine turns into a message, the usage text and exit code
 * 2.
 */
#include "toolkit/command_line.h"

#include <stdexcept>

namespace qel {

bool CommandLine::next() {
    if (next_ >= args_.size()) return false;
    current_ = next_++;
    return true;
}

bool CommandLine::is(const std::string& name, Form form) {
    const std::string& a = arg();
    if (a == name) {
        joined_.reset();
    } else if (form == kOrJoined && a.size() > name.size() &&
               a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
        // "--out=a=b" tested for "--out" leaves "a=b"; "--out=" leaves an empty but present value,
        // so value() won't take the next argument.
        joined_ = a.substr(name.size() + 1);
    } else {
        return false;
    }
    option_ = name;
    return true;
}

std::string CommandLine::value() {
    if (joined_) {
        std::string v = std::move(*joined_);
        joined_.reset();
        return v;
    }
    if (next_ >= args_.size()) throw std::invalid_argument(option_ + " needs a value");
    // Advancing next_ here keeps next() from treating the value as an option, even if it starts
    // with a dash.
    return args_[next_++];
}

void CommandLine::unknown() const { throw std::invalid_argument("unknown option " + arg()); }

bool namesAny(const std::vector<std::string>& args, std::initializer_list<const char*> names) {
    for (const std::string& a : args)
        for (const char* name : names)
            if (a == name) return true;
    return false;
}

namespace {

// `read` (std::stoll, std::stod) over the whole of `text`; nothing when it reads less or fails.
template <class Read>
auto readWhole(const std::string& text, Read read) -> std::optional<decltype(read(text, nullptr))> {
    size_t used = 0;
    try {
        auto v = read(text, &used);
        // "12x" converts to 12 with used at 2 of 3 characters, so it is rejected.
        if (used == text.size()) return v;
    } catch (const std::exception&) {
        // no number at all, or one out of range
    }
    return std::nullopt;
}

}  // namespace

std::optional<long long> wholeNumber(const std::string& text) {
    return readWhole(text, [](const std::string& t, size_t* used) { return std::stoll(t, used); });
}

std::optional<double> decimalNumber(const std::string& text) {
    return readWhole(text, [](const std::string& t, size_t* used) { return std::stod(t, used); });
}

std::optional<int> readCommandLine(const char* program, const std::function<std::string()>& usage,
                                   const std::function<bool()>& read, std::FILE* out,
                                   std::FILE* err) {
    try {
        // False means carry on, so no exit code; true prints usage to out and gives 0. Other
        // exception types pass through to the caller.
        if (!read()) return std::nullopt;
    } catch (const std::invalid_argument& e) {
        std::fprintf(err, "%s: %s\n\n%s", program, e.what(), usage().c_str());
        return 2;
    }
    std::fprintf(out, "%s", usage().c_str());
    return 0;
}

}  // namespace qel
