/*
 * Joins texts with kPackSeparator and takes them apart again; the id-and-name readers build on
 * Split to turn a Collection into typed rows.
 */
#include "library/packed.h"

namespace qel {

std::string Pack(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        // The separator goes between parts only, so no parts and one empty part both give "".
        if (i) out += kPackSeparator;
        out += parts[i];
    }
    return out;
}

std::vector<std::string> Split(std::string_view text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(kPackSeparator, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, at - start));
        start = at + kPackSeparator.size();
    }
}

bool containsPackSeparator(std::string_view text) {
    return text.find(kPackSeparator) != std::string_view::npos;
}

IdNameRow SplitIdName(const Variant& row) {
    std::vector<std::string> parts = Split(row.str());
    IdNameRow out;
    // Split returns at least one part, so parts[0] exists even for an empty row.
    out.id = Variant(parts[0]).toLong();
    if (parts.size() > 1) out.name = std::move(parts[1]);
    return out;
}

std::vector<IdNameRow> IdNameRows(const Collection& rows) {
    std::vector<IdNameRow> out;
    out.reserve(static_cast<size_t>(rows.Count()));
    // Collection counts its items from 1.
    for (int32_t i = 1; i <= rows.Count(); ++i) out.push_back(SplitIdName(rows.Item(i)));
    return out;
}

}  // namespace qel
