/*
 * Judges and converts database text without keeping any state between calls. Both UTF-8 functions
 * rest on sequenceAt(), which accepts or refuses one sequence, while cutToUtf16Units() trusts lead
 * bytes and so must come after the check or the repair. The number and date parsers accept a text
 * only as a whole and answer false otherwise; their out parameters mean something only after true.
 * Dates go through a day count from 1970 that is then moved to the spreadsheet's own start.
 */
#include "engine/cell_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace qel {

namespace {

// Length of the valid UTF-8 sequence at `i`, 0 when it is invalid.
size_t sequenceAt(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    uint32_t cp;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below inside
    // the view.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF. ED A0 80, for example, decodes
    // to 0xD800 and is refused although its bytes have the right shape.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// Reads exactly `n` digits and leaves whatever follows to the caller. On a non-digit, `value`
// already holds the digits before it.
bool digitsAt(std::string_view s, size_t at, size_t n, int& value) {
    if (at + n > s.size()) return false;
    value = 0;
    for (size_t k = 0; k < n; ++k) {
        char c = s[at + k];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Days since 1 January 1970 in the Gregorian calendar. Years are counted from March, so that a
// leap day falls at the end of its year; January and February belong to the year before. 30
// December 1899 gives -25569.
int64_t daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 31 for
    // April, 61 for May.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// hh:mm[:ss[.fff]] at `at` to the end; the fraction of a day.
bool timeAt(std::string_view s, size_t at, double& fraction) {
    int h, mi, sec = 0;
    if (!digitsAt(s, at, 2, h) || at + 2 >= s.size() || s[at + 2] != ':' ||
        !digitsAt(s, at + 3, 2, mi))
        return false;
    size_t i = at + 5;
    double frac = 0;
    if (i < s.size()) {
        if (s[i] != ':' || !digitsAt(s, i + 1, 2, sec)) return false;
        i += 3;
        if (i < s.size()) {
            // A point must be followed by at least one digit, so "13:45:00." is refused.
            if (s[i] != '.' || i + 1 >= s.size()) return false;
            double scale = 0.1;
            for (++i; i < s.size(); ++i, scale /= 10) {
                if (s[i] < '0' || s[i] > '9') return false;
                frac += (s[i] - '0') * scale;
            }
        }
    }
    // 24:00 and a leap second's 60 are refused, which keeps the fraction below 1.
    if (h > 23 || mi > 59 || sec > 59) return false;
    fraction = (h * 3600.0 + mi * 60.0 + sec + frac) / 86400.0;
    return true;
}

}  // namespace

bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // Plain ASCII eight bytes at a time.
        while (i + 8 <= s.size()) {
            uint64_t w;
            // The copy allows a load from any address; the view need not be aligned to eight
            // bytes.
            __builtin_memcpy(&w, s.data() + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        // The block loop may have ended exactly at the end of the text, and sequenceAt() reads its
        // first byte unchecked.
        if (i >= s.size()) break;
        size_t n = sequenceAt(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string replaceInvalidUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = sequenceAt(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so a valid character right after a bad byte survives. A
            // cut-off E2 82 at the end gives two replacement characters.
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

size_t cutToUtf16Units(std::string_view s, size_t units) {
    size_t i = 0, used = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // Four-byte characters are surrogate pairs in UTF-16. With `units` 2, an "a" followed by
        // an emoji is cut after the "a", since the pair would make 3.
        size_t u = n == 4 ? 2 : 1;
        if (used + u > units) break;
        used += u;
        i += n;
    }
    return i < s.size() ? i : s.size();
}

std::string_view trimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return s.substr(b, e - b);
}

bool parseNumber(std::string_view s, double& value, int& digits) {
    if (s.empty()) return false;
    size_t i = 0;
    // from_chars takes no plus sign, so it is skipped here; "+-5" must be refused by hand, or the
    // rest would pass as -5.
    if (s[0] == '+') {
        i = 1;
        if (s.size() > 1 && s[1] == '-') return false;
    }
    // Only digits, one point, and an exponent: from_chars alone would take "inf" and "nan".
    bool seenDigit = false;
    digits = 0;
    bool leading = true;
    for (size_t k = i; k < s.size(); ++k) {
        char c = s[k];
        if (c >= '0' && c <= '9') {
            seenDigit = true;
            if (c != '0') leading = false;
            if (!leading) ++digits;
        } else if (c == 'e' || c == 'E') {
            break;
        } else if (c != '.' && !(k == i && c == '-')) {
            return false;
        }
    }
    if (!seenDigit) return false;
    auto res =
        std::from_chars(s.data() + i, s.data() + s.size(), value, std::chars_format::general);
    // "1.2.3" passes the loop above but stops from_chars early, and "1e999" is out of range; both
    // end here.
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
    // Trailing zeros after the point carry no precision.
    size_t point = s.find('.');
    if (point != std::string_view::npos) {
        size_t end = s.find_first_of("eE");
        if (end == std::string_view::npos) end = s.size();
        // "00123.4500" counts 7 digits after its leading zeros and ends with 5. Zeros of a whole
        // number such as "1200" stay counted, and the test on `digits` keeps "0.0" at 0.
        for (size_t k = end; k > point + 1 && s[k - 1] == '0' && digits > 0; --k) --digits;
    }
    return true;
}

bool parseIsoDateTime(std::string_view s, DateValue& out) {
    int y, m, d;
    if (s.size() >= 8 && s[2] == ':') {
        double f;
        if (!timeAt(s, 0, f)) return false;
        out.kind = DateValue::Time;
        out.serial = f;
        return true;
    }
    if (s.size() < 10 || !digitsAt(s, 0, 4, y) || s[4] != '-' || !digitsAt(s, 5, 2, m) ||
        s[7] != '-' || !digitsAt(s, 8, 2, d))
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1900 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1] + (m == 2 && leap(y)))
        return false;
    // 1 March 2024 gives 45352. Dates before 1 March 1900 are lowered by one below: 28 February
    // 1900 goes from 60 to 59, while 1 March stays 61.
    double serial = static_cast<double>(daysFromCivil(y, m, d) - daysFromCivil(1899, 12, 30));
    // Spreadsheets count a 29 February 1900 that never was.
    if (serial < 61) serial -= 1;
    out.kind = DateValue::Date;
    if (s.size() > 10) {
        if (s[10] != ' ' && s[10] != 'T') return false;
        double f;
        if (!timeAt(s, 11, f)) return false;
        serial += f;
        out.kind = DateValue::DateTime;
    }
    out.serial = serial;
    return true;
}

size_t shownLength(double v) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 10);
    size_t n = static_cast<size_t>(res.ptr - buf);
    // One third prints as "0.3333333333", 12 characters, and is reported as 11.
    return n > 11 ? 11 : n;
}

}  // namespace qel
