/*
 * Folds the repeated warnings of a run into one entry each. Entries sit in a vector in the order
 * they first came, and a map from a pair of strings to the position in that vector finds an
 * earlier entry without a scan. One-time notes bring their finished text; counted ones store only
 * their parts, and list() words them when the final number is known.
 */
#include "engine/run_warnings.h"

namespace qel {

void RunWarnings::note(const std::string& kind, std::string text) {
    // The key copies the text before the last line moves it away. The same kind with a different
    // text is a separate entry.
    auto key = std::make_pair(kind, text);
    if (index_.count(key)) return;
    index_[key] = entries_.size();
    entries_.push_back({kind, "", "", "", std::move(text), 1});
}

void RunWarnings::count(const std::string& kind, const std::string& subject,
                        const std::string& cell, const std::string& detail) {
    // The cell and detail stay out of the key, so a later occurrence only raises the number.
    // Entries are never removed or reordered, which keeps the stored position valid.
    auto key = std::make_pair(kind, subject);
    auto it = index_.find(key);
    if (it != index_.end()) {
        ++entries_[it->second].count;
        return;
    }
    index_[key] = entries_.size();
    entries_.push_back({kind, subject, cell, detail, "", 1});
}

bool RunWarnings::has(const std::string& kind) const {
    for (const Entry& e : entries_)
        if (e.kind == kind) return true;
    return false;
}

namespace {

std::string describe(const std::string& kind, const std::string& subject, int64_t n,
                     const std::string& cell, const std::string& detail) {
    const std::string count = withSeparators(n);
    const bool one = n == 1;
    if (kind == "cut")
        return subject + ": " + count + (one ? " cell" : " cells") +
               " cut to 32,767 characters, first " + cell;
    if (kind == "not-number")
        return subject + ": " + count +
               (one ? " value is not a number" : " values are not numbers") + ", first " + cell +
               " '" + detail + "'";
    if (kind == "utf8")
        return subject + ": " + count + (one ? " value holds" : " values hold") +
               " invalid UTF-8, replaced by U+FFFD, first " + cell;
    if (kind == "nul")
        return subject + ": " + count + (one ? " value holds" : " values hold") +
               " a NUL character, replaced by U+FFFD, first " + cell;
    if (kind == "not-finite")
        return subject + ": " + count + (one ? " value is" : " values are") +
               " NaN or infinity, left empty, first " + cell;
    if (kind == "precision")
        return subject + ": " + count + (one ? " value has" : " values have") +
               " more than 15 significant digits and lose precision as numbers, first " + cell;
    if (kind == "binary")
        return subject + ": " + count + (one ? " binary value" : " binary values") +
               " written as their size, first " + cell;
    return subject + ": " + count + " " + kind + ", first " + cell;
}

}  // namespace

std::vector<RunWarning> RunWarnings::list() const {
    std::vector<RunWarning> out;
    for (const Entry& e : entries_) {
        RunWarning w{e.kind, e.firstCell, e.count, e.text};
        // An empty text marks a counted entry, whose sentence is built here.
        if (w.text.empty()) w.text = describe(e.kind, e.subject, e.count, e.firstCell, e.detail);
        out.push_back(std::move(w));
    }
    return out;
}

std::string withSeparators(int64_t value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, this one included, are a multiple of
        // three: in 1234567 at i = 1 (6 left) and i = 4 (3 left).
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

std::string excerpt(const std::string& text, size_t chars) {
    size_t i = 0, n = 0;
    while (i < text.size() && n < chars) {
        // Steps over a lead byte and then its continuation bytes (10xxxxxx), so the cut never
        // splits a character.
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++n;
    }
    return i < text.size() ? text.substr(0, i) + "..." : text;
}

}  // namespace qel
