#include "library/connection_string.h"

#include <algorithm>
#include <cctype>

namespace qel {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lowered(a) == lowered(b);
}

char closingMark(char open) { return open == '{' ? '}' : open; }

bool opensEnclosedValue(char c) { return c == '{' || c == '"' || c == '\''; }

// The end of the value that starts at `pos`: the next `;` outside an enclosed value.
size_t valueEnd(std::string_view s, size_t pos) {
    size_t p = pos;
    while (p < s.size() && isBlank(s[p])) ++p;
    if (p < s.size() && opensEnclosedValue(s[p])) {
        const char close = closingMark(s[p]);
        for (++p; p < s.size(); ++p) {
            if (s[p] != close) continue;
            if (p + 1 < s.size() && s[p + 1] == close) {
                ++p;
                continue;
            }
            ++p;
            break;
        }
    }
    size_t semi = s.find(';', p);
    return semi == std::string_view::npos ? s.size() : semi;
}

// The value as a driver reads it: blanks trimmed, an enclosing pair removed and its doubled
// closing marks undone. Text after the closing mark (malformed) is kept as it stands.
std::string valueOf(std::string_view raw) {
    std::string_view v = trimmed(raw);
    if (v.empty() || !opensEnclosedValue(v.front())) return std::string(v);
    const char close = closingMark(v.front());
    std::string out;
    size_t p = 1;
    for (; p < v.size(); ++p) {
        if (v[p] != close) {
            out += v[p];
            continue;
        }
        if (p + 1 < v.size() && v[p + 1] == close) {
            out += close;
            ++p;
            continue;
        }
        ++p;
        break;
    }
    out.append(v.substr(std::min(p, v.size())));
    return out;
}

// The `;`-separated pairs of a text, each as written, split where Parse splits them (a `;` inside
// an enclosed value does not end its pair). `n` separators give `n + 1` pairs; "" gives none.
std::vector<std::string_view> pairsOf(std::string_view text) {
    std::vector<std::string_view> pairs;
    if (text.empty()) return pairs;
    size_t pos = 0;
    for (;;) {
        size_t eq = text.find('=', pos);
        size_t semi = text.find(';', pos);
        size_t end = (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq))
                         ? (semi == std::string_view::npos ? text.size() : semi)
                         : valueEnd(text, eq + 1);
        pairs.push_back(text.substr(pos, end - pos));
        if (end >= text.size()) break;
        pos = end + 1;
    }
    return pairs;
}

bool holdsSecretValue(std::string_view pair) {
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = trimmed(pair.substr(0, eq));
    return !key.empty() && ConnectionString::IsSecretKey(key) &&
           !trimmed(pair.substr(eq + 1)).empty();
}

std::string joined(const std::vector<std::string_view>& pairs) {
    std::string out;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += ';';
        out.append(pairs[i]);
    }
    return out;
}

}  // namespace

ConnectionString::Split ConnectionString::SplitSecrets(std::string_view text) {
    Split split;
    std::vector<std::string_view> kept;
    const std::vector<std::string_view> pairs = pairsOf(text);
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (holdsSecretValue(pairs[i]))
            split.secrets.push_back({i, std::string(pairs[i])});
        else
            kept.push_back(pairs[i]);
    }
    split.shared = split.secrets.empty() ? std::string(text) : joined(kept);
    return split;
}

std::string ConnectionString::MergeSecrets(std::string_view shared,
                                           const std::vector<SecretPart>& secrets) {
    std::vector<std::string_view> pairs = pairsOf(shared);
    std::vector<const SecretPart*> order;
    for (const SecretPart& s : secrets) order.push_back(&s);
    std::stable_sort(order.begin(), order.end(),
                     [](const SecretPart* a, const SecretPart* b) { return a->index < b->index; });
    for (const SecretPart* s : order) {
        // A trailing empty pair (the text ended with `;`) stays last.
        size_t end = pairs.size();
        if (end > 0 && trimmed(pairs.back()).empty()) --end;
        pairs.insert(pairs.begin() + static_cast<std::ptrdiff_t>(std::min(s->index, end)), s->text);
    }
    return joined(pairs);
}

bool ConnectionString::HoldsSecret(std::string_view text) {
    for (std::string_view pair : pairsOf(text))
        if (holdsSecretValue(pair)) return true;
    return false;
}

ConnectionString ConnectionString::Parse(std::string_view text) {
    ConnectionString cs;
    cs.text_ = std::string(text);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eq = text.find('=', pos);
        size_t semi = text.find(';', pos);
        if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
            // A part without a value carries nothing a driver reads.
            pos = semi == std::string_view::npos ? text.size() : semi + 1;
            continue;
        }
        size_t end = valueEnd(text, eq + 1);
        std::string_view key = trimmed(text.substr(pos, eq - pos));
        if (!key.empty())
            cs.parts_.push_back(
                {std::string(key), valueOf(text.substr(eq + 1, end - eq - 1)), eq + 1, end});
        pos = end + 1;
    }
    return cs;
}

std::optional<std::string> ConnectionString::Get(std::string_view key) const {
    std::string_view wanted = trimmed(key);
    for (const Part& p : parts_)
        if (equalsNoCase(p.key, wanted)) return p.value;
    return std::nullopt;
}

bool ConnectionString::IsSecretKey(std::string_view key) {
    const std::string k = lowered(key);
    for (const char* word : {"password", "pwd", "secret", "token"})
        if (k.find(word) != std::string::npos) return true;
    return false;
}

std::string ConnectionString::Redacted() const {
    std::string out;
    out.reserve(text_.size());
    size_t copied = 0;
    for (const Part& p : parts_) {
        if (!IsSecretKey(p.key)) continue;
        if (trimmed(std::string_view(text_).substr(p.valueBegin, p.valueEnd - p.valueBegin))
                .empty())
            continue;
        out.append(text_, copied, p.valueBegin - copied);
        out += kMask;
        copied = p.valueEnd;
    }
    out.append(text_, copied, std::string::npos);
    return out;
}

std::vector<std::string> ConnectionString::SecretValues() const {
    std::vector<std::string> values;
    auto add = [&](std::string v) {
        if (!v.empty() && std::find(values.begin(), values.end(), v) == values.end())
            values.push_back(std::move(v));
    };
    for (const Part& p : parts_) {
        if (!IsSecretKey(p.key)) continue;
        // Both the value a driver reads and the text as written (braces and all) may turn up.
        add(p.value);
        add(std::string(
            trimmed(std::string_view(text_).substr(p.valueBegin, p.valueEnd - p.valueBegin))));
    }
    return values;
}

std::string ConnectionString::Scrub(std::string text) const {
    return ScrubSecrets(std::move(text), SecretValues());
}

std::string ConnectionString::QuoteValue(std::string_view value) {
    bool plain = value.find_first_of(";{}\"'") == std::string_view::npos &&
                 (value.empty() || (!isBlank(value.front()) && !isBlank(value.back())));
    if (plain) return std::string(value);
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    out += '}';
    return out;
}

std::string ScrubSecrets(std::string text, const std::vector<std::string>& secrets) {
    // Longest first, so that a secret holding another is hidden whole.
    std::vector<std::string> order;
    for (const std::string& s : secrets)
        if (!s.empty()) order.push_back(s);
    std::sort(order.begin(), order.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& secret : order) {
        size_t at = 0;
        while ((at = text.find(secret, at)) != std::string::npos) {
            text.replace(at, secret.size(), ConnectionString::kMask);
            at += std::char_traits<char>::length(ConnectionString::kMask);
        }
    }
    return text;
}

}  // namespace qel
