// The error reporter, the number formatter and the three ways a procedure treats an error.
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/modMain.h"
#include "tests/support/error_of.h"
#include "toolkit/settings.h"
#include "toolkit/testing/scripted_desktop.h"

namespace qel {
namespace {

class ModMainTest : public ::testing::Test {
  protected:
    ModMainTest() : rt(desktop, settings) {}
    qel::testing::ScriptedDesktop desktop;
    MemorySettingsStore settings;
    Runtime rt;
};

TEST_F(ModMainTest, ShowErrorTellsTheFourLinesAndClearsTheError) {
    rt.Err().set(Error(5, "Invalid procedure call or argument", "QEL", "qel.hlp", 12));
    ShowError(rt, "cmdDelete_Click()");
    ASSERT_EQ(desktop.messages().size(), 1u);
    const auto& m = desktop.lastMessage();
    EXPECT_EQ(m.prompt,
              "Number : 5\rDescription : Invalid procedure call or argument\rSource : QEL\r"
              "Origin : cmdDelete_Click()");
    EXPECT_EQ(m.icon(), mb::kCritical);
    EXPECT_EQ(m.buttons(), mb::kOKOnly);
    EXPECT_EQ(m.title, "Quelora");
    EXPECT_EQ(rt.Err().Number, 0);
    EXPECT_EQ(rt.Err().Description, "");
    EXPECT_EQ(rt.Err().HelpContext, 0);
}

TEST_F(ModMainTest, ShowErrorWithNoErrorShowsNothingAndEmptyFieldsKeepTheirLines) {
    ShowError(rt, "LoadMe()");
    EXPECT_TRUE(desktop.messages().empty());

    rt.Err().set(Error(-2147220500, "", ""));
    ShowError(rt, "Save()");
    EXPECT_EQ(desktop.lastMessage().prompt,
              "Number : -2147220500\rDescription : \rSource : \rOrigin : Save()");
}

TEST_F(ModMainTest, NumberToTextWritesAPointUnderEverySetting) {
    struct Case {
        Variant value;
        const char* us;
        const char* de;
    };
    const Case cases[] = {
        {12.5, "12.5", "12.5"}, {-3.5, "-3.5", "-3.5"},    {0.123456, "0.1235", "0.1235"},
        {25, "25", "25"},       {int32_t{-7}, "-7", "-7"}, {"abc", "abc", "abc"},
        {"", "", ""},           {"12.50", "12.5", "1250"}, {"12,50", "1250", "12.5"},
    };
    const Variant when = Variant::date(dateSerial(2024, 3, 5, 14, 7, 9));
    rt.regional() = RegionalSettings::unitedStates();
    EXPECT_EQ(NumberToText(rt, when), "3/5/2024 2:07:09 PM");
    rt.regional() = RegionalSettings::german();
    EXPECT_EQ(NumberToText(rt, when), "05.03.2024 14:07:09");
    for (const Case& c : cases) {
        rt.regional() = RegionalSettings::unitedStates();
        EXPECT_EQ(NumberToText(rt, c.value), c.us) << c.value.toString();
        rt.regional() = RegionalSettings::german();
        EXPECT_EQ(NumberToText(rt, c.value), c.de) << c.value.toString();
    }
    // A decimal separator of more than one byte (Arabic U+066B) is replaced whole.
    rt.regional() = RegionalSettings::unitedStates();
    rt.regional().decimalSeparator = "\xD9\xAB";
    rt.regional().thousandSeparator = "\xE2\x80\xAF";
    EXPECT_EQ(NumberToText(rt, 12.5), "12.5");
    EXPECT_EQ(NumberToText(rt, Variant(Currency{-123456})), "-12.3456");
    EXPECT_EQ(NumberToText(rt,
                           "1\xE2\x80\xAF"
                           "234\xD9\xAB"
                           "5"),
              "1234.5");
    EXPECT_THROW(
        {
            try {
                NumberToText(rt, Variant(1e16));
            } catch (const Error& e) {
                EXPECT_EQ(e.Number(), err::kOverflow);
                throw;
            }
        },
        Error);
}

// Text is read exactly under the person's settings and doubles from their exact value, both
// rounded at the fourth decimal with a half to the even neighbour, over the whole currency range.
TEST_F(ModMainTest, NumberToTextCoversTheWholeCurrencyRangeExactly) {
    RegionalSettings swiss;
    swiss.thousandSeparator = "'";
    RegionalSettings french = RegionalSettings::german();
    french.thousandSeparator = " ";
    const RegionalSettings us = RegionalSettings::unitedStates();
    const RegionalSettings de = RegionalSettings::german();
    struct Case {
        Variant value;
        const RegionalSettings& rs;
        const char* text;  // nullptr: overflow
    };
    const Case cases[] = {
        // The ends of the range and just past them.
        {"922337203685477.5807", us, "922337203685477.5807"},
        {"-922337203685477.5807", us, "-922337203685477.5807"},
        {"922.337.203.685.477,5807", de, "922337203685477.5807"},
        {"-922 337 203 685 477,5807", french, "-922337203685477.5807"},
        {"922337203685477.58074999", us, "922337203685477.5807"},
        {"922337203685477.5808", us, nullptr},
        {"-922337203685477.5808", us, nullptr},
        {"922337203685477.58075", us, nullptr},
        {"9223372036854775807e-4", us, "922337203685477.5807"},
        {"1e15", us, nullptr},
        {"1e999999999999999999999", us, nullptr},
        {"1e-999999999999999999999", us, "0"},
        {922337203685477.5, us, "922337203685477.5"},  // the last double inside
        {-922337203685477.5, de, "-922337203685477.5"},
        {922337203685477.625, us, nullptr},  // the next one: what 922337203685477.5807 reads as
        {-922337203685477.625, us, nullptr},
        // Large values keep every digit, and a fifth decimal below 5 rounds down.
        {"123456789012345.6789", us, "123456789012345.6789"},
        {"98765432109.87654", us, "98765432109.8765"},
        {"6000000000,12354", de, "6000000000.1235"},
        {"6'000'000'000.12354", swiss, "6000000000.1235"},
        {98765432109.87654, us, "98765432109.8765"},
        {6000000000.12354, de, "6000000000.1235"},
        {123456789012345.6789, us, "123456789012345.6719"},  // the double is ...45.671875
        // Halves go to the even neighbour, in text and in the double that stands for them.
        {"0.00015", us, "0.0002"},
        {"0.00025", us, "0.0002"},
        {"-0.00025", us, "-0.0002"},
        {"0.000250001", us, "0.0003"},
        {"-1,234.56785", us, "-1234.5678"},
        {"12,34575", de, "12.3458"},
        {"2.5e-4", us, "0.0002"},
        {0.00015, us, "0.0002"},
        {-0.00015, de, "-0.0002"},
        {0.00005, us, "0"},
        {0.03125, us, "0.0312"},                        // an exact half in binary as well
        {18021202425.54675, us, "18021202425.5468"},    // the double lies below the half
        {-12162824520.28745, us, "-12162824520.2874"},  // the double lies above the half
    };
    for (const Case& c : cases) {
        rt.regional() = c.rs;
        std::string text;
        const int32_t error = testing::errorOf([&] { text = NumberToText(rt, c.value); });
        const std::string label =
            c.value.toString(c.rs) + " under " + c.rs.decimalSeparator + c.rs.thousandSeparator;
        if (c.text)
            EXPECT_EQ(std::make_pair(error, text), std::make_pair(0, std::string(c.text))) << label;
        else
            EXPECT_EQ(error, err::kOverflow) << label;
    }
}

TEST_F(ModMainTest, TrappedReportsUnderItsOriginAndPutsThePointerBack) {
    desktop.setMousePointer(MousePointer::Hourglass);
    bool ok = Trapped(
        rt, "cmdSave_Click()", [] { throw Error(91, "Object variable not set", "QEL"); }, true);
    EXPECT_FALSE(ok);
    EXPECT_EQ(desktop.mousePointer(), MousePointer::Default);
    EXPECT_NE(desktop.lastMessage().prompt.find("Origin : cmdSave_Click()"), std::string::npos);

    // Whatever else escapes becomes a clear error of its own rather than vanishing.
    Trapped(rt, "LoadMe()", [] { throw std::runtime_error("disk on fire"); });
    EXPECT_EQ(desktop.lastMessage().prompt,
              "Number : 51\rDescription : Internal error: disk on fire\rSource : QELDocProp\r"
              "Origin : LoadMe()");
    EXPECT_TRUE(Trapped(rt, "Save()", [] {}));
    EXPECT_EQ(desktop.messages().size(), 2u);

    // A test's script failure is never swallowed.
    EXPECT_THROW(Trapped(rt, "Save()", [] { throw ScriptFailure("unscripted"); }), ScriptFailure);
}

TEST_F(ModMainTest, RestoreOnErrorRestoresOnlyWhenTheStepFailsAndKeepsItsError) {
    int restored = 0;
    auto restore = [&] {
        ++restored;
        throw Error(7, "restore failed too");
    };
    EXPECT_EQ(RestoreOnError(restore, [] { return 42; }), 42);
    EXPECT_EQ(restored, 0);
    try {
        RestoreOnError(restore, [] { throw Error(5, "step failed"); });
        ADD_FAILURE() << "the step's error was lost";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 5);
    }
    EXPECT_EQ(restored, 1);
}

TEST_F(ModMainTest, IgnoringSkipsAFailingStepAndTheNextOneRuns) {
    int ran = 0;
    EXPECT_FALSE(Ignoring([] { throw Error(5, "x"); }));
    EXPECT_TRUE(Ignoring([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(desktop.messages().empty());
    EXPECT_THROW(Ignoring([] { throw ScriptFailure("unscripted"); }), ScriptFailure);
}

}  // namespace
}  // namespace qel
