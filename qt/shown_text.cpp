/*
 * Decodes held UTF-8 into the text an editor shows, noting for each shown unit the byte where it
 * began. An edit is found by comparing the old and new shown texts from both ends; the offsets
 * then lead back to the held bytes, so only the differing middle is replaced.
 */
#include "qt/shown_text.h"

#include <algorithm>
#include <vector>

namespace qel::qt {

namespace {

// The length of the UTF-8 sequence at the start of `s` and its code point; 0 when it is none.
size_t decodeOne(std::string_view s, char32_t& cp) {
    // Reads the first byte unchecked, so `s` must not be empty.
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    // C0 and C1 could only start overlong forms, and F5 upwards would pass U+10FFFF.
    size_t n = lead >= 0xC2 && lead < 0xE0   ? 2
               : lead >= 0xE0 && lead < 0xF0 ? 3
               : lead >= 0xF0 && lead < 0xF5 ? 4
                                             : 0;
    if (n == 0 || n > s.size()) return 0;
    for (size_t i = 1; i < n; ++i)
        if ((b(i) & 0xC0) != 0x80) return 0;
    // Refuses overlong forms (E0 followed by less than A0) and the surrogates U+D800 to U+DFFF (ED
    // followed by A0 or more).
    if (n == 3 && ((lead == 0xE0 && b(1) < 0xA0) || (lead == 0xED && b(1) >= 0xA0))) return 0;
    if (n == 4 && ((lead == 0xF0 && b(1) < 0x90) || (lead == 0xF4 && b(1) >= 0x90))) return 0;
    // For example C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
    cp = n == 2   ? (lead & 0x1F) << 6 | (b(1) & 0x3F)
         : n == 3 ? (lead & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F)
                  : (lead & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    return n;
}

// The shown text and, for every shown unit (and one past the end), where it starts in `held`.
QString shownWithOffsets(std::string_view held, std::vector<size_t>* offsets) {
    QString out;
    out.reserve(static_cast<qsizetype>(held.size()));
    if (offsets) offsets->reserve(held.size() + 1);
    size_t i = 0;
    while (i < held.size()) {
        char32_t cp = 0;
        size_t n = 0;
        if (held[i] == '\r') {
            n = i + 1 < held.size() && held[i + 1] == '\n' ? 2 : 1;
            cp = '\n';
        } else if ((n = decodeOne(held.substr(i), cp)) == 0) {
            // Steps over one byte only, so decoding picks up again at the next valid character.
            n = 1;
            cp = 0xFFFD;
        } else if (cp == 0x2028 || cp == 0x2029) {
            cp = '\n';
        } else if (cp == 0xA0) {
            cp = ' ';
        }
        if (QChar::requiresSurrogates(cp)) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
            // Both halves of a surrogate pair point at the same byte, keeping one offset per
            // UTF-16 unit.
            if (offsets) offsets->insert(offsets->end(), 2, i);
        } else {
            out += QChar(static_cast<char16_t>(cp));
            if (offsets) offsets->push_back(i);
        }
        i += n;
    }
    if (offsets) offsets->push_back(held.size());
    return out;
}

}  // namespace

QString shownText(std::string_view held) { return shownWithOffsets(held, nullptr); }

std::string editedText(std::string_view held, const QString& after) {
    std::vector<size_t> offsets;
    const QString before = shownWithOffsets(held, &offsets);
    const qsizetype most = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < most && before[prefix] == after[prefix]) ++prefix;
    // Stops short of the prefix so the two never overlap: from "aa" to "a" the prefix is 1 and the
    // suffix 0, which drops one "a".
    qsizetype suffix = 0;
    while (suffix < most - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    // Never cut a character in two halves.
    if (prefix > 0 && before[prefix - 1].isHighSurrogate()) --prefix;
    if (suffix > 0 && before[before.size() - suffix].isLowSurrogate()) --suffix;

    const std::string_view lineEnd = held.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    const std::string typed = after.mid(prefix, after.size() - suffix - prefix).toStdString();
    std::string out(held.substr(0, offsets[static_cast<size_t>(prefix)]));
    for (char c : typed) {
        if (c == '\n')
            out += lineEnd;
        else
            out += c;
    }
    // With "a\r\nb" held and "ax\nb" shown after the edit, prefix is 1 and suffix 2, so this
    // appends from byte 1 and gives "ax\r\nb".
    out += held.substr(offsets[static_cast<size_t>(before.size() - suffix)]);
    return out;
}

}  // namespace qel::qt
