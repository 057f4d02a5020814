/*
 * Guards text on its way into a store, in two ways. The check functions build on one another, from
 * UTF-8 and length up to names that must be present, and throw at the first rule broken.
 * storableText repairs instead of refusing, and uses the same UTF-8 test on one character at a
 * time.
 */
#include "library/validation.h"

#include "library/library_error.h"
#include "library/packed.h"

namespace qel {

bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t n;
        uint32_t cp;
        // C0 and C1 are left out because they could begin nothing but overlong forms of ASCII.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;  // a continuation byte first, an overlong lead or beyond U+10FFFF
        }
        // The lead byte and its n followers must all lie before the end, or the loop below would
        // read past it.
        if (static_cast<size_t>(end - p) <= n) return false;
        for (size_t i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            // Each follower adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // The lead byte alone cannot rule these out: E0 80 80 is overlong, ED A0 80 is a surrogate
        // and F4 90 80 80 lies above U+10FFFF.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n + 1;
    }
    return true;
}

void checkText(std::string_view what, std::string_view text, size_t limit) {
    // Length is counted in bytes, not characters, and is tested before the text is scanned.
    if (text.size() > limit)
        throw libraryError(liberr::kTextTooLong,
                           std::string(what) + " is " + std::to_string(text.size()) +
                               " bytes long; the limit is " + std::to_string(limit) + " bytes.");
    if (!isValidUtf8(text))
        throw libraryError(liberr::kInvalidText, std::string(what) + " is not valid UTF-8 text.");
    // Valid UTF-8, but no catalogue server stores it in a text, so no store takes it.
    if (text.find('\0') != std::string_view::npos)
        throw libraryError(liberr::kInvalidText, std::string(what) +
                                                     " contains a NUL character, which a catalogue "
                                                     "cannot store.");
}

void checkName(std::string_view what, std::string_view text) {
    checkText(what, text, kMaxShortText);
    if (containsPackSeparator(text))
        throw libraryError(liberr::kInvalidText,
                           std::string(what) + " must not contain the characters \"#$#\".");
}

void checkRequiredName(std::string_view what, std::string_view text) {
    if (text.empty()) throw libraryError(liberr::kRequired, std::string(what) + " is required.");
    checkName(what, text);
}

// Text from a database or a driver, fit to store: invalid UTF-8 and NULs become U+FFFD, and
// a text over `limit` bytes is cut at a character boundary.
std::string storableText(std::string_view text, size_t limit) {
    std::string out;
    out.reserve(text.size() < limit ? text.size() : limit);
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A length guessed from the lead byte alone; a stray continuation byte gets 2 and is then
        // turned down by isValidUtf8.
        size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        std::string_view piece = text.substr(i, n);
        const bool good = c != 0 && piece.size() == n && isValidUtf8(piece);
        const std::string_view add = good ? piece : std::string_view("\xEF\xBF\xBD");
        // Stops before a piece that does not fit whole: with a limit of 4, "ab" and a three-byte
        // character give "ab".
        if (out.size() + add.size() > limit) break;
        out.append(add);
        // A bad piece skips one byte, so good text after it survives: C3 41 becomes U+FFFD and
        // "A".
        i += good ? n : 1;
    }
    return out;
}

}  // namespace qel
