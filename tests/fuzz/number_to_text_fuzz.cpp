// NumberToText under any regional settings: a number comes back with a point, no thousands
// separator, at most four decimals and no trailing zeros, and reads back as the same currency
// amount; anything that is no number comes back unchanged; only an overflow is raised.
#include <cstring>
#include <optional>
#include <string>

#include "common/modMain.h"
#include "tests/fuzz/fuzz_check.h"
#include "toolkit/settings.h"
#include "toolkit/testing/scripted_desktop.h"

using namespace qel;
using qel::fuzz::shown;

namespace {

RegionalSettings settingsFor(int which) {
    switch (which) {
        case 0:
            return RegionalSettings::unitedStates();
        case 1:
            return RegionalSettings::german();
        case 2: {
            // An Arabic-style decimal separator (U+066B) and a narrow no-break space, both of
            // more than one byte.
            RegionalSettings rs;
            rs.decimalSeparator = "\xD9\xAB";
            rs.thousandSeparator = "\xE2\x80\xAF";
            return rs;
        }
        default: {
            // Swiss style: an apostrophe between the thousands.
            RegionalSettings rs;
            rs.thousandSeparator = "'";
            return rs;
        }
    }
}

// The amount in ten-thousandths that a text of the form -?digits(.digits)? spells, read exactly;
// nothing when the text has another form.
std::optional<int64_t> exactAmount(const std::string& t) {
    size_t i = 0;
    bool negative = i < t.size() && t[i] == '-';
    if (negative) ++i;
    size_t digitsStart = i;
    __int128 whole = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        whole = whole * 10 + (t[i++] - '0');
        if (whole > (__int128{1} << 64)) return std::nullopt;
    }
    if (i == digitsStart) return std::nullopt;
    __int128 scaled = whole * Currency::kScale;
    if (i < t.size()) {
        if (t[i++] != '.') return std::nullopt;
        size_t fracStart = i;
        __int128 unit = Currency::kScale / 10;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9' && unit > 0) {
            scaled += (t[i++] - '0') * unit;
            unit /= 10;
        }
        if (i == fracStart || i != t.size() || t.back() == '0') return std::nullopt;
    }
    if (negative) scaled = -scaled;
    if (scaled < INT64_MIN || scaled > INT64_MAX) return std::nullopt;
    if (negative && scaled == 0) return std::nullopt;  // no "-0"
    return static_cast<int64_t>(scaled);
}

struct Fixture {
    qel::testing::ScriptedDesktop desktop;
    MemorySettingsStore settings;
    Runtime rt{desktop, settings};
};

void check(Runtime& rt, const Variant& value, const std::string& what) {
    const RegionalSettings& rs = rt.regional();
    std::string text;
    try {
        text = NumberToText(rt, value);
    } catch (const Error& e) {
        QEL_FUZZ_CHECK(e.Number() == err::kOverflow,
                       what + ": " + std::to_string(e.Number()) + " " + e.Description());
        return;
    }
    if (value.isNull()) {
        QEL_FUZZ_CHECK(text.empty(), what);
        return;
    }
    const bool number = value.type() != Variant::Type::Date && value.isNumeric(rs) &&
                        !(value.isString() && value.str().empty());
    if (!number) {
        QEL_FUZZ_CHECK(text == value.toString(rs), what + " -> " + shown(text));
        return;
    }
    auto amount = exactAmount(text);
    QEL_FUZZ_CHECK(amount.has_value(), what + " -> " + shown(text));
    QEL_FUZZ_CHECK(*amount == value.toCurrency(rs).scaled, what + " -> " + shown(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* f = new Fixture;  // one runtime for the whole run, as a host has
    FuzzedDataProvider in(data, size);
    f->rt.regional() = settingsFor(in.ConsumeIntegralInRange(0, 3));
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: {
            double d = in.ConsumeFloatingPoint<double>();
            check(f->rt, Variant(d), std::to_string(d));
            break;
        }
        case 1: {
            int64_t scaled = in.ConsumeIntegral<int64_t>();
            check(f->rt, Variant(Currency{scaled}), std::to_string(scaled) + " ten-thousandths");
            break;
        }
        case 2: {
            int32_t n = in.ConsumeIntegral<int32_t>();
            check(f->rt, Variant(n), std::to_string(n));
            check(f->rt, Variant(static_cast<int16_t>(n)), std::to_string(static_cast<int16_t>(n)));
            check(f->rt, Variant(n % 2 == 0), n % 2 == 0 ? "True" : "False");
            check(f->rt, Variant::null(), "Null");
            check(f->rt, Variant(), "Empty");
            break;
        }
        default: {
            std::string s = in.ConsumeRemainingBytesAsString();
            check(f->rt, Variant(s), shown(s));
            break;
        }
    }
    return 0;
}
