#pragma once
// What the fuzz targets share: a property check that stops the run with a message (libFuzzer then
// keeps the input as a crash file), and the fuzzer's helper for taking typed values from its bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qel::fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* what,
                              const std::string& detail) {
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
    if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
    std::abort();
}

// The text with every byte outside printable ASCII written as \xNN, for failure messages.
inline std::string shown(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return "\"" + out + "\"";
}

}  // namespace qel::fuzz

#define QEL_FUZZ_CHECK(cond, detail)                                         \
    do {                                                                     \
        if (!(cond)) ::qel::fuzz::fail(__FILE__, __LINE__, #cond, (detail)); \
    } while (0)
