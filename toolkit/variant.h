#pragma once
// A dynamically typed value with the runtime's conversion rules: round half to even, overflow
// and type-mismatch errors, text read as a number under the regional settings, Null.
#include <cstdint>
#include <string>
#include <variant>

#include "toolkit/regional.h"

namespace qel {

// A fixed-point currency value: the amount times 10,000.
struct Currency {
    int64_t scaled = 0;
    static constexpr int64_t kScale = 10000;
    friend bool operator==(Currency, Currency) = default;
};

struct NullValue {
    friend bool operator==(NullValue, NullValue) = default;
};
struct DateValue {
    double serial = 0;
    friend bool operator==(DateValue, DateValue) = default;
};

class Variant {
  public:
    enum class Type { Empty, Null, Boolean, Integer, Long, Double, Currency, Date, String };

    Variant() = default;
    Variant(bool v) : v_(v) {}
    Variant(int16_t v) : v_(v) {}
    Variant(int32_t v) : v_(v) {}
    Variant(double v) : v_(v) {}
    Variant(Currency v) : v_(v) {}
    Variant(DateValue v) : v_(v) {}
    Variant(std::string v) : v_(std::move(v)) {}
    Variant(const char* v) : v_(std::string(v)) {}
    static Variant null() { return Variant(NullValue{}); }
    static Variant date(double serial) { return Variant(DateValue{serial}); }

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isEmpty() const { return type() == Type::Empty; }
    bool isNull() const { return type() == Type::Null; }
    bool isString() const { return type() == Type::String; }
    // True for a number, a Boolean, a date, Empty, or text that reads as a number.
    bool isNumeric(const RegionalSettings& rs = RegionalSettings::unitedStates()) const;

    // Conversions; each raises Overflow (6) out of range, Type mismatch (13) for text that is
    // no number, and Invalid use of Null (94) for Null.
    int16_t toInteger(const RegionalSettings& rs = RegionalSettings::unitedStates()) const;
    int32_t toLong(const RegionalSettings& rs = RegionalSettings::unitedStates()) const;
    double toDouble(const RegionalSettings& rs = RegionalSettings::unitedStates()) const;
    // Four decimals, a half to the even neighbour, over +-922,337,203,685,477.5807: text is read
    // exactly, a double from its exact value (where it stands for a half, as 0.00015 does, as
    // that half).
    Currency toCurrency(const RegionalSettings& rs = RegionalSettings::unitedStates()) const;
    bool toBool(const RegionalSettings& rs = RegionalSettings::unitedStates()) const;
    // Text as the runtime writes it: numbers in the regional form, a date in the general form,
    // True/False, "" for Empty; Null raises 94.
    std::string toString(const RegionalSettings& rs = RegionalSettings::unitedStates()) const;
    // The text a string value holds, without a copy; Type mismatch (13) for any other value.
    const std::string& str() const {
        if (const auto* text = std::get_if<std::string>(&v_)) return *text;
        notText();
    }

    friend bool operator==(const Variant&, const Variant&) = default;

  private:
    explicit Variant(NullValue n) : v_(n) {}
    [[noreturn]] static void notText();
    std::variant<std::monostate, NullValue, bool, int16_t, int32_t, double, Currency, DateValue,
                 std::string>
        v_;
};

// Rounds to the nearest whole number, a half to the even neighbour.
double roundHalfEven(double value);
// Text of a currency value: no thousands separator, no trailing zeros, the regional separator.
std::string currencyToString(Currency value, const RegionalSettings& rs);
// A 32-bit integer in decimal digits.
inline std::string str(int32_t v) { return std::to_string(v); }

}  // namespace qel
