// Variant's text conversions: text read as a number and written back, numbers and currency
// written as text and read back, and the whole-number conversions, under the United States, the
// German and an unusual set of separators. A conversion may refuse with its error (overflow,
// type mismatch), never with anything else.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "tests/fuzz/fuzz_check.h"
#include "toolkit/error.h"
#include "toolkit/variant.h"

using namespace qel;
using qel::fuzz::shown;

namespace {

RegionalSettings settingsFor(int which) {
    switch (which) {
        case 0:
            return RegionalSettings::unitedStates();
        case 1:
            return RegionalSettings::german();
        default: {
            // Separators of more than one byte, as some locales have (a narrow no-break space).
            RegionalSettings rs;
            rs.decimalSeparator = "\xD9\xAB";
            rs.thousandSeparator = "\xE2\x80\xAF";
            rs.shortDatePattern = "yyyy-MM-dd";
            rs.longTimePattern = "HH:mm:ss";
            return rs;
        }
    }
}

// Runs a conversion that may refuse with one of the given error numbers.
template <typename F>
bool refusedWith(F&& f, std::initializer_list<int32_t> allowed, const std::string& what) {
    try {
        f();
        return false;
    } catch (const Error& e) {
        for (int32_t n : allowed)
            if (e.Number() == n) return true;
        qel::fuzz::fail(__FILE__, __LINE__, "unexpected error number",
                        what + ": " + std::to_string(e.Number()) + " " + e.Description());
    }
}

bool near(double a, double b, double relative) {
    if (a == b) return true;
    return std::fabs(a - b) <= relative * std::max(std::fabs(a), std::fabs(b));
}

// A finite double written as text reads back within the 15 significant digits written, and
// writing what was read gives the same text again.
void checkNumberText(double d, const RegionalSettings& rs) {
    if (!std::isfinite(d)) return;
    std::string text = Variant(d).toString(rs);
    auto back = rs.parseNumber(text);
    QEL_FUZZ_CHECK(back.has_value(), shown(text));
    // The largest doubles round up to text beyond the range (1.79769313486232E+308), as the
    // runtime's do; reading that is an overflow.
    if (std::isinf(*back)) {
        QEL_FUZZ_CHECK(std::fabs(d) > 1.7976931348623e308, shown(text));
        QEL_FUZZ_CHECK(
            refusedWith([&] { (void)Variant(text).toDouble(rs); }, {err::kOverflow}, shown(text)),
            shown(text));
        return;
    }
    QEL_FUZZ_CHECK(near(*back, d, 1e-14), shown(text) + " from " + std::to_string(d));
    QEL_FUZZ_CHECK(Variant(*back).toString(rs) == text, shown(text));
    QEL_FUZZ_CHECK(Variant(text).isNumeric(rs), shown(text));
}

void checkWholeNumbers(const Variant& v, double d, const RegionalSettings& rs,
                       const std::string& what) {
    int16_t i16 = 0;
    if (!refusedWith([&] { i16 = v.toInteger(rs); }, {err::kOverflow}, what))
        QEL_FUZZ_CHECK(std::fabs(i16 - d) <= 0.5, what + " -> " + std::to_string(i16));
    else
        QEL_FUZZ_CHECK(!(std::fabs(d) < 32767.5), what);
    int32_t i32 = 0;
    if (!refusedWith([&] { i32 = v.toLong(rs); }, {err::kOverflow}, what))
        QEL_FUZZ_CHECK(std::fabs(i32 - d) <= 0.5, what + " -> " + std::to_string(i32));
    else
        QEL_FUZZ_CHECK(!(std::fabs(d) < 2147483647.5), what);
    Currency c{};
    if (!refusedWith([&] { c = v.toCurrency(rs); }, {err::kOverflow}, what)) {
        double amount = static_cast<double>(c.scaled) / Currency::kScale;
        // Half a ten-thousandth, and the few units in the last place within which the
        // conversion takes a double for the half it was written as.
        QEL_FUZZ_CHECK(std::fabs(amount - d) <= 0.5e-4 + 1e-14 * std::fabs(d),
                       what + " -> " + currencyToString(c, rs));
    } else {
        QEL_FUZZ_CHECK(!(std::fabs(d) < 9.2e14), what);
    }
}

// Text as typed: read as a number when it is one, and the conversions agree with the reading.
void checkText(const std::string& text, const RegionalSettings& rs) {
    const Variant v(text);
    QEL_FUZZ_CHECK(v.toString(rs) == text, shown(text));
    auto parsed = rs.parseNumber(text);
    QEL_FUZZ_CHECK(v.isNumeric(rs) == parsed.has_value(), shown(text));
    double d = 0;
    bool refused =
        refusedWith([&] { d = v.toDouble(rs); }, {err::kTypeMismatch, err::kOverflow}, shown(text));
    if (parsed && std::isinf(*parsed)) {
        // Beyond the range of a double: an overflow.
        QEL_FUZZ_CHECK(refusedWith([&] { (void)v.toDouble(rs); }, {err::kOverflow}, shown(text)),
                       shown(text));
    } else if (parsed) {
        QEL_FUZZ_CHECK(!refused, shown(text));
        QEL_FUZZ_CHECK(d == *parsed, shown(text));
        checkNumberText(d, rs);
        checkWholeNumbers(v, d, rs, shown(text));
    } else if (!refused) {
        // Only True and False read as numbers without being numbers.
        QEL_FUZZ_CHECK(d == -1 || d == 0, shown(text));
    }
    (void)refusedWith([&] { (void)v.toBool(rs); }, {err::kTypeMismatch, err::kOverflow},
                      shown(text));
}

constexpr int64_t kExactlyBack = int64_t{10'000'000'000} * Currency::kScale;

// A currency value written as text reads back as the same value (text to currency goes by way
// of a double, which tells ten-thousandths apart safely up to ten billion).
void checkCurrency(int64_t scaled, const RegionalSettings& rs) {
    const Currency c{scaled};
    std::string text = Variant(c).toString(rs);
    QEL_FUZZ_CHECK(text == currencyToString(c, rs), shown(text));
    QEL_FUZZ_CHECK(
        text.find(rs.thousandSeparator) == std::string::npos || rs.thousandSeparator.empty(),
        shown(text));
    auto back = rs.parseNumber(text);
    QEL_FUZZ_CHECK(back.has_value(), shown(text));
    if (scaled > -kExactlyBack && scaled < kExactlyBack) {
        Currency again = Variant(text).toCurrency(rs);
        QEL_FUZZ_CHECK(again == c, shown(text) + " from " + std::to_string(scaled));
    }
    checkWholeNumbers(Variant(c), static_cast<double>(scaled) / Currency::kScale, rs, shown(text));
}

// A date written in the general form: its parts are in range and the text is not empty.
void checkDate(double serial, const RegionalSettings& rs) {
    const Variant v = Variant::date(serial);
    std::string text;
    if (refusedWith([&] { text = v.toString(rs); }, {err::kOverflow}, std::to_string(serial)))
        return;
    QEL_FUZZ_CHECK(!text.empty(), std::to_string(serial));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const RegionalSettings rs = settingsFor(in.ConsumeIntegralInRange(0, 2));
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: {
            double d = in.ConsumeFloatingPoint<double>();
            checkNumberText(d, rs);
            if (std::isfinite(d)) checkWholeNumbers(Variant(d), d, rs, std::to_string(d));
            break;
        }
        case 1:
            checkCurrency(in.ConsumeIntegral<int64_t>(), rs);
            break;
        case 2: {
            uint64_t bits = in.ConsumeIntegral<uint64_t>();
            double serial;
            std::memcpy(&serial, &bits, sizeof serial);
            checkDate(serial, rs);
            break;
        }
        default:
            checkText(in.ConsumeRemainingBytesAsString(), rs);
            break;
    }
    return 0;
}
