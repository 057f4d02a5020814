#pragma once
// Packed values: several texts joined by "#$#" in one string. The parts are not escaped, which is
// why the library refuses names that contain the separator.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/collection.h"

namespace qel {

inline constexpr std::string_view kPackSeparator = "#$#";

// Joins the parts with "#$#".
std::string Pack(const std::vector<std::string>& parts);
// Splits on every "#$#" (no limit, exact comparison); "" gives one empty part.
std::vector<std::string> Split(std::string_view text);
// True when the text contains the separator.
bool containsPackSeparator(std::string_view text);

// A row of the library's id-and-name lists (macro categories, macros, macro references),
// packed as "id#$#name".
struct IdNameRow {
    int32_t id = 0;
    std::string name;
};
// Reads one packed row. A row without a name part has an empty name; an id that is no number
// raises Type mismatch (13).
IdNameRow SplitIdName(const Variant& row);
// Every row of such a list, in the list's order.
std::vector<IdNameRow> IdNameRows(const Collection& rows);

}  // namespace qel
