/*
 * Compares two texts line by line and renders the result as unified hunks. diffLines splits both
 * texts, gives equal lines equal numbers, sets the common head and tail aside and hands the middle
 * to myers, which appends its script to the same list between the two. The entries hold views into
 * the caller's texts, so those must outlive the list; unifiedDiff copies what it needs into a
 * string of its own.
 */
#include "library/line_diff.h"

#include <algorithm>
#include <unordered_map>

namespace qel {

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // For "a\r\nb" the first pass has end 2 and next 3, so the line feed is stepped over but
        // never part of a line.
        size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // A "\r" is dropped only in front of a line feed. A last line without "\n" has end equal
        // to text.size() and keeps its "\r" as content.
        if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
        lines.push_back(line);
        start = next;
    }
    return lines;
}

namespace {

// Myers' forward search for the middle part a[0..n) against b[0..m), lines compared by number.
// Appends the script to `out`, the line numbers counted from `oldBase` and `newBase`.
void myers(const std::vector<int32_t>& a, const std::vector<int32_t>& b,
           const std::vector<std::string_view>& aLines, const std::vector<std::string_view>& bLines,
           size_t lo, size_t hiA, size_t hiB, std::vector<DiffLine>& out) {
    // One lo serves both sides because the head set aside has the same length in each text.
    const auto n = static_cast<int64_t>(hiA - lo);
    const auto m = static_cast<int64_t>(hiB - lo);
    auto emitRemoved = [&](int64_t x) {
        out.push_back({DiffLine::Op::Removed, static_cast<int32_t>(lo + x + 1), 0,
                       aLines[lo + static_cast<size_t>(x)]});
    };
    auto emitAdded = [&](int64_t y) {
        out.push_back({DiffLine::Op::Added, 0, static_cast<int32_t>(lo + y + 1),
                       bLines[lo + static_cast<size_t>(y)]});
    };
    // n + m edits always suffice (remove everything, add everything), so the search can fail only
    // where kMaxEdits is the smaller bound.
    const int64_t maxD = std::min<int64_t>(n + m, static_cast<int64_t>(kMaxEdits));
    const int64_t offset = maxD + 1;
    // v[offset + k] is the furthest old position x reached on diagonal k = x - y. The zeros let
    // round 0 start at x = 0, which it reads from diagonal 1.
    std::vector<int32_t> v(static_cast<size_t>(2 * offset + 1), 0);
    // Round d keeps the furthest points of the round before it, diagonals -d-1 to d+1.
    std::vector<std::vector<int32_t>> trace;
    int64_t found = -1;
    for (int64_t d = 0; d <= maxD && found < 0; ++d) {
        trace.emplace_back(v.begin() + (offset - d - 1), v.begin() + (offset + d + 2));
        // After d edits the diagonal has the parity of d, so a round writes only every second
        // entry and reads its neighbours as the round before left them.
        for (int64_t k = -d; k <= d; k += 2) {
            int64_t x;
            // Coming from k + 1 is an insertion and leaves x alone; coming from k - 1 is a removal
            // and adds one to x. The neighbour that reaches further wins, a tie goes to the
            // removal, and the two outermost diagonals have just one neighbour to come from.
            if (k == -d || (k != d && v[static_cast<size_t>(offset + k - 1)] <
                                          v[static_cast<size_t>(offset + k + 1)]))
                x = v[static_cast<size_t>(offset + k + 1)];
            else
                x = v[static_cast<size_t>(offset + k - 1)] + 1;
            int64_t y = x - k;
            // Equal lines cost no edit, so the point slides along them; the bounds also stop a
            // point that has already stepped past the end of one side.
            while (x < n && y < m &&
                   a[lo + static_cast<size_t>(x)] == b[lo + static_cast<size_t>(y)]) {
                ++x;
                ++y;
            }
            v[static_cast<size_t>(offset + k)] = static_cast<int32_t>(x);
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
    }
    // This happens only when the middle needs more than kMaxEdits edits.
    if (found < 0) {
        // Too far apart for a minimal script: the whole middle goes and comes.
        for (int64_t x = 0; x < n; ++x) emitRemoved(x);
        for (int64_t y = 0; y < m; ++y) emitAdded(y);
        return;
    }
    // Walk back through the kept rounds, then emit forwards.
    std::vector<DiffLine> rev;
    int64_t x = n, y = m;
    for (int64_t d = found; d > 0; --d) {
        // trace[d] was copied before round d wrote anything, so it holds the points of round d -
        // 1. Its first entry is diagonal -d-1, hence the index k + d + 1.
        const std::vector<int32_t>& kept = trace[static_cast<size_t>(d)];
        auto pv = [&](int64_t k) { return int64_t{kept[static_cast<size_t>(k + d + 1)]}; };
        const int64_t k = x - y;
        int64_t prevK;
        // This must stay the same test as in the forward search, ties included, or the walk would
        // leave the path that was found.
        if (k == -d || (k != d && pv(k - 1) < pv(k + 1)))
            prevK = k + 1;
        else
            prevK = k - 1;
        const int64_t prevX = pv(prevK);
        const int64_t prevY = prevX - prevK;
        // Undoes the equal lines that followed the edit. With an insertion from (2,1) to (2,2) and
        // a slide to (4,4), it steps back to (2,2); x then equals prevX, which marks the edit as
        // an insertion.
        while (x > prevX && y > prevY) {
            --x;
            --y;
            rev.push_back({DiffLine::Op::Same, static_cast<int32_t>(lo + x + 1),
                           static_cast<int32_t>(lo + y + 1), aLines[lo + static_cast<size_t>(x)]});
        }
        if (x == prevX) {
            --y;
            rev.push_back({DiffLine::Op::Added, 0, static_cast<int32_t>(lo + y + 1),
                           bLines[lo + static_cast<size_t>(y)]});
        } else {
            --x;
            rev.push_back({DiffLine::Op::Removed, static_cast<int32_t>(lo + x + 1), 0,
                           aLines[lo + static_cast<size_t>(x)]});
        }
    }
    // No edits are left, so x equals y and whatever remains is common to both.
    while (x > 0 && y > 0) {
        --x;
        --y;
        rev.push_back({DiffLine::Op::Same, static_cast<int32_t>(lo + x + 1),
                       static_cast<int32_t>(lo + y + 1), aLines[lo + static_cast<size_t>(x)]});
    }
    // Within each run of changes, removals go before insertions.
    std::reverse(rev.begin(), rev.end());
    size_t i = 0;
    while (i < rev.size()) {
        if (rev[i].op == DiffLine::Op::Same) {
            out.push_back(rev[i++]);
            continue;
        }
        size_t j = i;
        while (j < rev.size() && rev[j].op != DiffLine::Op::Same) ++j;
        // Two passes over the run keep the order within each kind: "+x -a +y" becomes "-a +x +y",
        // and the line numbers of each side still rise.
        for (size_t t = i; t < j; ++t)
            if (rev[t].op == DiffLine::Op::Removed) out.push_back(rev[t]);
        for (size_t t = i; t < j; ++t)
            if (rev[t].op == DiffLine::Op::Added) out.push_back(rev[t]);
        i = j;
    }
}

}  // namespace

std::vector<DiffLine> diffLines(std::string_view before, std::string_view after) {
    const std::vector<std::string_view> aLines = splitLines(before);
    const std::vector<std::string_view> bLines = splitLines(after);
    // Each distinct line gets a number, so the search compares numbers.
    std::unordered_map<std::string_view, int32_t> numbers;
    // emplace leaves a known line's number alone and gives a new line the current map size: "a",
    // "b", "a" become 0, 1, 0. Both texts must go through the same map for their numbers to be
    // comparable.
    auto numbered = [&](const std::vector<std::string_view>& lines) {
        std::vector<int32_t> out;
        out.reserve(lines.size());
        for (std::string_view l : lines)
            out.push_back(numbers.emplace(l, static_cast<int32_t>(numbers.size())).first->second);
        return out;
    };
    const std::vector<int32_t> a = numbered(aLines);
    const std::vector<int32_t> b = numbered(bLines);

    std::vector<DiffLine> out;
    out.reserve(std::max(a.size(), b.size()));
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) {
        out.push_back({DiffLine::Op::Same, static_cast<int32_t>(head + 1),
                       static_cast<int32_t>(head + 1), aLines[head]});
        ++head;
    }
    size_t tail = 0;
    // Subtracting head keeps a line from being counted in both ends: for lines "a", "a" against
    // "a", head is 1 and tail must stay 0.
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    // The middle may be empty on one or both sides; for equal texts round 0 succeeds at once and
    // nothing is appended.
    myers(a, b, aLines, bLines, head, a.size() - tail, b.size() - tail, out);
    for (size_t t = tail; t > 0; --t) {
        const size_t ia = a.size() - t;
        const size_t ib = b.size() - t;
        out.push_back({DiffLine::Op::Same, static_cast<int32_t>(ia + 1),
                       static_cast<int32_t>(ib + 1), aLines[ia]});
    }
    return out;
}

bool hasChanges(const std::vector<DiffLine>& diff) {
    return std::any_of(diff.begin(), diff.end(),
                       [](const DiffLine& l) { return l.op != DiffLine::Op::Same; });
}

std::string unifiedDiff(const std::vector<DiffLine>& diff, int context) {
    std::string out;
    const auto ctx = static_cast<size_t>(std::max(context, 0));
    size_t i = 0;
    while (i < diff.size()) {
        if (diff[i].op == DiffLine::Op::Same) {
            ++i;
            continue;
        }
        // A hunk: from `ctx` lines before this change to `ctx` lines after the last change that
        // lies within 2 * ctx common lines of the one before it.
        const size_t start = i > ctx ? i - ctx : 0;
        size_t end = i;
        size_t same = 0;
        for (size_t j = i; j < diff.size(); ++j) {
            if (diff[j].op == DiffLine::Op::Same) {
                // With a context of 3, six common lines between two changes keep them in one hunk
                // and a seventh ends it.
                if (++same > 2 * ctx) break;
            } else {
                same = 0;
                end = j + 1;
            }
        }
        end = std::min(diff.size(), end + ctx);
        int32_t oldStart = 0, newStart = 0, oldCount = 0, newCount = 0;
        int32_t oldBefore = 0, newBefore = 0;  // the last line of each text before the hunk
        // Both numbers stay 0 when the hunk starts at the top of the texts.
        for (size_t j = 0; j < start; ++j) {
            if (diff[j].oldLine) oldBefore = diff[j].oldLine;
            if (diff[j].newLine) newBefore = diff[j].newLine;
        }
        std::string body;
        for (size_t j = start; j < end; ++j) {
            const DiffLine& l = diff[j];
            const char mark = l.op == DiffLine::Op::Same      ? ' '
                              : l.op == DiffLine::Op::Removed ? '-'
                                                              : '+';
            if (l.op != DiffLine::Op::Added) {
                ++oldCount;
                if (!oldStart) oldStart = l.oldLine;
            }
            if (l.op != DiffLine::Op::Removed) {
                ++newCount;
                if (!newStart) newStart = l.newLine;
            }
            body += mark;
            body.append(l.text);
            body += '\n';
        }
        // An empty side names the line before it, as diff does.
        if (!oldCount) oldStart = oldBefore;
        // One line added to an empty text thus gives "@@ -0,0 +1,1 @@".
        if (!newCount) newStart = newBefore;
        out += "@@ -" + std::to_string(oldStart) + "," + std::to_string(oldCount) + " +" +
               std::to_string(newStart) + "," + std::to_string(newCount) + " @@\n";
        out += body;
        // Hunks cannot overlap: the next change lies more than 2 * ctx common lines on, so its
        // leading context starts after this end.
        i = end;
    }
    return out;
}

}  // namespace qel
