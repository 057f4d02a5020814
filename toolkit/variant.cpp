#include "toolkit/variant.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
            if (auto d = rs.parseNumber(s)) return *d;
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
    double d = toDouble(rs);
    // A value written with at most four decimals must round as written: 0.00015 is a half,
    // though its double lies a hair below it. Within a few units in the last place of the
    // product, a half counts as a half.
    double product = d * Currency::kScale;
    double floor = std::floor(product);
    double tolerance =
        8 * std::numeric_limits<double>::epsilon() * std::max(1.0, std::fabs(product));
    double scaled = std::fabs(product - floor - 0.5) <= tolerance
                        ? (std::fmod(floor, 2.0) == 0 ? floor : floor + 1)
                        : std::nearbyint(product);
    // The range is +-922,337,203,685,477.5807; doubles near the edge are refused.
    if (!(std::fabs(scaled) < 9.2233720368547758e18)) raise(err::kOverflow);
    return Currency{static_cast<int64_t>(scaled)};
}

bool Variant::toBool(const RegionalSettings& rs) const {
    if (type() == Type::Boolean) return std::get<bool>(v_);
    return toDouble(rs) != 0;
}

const std::string& Variant::str() const {
    if (type() != Type::String) raise(err::kTypeMismatch);
    return std::get<std::string>(v_);
}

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
