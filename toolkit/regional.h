#pragma once
// The person's regional settings as far as the component uses them: the number separators,
// the general date-and-time form and the single-byte code page of plain text files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

struct RegionalSettings {
    std::string decimalSeparator = ".";
    std::string thousandSeparator = ",";
    // Short date and long time patterns: d dd M MM yyyy yy, h hh H HH mm ss, tt (AM/PM).
    std::string shortDatePattern = "M/d/yyyy";
    std::string longTimePattern = "h:mm:ss tt";
    std::string codePage = "WINDOWS-1252";

    // United States English: a point, a comma, M/d/yyyy h:mm:ss AM.
    static RegionalSettings unitedStates() { return {}; }
    // A comma-decimal setting (German style): 12,5 and dd.MM.yyyy HH:mm:ss.
    static RegionalSettings german();

    // A number as the runtime writes it: up to 15 significant digits, no thousands separator,
    // no trailing zeros, the decimal separator of these settings.
    std::string formatNumber(double value) const;
    // Reads text as a number in these settings (blanks around it, a sign, the thousands
    // separator between digits, an exponent); nothing when it is no number.
    std::optional<double> parseNumber(std::string_view text) const;
    // The same reading without the step to a double: the number written plainly, digits with
    // an optional sign, "." as the decimal point and an optional "e" exponent, so that it can
    // be read exactly. Nothing when the text is no number.
    std::optional<std::string> plainNumber(std::string_view text) const;
    // A date-time serial (days since 30 Dec 1899, the time as the fraction) in the general
    // form: the date alone at midnight, the time alone on day 0, else both.
    std::string formatGeneralDate(double serial) const;
};

// Date-time serial helpers.
double dateSerial(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
struct DateParts {
    int year, month, day, hour, minute, second;
};
// The serials of 1 January 100 and 31 December 9999, the first and the last date there is.
inline constexpr double kFirstDateSerial = -657434;
inline constexpr double kLastDateSerial = 2958465;
// The parts of a serial to the nearest second. A serial outside the dates from 1 January 100 to
// 31 December 9999 (or not a number) raises Error 6; so does formatGeneralDate.
DateParts dateParts(double serial);
// Local wall-clock time now, as a serial.
double nowSerial();

// The general date form of one set of regional settings with its patterns read once, for a
// loader that writes many dates: format() gives exactly RegionalSettings::formatGeneralDate's
// text (and its errors), in one allocation of the text's own size. Later changes to the
// settings are not seen; make a new one.
class GeneralDateFormat {
  public:
    explicit GeneralDateFormat(const RegionalSettings& rs);
    std::string format(double serial) const;
    // The same text appended to `out`: a loader that reuses one string writes its dates without
    // an allocation each.
    void appendTo(std::string& out, double serial) const;

  private:
    enum class Part : uint8_t { Day, Month, Year, Year2, Hour12, Hour, Minute, Second, AmPm, Text };
    struct Piece {
        Part part;
        uint8_t width;    // digits at least (numbers)
        uint16_t length;  // characters (Text), in text_ from offset
        uint32_t offset;
    };
    std::vector<Piece> compile(const std::string& pattern);
    size_t write(char* out, const std::vector<Piece>& pieces, const DateParts& p) const;
    // The text into `buf`, its size; for patterns whose longest text fits (else general_).
    static constexpr size_t kBuffer = 128;
    size_t writeGeneral(char (&buf)[kBuffer], double serial) const;

    std::string text_;  // the literal characters of both patterns
    std::vector<Piece> date_;
    std::vector<Piece> time_;
    size_t longest_ = 0;        // the longest text the patterns can give
    RegionalSettings general_;  // for texts longer than the stack buffer
};

}  // namespace qel
