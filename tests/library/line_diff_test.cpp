// The line diff: minimal scripts (checked against a plain LCS on many random texts), line ends,
// and the unified form.
#include <gtest/gtest.h>

#include <random>

#include "library/line_diff.h"

namespace qel {
namespace {

// The texts a script gives back: its old side and its new side.
std::pair<std::string, std::string> sides(const std::vector<DiffLine>& diff) {
    // Same lines go to both sides. Each line gets a "\n", so the result equals the input only for
    // texts that end in a line end and have no "\r\n", as the texts compared this way do.
    std::string a, b;
    for (const DiffLine& l : diff) {
        if (l.op != DiffLine::Op::Added) a.append(l.text).append("\n");
        if (l.op != DiffLine::Op::Removed) b.append(l.text).append("\n");
    }
    return {a, b};
}

// A changed line counts as 2, one removed and one added.
size_t edits(const std::vector<DiffLine>& diff) {
    size_t n = 0;
    for (const DiffLine& l : diff) n += l.op != DiffLine::Op::Same;
    return n;
}

size_t lcs(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    // t[i][j] is the longest common subsequence of a from i and b from j. The extra row and column
    // of zeros stand for an empty rest, and filling from the end means the cells each step needs
    // are ready.
    std::vector<std::vector<size_t>> t(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = a.size(); i-- > 0;)
        for (size_t j = b.size(); j-- > 0;)
            t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
    return t[0][0];
}

TEST(LineDiff, ScriptsGiveBothTextsBackAndAreMinimal) {
    // The fixed seed lets a failing round be repeated. With only five different lines, one of them
    // blank, repeats are common and many scripts are possible.
    std::mt19937 rng(17);
    const char* words[] = {"SELECT a", "FROM t", "WHERE x = 1", "", "ORDER BY a"};
    for (int round = 0; round < 500; ++round) {
        auto text = [&] {
            std::string s;
            for (int i = std::uniform_int_distribution<int>(0, 12)(rng); i > 0; --i)
                s.append(words[rng() % 5]).append("\n");
            return s;
        };
        const std::string a = text(), b = text();
        const auto diff = diffLines(a, b);
        EXPECT_EQ(sides(diff), std::make_pair(a, b)) << a << "---\n" << b;
        const auto la = splitLines(a), lb = splitLines(b);
        // Lines outside the common subsequence must be removed or added: with 5 and 4 lines and 3
        // in common, 5 + 4 - 6 = 3 edits.
        EXPECT_EQ(edits(diff), la.size() + lb.size() - 2 * lcs(la, lb)) << a << "---\n" << b;
        // Line numbers run 1, 2, ... on each side.
        int32_t oldNo = 0, newNo = 0;
        for (const DiffLine& l : diff) {
            if (l.op != DiffLine::Op::Added) {
                EXPECT_EQ(l.oldLine, ++oldNo);
            }
            if (l.op != DiffLine::Op::Removed) {
                EXPECT_EQ(l.newLine, ++newNo);
            }
        }
    }
}

TEST(LineDiff, LineEndsAndEdgeTexts) {
    struct Case {
        const char* what;
        std::string a, b;
        size_t edits;
    };
    const Case cases[] = {
        {"identical", "a\nb\n", "a\nb\n", 0},
        {"both empty", "", "", 0},
        {"from nothing", "", "a\nb", 2},
        {"to nothing", "a\nb\n", "", 2},
        {"Windows line ends against Unix ones", "a\r\nb\r\n", "a\nb\n", 0},
        {"last line without its line end", "a\nb", "a\nb\n", 0},
        {"one line changed in the middle", "a\nb\nc\n", "a\nB\nc\n", 2},
        {"a blank line added", "a\nb\n", "a\n\nb\n", 1},
    };
    for (const Case& c : cases) {
        const auto diff = diffLines(c.a, c.b);
        EXPECT_EQ(edits(diff), c.edits) << c.what;
        EXPECT_EQ(hasChanges(diff), c.edits > 0) << c.what;
    }
    // A "\r" is dropped only in front of "\n"; at the end of the text it belongs to the line.
    EXPECT_EQ(splitLines("a\r\nb\r"), (std::vector<std::string_view>{"a", "b\r"}));
}

TEST(LineDiff, UnifiedFormShowsHunksWithTheirContext) {
    std::string a, b;
    for (int i = 1; i <= 20; ++i) {
        a += "line " + std::to_string(i) + "\n";
        b += i == 3 ? "line three\n" : i == 18 ? "" : "line " + std::to_string(i) + "\n";
    }
    b += "line 21\n";
    EXPECT_EQ(unifiedDiff(diffLines(a, b), 1),
              "@@ -2,3 +2,3 @@\n line 2\n-line 3\n+line three\n line 4\n"
              "@@ -17,4 +17,4 @@\n line 17\n-line 18\n line 19\n line 20\n+line 21\n");
    EXPECT_EQ(unifiedDiff(diffLines(a, a)), "");
    EXPECT_EQ(unifiedDiff(diffLines("", "x\n")), "@@ -0,0 +1,1 @@\n+x\n");
}

TEST(LineDiff, VeryDifferentLongTextsStillGiveBothBack) {
    std::string a, b;
    for (int i = 0; i < 6000; ++i) {
        a += "a" + std::to_string(i) + "\n";
        b += "b" + std::to_string(i) + "\n";
    }
    const std::string before = "head\n" + a + "tail\n", after = "head\n" + b + "tail\n";
    const auto diff = diffLines(before, after);
    // EXPECT_TRUE keeps two texts of 6002 lines out of the failure message.
    EXPECT_TRUE(sides(diff) == std::make_pair(before, after));
    // Only head and tail are shared, so all 6000 old lines go and 6000 new ones come.
    EXPECT_EQ(edits(diff), 12000u);
}

}  // namespace
}  // namespace qel
