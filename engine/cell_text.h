#pragma once
// How the engine reads database text as cell values: UTF-8 checks and repair, the cut at
// Excel's cell length, numbers in the C locale and ISO dates as date serials.
#include <cstddef>
#include <string>
#include <string_view>

namespace qel {

bool validUtf8(std::string_view text);
// Every invalid sequence replaced by U+FFFD.
std::string replaceInvalidUtf8(std::string_view text);
// The byte length of the longest prefix of valid UTF-8 `text` that holds at most `units`
// UTF-16 code units, ending on a character boundary.
size_t cutToUtf16Units(std::string_view text, size_t units);

std::string_view trimBlanks(std::string_view text);

// A whole text as a decimal number in the C locale ("12", "-3.5", "+1e5", "00123.4500"); false
// for anything else, including "inf" and "nan". `digits` counts its significant digits.
bool parseNumber(std::string_view text, double& value, int& digits);

struct DateValue {
    enum Kind { Date, DateTime, Time } kind = Date;
    double serial = 0;  // days since 30 Dec 1899, as spreadsheets count them
};
// "2024-03-01", "2024-03-01 13:45[:00[.ffffff]]" (or with T), "13:45:00"; years 1900-9999.
bool parseIsoDateTime(std::string_view text, DateValue& out);

// About how many characters a spreadsheet shows for a number in the General format.
size_t shownLength(double value);

}  // namespace qel
