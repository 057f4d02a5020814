#pragma once
// What a run tells the person besides its figures: each kind of warning once, with how often it
// happened and the first cell it happened in.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qel {

struct RunWarning {
    std::string kind;       // "cut", "not-number", "utf8", "macro", ...
    std::string firstCell;  // empty when the warning is about no cell
    int64_t count = 0;
    std::string text;
};

class RunWarnings {
  public:
    // A warning that happens once per run, such as the macro note.
    void note(const std::string& kind, std::string text);
    // One more occurrence of a kind of warning in a column (`subject`, the header). The first
    // occurrence keeps its cell and a detail (an excerpt of the value).
    void count(const std::string& kind, const std::string& subject, const std::string& cell,
               const std::string& detail = "");
    bool has(const std::string& kind) const;

    // In the order they first happened.
    std::vector<RunWarning> list() const;

  private:
    struct Entry {
        std::string kind, subject, firstCell, detail, text;
        int64_t count = 0;
    };
    std::vector<Entry> entries_;
    std::map<std::pair<std::string, std::string>, size_t> index_;
};

// 1234567 -> "1,234,567".
std::string withSeparators(int64_t value);
// At most `chars` UTF-8 characters of `text`, with "..." when cut.
std::string excerpt(const std::string& text, size_t chars = 40);

}  // namespace qel
