#pragma once
// An Office package (a zip of XML parts) read without trusting it: every entry's name is
// checked, sizes and expansion are bounded, encrypted and foreign entries are refused, and
// nothing is ever extracted to disk by its name. Parts are read in pieces; XmlRewriter streams
// one part through expat and copies its bytes unchanged except where a handler patches a tag.
#include <expat.h>
#include <zip.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel {

struct PackageLimits {
    uint64_t maxEntries = 10000;
    // Unpacked bytes of one part and of all: parts the merge copies are never unpacked, so these
    // only bound what a package may claim (a run's own output of 16 full sheets passes).
    uint64_t maxPartSize = 16ull << 30;
    uint64_t maxTotalSize = 64ull << 30;
    uint64_t ratioFloor = 1ull << 20;  // parts smaller than this may expand without limit
    uint64_t maxRatio = 200;           // unpacked / packed bytes of a larger part
};

class Package {
  public:
    // Opens the package at `path`. A bad package raises `errorNumber` with "<label> cannot be
    // used: <why>." (`label` names the file, "The template /x/Sales.xlsx").
    Package(const std::string& path, std::string label, int32_t errorNumber,
            const PackageLimits& limits = PackageLimits());
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    zip_t* zip() const { return zip_; }
    const std::string& path() const { return path_; }
    // The file entries in the order of the zip directory (folder entries left out).
    const std::vector<std::string>& parts() const { return parts_; }
    // Part names compare without case, as in every Office package.
    bool has(const std::string& part) const;
    std::string actualName(const std::string& part) const;  // empty when missing
    zip_uint64_t index(const std::string& part) const;
    uint64_t size(const std::string& part) const;

    // The part's bytes in pieces; raises when it holds other than its directory entry says.
    // `sink` answers false when it needs no more.
    void read(const std::string& part, const std::function<bool(const char*, size_t)>& sink) const;
    std::string readAll(const std::string& part) const;

    [[noreturn]] void fail(const std::string& why) const;

  private:
    void checkEntries(const PackageLimits& limits);

    std::string path_, label_;
    int32_t errorNumber_;
    zip_t* zip_ = nullptr;
    std::vector<std::string> parts_;
    std::map<std::string, std::pair<zip_uint64_t, uint64_t>> byLower_;  // index, size
};

std::string lowerAscii(std::string_view s);
std::string xmlEscape(std::string_view s);  // for text and attribute values in double quotes
// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"; "" -> "_rels/.rels".
std::string relsPartOf(const std::string& part);
// A relationship's target as a part name, relative to the part that holds it; empty when it
// leaves the package.
std::string resolveTarget(const std::string& sourcePart, const std::string& target);
// `part` as a target relative to the folder of `fromPart`, for parts in that folder or below.
std::string relativeTarget(const std::string& fromPart, const std::string& part);
std::string localName(const std::string& qualified);

// Streams one part through expat. Without an output it only reads (a scan); with one, the
// part's bytes are copied as they are, apart from the tags the handlers drop, rewrite or
// insert around. Document type declarations and encodings other than UTF-8 are refused.
class XmlRewriter {
  public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    virtual ~XmlRewriter() = default;

    void scan(const Package& package, const std::string& part);
    void rewrite(const Package& package, const std::string& part, std::string& out);

    static std::string attribute(const Attributes& a, std::string_view localKey);
    static void setAttribute(Attributes& a, const std::string& key, const std::string& value);
    static void removeAttribute(Attributes& a, std::string_view key);
    static std::string startTag(const std::string& qname, const Attributes& a, bool empty);

  protected:
    virtual void onStart(const std::string& /*local*/, const Attributes& /*attributes*/) {}
    virtual void onEnd(const std::string& /*local*/) {}
    virtual void onText(std::string_view /*text*/) {}  // also inside dropped elements

    // In onStart: the element with everything in it is left out.
    void drop();
    // In onStart: the start tag is written anew with these attributes; `open` turns an empty
    // element into one with a start and an end tag, so that content can go before its end.
    void rewriteStart(const Attributes& attributes, bool open = false);
    // In onStart and onEnd: written before / after the current tag (after also when dropped).
    void insertBefore(const std::string& xml) { before_ += xml; }
    void insertAfter(const std::string& xml) { after_ += xml; }
    // In a scan: no more of the part is needed.
    void stop();

    int depth() const { return static_cast<int>(stack_.size()); }
    const std::string& qname() const { return stack_.back().qname; }
    // The current element's prefix with its colon, "" when it has none.
    std::string prefix() const;

  private:
    struct Open {
        std::string qname;
        bool closeTag = false;  // an empty tag opened by rewriteStart: its end tag is ours
    };
    void run(const Package& package, const std::string& part, std::string* out);
    void flushTo(long long offset);
    void take(long long count, bool keep);
    static void XMLCALL startHandler(void* self, const XML_Char* name, const XML_Char** atts);
    static void XMLCALL endHandler(void* self, const XML_Char* name);
    static void XMLCALL textHandler(void* self, const XML_Char* s, int len);
    static void XMLCALL declHandler(void* self, const XML_Char* version, const XML_Char* encoding,
                                    int standalone);
    static void XMLCALL doctypeHandler(void* self, const XML_Char*, const XML_Char*,
                                       const XML_Char*, int);

    XML_Parser parser_ = nullptr;
    std::string* out_ = nullptr;
    std::string pending_;  // bytes of the part from base_ on, not yet written or skipped
    long long base_ = 0;
    std::vector<Open> stack_;
    size_t dropDepth_ = 0;  // depth of the element being dropped; 0: none
    std::string before_, after_, replacement_, dropAfter_;
    bool dropCurrent_ = false, replaced_ = false, openCurrent_ = false, stopped_ = false;
    std::string refused_;
};

}  // namespace qel
