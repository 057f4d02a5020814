/*
 * Builds the count and the capped list of names for a delete question.
 */
#include "common/referrers.h"

namespace qel {

std::string ReferrersText(const std::vector<Referrer>& referrers, const std::string& one,
                          const std::string& many) {
    if (referrers.empty()) return "";
    std::string text =
        "\n\n" + (referrers.size() == 1 ? one : std::to_string(referrers.size()) + " " + many) +
        ":";
    for (size_t i = 0; i < referrers.size() && i < kShownReferrers; ++i)
        text += "\n\"" + referrers[i].name + "\" (" + referrers[i].what + ")";
    // For 17 referrers the heading still says 17, 15 lines follow, and this adds "... and 2 more."
    if (referrers.size() > kShownReferrers)
        text += "\n... and " + std::to_string(referrers.size() - kShownReferrers) + " more.";
    return text;
}

}  // namespace qel
