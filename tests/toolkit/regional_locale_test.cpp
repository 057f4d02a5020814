// The regional conversions follow the regional settings, never the C library's locale: a host
// whose locale writes a decimal comma changes nothing.
#include <gtest/gtest.h>

#include "tests/support/comma_locale.h"
#include "toolkit/regional.h"

namespace qel {
namespace {

TEST(RegionalNumbers, AHostLocaleWithADecimalCommaChangesNothing) {
    testing::CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma on this machine";
    RegionalSettings dot;
    RegionalSettings german;
    german.decimalSeparator = ",";
    struct Case {
        const RegionalSettings& rs;
        double value;
        std::string text;
    } cases[] = {
        {dot, 1.5, "1.5"},    {dot, -0.25, "-0.25"},   {dot, 1.5e20, "1.5E+20"},
        {german, 1.5, "1,5"}, {german, 2e-5, "2E-05"}, {german, 123456.789, "123456,789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.rs.formatNumber(c.value), c.text);
        EXPECT_EQ(c.rs.parseNumber(c.text), c.value);
    }
}

}  // namespace
}  // namespace qel
