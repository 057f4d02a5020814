/*
 * Turns numbers and date-time serials into text under a set of regional settings, and reads typed
 * numbers back. Reading takes two steps: plainNumber checks the text and rewrites it in plain
 * form, then parseNumber converts that to a double. A date goes through dateParts, which splits
 * the serial into calendar and clock parts, and a pattern then lays the parts out. There are two
 * layout paths, appendPattern, which reads the pattern anew at each call, and GeneralDateFormat,
 * which compiles it once into pieces; both must give the same text, so a change to one belongs in
 * the other too.
 */
#include "toolkit/regional.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "toolkit/c_numbers.h"
#include "toolkit/error.h"

namespace qel {

// Starts from the defaults, which are the United States forms, and replaces the separators and
// patterns; codePage keeps its default.
RegionalSettings RegionalSettings::german() {
    RegionalSettings rs;
    rs.decimalSeparator = ",";
    rs.thousandSeparator = ".";
    rs.shortDatePattern = "dd.MM.yyyy";
    rs.longTimePattern = "HH:mm:ss";
    return rs;
}

// Magnitudes from 1e15 up or below 1e-4 take the scientific form, the rest the fixed one. Both are
// printed with a point first, and the decimal separator is put in last, so that the trimming of
// zeros can look for '.'. Zero is answered early because it would otherwise fall under the 1e-4
// limit.
std::string RegionalSettings::formatNumber(double value) const {
    if (std::isnan(value)) return "NaN";
    CNumbers cForm;
    if (value == 0) return "0";
    char buf[64];
    double mag = std::fabs(value);
    if (mag >= 1e15 || mag < 1e-4) {
        // Scientific form as the runtime writes it: 1.5E+20, 1E-05.
        std::snprintf(buf, sizeof buf, "%.14E", value);
        // For 1.5e20 the buffer holds 1.50000000000000E+20: the mantissa is cut to 1.5, the
        // exponent keeps its sign and at least two digits, and the result is 1.5E+20.
        std::string s(buf);
        auto e = s.find('E');
        std::string mant = s.substr(0, e), exp = s.substr(e + 1);
        if (mant.find('.') != std::string::npos) {
            while (!mant.empty() && mant.back() == '0') mant.pop_back();
            // A whole mantissa such as 1.00000000000000 has lost all its decimals by now, so the
            // bare point goes too.
            if (!mant.empty() && mant.back() == '.') mant.pop_back();
        }
        char sign = exp[0];
        std::string digits = exp.substr(1);
        while (digits.size() > 2 && digits[0] == '0') digits.erase(0, 1);
        auto dot = mant.find('.');
        if (dot != std::string::npos) mant.replace(dot, 1, decimalSeparator);
        return mant + "E" + sign + digits;
    }
    std::snprintf(buf, sizeof buf, "%.15g", value);
    std::string s(buf);
    if (s.find('e') != std::string::npos) {
        std::snprintf(buf, sizeof buf, "%.*f", 15, value);
        s = buf;
    }
    auto dot = s.find('.');
    // Zeros are dropped only behind a point; without this test 100 would shrink to 1.
    if (dot != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
        // Searched again, since the point itself may just have been removed.
        dot = s.find('.');
        if (dot != std::string::npos) s.replace(dot, 1, decimalSeparator);
    }
    return s;
}

// The text is vetted by plainNumber first because strtod alone would also take forms such as
// "inf", "nan" or hexadecimal, which are no numbers here.
std::optional<double> RegionalSettings::parseNumber(std::string_view text) const {
    std::optional<std::string> plain = plainNumber(text);
    if (!plain) return std::nullopt;
    char* end = nullptr;
    CNumbers cForm;
    double v = std::strtod(plain->c_str(), &end);
    // The conversion must have used the whole text, or the result would stand for only part of it.
    if (end != plain->c_str() + plain->size()) return std::nullopt;
    return v;
}

// Scans once from left to right, copying digits, turning the decimal separator into '.' and
// dropping thousands separators. In the German settings " 1.234,5 " becomes "1234.5". Text that is
// empty or all blanks gives nothing.
std::optional<std::string> RegionalSettings::plainNumber(std::string_view text) const {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    if (b == e) return std::nullopt;
    std::string plain;
    size_t i = b;
    if (text[i] == '+' || text[i] == '-') plain += text[i++];
    // These flags hold the grammar: one point at most, none after the exponent, thousands
    // separators only before the point, and an exponent only after a digit.
    bool digits = false, point = false, exponent = false;
    while (i < e) {
        std::string_view rest = text.substr(i, e - i);
        char c = text[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            plain += c;
            digits = true;
            ++i;
        } else if (!exponent && !point && rest.starts_with(decimalSeparator)) {
            plain += '.';
            point = true;
            i += decimalSeparator.size();
        } else if (!exponent && !point && digits && !thousandSeparator.empty() &&
                   rest.starts_with(thousandSeparator) && i + thousandSeparator.size() < e &&
                   std::isdigit(static_cast<unsigned char>(text[i + thousandSeparator.size()]))) {
            // Dropped only when a digit follows, so a trailing separator is refused. The size of
            // the groups is not checked: German "1.5" reads as 15.
            i += thousandSeparator.size();
        } else if (!exponent && digits && (c == 'e' || c == 'E')) {
            plain += 'e';
            exponent = true;
            ++i;
            if (i < e && (text[i] == '+' || text[i] == '-')) plain += text[i++];
            // An exponent needs a digit of its own, so "1e" and "1e+" are no numbers.
            if (i >= e || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // Catches a lone sign or separator; ".5" and "5." both pass under a point setting.
    if (!digits) return std::nullopt;
    return plain;
}

namespace {

// Days from the civil date to 1970-01-01 (Howard Hinnant's algorithm).
long daysFromCivil(long y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is moved down by 399 first to land in the
    // right block of 400 years.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A block of 400 years has 146097 days, and 719468 moves the origin from 1 March of year 0 to
    // 1970. For 30 December 1899: era 4, yoe 299, doy 304, doe 109511, so 584388 + 109511 - 719468
    // = -25569, which is kSerialEpoch.
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// The inverse of daysFromCivil, with the same March-based years. For z = -25569 the steps give era
// 4, doe 109511, yoe 299, doy 304 and mp 9, which is 30 December 1899.
void civilFromDays(long z, int& y, int& m, int& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The three corrections take out the leap days passed so far, so that the division by 365 does
    // not run into the next year on the last day of a leap year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long yy = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts from 0 for March, so 10 and 11 are January and February; these belong to the next
    // civil year, which the line below adds back.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

constexpr long kSerialEpoch = -25569;  // 1899-12-30 in days from 1970-01-01

// Appends the number's digits, with zeros before them up to `width` characters.
void appendPadded(std::string& out, int v, int width) {
    // Sixteen characters hold any int with its sign, so to_chars cannot run out of room here.
    char digits[16];
    const auto n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits);
    if (n < width) out.append(static_cast<size_t>(width - n), '0');
    out.append(digits, static_cast<size_t>(n));
}

// A run of one letter is one field, and its length picks the form: one letter gives the bare
// number, two or more pad it to two digits. There are no names of days or months, so "ddd" and
// "MMM" give numbers as well.
void appendPattern(std::string& out, const std::string& pattern, const DateParts& p) {
    for (size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        size_t n = 1;
        while (i + n < pattern.size() && pattern[i + n] == c) ++n;
        // Midnight and noon both show as 12, and 13 shows as 1.
        int hour12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
        switch (c) {
            case 'd':
                appendPadded(out, p.day, n >= 2 ? 2 : 1);
                break;
            case 'M':
                appendPadded(out, p.month, n >= 2 ? 2 : 1);
                break;
            case 'y':
                // Four letters or more give the full year, fewer its last two digits.
                if (n >= 4)
                    appendPadded(out, p.year, 4);
                else
                    appendPadded(out, p.year % 100, 2);
                break;
            case 'h':
                appendPadded(out, hour12, n >= 2 ? 2 : 1);
                break;
            case 'H':
                appendPadded(out, p.hour, n >= 2 ? 2 : 1);
                break;
            case 'm':
                appendPadded(out, p.minute, n >= 2 ? 2 : 1);
                break;
            case 's':
                appendPadded(out, p.second, n >= 2 ? 2 : 1);
                break;
            case 't':
                out += p.hour < 12 ? "AM" : "PM";
                break;
            default:
                // Any other character is literal and is copied as often as it stands; quotes have
                // no special meaning.
                out.append(n, c);
                break;
        }
        i += n;
    }
}

}  // namespace

// Subtracting the negative epoch adds 25569 days, so noon on 1 January 1970 gives 25569.5.
double dateSerial(int year, int month, int day, int hour, int minute, int second) {
    long days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                kSerialEpoch;
    return static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

// The range test is written as a negated "inside" so that a NaN, for which each comparison is
// false, is refused too. Its limits lie one day outside the first and last dates to leave room for
// their times of day.
DateParts dateParts(double serial) {
    // 1 January 100 to 31 December 9999, the dates the runtime has; beyond them a serial names
    // no date (and would not fit the day count below).
    if (!(serial > kFirstDateSerial - 1 && serial < kLastDateSerial + 1))
        throw Error(err::kOverflow,
                    "Overflow: the date-time serial " + std::to_string(serial) +
                        " lies outside the dates from 1 January 100 to 31 December 9999",
                    "QELDocProp.Toolkit");
    // Negative serials count the days back but the time forward, as the runtime does.
    double whole = std::trunc(serial);
    // The fraction counts forward in the day whatever the sign: -1.25 is day -1 with 0.25, that is
    // 29 December 1899 at 06:00.
    double frac = std::fabs(serial - whole);
    long secs = std::lround(frac * 86400.0);
    // Rounding can reach a full day, which is no valid time: 1.999999 gives 86400 seconds and
    // becomes day 2 at midnight.
    if (secs >= 86400) {
        secs -= 86400;
        whole += serial < 0 ? -1 : 1;
    }
    // Tested again because the carry can step over the end: 2958465.999999 passes the first test
    // but is day 2958466 by now.
    if (whole < kFirstDateSerial || whole > kLastDateSerial)
        throw Error(err::kOverflow,
                    "Overflow: the date-time serial " + std::to_string(serial) +
                        " rounds to a time after 31 December 9999",
                    "QELDocProp.Toolkit");
    DateParts p{};
    civilFromDays(static_cast<long>(whole) + kSerialEpoch, p.year, p.month, p.day);
    p.hour = static_cast<int>(secs / 3600);
    p.minute = static_cast<int>(secs / 60 % 60);
    p.second = static_cast<int>(secs % 60);
    return p;
}

double nowSerial() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // tm counts years from 1900 and months from 0.
    return dateSerial(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec);
}

std::string RegionalSettings::formatGeneralDate(double serial) const {
    DateParts p = dateParts(serial);
    // Taken from the rounded parts, so a time less than half a second after midnight counts as
    // none, while the date test below looks at the serial itself. 0.75 gives the time alone, and 0
    // gives 30 December 1899 alone.
    bool hasTime = p.hour || p.minute || p.second;
    bool hasDate = std::trunc(serial) != 0;
    std::string out;
    // The extra room is for the blank and for one-letter fields that come out with two digits.
    out.reserve(shortDatePattern.size() + longTimePattern.size() + 8);
    if (!hasDate && hasTime) {
        appendPattern(out, longTimePattern, p);
        return out;
    }
    appendPattern(out, shortDatePattern, p);
    if (hasTime) {
        out += ' ';
        appendPattern(out, longTimePattern, p);
    }
    return out;
}

// Both compile calls append to text_, so text_ must stay declared before date_ and time_ in the
// class. For the United States patterns longest_ comes to 10 + 11 + 1 = 22.
GeneralDateFormat::GeneralDateFormat(const RegionalSettings& rs)
    : date_(compile(rs.shortDatePattern)), time_(compile(rs.longTimePattern)), general_(rs) {
    // The widest each piece can be: a day, month, hour, minute or second has 2 digits, a year 4.
    for (const auto* pieces : {&date_, &time_})
        for (const Piece& piece : *pieces)
            longest_ += piece.part == Part::Text ? piece.length : piece.part == Part::Year ? 4 : 2;
    ++longest_;  // the blank between date and time
}

std::vector<GeneralDateFormat::Piece> GeneralDateFormat::compile(const std::string& pattern) {
    // The same reading as appendPattern: a run of one letter is one field.
    std::vector<Piece> pieces;
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        size_t n = 1;
        while (i + n < pattern.size() && pattern[i + n] == c) ++n;
        const uint8_t two = n >= 2 ? 2 : 1;
        switch (c) {
            case 'd':
                pieces.push_back({Part::Day, two, 0, 0});
                break;
            case 'M':
                pieces.push_back({Part::Month, two, 0, 0});
                break;
            case 'y':
                pieces.push_back(n >= 4 ? Piece{Part::Year, 4, 0, 0} : Piece{Part::Year2, 2, 0, 0});
                break;
            case 'h':
                pieces.push_back({Part::Hour12, two, 0, 0});
                break;
            case 'H':
                pieces.push_back({Part::Hour, two, 0, 0});
                break;
            case 'm':
                pieces.push_back({Part::Minute, two, 0, 0});
                break;
            case 's':
                pieces.push_back({Part::Second, two, 0, 0});
                break;
            case 't':
                pieces.push_back({Part::AmPm, 0, 2, 0});
                break;
            default:
                // Joined to the text before it when that is text too.
                if (!pieces.empty() && pieces.back().part == Part::Text &&
                    pieces.back().offset + pieces.back().length == text_.size() &&
                    pieces.back().length + n <= UINT16_MAX) {
                    // Neighbouring literals such as ", " are separate runs but become one piece,
                    // as their characters lie side by side in text_.
                    pieces.back().length = static_cast<uint16_t>(pieces.back().length + n);
                } else {
                    // A run longer than a piece holds is cut into several.
                    size_t left = n;
                    // Noted before the append below, so it is the place where this run will begin.
                    size_t at = text_.size();
                    while (left > 0) {
                        const size_t take = left < UINT16_MAX ? left : UINT16_MAX;
                        pieces.push_back({Part::Text, 0, static_cast<uint16_t>(take),
                                          static_cast<uint32_t>(at)});
                        at += take;
                        left -= take;
                    }
                }
                text_.append(n, c);
                break;
        }
        i += n;
    }
    return pieces;
}

namespace {

constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Two digits of v (0 to 99).
char* putTwo(char* out, int v) {
    // The pair for v starts at 2v: 37 is read from places 74 and 75. A value outside 0 to 99 would
    // read beyond the table.
    const auto at = static_cast<size_t>(v) * 2;
    out[0] = kTwoDigits[at];
    out[1] = kTwoDigits[at + 1];
    return out + 2;
}

// A part below 100 in one digit when it has one and the width allows, else two.
char* putSmall(char* out, int v, int width) {
    if (v < 10 && width < 2) {
        *out = static_cast<char>('0' + v);
        return out + 1;
    }
    return putTwo(out, v);
}

}  // namespace

// Writes without a bounds check or a closing zero, so the caller must provide room for longest_
// characters and use the returned size.
size_t GeneralDateFormat::write(char* out, const std::vector<Piece>& pieces,
                                const DateParts& p) const {
    char* const start = out;
    for (const Piece& piece : pieces) {
        switch (piece.part) {
            case Part::Day:
                out = putSmall(out, p.day, piece.width);
                break;
            case Part::Month:
                out = putSmall(out, p.month, piece.width);
                break;
            case Part::Year:
                // dateParts gives years from 100 to 9999 only, so both halves stay below 100: 1999
                // is written as 19 and 99.
                out = putTwo(putTwo(out, p.year / 100), p.year % 100);
                break;
            case Part::Year2:
                out = putTwo(out, p.year % 100);
                break;
            case Part::Hour12:
                out = putSmall(out, p.hour % 12 == 0 ? 12 : p.hour % 12, piece.width);
                break;
            case Part::Hour:
                out = putSmall(out, p.hour, piece.width);
                break;
            case Part::Minute:
                out = putSmall(out, p.minute, piece.width);
                break;
            case Part::Second:
                out = putSmall(out, p.second, piece.width);
                break;
            case Part::AmPm:
                *out++ = p.hour < 12 ? 'A' : 'P';
                *out++ = 'M';
                break;
            case Part::Text:
                text_.copy(out, piece.length, piece.offset);
                out += piece.length;
                break;
        }
    }
    return static_cast<size_t>(out - start);
}

// Chooses between date, time and both by the same tests as formatGeneralDate, and must be kept in
// step with it. Call it only when longest_ is at most kBuffer.
size_t GeneralDateFormat::writeGeneral(char (&buf)[kBuffer], double serial) const {
    const DateParts p = dateParts(serial);
    const bool hasTime = p.hour || p.minute || p.second;
    const bool hasDate = std::trunc(serial) != 0;
    if (!hasDate && hasTime) return write(buf, time_, p);
    size_t n = write(buf, date_, p);
    if (hasTime) {
        buf[n++] = ' ';
        n += write(buf + n, time_, p);
    }
    return n;
}

std::string GeneralDateFormat::format(double serial) const {
    // Decided by the longest possible text, not by this date's, so one object takes the same path
    // for each serial.
    if (longest_ > kBuffer) return general_.formatGeneralDate(serial);
    char buf[kBuffer];
    return std::string(buf, writeGeneral(buf, serial));
}

// The text is complete before `out` is touched, so a serial that raises an error leaves `out` as
// it was.
void GeneralDateFormat::appendTo(std::string& out, double serial) const {
    if (longest_ > kBuffer) {
        out += general_.formatGeneralDate(serial);
        return;
    }
    char buf[kBuffer];
    out.append(buf, writeGeneral(buf, serial));
}

}  // namespace qel
