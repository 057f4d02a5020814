#pragma once
// The catalogue search: what the person types, as terms, and the places each found item matched.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/records.h"

namespace qel {

// One place an item matched: the item, the field ("Name", "Description", "SQL", "Macro text"),
// the line of that field holding the first match (counted from 1) and that line as context,
// trimmed and cut to about kContextChars around the match.
struct SearchHit {
    ItemKind kind = ItemKind::Report;
    int32_t id = 0;
    int32_t idParent = 0;
    std::string name;
    std::string field;
    int32_t line = 0;
    std::string context;
};

inline constexpr size_t kContextChars = 160;
inline constexpr size_t kMaxSearchTerms = 16;

// The terms of a search text: words apart by blanks; a part in double quotes is one term with
// its blanks. Empty terms are dropped; at most kMaxSearchTerms, longer texts are refused.
std::vector<std::string> searchTerms(std::string_view text);

// The places in `item` where a term matched, in the order Name, Description, SQL, Macro text.
std::vector<SearchHit> hitsOf(const SearchRecord& item, const std::vector<std::string>& terms);

}  // namespace qel
