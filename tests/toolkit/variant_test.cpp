// The runtime's conversion rules: round half to even, overflow and type mismatch, text read as
// a number under the regional settings, Null; and the regional number and date texts.
#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <limits>

#include "tests/toolkit/control_fixture.h"
#include "toolkit/variant.h"

namespace qel {
namespace {

using testing::errorOf;
// The two settings swap the roles of the marks: a point for decimals and a comma for thousands
// here, and the reverse in the German one. A text such as "12,5" therefore reads differently in
// each.
const RegionalSettings us = RegionalSettings::unitedStates();
const RegionalSettings de = RegionalSettings::german();

TEST(VariantTest, WholeNumbersRoundAHalfToTheEvenNeighbour) {
    struct Case {
        double in;
        int32_t out;
    };
    // The first element names its type so that the compiler can deduce the list's; the rest can
    // then be plain braces.
    for (Case c : {Case{0.5, 0},
                   {1.5, 2},
                   {2.5, 2},
                   {3.5, 4},
                   {-0.5, 0},
                   {-1.5, -2},
                   {-2.5, -2},
                   {2.4999, 2},
                   {2.5001, 3}}) {
        EXPECT_EQ(Variant(c.in).toLong(), c.out) << c.in;
        EXPECT_EQ(Variant(c.in).toInteger(), c.out) << c.in;
    }
    // A currency value rounds exactly, without going through a double.
    EXPECT_EQ(Variant(Currency{25000}).toLong(), 2);
    // Currency counts in ten-thousandths, so 35000 is 3.5 and goes to the even 4, while -25000 is
    // -2.5 and goes to -2.
    EXPECT_EQ(Variant(Currency{35000}).toLong(), 4);
    EXPECT_EQ(Variant(Currency{-25000}).toLong(), -2);
}

TEST(VariantTest, OutOfRangeIsOverflowAndNoNumberIsTypeMismatch) {
    // Rounding comes before the range check. 2147483647.5 rounds up to 2147483648, one too many,
    // while 2147483647.4 rounds down and just fits.
    EXPECT_EQ(errorOf([] { Variant(2147483647.5).toLong(); }), err::kOverflow);
    EXPECT_EQ(Variant(2147483647.4).toLong(), 2147483647);
    EXPECT_EQ(Variant(-2147483648.0).toLong(), INT32_MIN);
    EXPECT_EQ(errorOf([] { Variant(32767.5).toInteger(); }), err::kOverflow);
    EXPECT_EQ(errorOf([] { Variant(-32769).toInteger(); }), err::kOverflow);
    EXPECT_EQ(errorOf([] { Variant("abc").toLong(); }), err::kTypeMismatch);
    EXPECT_EQ(errorOf([] { Variant("").toDouble(); }), err::kTypeMismatch);
    // Scaled by 10,000 this would be 1e19, more than 64 signed bits hold.
    EXPECT_EQ(errorOf([] { Variant(1e15).toCurrency(); }), err::kOverflow);
    // A NaN counts as overflow and not as a type mismatch, since the value is of a numeric type.
    EXPECT_EQ(errorOf([] { Variant(std::nan("")).toLong(); }), err::kOverflow);
    EXPECT_EQ(errorOf([] { Variant::null().toLong(); }), err::kInvalidUseOfNull);
    EXPECT_EQ(errorOf([] { Variant::null().toString(); }), err::kInvalidUseOfNull);
    EXPECT_EQ(Variant().toLong(), 0);  // Empty reads as 0
    // Text beyond a double's range is a number no double holds.
    EXPECT_EQ(errorOf([] { Variant("1E+400").toDouble(); }), err::kOverflow);
    // With its 15 digits this text is slightly larger in size than the largest double, about
    // 1.7976931348623157E+308, so it overflows too.
    EXPECT_EQ(errorOf([] { Variant("-1.79769313486232E+308").toDouble(); }), err::kOverflow);
    // str() hands out a string's own text and nothing else.
    EXPECT_EQ(Variant("12#$#Sales").str(), "12#$#Sales");
    // Unlike toString(), str() does not convert, so a number is refused.
    EXPECT_EQ(errorOf([] { Variant(int32_t{12}).str(); }), err::kTypeMismatch);
}

TEST(VariantTest, TextReadsAsANumberInTheRegionalSettings) {
    EXPECT_EQ(Variant("12.5").toDouble(us), 12.5);
    EXPECT_EQ(Variant("12,5").toDouble(de), 12.5);
    EXPECT_EQ(Variant("1.234,5").toDouble(de), 1234.5);
    EXPECT_EQ(Variant(" -3,5 ").toDouble(de), -3.5);
    EXPECT_EQ(Variant("1E3").toDouble(us), 1000);
    // A true value counts as -1, also when it comes as text.
    EXPECT_EQ(Variant("True").toLong(), -1);
    EXPECT_EQ(errorOf([] { Variant("12.5.1").toDouble(us); }), err::kTypeMismatch);
    // Zero from errorOf means that nothing was thrown.
    EXPECT_EQ(errorOf([] { Variant("12,5").toDouble(us); }), 0);  // a thousands separator
    EXPECT_TRUE(Variant("12,5").isNumeric(de));
    EXPECT_FALSE(Variant("12;5").isNumeric(de));
    EXPECT_FALSE(Variant::null().isNumeric());
    EXPECT_TRUE(Variant().isNumeric());
}

TEST(VariantTest, CurrencyKeepsFourDecimalsRoundedHalfToEven) {
    // 0.123456 is 1234.56 ten-thousandths and becomes 1235. The next two are halves: 0.5 goes to 0
    // and 1.5 to 2.
    EXPECT_EQ(Variant(0.123456).toCurrency().scaled, 1235);
    EXPECT_EQ(Variant(0.00005).toCurrency().scaled, 0);
    EXPECT_EQ(Variant(0.00015).toCurrency().scaled, 2);
    EXPECT_EQ(currencyToString(Currency{125000}, us), "12.5");
    EXPECT_EQ(currencyToString(Currency{125000}, de), "12,5");
    EXPECT_EQ(currencyToString(Currency{-35000}, us), "-3.5");
    EXPECT_EQ(currencyToString(Currency{250000}, us), "25");
    // The lowest 64-bit value has no positive counterpart, so it can't be written by negating it
    // and putting a minus in front.
    EXPECT_EQ(currencyToString(Currency{INT64_MIN}, us), "-922337203685477.5808");
}

TEST(VariantTest, CurrencyFromEveryKindOfValue) {
    struct Case {
        Variant value;
        int64_t scaled;
        int32_t error;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Each row gives the expected scaled value and error, with error 0 for success. For instance
    // 1.5 days as a date give 15000, and true gives -1 times 10,000.
    const Case cases[] = {
        {Variant(), 0, 0},
        {true, -10000, 0},
        {"True", -10000, 0},
        {int16_t{-32768}, -327680000, 0},
        {int32_t{2147483647}, 21474836470000, 0},
        {Currency{INT64_MIN}, INT64_MIN, 0},  // a currency value is taken as it is
        {Variant::date(1.5), 15000, 0},
        {1e-300, 0, 0},
        {-5e-324, 0, 0},
        {999999999999999.875, 0, err::kOverflow},  // the last double below 10^15
        {std::nan(""), 0, err::kOverflow},
        {inf, 0, err::kOverflow},
        {-inf, 0, err::kOverflow},
        {"abc", 0, err::kTypeMismatch},
        {Variant::null(), 0, err::kInvalidUseOfNull},
    };
    for (const Case& c : cases) {
        // The value stays 0 when the conversion throws, so refused rows expect 0. Comparing error
        // and value as a pair shows both when a row fails.
        int64_t scaled = 0;
        int32_t error = errorOf([&] { scaled = c.value.toCurrency(us).scaled; });
        EXPECT_EQ(std::make_pair(error, scaled), std::make_pair(c.error, c.scaled))
            << static_cast<int>(c.value.type());
    }
}

TEST(VariantTest, NumbersAndDatesAsTextFollowTheRegionalSettings) {
    EXPECT_EQ(Variant(0.1).toString(us), "0.1");
    EXPECT_EQ(Variant(2.5).toString(de), "2,5");
    // A double is written with at most 15 significant digits, and the exponents below have at
    // least two.
    EXPECT_EQ(Variant(1.0 / 3).toString(us), "0.333333333333333");
    EXPECT_EQ(Variant(1e20).toString(us), "1E+20");
    EXPECT_EQ(Variant(0.00001).toString(us), "1E-05");
    EXPECT_EQ(Variant(int32_t{-7}).toString(), "-7");
    EXPECT_EQ(Variant(true).toString(), "True");

    double afternoon = dateSerial(2024, 3, 5, 14, 7, 9);
    EXPECT_EQ(Variant::date(afternoon).toString(us), "3/5/2024 2:07:09 PM");
    EXPECT_EQ(Variant::date(afternoon).toString(de), "05.03.2024 14:07:09");
    // A date at midnight is written without its time, and a time on day zero, 30 December 1899,
    // without its date.
    EXPECT_EQ(Variant::date(dateSerial(2024, 3, 5)).toString(us), "3/5/2024");
    EXPECT_EQ(Variant::date(dateSerial(1899, 12, 30, 0, 0, 1)).toString(us), "12:00:01 AM");
    DateParts p = dateParts(afternoon);
    EXPECT_EQ((std::array{p.year, p.month, p.day, p.hour, p.minute, p.second}),
              (std::array{2024, 3, 5, 14, 7, 9}));
}

TEST(VariantTest, ADateOutsideTheCalendarIsAClearError) {
    EXPECT_EQ(Variant::date(kFirstDateSerial).toString(us), "1/1/0100");
    EXPECT_EQ(Variant::date(kLastDateSerial + 0.5).toString(us), "12/31/9999 12:00:00 PM");
    // The calendar's limits are inclusive up to the end of the last day. The fraction 0.9999999 is
    // within a hundredth of a second of midnight, so rounding to whole seconds would leave the
    // calendar.
    const double outside[] = {1.8e79,
                              -1.8e79,
                              kLastDateSerial + 1,
                              kFirstDateSerial - 1,
                              kLastDateSerial + 0.9999999,  // rounds into the year 10000
                              std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    for (double serial : outside) {
        SCOPED_TRACE(serial);
        try {
            Variant::date(serial).toString(us);
            // Reached only if toString returned, so a missing error fails the test as well as a
            // wrong one.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.Number(), err::kOverflow);
            EXPECT_NE(e.Description().find("9999"), std::string::npos) << e.Description();
        }
        // Splitting a serial into parts has to refuse the same values, not only writing it as
        // text.
        EXPECT_THROW(dateParts(serial), Error);
    }
}

}  // namespace
}  // namespace qel
