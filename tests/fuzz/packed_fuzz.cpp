// Packed values: splitting and joining again gives the text back, no part holds the separator,
// and parts come back from their packed form whenever they can be told apart: none holds the
// separator and none but the last ends in "#$" (which would run into the separator after it).
#include <string>
#include <vector>

#include "library/packed.h"
#include "tests/fuzz/fuzz_check.h"

using namespace qel;
using qel::fuzz::shown;

namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += shown(p) + " ";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::vector<std::string> parts = Split(text);
    QEL_FUZZ_CHECK(!parts.empty(), shown(text));
    QEL_FUZZ_CHECK(Pack(parts) == text, shown(text));
    size_t separators = 0;
    for (size_t at = text.find(kPackSeparator); at != std::string::npos;
         at = text.find(kPackSeparator, at + kPackSeparator.size()))
        ++separators;
    QEL_FUZZ_CHECK(parts.size() == separators + 1, shown(text));
    for (const auto& p : parts) QEL_FUZZ_CHECK(!containsPackSeparator(p), shown(text));
    QEL_FUZZ_CHECK(containsPackSeparator(text) == (parts.size() > 1), shown(text));

    // The same bytes cut at every NUL into parts of their own, packed and split again.
    std::vector<std::string> own;
    size_t start = 0;
    for (size_t nul = text.find('\0');; nul = text.find('\0', start)) {
        own.push_back(
            text.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
        if (nul == std::string::npos) break;
        start = nul + 1;
    }
    bool separable = true;
    for (size_t i = 0; i < own.size(); ++i) {
        if (containsPackSeparator(own[i])) separable = false;
        if (i + 1 < own.size() && own[i].size() >= 2 && own[i].ends_with("#$")) separable = false;
    }
    const std::vector<std::string> back = Split(Pack(own));
    if (separable)
        QEL_FUZZ_CHECK(back == own, joined(own) + "-> " + joined(back));
    else
        QEL_FUZZ_CHECK(back != own || own.size() == 1, joined(own));
    return 0;
}
