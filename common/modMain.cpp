#include "common/modMain.h"

#include <stdexcept>

namespace qel {

void ShowError(Runtime& rt, const std::string& Origin) {
    ErrorRecord& e = rt.Err();
    if (e.Number == 0) return;
    std::string msg = "Number : " + std::to_string(e.Number) + "\r" +
                      "Description : " + e.Description + "\r" + "Source : " + e.Source + "\r" +
                      "Origin : " + Origin;
    rt.desktop().msgBox(msg, mb::kCritical | mb::kOKOnly, "Quelora");
    e.Clear();
}

std::string NumberToText(const Runtime& rt, const Variant& Value) {
    const RegionalSettings& rs = rt.regional();
    // The separator as the regional settings write 2.5: whatever stands between the 2 and the 5,
    // which may be more than one byte ("\u066B" is two in UTF-8).
    std::string half = Variant(10.0 / 4.0).toString(rs);
    std::string separator = half.size() > 2 ? half.substr(1, half.size() - 2) : std::string();
    // A date is no number: it comes back as its text, not as its serial.
    if (Value.type() == Variant::Type::Null || Value.type() == Variant::Type::Date ||
        !Value.isNumeric(rs) || (Value.isString() && Value.toString(rs).empty()))
        return Value.isNull() ? std::string() : Value.toString(rs);
    std::string text = currencyToString(Value.toCurrency(rs), rs);
    if (!separator.empty()) {
        for (size_t p = text.find(separator); p != std::string::npos;
             p = text.find(separator, p + 1))
            text.replace(p, separator.size(), ".");
    }
    return text;
}

Error toError(std::exception_ptr ep) {
    try {
        std::rethrow_exception(ep);
    } catch (const Error& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return Error::standard(err::kOutOfMemory);
    } catch (const std::exception& e) {
        return Error(err::kInternal, std::string("Internal error: ") + e.what());
    } catch (...) {
        return Error(err::kInternal, "Internal error: an unknown exception");
    }
}

}  // namespace qel
