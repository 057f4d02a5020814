#pragma once
// The part of a delete question that names what refers to the item going: a count, then one
// quoted name per line with what kind of thing it is, so the person sees which links break.
#include <cstddef>
#include <string>
#include <vector>

namespace qel {

struct Referrer {
    std::string name;
    std::string what;  // shown in brackets after the name, such as "related" or "macro"
};

// Lines beyond this are summed up as "... and N more.", so the question still fits on screen.
inline constexpr size_t kShownReferrers = 15;

// "" when nothing refers to the item; else two line ends, `one` (for a single referrer) or the
// count and `many`, a colon, and the lines.
std::string ReferrersText(const std::vector<Referrer>& referrers, const std::string& one,
                          const std::string& many);

}  // namespace qel
