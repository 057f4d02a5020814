/*
 * Opens a zip package, vets its directory before any part is unpacked, and streams single XML
 * parts through expat. Package's constructor checks the file's first bytes, opens the zip and
 * fills one case-blind map, through which the lookups and read() go. XmlRewriter pulls a part from
 * Package::read in pieces and keeps their raw bytes in pending_ while expat parses the same bytes.
 * When expat reports a tag, the handlers copy, skip or replace exactly that tag's bytes, so the
 * rest of a rewritten part comes out byte for byte. The failures found here end in Package::fail,
 * which throws with the package's own label and error number.
 */
#include "engine/xlsx_package.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "library/library_error.h"

namespace qel {

namespace {

// The folders (and files) an Office workbook package keeps its parts in.
const char* const kExpectedRoots[] = {
    "[content_types].xml", "_rels/",    "docprops/",    "xl/",
    "customxml/",          "customui/", "docmetadata/", "_xmlsignatures/"};

// Returns the reason to refuse the name, or an empty string for a good one. The checks run from
// bytes to segments to the top folder, so "xl/../a.xml" fails on its ".." segment although it
// starts with a folder a workbook has.
std::string badName(const std::string& name) {
    if (name.empty() || name.size() > 1024)
        return "an entry has a name of " + std::to_string(name.size()) + " bytes";
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '\\' || c == ':')
            return "the entry '" + name + "' has a character no part name holds";
    if (name[0] == '/') return "the entry '" + name + "' names an absolute path";
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string segment = name.substr(start, end - start);
        if (segment == "." || segment == "..") return "the entry '" + name + "' leaves its folder";
        // An empty segment counts only before a slash: "xl//a.xml" is refused, while the empty
        // rest after a final slash passes.
        if (segment.empty() && end != name.size())
            return "the entry '" + name + "' has an empty folder name";
        start = end + 1;
    }
    const std::string lower = lowerAscii(name);
    for (const char* root : kExpectedRoots) {
        const size_t n = std::strlen(root);
        // A root ending in a slash is matched as a prefix, any other must be the whole name. The
        // roots are in lower case, so the lowered name is what has to be compared.
        if (root[n - 1] == '/' ? lower.compare(0, n, root) == 0 : lower == root) return {};
    }
    return "the entry '" + name + "' is no part of a workbook";
}

bool startsWith(const std::string& s, const char* head, size_t n) {
    return s.size() >= n && std::memcmp(s.data(), head, n) == 0;
}

// An OLE compound file holds either an old binary workbook or an encrypted new one, whose
// streams are named "EncryptionInfo" and "EncryptedPackage" in its directory (UTF-16).
bool compoundFileIsEncrypted(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    static const char16_t kName[] = u"EncryptedPackage";
    // The needle is the name's low bytes, each followed by a zero byte, as UTF-16 little-endian
    // stores it: 16 characters make 32 bytes.
    std::string needle;
    for (size_t i = 0; kName[i]; ++i) {
        needle += static_cast<char>(kName[i] & 0xff);
        needle += '\0';
    }
    std::string carry;
    char buf[1 << 16];
    uint64_t seen = 0;
    // The search gives up after about 256 MB, and the file then counts as not encrypted, which
    // changes only the wording of the refusal.
    while (in && seen < (256ull << 20)) {
        in.read(buf, sizeof buf);
        std::streamsize n = in.gcount();
        if (n <= 0) break;
        seen += static_cast<uint64_t>(n);
        std::string window = carry + std::string(buf, static_cast<size_t>(n));
        if (window.find(needle) != std::string::npos) return true;
        // The last 32 bytes go in front of the next piece, so a name split between two reads is
        // still found whole.
        carry = window.substr(window.size() > needle.size() ? window.size() - needle.size() : 0);
    }
    return false;
}

}  // namespace

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Tabs and line ends become character references because an XML parser turns raw ones in an
// attribute value into spaces. The apostrophe stays as it is, which is why the result belongs only
// between double quotes.
std::string xmlEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string relsPartOf(const std::string& part) {
    size_t slash = part.rfind('/');
    if (slash == std::string::npos) return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// Joins the target to the source's folder and then folds the segments: "../media/a.png" from
// "xl/worksheets/sheet1.xml" gives "xl/media/a.png". A leading slash starts at the package root
// instead. The result is also empty for a URL with "://" and for a bare fragment such as "#A1".
std::string resolveTarget(const std::string& sourcePart, const std::string& target) {
    std::string t = target;
    size_t cut = t.find_first_of("#?");
    if (cut != std::string::npos) t.resize(cut);
    if (t.empty() || t.find("://") != std::string::npos) return {};
    std::vector<std::string> segments;
    std::string path;
    if (t[0] == '/') {
        path = t.substr(1);
    } else {
        size_t slash = sourcePart.rfind('/');
        path = (slash == std::string::npos ? std::string() : sourcePart.substr(0, slash + 1)) + t;
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string s = path.substr(start, end - start);
        if (s == "..") {
            // A ".." with no folder left to step out of would leave the package.
            if (segments.empty()) return {};
            segments.pop_back();
        } else if (!s.empty() && s != ".") {
            segments.push_back(s);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& s : segments) out += (out.empty() ? "" : "/") + s;
    return out;
}

// From "xl/workbook.xml", the part "xl/worksheets/sheet1.xml" becomes "worksheets/sheet1.xml", and
// "docProps/core.xml" becomes "/docProps/core.xml". The absolute form is also the result when the
// folder's spelling differs in case; resolveTarget reads both forms back.
std::string relativeTarget(const std::string& fromPart, const std::string& part) {
    size_t slash = fromPart.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string() : fromPart.substr(0, slash + 1);
    if (!dir.empty() && part.compare(0, dir.size(), dir) == 0) return part.substr(dir.size());
    return "/" + part;
}

std::string localName(const std::string& qualified) {
    size_t colon = qualified.rfind(':');
    return colon == std::string::npos ? qualified : qualified.substr(colon + 1);
}

Package::Package(const std::string& path, std::string label, int32_t errorNumber,
                 const PackageLimits& limits)
    : path_(path), label_(std::move(label)), errorNumber_(errorNumber) {
    // The first bytes are looked at before libzip sees the file, so that an old or encrypted
    // workbook gets a message of its own and not a general zip error. A file shorter than 8 bytes
    // gives a shorter head, which startsWith handles.
    std::string head;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) fail("it cannot be read");
        char buf[8] = {};
        in.read(buf, sizeof buf);
        head.assign(buf, static_cast<size_t>(in.gcount()));
    }
    if (startsWith(head, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
        if (compoundFileIsEncrypted(path))
            fail("it is an encrypted workbook; save it without a password to serve as a template");
        fail("it is an old binary workbook (.xls); save it as an .xlsx or .xlsm workbook");
    }
    // This is the signature of a zip's first local entry, so the file must begin with an entry; an
    // empty archive does not.
    if (!startsWith(head, "PK\x03\x04", 4)) fail("it is no workbook (not a zip package)");
    int error = 0;
    zip_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!zip_) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        std::string why = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        fail("it is no workbook (its zip directory cannot be read: " + why + ")");
    }
    try {
        checkEntries(limits);
    } catch (...) {
        zip_discard(zip_);  // the destructor does not run for a constructor that throws
        zip_ = nullptr;
        throw;
    }
}

// Judges the package by its directory alone, without unpacking anything, and fills parts_ and
// byLower_ on the way. The first bad entry raises. The lookups depend on this having run to its
// end.
void Package::checkEntries(const PackageLimits& limits) {
    const zip_int64_t n = zip_get_num_entries(zip_, 0);
    if (n < 0 || static_cast<uint64_t>(n) > limits.maxEntries)
        fail("it has " + std::to_string(n) + " entries, more than a workbook has");
    uint64_t total = 0;
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(zip_, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_NAME))
            fail("an entry of its zip directory cannot be read");
        const std::string name = st.name;
        // Folder entries are left out of both tables, so a position in parts_ may differ from the
        // entry's zip index; index() gives the latter.
        if (!name.empty() && name.back() == '/') continue;  // a folder entry
        std::string why = badName(name);
        if (!why.empty()) fail(why);
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            fail("its entry '" + name + "' is encrypted");
        if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE &&
            st.comp_method != ZIP_CM_DEFLATE)
            fail("its entry '" + name + "' is packed in a way workbooks are not");
        // Both sizes must be known, since the limits below and the length check in read() are
        // built on them.
        if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE))
            fail("its entry '" + name + "' has no size");
        if (st.size > limits.maxPartSize)
            fail("its entry '" + name + "' claims " + std::to_string(st.size) +
                 " bytes, more than a part may hold");
        // The division drops the remainder, so with the default limits 10,000 packed bytes may
        // claim up to 2,009,999 and are refused from 2,010,000 on. The max() keeps an entry with
        // no packed bytes from dividing by zero.
        if (st.size > limits.ratioFloor &&
            st.size / std::max<uint64_t>(st.comp_size, 1) > limits.maxRatio)
            fail("its entry '" + name + "' claims " + std::to_string(st.size) + " bytes from " +
                 std::to_string(st.comp_size) + " packed ones (a zip bomb?)");
        total += st.size;
        if (total > limits.maxTotalSize)
            fail("its entries claim more than " + std::to_string(limits.maxTotalSize) +
                 " bytes in all");
        // The key is the lowered name, so "xl/Workbook.xml" and "xl/workbook.xml" count as the
        // same entry twice; a lookup could not tell them apart.
        if (!byLower_
                 .emplace(lowerAscii(name), std::make_pair(static_cast<zip_uint64_t>(i), st.size))
                 .second)
            fail("it holds the entry '" + name + "' twice");
        parts_.push_back(name);
    }
    if (!has("[Content_Types].xml")) fail("it is no workbook (it has no [Content_Types].xml)");
}

Package::~Package() {
    if (zip_) zip_discard(zip_);
}

// `why` is a clause without its full stop, which is added here. The constructor may call this
// early because the label and the error number are set in its initializer list.
void Package::fail(const std::string& why) const {
    throw libraryError(errorNumber_, label_ + " cannot be used: " + why + ".");
}

bool Package::has(const std::string& part) const { return byLower_.count(lowerAscii(part)) != 0; }

// Gives the name as the zip directory spells it, whatever the case of the name asked for.
std::string Package::actualName(const std::string& part) const {
    auto it = byLower_.find(lowerAscii(part));
    return it == byLower_.end() ? std::string()
                                : std::string(zip_get_name(zip_, it->second.first, 0));
}

zip_uint64_t Package::index(const std::string& part) const {
    auto it = byLower_.find(lowerAscii(part));
    if (it == byLower_.end()) fail("it has no part " + part);
    return it->second.first;
}

// Answers 0 for a missing part, where index() raises; an empty part gives 0 too, so has() is what
// tells them apart.
uint64_t Package::size(const std::string& part) const {
    auto it = byLower_.find(lowerAscii(part));
    return it == byLower_.end() ? 0 : it->second.second;
}

void Package::read(const std::string& part,
                   const std::function<bool(const char*, size_t)>& sink) const {
    // index() comes first so that a missing part raises here and size() never supplies a false 0.
    const zip_uint64_t i = index(part);
    const uint64_t claimed = size(part);
    zip_file_t* f = zip_fopen_index(zip_, i, 0);
    if (!f) fail("its part " + part + " cannot be read (" + zip_strerror(zip_) + ")");
    // Closes the part on every way out: the end, a sink that wants no more, and an exception from
    // fail() or from the sink.
    struct Close {
        zip_file_t* f;
        ~Close() { zip_fclose(f); }
    } close{f};
    char buf[1 << 16];
    uint64_t got = 0;
    for (;;) {
        zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) fail("its part " + part + " cannot be read (" + zip_file_strerror(f) + ")");
        if (n == 0) break;
        got += static_cast<uint64_t>(n);
        // Checked before the piece is handed on, so the sink never receives more bytes than the
        // directory claims.
        if (got > claimed) fail("its part " + part + " holds more than its entry claims");
        // A sink that stops early also skips the length check after the loop, since the rest was
        // not read.
        if (!sink(buf, static_cast<size_t>(n))) return;
    }
    if (got != claimed) fail("its part " + part + " holds less than its entry claims");
}

std::string Package::readAll(const std::string& part) const {
    std::string out;
    out.reserve(static_cast<size_t>(size(part)));
    // The sink always asks for more, so the full length is compared before the text is returned.
    read(part, [&](const char* p, size_t n) {
        out.append(p, n);
        return true;
    });
    return out;
}

// --- XmlRewriter ---------------------------------------------------------------------------

std::string XmlRewriter::attribute(const Attributes& a, std::string_view key) {
    // Matches the whole name or the part after the prefix, so "id" finds "r:id"; if an element has
    // both, the first in order wins. A missing attribute and an empty one both give an empty
    // string.
    for (const auto& [k, v] : a)
        if (k == key || localName(k) == key) return v;
    return {};
}

// Compares the whole name, prefix included, unlike attribute(). A known key keeps its place and a
// new one goes to the end.
void XmlRewriter::setAttribute(Attributes& a, const std::string& key, const std::string& value) {
    for (auto& [k, v] : a) {
        if (k == key) {
            v = value;
            return;
        }
    }
    a.emplace_back(key, value);
}

void XmlRewriter::removeAttribute(Attributes& a, std::string_view key) {
    for (auto it = a.begin(); it != a.end(); ++it) {
        if (it->first == key) {
            a.erase(it);
            return;
        }
    }
}

// The values must be unescaped, as expat delivers them, because they are escaped here.
std::string XmlRewriter::startTag(const std::string& qname, const Attributes& a, bool empty) {
    std::string out = "<" + qname;
    for (const auto& [k, v] : a) out += " " + k + "=\"" + xmlEscape(v) + "\"";
    out += empty ? "/>" : ">";
    return out;
}

// For "x:sheet" this is "x:", which lets a handler name inserted elements in the same way as those
// around them.
std::string XmlRewriter::prefix() const {
    const std::string& q = qname();
    size_t colon = q.find(':');
    return colon == std::string::npos ? std::string() : q.substr(0, colon + 1);
}

// Only sets a flag, which startHandler reads once onStart has returned and clears at the next
// start tag; called from onEnd it has no effect.
void XmlRewriter::drop() { dropCurrent_ = true; }

void XmlRewriter::rewriteStart(const Attributes& attributes, bool open) {
    replaced_ = true;
    openCurrent_ = open;
    replacement_ = startTag(qname(), attributes, false);
    replacement_.pop_back();  // the end of the tag depends on how it was written
}

// stopped_ is set first because expat reports the abort as a parse error, and run() tells the two
// apart by this flag.
void XmlRewriter::stop() {
    stopped_ = true;
    XML_StopParser(parser_, XML_FALSE);
}

// Moves base_ up to the tag at `offset`, writing what lies between: text, comments, the XML
// declaration. Inside a dropped element the bytes are discarded. With pending_ "abc<b/>" and base_
// 100, an offset of 103 writes "abc" and leaves "<b/>" at the front. A scan discards too, so
// pending_ does not grow to the whole part.
void XmlRewriter::flushTo(long long offset) {
    if (offset < base_) return;
    const size_t n = std::min(static_cast<size_t>(offset - base_), pending_.size());
    if (out_ && dropDepth_ == 0) out_->append(pending_, 0, n);
    pending_.erase(0, n);
    base_ += static_cast<long long>(n);
}

// Removes the current tag from the front of pending_, written or not; flushTo must have brought
// the tag there first.
void XmlRewriter::take(long long count, bool keep) {
    const size_t n = std::min(static_cast<size_t>(std::max<long long>(count, 0)), pending_.size());
    if (out_ && keep) out_->append(pending_, 0, n);
    pending_.erase(0, n);
    base_ += static_cast<long long>(n);
}

void XMLCALL XmlRewriter::startHandler(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<XmlRewriter*>(data);
    const long long offset = XML_GetCurrentByteIndex(self->parser_);
    const long long count = XML_GetCurrentByteCount(self->parser_);
    self->flushTo(offset);
    const bool inDropped = self->dropDepth_ != 0;
    // Pushed before onStart runs, so depth() and qname() there already describe this element.
    self->stack_.push_back(Open{name, false});
    self->before_.clear();
    self->after_.clear();
    self->dropCurrent_ = self->replaced_ = self->openCurrent_ = false;
    // Elements inside a dropped one never reach onStart, but they stay on the stack so that
    // endHandler can find the dropped element's own end.
    if (!inDropped) {
        Attributes a;
        for (int i = 0; atts[i]; i += 2) a.emplace_back(atts[i], atts[i + 1]);
        self->onStart(localName(name), a);
    }
    if (self->stopped_) return;
    const std::string raw =
        self->pending_.substr(0, static_cast<size_t>(std::max<long long>(count, 0)));
    // Expat reports "<a/>" as a start and an end just like "<a></a>", so only the raw bytes show
    // how the tag was written.
    const bool empty = raw.size() >= 2 && raw.compare(raw.size() - 2, 2, "/>") == 0;
    if (inDropped) {
        self->take(count, false);
        return;
    }
    if (self->out_) *self->out_ += self->before_;
    if (self->dropCurrent_) {
        self->take(count, false);
        // The depth is remembered even for an empty element, whose end event follows at once and
        // resets it.
        self->dropDepth_ = self->stack_.size();
        // Written where the element ends: at once for an empty one.
        if (self->out_ && empty) *self->out_ += self->after_;
        if (!empty) self->dropAfter_ = self->after_;
        self->after_.clear();
        return;
    }
    if (self->replaced_) {
        self->take(count, false);
        if (self->out_) {
            // For "<a/>" the new tag ends in "/>", or in ">" when it is to be opened, and
            // endHandler then writes "</a>". A tag that was not empty gets ">" whatever `open`
            // says.
            const bool open = empty && self->openCurrent_;
            *self->out_ += self->replacement_ + (empty && !open ? "/>" : ">");
            self->stack_.back().closeTag = open;
        }
    } else {
        self->take(count, true);
    }
    // After a tag that stays open this text becomes the element's first content; after one ending
    // in "/>" it follows the element.
    if (self->out_) *self->out_ += self->after_;
}

void XMLCALL XmlRewriter::endHandler(void* data, const XML_Char* name) {
    auto* self = static_cast<XmlRewriter*>(data);
    const long long offset = XML_GetCurrentByteIndex(self->parser_);
    const long long count = XML_GetCurrentByteCount(self->parser_);
    self->flushTo(offset);
    const size_t depth = self->stack_.size();
    const bool inDropped = self->dropDepth_ != 0 && depth > self->dropDepth_;
    const bool droppedHere = self->dropDepth_ != 0 && depth == self->dropDepth_;
    self->before_.clear();
    self->after_.clear();
    // onEnd runs for the dropped element itself but not for those inside it, the same as onStart.
    if (!inDropped) self->onEnd(localName(name));
    if (self->stopped_) return;
    if (inDropped) {
        self->take(count, false);
    } else if (droppedHere) {
        self->take(count, false);
        self->dropDepth_ = 0;
        if (self->out_) *self->out_ += self->dropAfter_ + self->after_;
        self->dropAfter_.clear();
    } else {
        // Text inserted before the end tag becomes the element's last content. An empty tag that
        // was not opened has no end tag, so the text would land behind the element; hence `open`.
        if (self->out_) *self->out_ += self->before_;
        if (self->stack_.back().closeTag) {
            // The end event of an empty element covers no bytes, so nothing is skipped here and
            // the end tag has to be made up.
            self->take(count, false);
            if (self->out_) *self->out_ += "</" + self->stack_.back().qname + ">";
        } else {
            self->take(count, true);
        }
        if (self->out_) *self->out_ += self->after_;
    }
    // Popped last, because onEnd and the closing tag still need the element's name and depth.
    self->stack_.pop_back();
}

// Only shows the text to the subclass; its raw bytes wait in pending_ for the next tag. Expat may
// deliver one run of text in several calls, with entities already resolved, so a subclass has to
// collect the pieces.
void XMLCALL XmlRewriter::textHandler(void* data, const XML_Char* s, int len) {
    auto* self = static_cast<XmlRewriter*>(data);
    self->onText(std::string_view(s, static_cast<size_t>(len)));
}

void XMLCALL XmlRewriter::declHandler(void* data, const XML_Char*, const XML_Char* encoding, int) {
    auto* self = static_cast<XmlRewriter*>(data);
    // A declaration without an encoding passes, UTF-8 being the default. Other encodings cannot be
    // patched here: the raw bytes are copied as they are, while the names and values expat
    // delivers are UTF-8.
    if (encoding && lowerAscii(encoding) != "utf-8") {
        self->refused_ = std::string("it is written in ") + encoding + ", not UTF-8";
        XML_StopParser(self->parser_, XML_FALSE);
    }
}

// Expat calls this before it reads the declarations inside the document type, so no entity defined
// there is ever expanded.
void XMLCALL XmlRewriter::doctypeHandler(void* data, const XML_Char*, const XML_Char*,
                                         const XML_Char*, int) {
    auto* self = static_cast<XmlRewriter*>(data);
    self->refused_ = "it has a document type declaration";
    XML_StopParser(self->parser_, XML_FALSE);
}

void XmlRewriter::scan(const Package& package, const std::string& part) {
    run(package, part, nullptr);
}

void XmlRewriter::rewrite(const Package& package, const std::string& part, std::string& out) {
    constexpr uint64_t kMaxRewritten = 256ull << 20;  // a rewritten part is kept in memory
    if (package.size(part) > kMaxRewritten)
        package.fail("its part " + part + " is too large to be rewritten (" +
                     std::to_string(package.size(part)) + " bytes)");
    out.clear();
    // The extra 4096 bytes leave room for inserted text, so small patches need no reallocation.
    out.reserve(static_cast<size_t>(package.size(part)) + 4096);
    run(package, part, &out);
}

// Resets the parsing state, so one object can go through several parts in turn; what a subclass
// gathered is left to the subclass.
void XmlRewriter::run(const Package& package, const std::string& part, std::string* out) {
    out_ = out;
    pending_.clear();
    base_ = 0;
    stack_.clear();
    dropDepth_ = 0;
    dropAfter_.clear();
    stopped_ = false;
    refused_.clear();
    parser_ = XML_ParserCreate(nullptr);
    if (!parser_) package.fail("memory ran out reading " + part);
    // Frees the parser when an exception leaves, too. The messages of failed() are complete by
    // then, since they are built before the stack unwinds.
    struct Free {
        XML_Parser& p;
        ~Free() {
            XML_ParserFree(p);
            p = nullptr;
        }
    } free{parser_};
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, startHandler, endHandler);
    XML_SetCharacterDataHandler(parser_, textHandler);
    XML_SetXmlDeclHandler(parser_, declHandler);
    XML_SetStartDoctypeDeclHandler(parser_, doctypeHandler);
    bool first = true;
    // A refusal is named before expat's own error, which would only say that parsing was aborted.
    auto failed = [&]() {
        if (!refused_.empty()) package.fail("its part " + part + " " + refused_);
        package.fail("its part " + part + " is not well-formed XML (line " +
                     std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " +
                     XML_ErrorString(XML_GetErrorCode(parser_)) + ")");
    };
    package.read(part, [&](const char* p, size_t n) {
        if (stopped_) return false;
        // Expat would recognise UTF-16 by this mark and parse it, but the copied bytes would then
        // not match the UTF-8 text inserted between them.
        if (first && n >= 2 &&
            ((p[0] == '\xFF' && p[1] == '\xFE') || (p[0] == '\xFE' && p[1] == '\xFF')))
            package.fail("its part " + part + " is written in UTF-16, not UTF-8");
        first = false;
        // Must come before XML_Parse, whose handlers take their tags out of pending_. A tag split
        // between two pieces waits here until expat has seen its end.
        pending_.append(p, n);
        if (XML_Parse(parser_, p, static_cast<int>(n), XML_FALSE) == XML_STATUS_ERROR && !stopped_)
            failed();
        if (!refused_.empty()) failed();
        return !stopped_;
    });
    if (stopped_) return;
    // The closing call finds what no single piece shows, such as an element never closed or a part
    // with no bytes at all.
    if (XML_Parse(parser_, "", 0, XML_TRUE) == XML_STATUS_ERROR) failed();
    // What follows the last tag, such as a final line end, has had no later tag to flush it.
    if (out_) out_->append(pending_);
    pending_.clear();
}

}  // namespace qel
