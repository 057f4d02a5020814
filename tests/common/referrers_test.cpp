// The lines of a delete question that name what refers to the item.
#include "common/referrers.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

// A single referrer uses the singular heading as given; with more, the count is put before the
// plural words.
TEST(ReferrersText, NamesEachReferrerAndSumsUpALongList) {
    EXPECT_EQ(ReferrersText({}, "1 thing links to it", "things link to it"), "");
    EXPECT_EQ(ReferrersText({{"Sales", "related"}}, "1 thing links to it", "things link to it"),
              "\n\n1 thing links to it:\n\"Sales\" (related)");
    std::vector<Referrer> many;
    // This makes eighteen entries, three over the limit: the expected R15 line and the remainder
    // of 3 pin kShownReferrers at 15.
    for (size_t i = 1; i <= kShownReferrers + 3; ++i)
        many.push_back({"R" + std::to_string(i), i % 2 ? "report" : "macro"});
    const std::string text = ReferrersText(many, "1 item", "items reference it");
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(text.rfind("\n\n" + std::to_string(kShownReferrers + 3) +
                             " items reference it:\n"
                             "\"R1\" (report)\n\"R2\" (macro)\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\"R15\" (report)\n... and 3 more."), std::string::npos) << text;
    EXPECT_EQ(text.find("\"R16\""), std::string::npos) << text;
}

}  // namespace
}  // namespace qel
