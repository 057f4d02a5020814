// The prepared general date form writes exactly the text of the general one, errors included,
// for every setting the component meets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "toolkit/error.h"
#include "toolkit/regional.h"

namespace qel {
namespace {

RegionalSettings withPatterns(std::string date, std::string time) {
    RegionalSettings rs;
    rs.shortDatePattern = std::move(date);
    rs.longTimePattern = std::move(time);
    return rs;
}

TEST(GeneralDateFormat, WritesTheGeneralTextForEdgeDatesInEverySetting) {
    const RegionalSettings settings[] = {
        RegionalSettings::unitedStates(),
        RegionalSettings::german(),
        withPatterns("yyyy-MM-dd", "HH:mm:ss"),
        withPatterns("d/M/yy", "h.m.s tt"),
        withPatterns("dd 'de' MM yyyy", "hh:mm tt"),  // quotes, letters that are no field, blanks
        withPatterns("", ""),
    };
    const double serials[] = {
        dateSerial(2026, 12, 25, 20, 31, 11),
        dateSerial(2026, 12, 25),            // midnight: the date alone
        dateSerial(1899, 12, 30, 13, 5, 9),  // day 0: the time alone
        0.0,                                 // day 0 at midnight
        dateSerial(1899, 12, 30, 0, 0, 1),
        dateSerial(1900, 1, 1, 12, 0, 0),   // noon: 12 PM
        dateSerial(2000, 2, 29, 0, 0, 59),  // just after midnight: 12 AM
        dateSerial(999, 3, 4, 23, 59, 59),  // years below 1000 are padded
        dateSerial(100, 1, 1),
        dateSerial(9, 5, 6),  // before the calendar: an error
        kFirstDateSerial,
        kLastDateSerial + 0.5,
        kLastDateSerial + 0.9999999,           // rounds into the year 10000
        -1.25,                                 // before day 0: back in days, time on
        dateSerial(2001, 1, 1) - 0.4 / 86400,  // rounds up to midnight
        std::numeric_limits<double>::quiet_NaN(),
    };
    for (const RegionalSettings& rs : settings) {
        const GeneralDateFormat fast(rs);
        for (const double serial : serials) {
            SCOPED_TRACE(rs.shortDatePattern + " " + rs.longTimePattern + " @ " +
                         std::to_string(serial));
            std::string general;
            int generalError = 0;
            try {
                general = rs.formatGeneralDate(serial);
            } catch (const Error& e) {
                generalError = e.Number();
            }
            if (generalError != 0) {
                try {
                    (void)fast.format(serial);
                    ADD_FAILURE() << "the prepared form wrote a date the general one refused";
                } catch (const Error& e) {
                    EXPECT_EQ(e.Number(), generalError);
                }
            } else {
                EXPECT_EQ(fast.format(serial), general);
            }
        }
    }
}

TEST(GeneralDateFormat, KnownTextsAndAPatternLongerThanItsBuffer) {
    const GeneralDateFormat us(RegionalSettings::unitedStates());
    EXPECT_EQ(us.format(dateSerial(2026, 12, 25, 20, 31, 11)), "12/25/2026 8:31:11 PM");
    EXPECT_EQ(us.format(dateSerial(999, 3, 4)), "3/4/0999");
    EXPECT_EQ(us.format(dateSerial(1899, 12, 30, 0, 0, 1)), "12:00:01 AM");
    const GeneralDateFormat de(RegionalSettings::german());
    EXPECT_EQ(de.format(dateSerial(2026, 1, 2, 3, 4, 5)), "02.01.2026 03:04:05");

    const RegionalSettings wide = withPatterns(std::string(300, '-') + "yyyy", "HH");
    EXPECT_EQ(GeneralDateFormat(wide).format(dateSerial(2026, 1, 2, 3)),
              wide.formatGeneralDate(dateSerial(2026, 1, 2, 3)));
    EXPECT_EQ(GeneralDateFormat(wide).format(dateSerial(2026, 1, 2, 3)),
              std::string(300, '-') + "2026 03");
}

}  // namespace
}  // namespace qel
