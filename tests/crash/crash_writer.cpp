// The crash test's writer: saves generation after generation of the report and its link sets
// until it is killed. After each save it writes "r <generation>" (the report) or
// "l <generation>" (both link sets) to standard output, so the test knows what was committed.
//
//   crash_writer CATALOGUE-FILE FIRST-GENERATION
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "tests/crash/generation.h"

namespace {

void tell(const std::string& line) {
    std::string text = line + "\n";
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: crash_writer CATALOGUE-FILE FIRST-GENERATION\n");
        return 2;
    }
    try {
        auto app = qel::Application::open(std::string("sqlite:") + argv[1]);
        const qel::crash::Subject s = qel::crash::find(*app);
        tell("ready");
        for (int64_t g = std::stoll(argv[2]);; ++g) {
            qel::crash::saveReport(*app, s, g);
            tell("r " + std::to_string(g));
            qel::crash::saveLinks(*app, s, g);
            tell("l " + std::to_string(g));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "crash_writer: %s\n", e.what());
        return 1;
    }
}
