#pragma once
// A line diff of two texts (SQL, macro texts): the shortest edit script of Myers' O(ND)
// algorithm over the lines, after the common head and tail are set aside. A line ends at "\n";
// a "\r" before it belongs to the line end, so texts with Windows line ends compare by their
// content. Very different texts (more than kMaxEdits line edits between them) give the changed
// middle as one removal and one insertion rather than a minimal script.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

struct DiffLine {
    enum class Op : uint8_t { Same, Removed, Added };
    Op op = Op::Same;
    // Line numbers from 1 in the old and in the new text; 0 where the line is not in that text.
    int32_t oldLine = 0;
    int32_t newLine = 0;
    std::string_view text;  // into the texts given, without its line end
};

inline constexpr size_t kMaxEdits = 2000;  // bounds the search to about 16 MB

// The lines of a text without their line ends; an empty text has none, and a last line without
// its "\n" counts as a line.
std::vector<std::string_view> splitLines(std::string_view text);

// Every line of both texts in order: the common ones once, each removal before the insertions
// that replace it. The views point into `before` and `after`.
std::vector<DiffLine> diffLines(std::string_view before, std::string_view after);

// True when the two texts differ in some line (line ends apart).
bool hasChanges(const std::vector<DiffLine>& diff);

// The unified form: "@@ -a,b +c,d @@" hunks with `context` common lines around each change, lines
// marked " ", "-" or "+". Empty when nothing changed.
std::string unifiedDiff(const std::vector<DiffLine>& diff, int context = 3);

}  // namespace qel
