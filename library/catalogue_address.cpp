#include "library/catalogue_address.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace qel {

namespace {

constexpr std::string_view kHidden = "***";

struct Option {
    std::string keyword;
    std::optional<std::string> value;
    bool secret = false;  // libpq shows it as "*"
};

struct Reading {
    std::vector<Option> options;  // libpq's whole list, in its order
    std::string error;            // set when it could not be read
};

// A libpq message without the parts of the address it quotes: "..." stays as the place where
// they were. Quoted single characters are libpq's own syntax ("=", ":").
std::string withoutQuotedText(std::string message) {
    std::string out;
    size_t i = 0;
    while (i < message.size()) {
        size_t open = message.find('"', i);
        size_t close = open == std::string::npos ? open : message.find('"', open + 1);
        if (close == std::string::npos) {
            // An unmatched quote: what follows it may be anything.
            out += message.substr(i, open == std::string::npos ? std::string::npos : open - i);
            if (open != std::string::npos) out += "...";
            break;
        }
        out += message.substr(i, open - i);
        out += close - open == 2 ? message.substr(open, 3) : "\"...\"";
        i = close + 1;
    }
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    return out;
}

// Percent-decoded where a "%XX" is valid, as libpq quotes some parts decoded.
std::string leniently(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned v = 0;
        if (s[i] == '%' && i + 2 < s.size() &&
            std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
            std::sscanf(s.c_str() + i + 1, "%2x", &v) == 1) {
            out += static_cast<char>(v);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// What is left of the address in a message after its quotes are taken out (a quote inside the
// address upsets their pairing): every run of three or more characters found in the address.
std::string withoutAddressText(const std::string& message, const std::string& address) {
    const std::string decoded = leniently(address);
    std::string out;
    for (size_t i = 0; i < message.size();) {
        size_t longest = 0;
        for (size_t n = 3; i + n <= message.size(); ++n) {
            std::string_view piece(message.data() + i, n);
            if (address.find(piece) == std::string::npos &&
                decoded.find(piece) == std::string::npos)
                break;
            longest = n;
        }
        if (longest) {
            out += "...";
            i += longest;
        } else {
            out += message[i++];
        }
    }
    return out;
}

Reading libpqReading(const std::string& address) {
    Reading r;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(address.c_str(), &error);
    if (!options) {
        r.error = withoutAddressText(withoutQuotedText(error ? error : "out of memory"), address);
        PQfreemem(error);
        return r;
    }
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        Option opt;
        opt.keyword = o->keyword;
        if (o->val) opt.value = o->val;
        opt.secret = o->dispchar && std::string_view(o->dispchar).find('*') != std::string::npos;
        r.options.push_back(std::move(opt));
    }
    PQconninfoFree(options);
    return r;
}

bool isSecret(const Reading& r, const std::string& keyword) {
    for (const auto& o : r.options)
        if (o.keyword == keyword) return o.secret;
    return false;
}

// Where a secret value is written in the address: [begin, end) and the keyword it belongs to.
struct Span {
    size_t begin = 0, end = 0;
    std::string keyword;
};

std::optional<std::string> uriDecoded(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

size_t uriPrefixLength(const std::string& a) {
    for (std::string_view prefix : {"postgresql://", "postgres://"})
        if (a.compare(0, prefix.size(), prefix) == 0) return prefix.size();
    return 0;
}

// The URI form, cut into its parts the way libpq's URI reader cuts it.
std::vector<Span> secretsInUri(const std::string& a, size_t p, const Reading& r) {
    std::vector<Span> spans;
    auto addSpan = [&](size_t begin, size_t end, std::string keyword) {
        if (end > begin && isSecret(r, keyword)) spans.push_back({begin, end, std::move(keyword)});
    };
    // user[:password]@ ends at the first "@" that comes before any "/"; a "?" does not end it.
    size_t at = a.find_first_of("@/", p);
    if (at != std::string::npos && a[at] == '@') {
        size_t colon = a.find(':', p);
        if (colon != std::string::npos && colon < at) addSpan(colon + 1, at, "password");
        p = at + 1;
    }
    // host[:port][,host[:port]...]
    char ended = '\0';
    for (;;) {
        if (p < a.size() && a[p] == '[') {
            size_t close = a.find(']', p);
            if (close == std::string::npos) return spans;
            p = close + 1;
        }
        while (p < a.size() && std::string_view(":/?,").find(a[p]) == std::string_view::npos) ++p;
        if (p < a.size() && a[p] == ':')
            while (p < a.size() && std::string_view("/?,").find(a[p]) == std::string_view::npos)
                ++p;
        ended = p < a.size() ? a[p] : '\0';
        if (ended != ',') break;
        ++p;
    }
    if (ended == '/') {
        p = a.find('?', p);
        if (p == std::string::npos) return spans;
    }
    if (p >= a.size()) return spans;
    ++p;  // past "?"
    while (p < a.size()) {
        size_t end = a.find('&', p);
        if (end == std::string::npos) end = a.size();
        size_t eq = a.find('=', p);
        if (eq != std::string::npos && eq < end) {
            std::optional<std::string> key = uriDecoded(std::string_view(a).substr(p, eq - p));
            if (key) addSpan(eq + 1, end, *key);
        }
        p = end + 1;
    }
    return spans;
}

bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The key=value form, read the way libpq's reader reads it: blanks around "=", values plain
// with backslash escapes or in single quotes.
std::vector<Span> secretsInKeywords(const std::string& a, const Reading& r) {
    std::vector<Span> spans;
    size_t p = 0;
    while (p < a.size()) {
        if (space(a[p])) {
            ++p;
            continue;
        }
        size_t nameBegin = p;
        while (p < a.size() && a[p] != '=' && !space(a[p])) ++p;
        std::string name = a.substr(nameBegin, p - nameBegin);
        while (p < a.size() && space(a[p])) ++p;
        if (p >= a.size() || a[p] != '=') return spans;
        ++p;
        while (p < a.size() && space(a[p])) ++p;
        size_t valueBegin = p;
        if (p < a.size() && a[p] == '\'') {
            ++p;
            while (p < a.size() && a[p] != '\'') p += a[p] == '\\' ? 2 : 1;
            if (p >= a.size()) return spans;
            ++p;
        } else {
            while (p < a.size() && !space(a[p])) p += a[p] == '\\' ? 2 : 1;
            p = std::min(p, a.size());
        }
        if (p > valueBegin && isSecret(r, name)) spans.push_back({valueBegin, p, name});
    }
    return spans;
}

std::string masked(const std::string& a, std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(),
              [](const Span& x, const Span& y) { return x.begin > y.begin; });
    std::string out = a;
    for (const auto& s : spans) out.replace(s.begin, s.end - s.begin, kHidden);
    return out;
}

// What of an address that cannot be shown safely is still shown: its scheme.
std::string schemeOnly(const std::string& a) {
    size_t sep = a.find("://");
    bool scheme =
        sep != std::string::npos && sep > 0 && std::isalpha(static_cast<unsigned char>(a[0])) &&
        std::all_of(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(sep), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    return scheme ? a.substr(0, sep + 3) + "(the rest is not shown)"
                  : std::string("(an address that is not shown)");
}

}  // namespace

CatalogueAddress readCatalogueAddress(const std::string& address) {
    CatalogueAddress out;
    if (address.rfind("sqlite:", 0) == 0) {
        out.shown = address;
        return out;
    }
    out.shown = schemeOnly(address);
    Reading original = libpqReading(address);
    if (!original.error.empty()) {
        out.fault = original.error;
        return out;
    }
    out.readable = true;
    size_t prefix = uriPrefixLength(address);
    std::vector<Span> spans =
        prefix ? secretsInUri(address, prefix, original) : secretsInKeywords(address, original);
    for (const auto& s : spans)
        if (s.keyword == "password") out.holdsPassword = true;
    for (const auto& o : original.options)
        if (o.keyword == "password" && o.value && !o.value->empty()) out.holdsPassword = true;

    // The masked address must read as the original but for the secrets, each of them hidden.
    std::string candidate = masked(address, spans);
    Reading check = libpqReading(candidate);
    if (!check.error.empty() || check.options.size() != original.options.size()) return out;
    for (size_t i = 0; i < original.options.size(); ++i) {
        const Option& o = original.options[i];
        const Option& c = check.options[i];
        if (o.keyword != c.keyword) return out;
        bool hadSecret = o.secret && o.value && !o.value->empty();
        if (hadSecret ? c.value != std::string(kHidden) : c.value != o.value) return out;
    }
    out.shown = candidate;
    return out;
}

std::string shownCatalogueAddress(const std::string& address) {
    return readCatalogueAddress(address).shown;
}

}  // namespace qel
