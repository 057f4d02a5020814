/*
 * Splits a typed search text into terms and finds where an item's texts hold them. searchTerms
 * makes the terms and refuses more than kMaxSearchTerms; hitsOf then passes the item's four texts,
 * in a fixed order, to addHit. For a text that holds a term, addHit adds one hit, placed at the
 * earliest match, with its line number and a trimmed context.
 */
#include "library/search.h"

#include "library/library_error.h"
#include "library/sql_store.h"

namespace qel {

std::vector<std::string> searchTerms(std::string_view text) {
    std::vector<std::string> terms;
    std::string current;
    bool quoted = false;
    auto flush = [&] {
        if (!current.empty()) terms.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is emptied before the next term
        // grows in it.
        current.clear();
    };
    for (char c : text) {
        if (c == '"') {
            // A quote ends the term on either side of it: ab"c d"e gives the three terms ab, c d
            // and e. A quote left open runs to the end of the text.
            flush();
            quoted = !quoted;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            flush();
        } else {
            current += c;
        }
    }
    flush();
    if (terms.size() > kMaxSearchTerms)
        throw libraryError(liberr::kInvalidValue,
                           "A search takes at most " + std::to_string(kMaxSearchTerms) +
                               " words; this one has " + std::to_string(terms.size()) + ".");
    return terms;
}

namespace {

// The start of the UTF-8 character that holds byte `at`.
size_t charStart(std::string_view s, size_t at) {
    while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    return at;
}

void addHit(std::vector<SearchHit>& out, const SearchRecord& item, const char* field,
            std::string_view text, const std::vector<std::string>& terms) {
    size_t first = std::string_view::npos;
    for (const std::string& term : terms) {
        const size_t at = findFolded(text, term);
        // npos is the largest size_t, so a term that is not found cannot replace an earlier match.
        if (at < first) first = at;
    }
    if (first == std::string_view::npos) return;
    size_t begin = text.rfind('\n', first);
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    size_t end = text.find('\n', first);
    if (end == std::string_view::npos) end = text.size();
    int32_t line = 1;
    for (size_t i = 0; i < begin; ++i) line += text[i] == '\n';
    // A long line is cut around the match, at character boundaries, with "..." where it is.
    bool cutBefore = false, cutAfter = false;
    if (end - begin > kContextChars) {
        // A third of the context goes before the match: in a line from 0 to 500 with the match at
        // 200, from is 200 - 53 = 147 and the cut ends at 307, with dots on both sides.
        const size_t from = first > begin + kContextChars / 3 ? first - kContextChars / 3 : begin;
        const size_t newBegin = charStart(text, from);
        const size_t newEnd = charStart(text, std::min(end, newBegin + kContextChars));
        cutBefore = newBegin > begin;
        cutAfter = newEnd < end;
        begin = newBegin;
        end = newEnd;
    }
    std::string_view shown = text.substr(begin, end - begin);
    while (!shown.empty() && (shown.front() == ' ' || shown.front() == '\t'))
        shown.remove_prefix(1);
    while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\t' || shown.back() == '\r'))
        shown.remove_suffix(1);
    std::string context = (cutBefore ? "..." : "") + std::string(shown) + (cutAfter ? "..." : "");
    out.push_back({item.kind, item.id, item.idParent, item.name, field, line, std::move(context)});
}

}  // namespace

std::vector<SearchHit> hitsOf(const SearchRecord& item, const std::vector<std::string>& terms) {
    std::vector<SearchHit> out;
    addHit(out, item, "Name", item.name, terms);
    addHit(out, item, "Description", item.description, terms);
    addHit(out, item, "SQL", item.sqlText, terms);
    addHit(out, item, "Macro text", item.macroText, terms);
    return out;
}

}  // namespace qel
