// Plain text files in a single-byte code page: every byte survives reading and writing back,
// what is read is valid UTF-8, and writing text gives one byte per character ("?" for what the
// code page cannot hold and for each byte that is not UTF-8), the same bytes when written again.
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_check.h"
#include "toolkit/textfile.h"

using namespace qel;
using qel::fuzz::shown;

namespace {

// The code pages a person's settings may name; each leaves a different set of bytes undefined.
// The last two join a letter and the marks after it into one character, and split it again;
// Windows-1258 also has bytes of its own for some joined letters ("A" and a grave accent read as
// "\u00C0", which is written as its own byte), so there only the second round gives the same.
constexpr const char* kCodePages[] = {
    "WINDOWS-1252", "WINDOWS-1250", "WINDOWS-1251", "WINDOWS-1253", "ISO-8859-1",
    "ISO-8859-15",  "CP437",        "CP850",        "WINDOWS-1255", "WINDOWS-1258"};
constexpr size_t kComposing = 8;  // the index of the first that joins

// The number of characters in valid UTF-8; -1 for anything else.
long utf8Characters(std::string_view s) {
    long count = 0;
    for (size_t i = 0; i < s.size(); ++count) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80                ? 1
                   : c >= 0xC2 && c < 0xE0 ? 2
                   : c >= 0xE0 && c < 0xF0 ? 3
                   : c >= 0xF0 && c < 0xF5 ? 4
                                           : 0;
        if (n == 0 || i + n > s.size()) return -1;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return -1;
        if (n == 3) {
            auto c1 = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return -1;
        } else if (n == 4) {
            auto c1 = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return -1;
        }
        i += n;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const size_t page = in.ConsumeIntegralInRange<size_t>(0, std::size(kCodePages) - 1);
    const std::string codePage = kCodePages[page];
    const bool composing = page >= kComposing;
    const std::string bytes = in.ConsumeRemainingBytesAsString();

    // The file's bytes read as text, and written back.
    const std::string text = fromCodePage(bytes, codePage);
    const long read = utf8Characters(text);
    QEL_FUZZ_CHECK(read >= 0 && (composing || read == static_cast<long>(bytes.size())),
                   codePage + " " + shown(bytes) + " -> " + shown(text));
    const std::string again = toCodePage(text, codePage);
    if (codePage == "WINDOWS-1258")
        QEL_FUZZ_CHECK(toCodePage(fromCodePage(again, codePage), codePage) == again,
                       shown(bytes) + " -> " + shown(again));
    else
        QEL_FUZZ_CHECK(again == bytes, codePage + " " + shown(bytes) + " -> " + shown(text) +
                                           " -> " + shown(again));

    // A file read as a whole: UTF-8 after the byte order mark, else the code page.
    const std::string fileText = textFromFileBytes(bytes, codePage);
    QEL_FUZZ_CHECK(utf8Characters(fileText) >= 0, codePage + " " + shown(bytes));
    if (!bytes.starts_with("\xEF\xBB\xBF"))
        QEL_FUZZ_CHECK(fileText == text, codePage + " " + shown(bytes));
    else if (utf8Characters(std::string_view(bytes).substr(3)) >= 0)
        QEL_FUZZ_CHECK(fileText == bytes.substr(3), shown(bytes));

    // The same bytes taken as text typed by the person, written to a file.
    const std::string written = toCodePage(bytes, codePage);
    const long characters = utf8Characters(bytes);
    if (composing)
        ;  // a character may take more than one byte there
    else if (characters >= 0)
        QEL_FUZZ_CHECK(static_cast<long>(written.size()) == characters,
                       codePage + " " + shown(bytes) + " -> " + shown(written));
    else
        QEL_FUZZ_CHECK(written.size() <= bytes.size(), codePage + " " + shown(bytes));
    // What the file then holds reads as text that writes the same bytes again (Windows-1258:
    // from the second round on).
    std::string settled = written;
    if (codePage == "WINDOWS-1258") settled = toCodePage(fromCodePage(written, codePage), codePage);
    QEL_FUZZ_CHECK(toCodePage(fromCodePage(settled, codePage), codePage) == settled,
                   codePage + " " + shown(written));
    return 0;
}
