#pragma once
// Connection strings of data sources: `;`-separated `key=value` pairs as ODBC and OLE DB write
// them. Keys are compared without regard to case and surrounding blanks; a value may be enclosed
// in `{...}` (a `}` inside written `}}`) or in double or single quotes (the quote inside doubled),
// so that a `;` inside it does not end it.
//
// This is the one place that reads them: the report engine takes its driver and keys from here,
// the Database tab masks with Redacted(), and every message that names a data source is built from
// Redacted() and Scrub(), so a password reaches no text on screen, in a file or in a log.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class ConnectionString {
  public:
    struct Part {
        std::string key;    // as written, blanks around it trimmed
        std::string value;  // braces or quotes removed, their doubled marks undone
        // Where the value's text lies in the original string (from just after `=` to the `;` or
        // the end), to rebuild the string with some values replaced.
        size_t valueBegin = 0;
        size_t valueEnd = 0;
    };

    ConnectionString() = default;
    static ConnectionString Parse(std::string_view text);

    const std::string& text() const { return text_; }
    const std::vector<Part>& parts() const { return parts_; }

    // The value of the first part with this key (as ODBC drivers take it); nothing when absent.
    std::optional<std::string> Get(std::string_view key) const;
    bool Has(std::string_view key) const { return Get(key).has_value(); }

    // The string as written, with the value of every secret key replaced by kMask (a blank value
    // stays as it is, so the person sees that none is set). Everything else is kept byte for byte.
    std::string Redacted() const;
    // The non-blank values of the secret keys, to scrub from a driver's messages.
    std::vector<std::string> SecretValues() const;
    // `text` with every occurrence of a secret value of this string replaced by kMask.
    std::string Scrub(std::string text) const;

    // A key names a secret when it contains "password", "pwd", "secret" or "token", in any case:
    // Password, Pwd, "Jet OLEDB:Database Password", ClientSecret, AccessToken...
    static bool IsSecretKey(std::string_view key);

    // A value written so that Parse reads it back unchanged: enclosed in braces when it holds
    // `;`, braces, quotes or blanks at either end.
    static std::string QuoteValue(std::string_view value);

    static constexpr const char* kMask = "*****";

    // A secret `key=value` pair exactly as written (blanks and braces kept), with its place among
    // the string's `;`-separated pairs.
    struct SecretPart {
        size_t index = 0;
        std::string text;
        bool operator==(const SecretPart&) const = default;
    };
    struct Split {
        std::string shared;               // the string without its secret pairs
        std::vector<SecretPart> secrets;  // the pairs taken out, in order
    };
    // Takes out every pair whose key is a secret key and whose value is not blank (a blank one
    // holds no secret and stays). MergeSecrets(shared, secrets) gives back the text byte for byte,
    // except that a string made of secret pairs alone loses a trailing `;`.
    static Split SplitSecrets(std::string_view text);
    // Puts each secret pair back at its place in `shared` (at the end when `shared` has fewer
    // pairs now, before a trailing `;`).
    static std::string MergeSecrets(std::string_view shared,
                                    const std::vector<SecretPart>& secrets);
    // Whether the text holds a secret key with a value that is not blank: what the catalogue
    // refuses in a connection-string column.
    static bool HoldsSecret(std::string_view text);

  private:
    std::string text_;
    std::vector<Part> parts_;
};

// Redacted() of a text read as a connection string.
inline std::string RedactConnectionString(std::string_view text) {
    return ConnectionString::Parse(text).Redacted();
}

// `text` with every occurrence of each non-empty value in `secrets` replaced by the mask.
std::string ScrubSecrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace qel
