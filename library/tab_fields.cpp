/*
 * Packs text fields into one line and takes them apart again. Writing escapes the characters that
 * would clash with the line format, so the reader can treat a raw tab as a separator. Joining the
 * fields with tabs is left to the caller.
 */
#include "library/tab_fields.h"

namespace qel {

void appendTabField(std::string& out, std::string_view field) {
    for (char c : field) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
}

std::string escapedTabField(std::string_view field) {
    std::string out;
    appendTabField(out, field);
    return out;
}

std::optional<std::vector<std::string>> splitTabFields(std::string_view line) {
    // One field exists from the start, so an empty line gives one empty field and "a", tab, "b"
    // gives two.
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
            continue;
        }
        if (c != '\\') {
            fields.back() += c;
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the line has none.
        if (++i == line.size()) return std::nullopt;
        switch (line[i]) {
            case '\\':
                fields.back() += '\\';
                break;
            case 't':
                fields.back() += '\t';
                break;
            case 'n':
                fields.back() += '\n';
                break;
            case 'r':
                fields.back() += '\r';
                break;
            default:
                return std::nullopt;
        }
    }
    return fields;
}

}  // namespace qel
