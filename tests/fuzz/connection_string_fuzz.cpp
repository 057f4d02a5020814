// Connection strings: the parts stay inside the text, Redacted() hides every secret value and
// nothing else, Scrub() leaves no secret in a message, and QuoteValue() reads back unchanged.
#include <string>
#include <vector>

#include "library/connection_string.h"
#include "tests/fuzz/fuzz_check.h"

using qel::ConnectionString;
using qel::fuzz::shown;

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

void checkParse(const std::string& text) {
    const ConnectionString cs = ConnectionString::Parse(text);
    QEL_FUZZ_CHECK(cs.text() == text, shown(text));
    size_t last = 0;
    for (const auto& p : cs.parts()) {
        QEL_FUZZ_CHECK(p.valueBegin <= p.valueEnd && p.valueEnd <= text.size(), shown(text));
        QEL_FUZZ_CHECK(p.valueBegin >= last + 1 && text[p.valueBegin - 1] == '=', shown(text));
        QEL_FUZZ_CHECK(p.valueEnd == text.size() || text[p.valueEnd] == ';', shown(text));
        QEL_FUZZ_CHECK(!p.key.empty() && !isBlank(p.key.front()) && !isBlank(p.key.back()),
                       shown(text));
        QEL_FUZZ_CHECK(p.key.find_first_of("=;") == std::string::npos, shown(p.key));
        last = p.valueEnd;
    }

    // Redacted(): the same parts in the same places, the secret values (those not blank) masked,
    // every other value as it was.
    const std::string redacted = cs.Redacted();
    const ConnectionString back = ConnectionString::Parse(redacted);
    QEL_FUZZ_CHECK(back.parts().size() == cs.parts().size(),
                   shown(text) + " -> " + shown(redacted));
    for (size_t i = 0; i < cs.parts().size(); ++i) {
        const auto& a = cs.parts()[i];
        const auto& b = back.parts()[i];
        QEL_FUZZ_CHECK(a.key == b.key, shown(text) + " -> " + shown(redacted));
        std::string raw = text.substr(a.valueBegin, a.valueEnd - a.valueBegin);
        bool blank = raw.find_first_not_of(" \t") == std::string::npos;
        if (ConnectionString::IsSecretKey(a.key) && !blank)
            QEL_FUZZ_CHECK(b.value == ConnectionString::kMask,
                           shown(text) + " -> " + shown(redacted));
        else
            QEL_FUZZ_CHECK(b.value == a.value, shown(text) + " -> " + shown(redacted));
    }
    // Outside the masked values the text is kept byte for byte, so what is left of a secret there
    // is only what the text holds outside the secret values anyway.
    std::string outside;
    size_t copied = 0;
    for (const auto& p : cs.parts()) {
        if (!ConnectionString::IsSecretKey(p.key)) continue;
        std::string raw = text.substr(p.valueBegin, p.valueEnd - p.valueBegin);
        if (raw.find_first_not_of(" \t") == std::string::npos) continue;  // shown as it is
        outside.append(text, copied, p.valueBegin - copied);
        outside += '\n';
        copied = p.valueEnd;
    }
    outside.append(text, copied, std::string::npos);
    for (const std::string& secret : cs.SecretValues()) {
        QEL_FUZZ_CHECK(!secret.empty(), shown(text));
        if (redacted.find(secret) == std::string::npos) continue;
        // Found: only allowed where the same text stands outside the secrets, or where the mask
        // and its neighbours happen to spell it.
        bool explained = outside.find(secret) != std::string::npos ||
                         secret.find('*') != std::string::npos ||
                         secret.find('\n') != std::string::npos;
        QEL_FUZZ_CHECK(explained, "secret " + shown(secret) + " in " + shown(redacted));
    }
    // Scrub(): no secret left in a message, unless the mask itself helps to spell it.
    const std::string scrubbed = cs.Scrub(text);
    for (const std::string& secret : cs.SecretValues())
        if (secret.find('*') == std::string::npos)
            QEL_FUZZ_CHECK(scrubbed.find(secret) == std::string::npos,
                           "secret " + shown(secret) + " in " + shown(scrubbed));
}

void checkQuote(const std::string& key, const std::string& value, const std::string& tail) {
    std::string text = key + "=" + ConnectionString::QuoteValue(value) + ";" + tail;
    const ConnectionString cs = ConnectionString::Parse(text);
    QEL_FUZZ_CHECK(!cs.parts().empty() && cs.parts().front().value == value,
                   shown(value) + " in " + shown(text));
    QEL_FUZZ_CHECK(cs.Get(key) == value, shown(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int mode = in.ConsumeIntegralInRange(0, 3);
    if (mode == 0) {
        // A value quoted by QuoteValue, behind a key of plain letters, with any text after it.
        std::string key = "K" + std::to_string(in.ConsumeIntegral<uint8_t>());
        std::string value = in.ConsumeRandomLengthString(256);
        checkQuote(key, value, in.ConsumeRemainingBytesAsString());
        return 0;
    }
    checkParse(in.ConsumeRemainingBytesAsString());
    return 0;
}
