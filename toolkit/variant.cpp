#include "toolkit/variant.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "toolkit/error.h"

namespace qel {

namespace {

[[noreturn]] void raise(int32_t number) { throw Error::standard(number); }

bool equalsIgnoreCase(const std::string& a, const char* b) {
    size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

template <typename Int>
Int toWhole(const Variant& v, const RegionalSettings& rs) {
    if (v.type() == Variant::Type::Currency) {
        int64_t s = v.toCurrency(rs).scaled;
        int64_t q = s / Currency::kScale, r = s % Currency::kScale;
        int64_t half = Currency::kScale / 2;
        if (r > half || (r == half && (q % 2 != 0))) ++q;
        if (r < -half || (r == -half && (q % 2 != 0))) --q;
        if (q < std::numeric_limits<Int>::min() || q > std::numeric_limits<Int>::max())
            raise(err::kOverflow);
        return static_cast<Int>(q);
    }
    double d = roundHalfEven(v.toDouble(rs));
    if (!(d >= static_cast<double>(std::numeric_limits<Int>::min()) &&
          d <= static_cast<double>(std::numeric_limits<Int>::max())))
        raise(err::kOverflow);
    return static_cast<Int>(d);
}

// The largest amount a currency value holds, in ten-thousandths; the range is symmetric.
constexpr uint64_t kCurrencyLimit = std::numeric_limits<int64_t>::max();

Currency signedCurrency(bool negative, uint64_t magnitude) {
    if (magnitude > kCurrencyLimit) raise(err::kOverflow);
    int64_t v = static_cast<int64_t>(magnitude);
    return Currency{negative ? -v : v};
}

// A number written as RegionalSettings::plainNumber gives it, read exactly into ten-thousandths,
// a half rounded to the even neighbour.
Currency currencyOfPlainNumber(std::string_view plain) {
    size_t i = 0;
    bool negative = false;
    if (i < plain.size() && (plain[i] == '+' || plain[i] == '-')) negative = plain[i++] == '-';
    // The significant digits and the power of ten they are scaled by.
    std::string digits;
    int64_t exponent = 0;
    bool point = false;
    for (; i < plain.size() && plain[i] != 'e'; ++i) {
        if (plain[i] == '.') {
            point = true;
        } else {
            if (digits.empty() && plain[i] == '0') {
                if (point) --exponent;
                continue;
            }
            digits += plain[i];
            if (point) --exponent;
        }
    }
    if (i < plain.size()) {  // the exponent; beyond a billion it only decides zero or overflow
        ++i;
        bool down = i < plain.size() && plain[i] == '-';
        if (i < plain.size() && (plain[i] == '+' || plain[i] == '-')) ++i;
        int64_t e = 0;
        for (; i < plain.size(); ++i) e = std::min<int64_t>(e * 10 + (plain[i] - '0'), 1000000000);
        exponent += down ? -e : e;
    }
    if (digits.empty()) return Currency{0};

    // Digits that count whole ten-thousandths, then the first dropped digit and the rest.
    const int64_t whole = static_cast<int64_t>(digits.size()) + exponent + 4;
    if (whole > 19) raise(err::kOverflow);  // at least 10^19 ten-thousandths
    uint64_t q = 0;
    for (int64_t k = 0; k < whole; ++k)
        q = q * 10 + (k < static_cast<int64_t>(digits.size()) ? digits[k] - '0' : 0);
    if (whole >= 0 && whole < static_cast<int64_t>(digits.size())) {
        const char first = digits[whole];
        const bool beyondHalf = digits.find_first_not_of('0', whole + 1) != std::string::npos;
        if (first > '5' || (first == '5' && (beyondHalf || q % 2 != 0))) ++q;
    }
    return signedCurrency(negative, q);
}

// A double in ten-thousandths, from its exact binary value, a half rounded to the even
// neighbour. A value written with at most four decimals must round as written: the double of
// 0.00015 lies a hair below the half. So where the double tells ten-thousandths apart, one that
// is the nearest double to a half (the double that the half's text reads as) counts as that half.
Currency currencyOfDouble(double d) {
    // 10^15 lies beyond the range; everything below it is held exactly by the arithmetic below.
    if (!(std::fabs(d) < 1e15)) raise(err::kOverflow);
    if (d == 0) return Currency{0};
    __extension__ typedef unsigned __int128 u128;
    int binaryExponent = 0;
    const double fraction = std::frexp(std::fabs(d), &binaryExponent);
    // |d| = mantissa / 2^shift exactly, the mantissa a whole number of 53 bits.
    const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    const int shift = 53 - binaryExponent;  // at least 3, as |d| < 2^50
    if (shift > 120) return Currency{0};    // far below half a ten-thousandth
    const u128 one = u128{1} << shift;
    const u128 scaled = u128{mantissa} * Currency::kScale;  // |d| * 10^4 * 2^shift
    uint64_t q = static_cast<uint64_t>(scaled >> shift);
    const u128 twiceRest = (scaled & (one - 1)) * 2;  // compared with `one`, the half
    bool half = twiceRest == one;
    if (!half && shift >= 14) {  // the double's step is below a ten-thousandth
        // The half reads as this double when it lies within half a step of it: the distance and
        // half the step (10,000 / 2^(shift+1) ten-thousandths) both in units of 2^-(shift+1).
        // A power of two, with its shorter step below, is never that near a half.
        const u128 distance = twiceRest > one ? twiceRest - one : one - twiceRest;
        half = distance < 10000;
    }
    if (half ? q % 2 != 0 : twiceRest > one) ++q;
    return signedCurrency(d < 0, q);
}

}  // namespace

double roundHalfEven(double value) {
    double r = std::nearbyint(value);  // the default rounding mode rounds a half to even
    return r;
}

std::string currencyToString(Currency value, const RegionalSettings& rs) {
    int64_t s = value.scaled;
    bool negative = s < 0;
    // Work with the magnitude as unsigned so that the most negative value survives.
    uint64_t mag = negative ? static_cast<uint64_t>(-(s + 1)) + 1 : static_cast<uint64_t>(s);
    uint64_t whole = mag / Currency::kScale, frac = mag % Currency::kScale;
    std::string out = negative ? "-" : "";
    out += std::to_string(whole);
    if (frac != 0) {
        std::string f = std::to_string(frac);
        while (f.size() < 4) f.insert(f.begin(), '0');
        while (f.back() == '0') f.pop_back();
        out += rs.decimalSeparator + f;
    }
    return out;
}

bool Variant::isNumeric(const RegionalSettings& rs) const {
    switch (type()) {
        case Type::Null:
            return false;
        case Type::String:
            return rs.parseNumber(std::get<std::string>(v_)).has_value();
        default:
            return true;
    }
}

double Variant::toDouble(const RegionalSettings& rs) const {
    switch (type()) {
        case Type::Empty:
            return 0;
        case Type::Null:
            raise(err::kInvalidUseOfNull);
        case Type::Boolean:
            return std::get<bool>(v_) ? -1 : 0;
        case Type::Integer:
            return std::get<int16_t>(v_);
        case Type::Long:
            return std::get<int32_t>(v_);
        case Type::Double:
            return std::get<double>(v_);
        case Type::Currency:
            return static_cast<double>(std::get<Currency>(v_).scaled) / Currency::kScale;
        case Type::Date:
            return std::get<DateValue>(v_).serial;
        case Type::String: {
            const auto& s = std::get<std::string>(v_);
            if (auto d = rs.parseNumber(s)) {
                // "1E+400" is a number, but none a double holds.
                if (!std::isfinite(*d)) raise(err::kOverflow);
                return *d;
            }
            if (equalsIgnoreCase(s, "true")) return -1;
            if (equalsIgnoreCase(s, "false")) return 0;
            raise(err::kTypeMismatch);
        }
    }
    raise(err::kTypeMismatch);
}

int16_t Variant::toInteger(const RegionalSettings& rs) const { return toWhole<int16_t>(*this, rs); }
int32_t Variant::toLong(const RegionalSettings& rs) const { return toWhole<int32_t>(*this, rs); }

Currency Variant::toCurrency(const RegionalSettings& rs) const {
    if (type() == Type::Currency) return std::get<Currency>(v_);
    if (type() == Type::String)
        if (std::optional<std::string> plain = rs.plainNumber(std::get<std::string>(v_)))
            return currencyOfPlainNumber(*plain);
    return currencyOfDouble(toDouble(rs));
}

bool Variant::toBool(const RegionalSettings& rs) const {
    if (type() == Type::Boolean) return std::get<bool>(v_);
    return toDouble(rs) != 0;
}

void Variant::notText() { raise(err::kTypeMismatch); }

std::string Variant::toString(const RegionalSettings& rs) const {
    switch (type()) {
        case Type::Empty:
            return "";
        case Type::Null:
            raise(err::kInvalidUseOfNull);
        case Type::Boolean:
            return std::get<bool>(v_) ? "True" : "False";
        case Type::Integer:
            return std::to_string(std::get<int16_t>(v_));
        case Type::Long:
            return std::to_string(std::get<int32_t>(v_));
        case Type::Double:
            return rs.formatNumber(std::get<double>(v_));
        case Type::Currency:
            return currencyToString(std::get<Currency>(v_), rs);
        case Type::Date:
            return rs.formatGeneralDate(std::get<DateValue>(v_).serial);
        case Type::String:
            return std::get<std::string>(v_);
    }
    return "";
}

}  // namespace qel
