/*
 * Merges the workbook a run has written into an Excel template. open() reads the template and
 * settles which sheets and parts go, where the run's sheets come in and how many cell formats stay
 * reserved; the run's workbook has to be written with that number, as its own formats start there.
 * write() then reads that workbook, has plan() work out positions, part names and style mappings,
 * and passes the result to small XmlRewriter classes that rewrite the parts that change. Other
 * parts, and the run's sheets, are copied still compressed, which is why their style numbers must
 * already be right.
 */
#include "engine/template_merge.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>

#include "engine/sheet_plan.h"
#include "engine/xlsx_package.h"
#include "library/library_error.h"

namespace qel {

namespace {

constexpr const char* kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kWorksheetRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr const char* kStylesRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
constexpr const char* kWorksheetType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr const char* kStylesType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
constexpr const char* kWorkbookType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
constexpr const char* kMacroWorkbookType = "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
// Leaves 4,000 numbers below that limit for the run's own formats; plan() checks the sum once the
// run's count is known.
constexpr int32_t kMaxTemplateFormats = 60000;  // Excel reads at most 64,000 cell formats
// Ids below 164 are built into the file format and need no code in the styles part, so they mean
// the same in both workbooks.
constexpr int32_t kFirstCustomNumFmt = 164;

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The whole string must be the number: "12" gives 12, while "", "12x" and "12 " give the fallback.
// A missing attribute thus ends up as the fallback too.
int32_t toInt(const std::string& s, int32_t fallback = -1) {
    try {
        size_t used = 0;
        long v = std::stol(s, &used);
        return used == s.size() ? static_cast<int32_t>(v) : fallback;
    } catch (...) {
        return fallback;
    }
}

// One relationship of a part, with its target already resolved against the part that owns it.
struct Rel {
    std::string id, type, target;  // target: a part name, empty when external or outside
};

class RelsScan : public XmlRewriter {
  public:
    std::string source;  // the part the relationships belong to ("" for the package)
    std::vector<Rel> rels;

  protected:
    void onStart(const std::string& local, const Attributes& a) override {
        // The root element is at depth 1, so its entries are at depth 2; the other scans and
        // writers count in the same way.
        if (depth() != 2 || local != "Relationship") return;
        Rel r{attribute(a, "Id"), attribute(a, "Type"), {}};
        // An external target names nothing in this package. It stays empty, which the walk in
        // open() takes as nothing to follow.
        if (lowerAscii(attribute(a, "TargetMode")) != "external")
            r.target = resolveTarget(source, attribute(a, "Target"));
        rels.push_back(r);
    }
};

// A part without a relationships part gives an empty list, not an error.
std::vector<Rel> readRels(const Package& package, const std::string& part) {
    RelsScan scan;
    scan.source = part;
    const std::string rels = relsPartOf(part);
    if (package.has(rels)) scan.scan(package, package.actualName(rels));
    return scan.rels;
}

// Compares only the tail of the type, such as "/styles", because the strict and the transitional
// form of the format put different namespaces before it. The first match wins and null means none;
// the pointer leads into `rels`, which must outlive it.
const Rel* relOfType(const std::vector<Rel>& rels, const std::string& typeTail) {
    for (const Rel& r : rels)
        if (endsWith(r.type, typeTail)) return &r;
    return nullptr;
}

class ContentTypesScan : public XmlRewriter {
  public:
    // Holds Override entries alone; a part typed only through the Default entry of its extension
    // is not in the map.
    std::map<std::string, std::string> overrides;  // lower part name -> content type

  protected:
    void onStart(const std::string& local, const Attributes& a) override {
        if (depth() == 2 && local == "Override") {
            std::string part = attribute(a, "PartName");
            // Content types write part names with a leading slash, zip entries have none:
            // "/xl/workbook.xml" becomes "xl/workbook.xml".
            if (!part.empty() && part[0] == '/') part.erase(0, 1);
            overrides[lowerAscii(part)] = attribute(a, "ContentType");
        }
    }
};

// One sheet of a workbook part. The scan fills in name, rid and sheetId; the part is joined in
// afterwards from the relationship with that id and stays empty when there is none.
struct SheetEntry {
    std::string name, rid, part;
    int32_t sheetId = 0;
};

// Keeps the attributes as they came, so that those the merge has no use for survive; the text is
// the name's formula and is escaped again on writing.
struct DefinedName {
    XmlRewriter::Attributes attributes;
    std::string text;
};

class WorkbookScan : public XmlRewriter {
  public:
    // In tab order, which matters: activeTab and a name's localSheetId are positions in this list,
    // counted from 0.
    std::vector<SheetEntry> sheets;
    std::vector<DefinedName> names;
    bool date1904 = false;
    int32_t activeTab = 0;

  protected:
    void onStart(const std::string& local, const Attributes& a) override {
        if (depth() == 2 && local == "workbookPr") {
            const std::string v = attribute(a, "date1904");
            // An XML boolean may be written either way; anything else, a missing attribute
            // included, means dates count from 1900.
            date1904 = v == "1" || v == "true";
        } else if (depth() == 3 && local == "workbookView" && !sawView_) {
            // A workbook may have several views; only the first one decides the active tab. A
            // missing, malformed or negative index counts as 0.
            sawView_ = true;
            activeTab = std::max(toInt(attribute(a, "activeTab"), 0), 0);
        } else if (depth() == 3 && local == "sheet") {
            SheetEntry s;
            s.name = attribute(a, "name");
            s.sheetId = toInt(attribute(a, "sheetId"), 0);
            // The relationship id is the prefixed attribute, as in r:id="rId1". The prefix is the
            // file's own choice, so any is accepted, but an attribute without one is not.
            for (const auto& [k, v] : a)
                if (localName(k) == "id" && k.find(':') != std::string::npos) s.rid = v;
            sheets.push_back(s);
        } else if (depth() == 3 && local == "definedName") {
            names.push_back(DefinedName{a, {}});
            inName_ = true;
        }
    }
    void onText(std::string_view t) override {
        // Appends, as a parser may deliver one text in several pieces.
        if (inName_) names.back().text += t;
    }
    void onEnd(const std::string& local) override {
        if (local == "definedName") inName_ = false;
    }

  private:
    bool inName_ = false, sawView_ = false;
};

// One child of a styles list (a font, fill, border, cell format, number format), written
// anew with local element names so that equal ones compare equal.
struct Fragment {
    std::string local;
    XmlRewriter::Attributes attributes;
    // What stands between the entry's start and end tags, serialized again, with local names here
    // too.
    std::string inner;
    // The form plan() compares. Attribute order still counts, so two entries that differ only in
    // that are taken as different and one more is appended; this costs an entry but leaves the
    // look of the cells as it was.
    std::string text() const {
        return XmlRewriter::startTag(local, attributes, false) + inner + "</" + local + ">";
    }
};

// Reads a styles part by depth: the root's children are the lists, their children the entries, and
// anything deeper belongs to the entry begun last. An entry's number is its position in its list,
// from 0, so the order must be kept.
class StylesScan : public XmlRewriter {
  public:
    // Has to be set before the scan. It is on for the run's styles alone: the template's formats
    // stay where they are, so their number is enough.
    bool keepFormats = false;  // the cell formats' contents, not only their count
    std::map<std::string, std::vector<Fragment>> lists;  // fonts, fills, borders, (cellXfs)
    // Counted from the elements themselves, not read from the count attribute, which is optional.
    std::map<std::string, int32_t> counts;               // children of each list
    std::map<int32_t, std::string> numFmts;              // id -> format code
    int32_t dxfs = 0;

  protected:
    void onStart(const std::string& local, const Attributes& a) override {
        if (depth() == 2) {
            list_ = local;
            // Enters the list even when it has no children, so that open() can tell an empty list
            // from a missing one.
            counts.emplace(local, 0);
            return;
        }
        if (depth() == 3) {
            ++counts[list_];
            // Number formats are referred to by their id and not by position, hence the map.
            if (list_ == "numFmts" && local == "numFmt")
                numFmts[toInt(attribute(a, "numFmtId"))] = attribute(a, "formatCode");
            if (list_ == "dxfs") ++dxfs;
            collecting_ = list_ == "fonts" || list_ == "fills" || list_ == "borders" ||
                          (keepFormats && list_ == "cellXfs");
            if (collecting_) lists[list_].push_back(Fragment{local, a, {}});
            return;
        }
        if (collecting_) lists[list_].back().inner += startTag(local, a, false);
    }
    void onText(std::string_view t) override {
        // Text directly inside an entry is the indentation between its children; left out, it
        // cannot make two equal entries differ.
        if (collecting_ && depth() > 3) lists[list_].back().inner += xmlEscape(t);
    }
    void onEnd(const std::string& local) override {
        // The entry itself ends here. Its end tag stays out of `inner`, since Fragment::text()
        // adds it.
        if (depth() == 3) collecting_ = false;
        if (depth() > 3 && collecting_) lists[list_].back().inner += "</" + local + ">";
    }

  private:
    std::string list_;
    bool collecting_ = false;
};

// The cell formats a sheet's cells, rows and columns use.
class UsedFormats : public XmlRewriter {
  public:
    std::set<int32_t> used;

  protected:
    void onStart(const std::string& local, const Attributes& a) override {
        // Cells and rows name their format in "s", columns in "style".
        const char* key = local == "c" || local == "row" ? "s" : local == "col" ? "style" : nullptr;
        if (!key) return;
        const std::string v = attribute(a, key);
        // Without the attribute an element has format 0, which open() never trims, so it need not
        // be recorded.
        if (!v.empty()) used.insert(toInt(v, 0));
    }
};

// Does a defined name's formula refer to a sheet the output lacks?
bool refersToMissingSheet(const std::string& f, const std::set<std::string>& sheets) {
    // Takes the reference without quotes and exclamation mark. A span of sheets is split at the
    // colon and one absent end is enough: with only "jan" in `sheets`, "Jan:Mar" passes at "jan"
    // and counts as missing at "mar". The names in the set must be in lower case.
    auto missing = [&](const std::string& ref) {
        if (ref.empty() || ref[0] == '[') return false;  // another workbook
        size_t start = 0;
        while (start <= ref.size()) {
            size_t end = ref.find(':', start);
            if (end == std::string::npos) end = ref.size();
            if (!sheets.count(lowerAscii(ref.substr(start, end - start)))) return true;
            start = end + 1;
        }
        return false;
    };
    // Goes through the formula by tokens: string literals are skipped, and a quoted name or a bare
    // word is a sheet reference only when an exclamation mark follows it directly.
    size_t i = 0;
    while (i < f.size()) {
        const char c = f[i];
        if (c == '"') {
            // Inside a literal two quotes stand for one and do not end it, so text such as
            // "Old!A1" in quotes is never taken for a reference.
            for (++i; i < f.size(); ++i) {
                if (f[i] == '"' && (i + 1 >= f.size() || f[i + 1] != '"')) break;
                if (f[i] == '"') ++i;
            }
            ++i;
        } else if (c == '\'') {
            // Two apostrophes inside the name stand for one: 'Year''s end'!A1 refers to the sheet
            // Year's end.
            std::string name;
            for (++i; i < f.size(); ++i) {
                if (f[i] == '\'' && i + 1 < f.size() && f[i + 1] == '\'') {
                    name += '\'';
                    ++i;
                } else if (f[i] == '\'') {
                    break;
                } else {
                    name += f[i];
                }
            }
            ++i;
            // An unclosed name has run `i` past the end by now, so the bound is tested before the
            // character.
            if (i < f.size() && f[i] == '!' && missing(name)) return true;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '\\' ||
                   static_cast<unsigned char>(c) >= 0x80 || c == '[') {
            // The word in "#REF!" is followed by an exclamation mark as well, but it is an error
            // value and not a sheet called REF.
            const bool afterHash = i > 0 && f[i - 1] == '#';
            // Bytes from 0x80 up are parts of UTF-8 letters, and the colon keeps Jan:Mar!A1 in one
            // word. Each character that leads into this branch is also accepted by the loop, so
            // the scan always moves on.
            size_t start = i;
            while (i < f.size() && (std::isalnum(static_cast<unsigned char>(f[i])) || f[i] == '_' ||
                                    f[i] == '.' || f[i] == '\\' || f[i] == ':' || f[i] == '[' ||
                                    f[i] == ']' || static_cast<unsigned char>(f[i]) >= 0x80))
                ++i;
            if (!afterHash && i < f.size() && f[i] == '!' && missing(f.substr(start, i - start)))
                return true;
        } else {
            ++i;
        }
    }
    return false;
}

}  // namespace

// The state of one merge. open() fills it from the template; afterwards it is only read, but for
// macroType, which TemplateMerge::write() sets before each merge.
struct TemplateMerge::Impl {
    MergeSettings settings;
    std::string path, label;
    // Stays open for the whole life of the object, as write() rewrites and copies parts straight
    // from this archive.
    std::unique_ptr<Package> tpl;

    std::map<std::string, std::string> overrides;
    // Names as the package stores them. The styles, application and core parts are optional and
    // stay empty when the template has none; stylesRel is the id of the styles relationship, not a
    // part.
    std::string workbookPart, workbookRels, stylesPart, stylesRel, appPart, corePart;
    std::vector<Rel> workbookRelList;
    std::vector<SheetEntry> sheets;
    // Runs parallel to `sheets`: true for a sheet the run replaces.
    std::vector<bool> dropSheet;
    int32_t insertAt = -1;  // template sheet the run's sheets go before; -1: at the end
    // `macro`: a VBA project stays in the output. `macroType`: the output is declared a macro
    // workbook, which the caller can ask for without one.
    bool date1904 = false, macro = false, macroType = false;
    int32_t activeTab = 0;                // the template's active sheet
    std::set<std::string> dropped;        // lower part names
    std::set<std::string> droppedRelIds;  // of the workbook's relationships
    std::set<std::string> pivotCaches;    // lower part names
    StylesScan styles;
    // True when the run's formats are appended to the template's; false when the run's styles part
    // is taken whole, and then `reserved` is 0.
    bool useTemplateStyles = false;
    // In the output, cell formats below this number are the template's and those from it on the
    // run's.
    int32_t reserved = 0;
    int32_t maxSheetId = 0;

    [[noreturn]] void fail(const std::string& why) const { tpl->fail(why); }

    // Also true when the stored index lies past the last sheet. That test has to come first, since
    // it guards the access to dropSheet; a negative index cannot occur because the scan raises it
    // to 0.
    bool reportSheetActive() const {
        return activeTab >= static_cast<int32_t>(sheets.size()) ||
               dropSheet[static_cast<size_t>(activeTab)];
    }

    // Asks for each name the run may give a sheet, up to maxSheets, not just those it will use:
    // the sheet count is not known yet, and sheets left by a longer earlier run have to go as
    // well. Upper and lower case are equal, as Excel allows no two sheets that differ only in
    // case.
    bool replaced(const std::string& name) const {
        if (settings.deleteExistingSheets) return true;
        const std::string lower = lowerAscii(name);
        for (int32_t n = 1; n <= std::max(settings.maxSheets, 1); ++n)
            if (lower == lowerAscii(continuationSheetName(settings.sheetName, n))) return true;
        return false;
    }

    // Settles everything that does not depend on the run, and refuses a template that cannot be
    // used before any row has been written. The order matters: the dropped sheets decide the
    // dropped parts, and both decide which macros, pivot caches and cell formats remain.
    void open() {
        tpl = std::make_unique<Package>(path, label, liberr::kTemplate);
        ContentTypesScan types;
        types.scan(*tpl, tpl->actualName("[Content_Types].xml"));
        overrides = types.overrides;

        const std::vector<Rel> packageRels = readRels(*tpl, "");
        // The location of the workbook part is not fixed; the package's own relationships lead to
        // it.
        const Rel* office = relOfType(packageRels, "/officeDocument");
        if (!office || office->target.empty() || !tpl->has(office->target))
            fail("it has no workbook part");
        workbookPart = tpl->actualName(office->target);
        // Word and PowerPoint files have an officeDocument relationship too, so the content type
        // has to tell. The first word is in the type of a plain workbook, the second in that of a
        // macro workbook.
        const std::string type = overrides[lowerAscii(workbookPart)];
        if (type.find("spreadsheetml") == std::string::npos &&
            type.find("ms-excel") == std::string::npos)
            fail("it is no Excel workbook");
        workbookRels = relsPartOf(workbookPart);
        workbookRelList = readRels(*tpl, workbookPart);
        for (const Rel& r : packageRels) {
            if (endsWith(r.type, "/extended-properties") && tpl->has(r.target))
                appPart = tpl->actualName(r.target);
            if (endsWith(r.type, "/core-properties") && tpl->has(r.target))
                corePart = tpl->actualName(r.target);
        }

        WorkbookScan book;
        book.scan(*tpl, workbookPart);
        sheets = book.sheets;
        date1904 = book.date1904;
        activeTab = book.activeTab;
        for (SheetEntry& s : sheets) {
            for (const Rel& r : workbookRelList)
                if (r.id == s.rid) s.part = r.target;
            // Replaced sheets count as well, so the ids given to the run's sheets lie above each
            // one the template had.
            maxSheetId = std::max(maxSheetId, s.sheetId);
        }
        std::set<std::string> droppedSheetParts;
        for (size_t i = 0; i < sheets.size(); ++i) {
            const bool drop = replaced(sheets[i].name);
            // Must be stored before the loop moves on, or dropSheet would no longer match `sheets`
            // by position.
            dropSheet.push_back(drop);
            if (!drop) continue;
            // The first replaced sheet gives its place to the run's sheets: with Cover, Data and
            // Notes in the template and Data replaced, this is 1.
            if (insertAt < 0) insertAt = static_cast<int32_t>(i);
            droppedRelIds.insert(sheets[i].rid);
            if (!sheets[i].part.empty()) droppedSheetParts.insert(lowerAscii(sheets[i].part));
        }
        // The calculation chain lists formula cells by sheet and no longer fits once sheets
        // change. Excel builds a new one when it is absent.
        std::string calcChain;
        for (const Rel& r : workbookRelList) {
            if (endsWith(r.type, "/calcChain")) {
                droppedRelIds.insert(r.id);
                calcChain = lowerAscii(r.target);
            }
            if (endsWith(r.type, "/styles") && tpl->has(r.target)) {
                stylesPart = tpl->actualName(r.target);
                stylesRel = r.id;
            }
        }

        // The parts only the replaced sheets reach go with them.
        std::map<std::string, std::vector<Rel>> relsOf;
        // Collects the lower-case names of the parts that relationships reach from the package
        // root; `seen` is both the result and the guard against parts that point at each other.
        // With skipDropped the workbook's links to the replaced sheets and the calculation chain
        // are not followed. An image shared by a replaced and a kept sheet is thus found in both
        // walks and stays.
        auto reach = [&](bool skipDropped) {
            std::set<std::string> seen;
            std::vector<std::string> todo;
            auto visit = [&](const std::string& from, const std::vector<Rel>& rels) {
                for (const Rel& r : rels) {
                    if (r.target.empty()) continue;
                    const std::string t = lowerAscii(r.target);
                    if (skipDropped && lowerAscii(from) == lowerAscii(workbookPart) &&
                        (droppedSheetParts.count(t) || t == calcChain))
                        continue;
                    if (tpl->has(t) && seen.insert(t).second) todo.push_back(tpl->actualName(t));
                }
            };
            visit("", readRels(*tpl, ""));
            while (!todo.empty()) {
                std::string part = todo.back();
                todo.pop_back();
                // Both walks share this cache, so a part's relationships are parsed once.
                auto it = relsOf.find(part);
                if (it == relsOf.end()) it = relsOf.emplace(part, readRels(*tpl, part)).first;
                visit(part, it->second);
            }
            return seen;
        };
        // The difference of the two walks is what goes. A part that no relationship reaches is in
        // neither set and stays in the package.
        const std::set<std::string> all = reach(false), kept = reach(true);
        for (const std::string& p : all) {
            if (kept.count(p)) continue;
            dropped.insert(p);
            // No relationship points at a relationships part, so the walk does not find it; it has
            // to go by name together with its owner.
            dropped.insert(lowerAscii(relsPartOf(p)));
        }
        // Its relationship is gone already, so the part goes even if something besides the
        // workbook points to it.
        if (!calcChain.empty()) dropped.insert(calcChain);

        // Comes after the drops are known: a macro project or pivot cache counts only while its
        // part stays in the output.
        for (const Rel& r : workbookRelList) {
            const std::string t = lowerAscii(r.target);
            if (endsWith(r.type, "/vbaProject") && tpl->has(t) && !dropped.count(t)) macro = true;
            if (endsWith(r.type, "/pivotCacheDefinition") && tpl->has(t) && !dropped.count(t))
                pivotCaches.insert(t);
        }

        if (!stylesPart.empty()) {
            // A list enters `counts` as soon as its element is there. The fonts, fills and borders
            // lists only have to exist, but at least one cell format is required, as cells without
            // a style number use format 0.
            styles.scan(*tpl, stylesPart);
            useTemplateStyles = styles.counts.count("fonts") && styles.counts.count("fills") &&
                                styles.counts.count("borders") && styles.counts.count("cellXfs") &&
                                styles.counts["cellXfs"] > 0;
        }
        reserved = useTemplateStyles ? styles.counts["cellXfs"] : 0;
        if (useTemplateStyles) {
            // Cell formats at the end that no kept sheet uses (those of the sheets the run
            // replaces, such as an earlier run's) are left out, so that refreshing a workbook
            // again and again does not pile up formats.
            UsedFormats usage;
            // Only the tail can go, since removing a format in the middle would shift the numbers
            // after it in sheets that are copied unread. With 40 formats and 31 the highest in
            // use, `reserved` ends at 32. The loop stops at 1, so format 0 stays.
            for (size_t i = 0; i < sheets.size(); ++i)
                if (!dropSheet[i] && !sheets[i].part.empty() && tpl->has(sheets[i].part))
                    usage.scan(*tpl, tpl->actualName(sheets[i].part));
            while (reserved > 1 && !usage.used.count(reserved - 1)) --reserved;
        }
        if (!useTemplateStyles && !stylesPart.empty()) {
            // Styles without the lists every cell format needs: the run's take their place.
            dropped.insert(lowerAscii(stylesPart));
            // The relationship goes with its part, or the workbook would be left with a link to
            // nothing beside the one to the run's styles.
            droppedRelIds.insert(stylesRel);
        }
        if (reserved > kMaxTemplateFormats)
            fail("it has " + std::to_string(reserved) + " cell formats, more than the " +
                 std::to_string(kMaxTemplateFormats) + " a template may have");
    }

    // --- the merge, once the run's workbook is written --------------------------------------

    struct Generated {
        // Has to stay open until the output is closed, because the copied sheets are read from
        // this archive only then.
        std::unique_ptr<Package> pkg;
        std::vector<SheetEntry> sheets;  // part: the run's part name
        std::vector<DefinedName> names;
        StylesScan styles;
        std::string stylesPart;
    };

    struct Plan {
        std::vector<int32_t> templatePos;   // template sheet -> output position, -1 dropped
        std::vector<int32_t> generatedPos;  // run's sheet -> output position
        int32_t active = 0;                 // the output's active sheet
        // One entry for each of the run's sheets, in the run's order.
        std::vector<std::string> newParts, newRids;
        std::set<std::string> outputSheets;  // lower names
        // Styles appended after the template's.
        std::vector<Fragment> numFmts, fonts, fills, borders, xfs;
        std::string addedStylesPart;  // the run's styles, when the template has none
    };

    // Reads the run's workbook and refuses what the merge could not carry over. Its sheets are
    // copied unopened, so they must not hold numbers or links that would need changing in their
    // new surroundings.
    Generated readGenerated(const std::string& generatedPath) const {
        Generated g;
        PackageLimits ours;  // the run's sheets are as large as the query makes them
        ours.maxPartSize = ours.maxTotalSize = ~0ull;
        ours.maxRatio = ~0ull;
        g.pkg = std::make_unique<Package>(generatedPath, "The report's workbook",
                                          liberr::kWorkbookWrite, ours);
        const std::vector<Rel> packageRels = readRels(*g.pkg, "");
        const Rel* office = relOfType(packageRels, "/officeDocument");
        if (!office) g.pkg->fail("it has no workbook part");
        const std::string book = office->target;
        WorkbookScan scan;
        scan.scan(*g.pkg, book);
        const std::vector<Rel> rels = readRels(*g.pkg, book);
        for (SheetEntry s : scan.sheets) {
            for (const Rel& r : rels)
                if (r.id == s.rid) s.part = r.target;
            if (s.part.empty() || !g.pkg->has(s.part))
                g.pkg->fail("its sheet " + s.name + " has no part");
            // Such links would need their targets moved along; only the sheet's own part is
            // copied.
            if (g.pkg->has(relsPartOf(s.part)))
                g.pkg->fail("its sheet " + s.name + " refers to other parts");
            g.sheets.push_back(s);
        }
        // plan() takes the first of the run's positions without asking, so a workbook without
        // sheets has to stop here.
        if (g.sheets.empty()) g.pkg->fail("it has no sheet");
        // Shared strings are numbered in one list for the whole workbook; cells using them would
        // end up pointing into the template's list. The run's text must stand in the cells
        // themselves.
        if (relOfType(rels, "/sharedStrings")) g.pkg->fail("it has shared strings");
        g.names = scan.names;
        const Rel* st = relOfType(rels, "/styles");
        if (!st) g.pkg->fail("it has no styles");
        g.stylesPart = st->target;
        g.styles.keepFormats = true;
        g.styles.scan(*g.pkg, g.stylesPart);
        // Sheets refer to differential formats by number, and these numbers would fall on the
        // template's entries.
        if (g.styles.dxfs > 0) g.pkg->fail("it has differential formats");
        return g;
    }

    // Decides everything about the output before it is begun. A template that cannot take the
    // report ends in fail(); a mismatch with the run's workbook throws a runtime_error, which
    // TemplateMerge::write() turns into a library error.
    Plan plan(const Generated& g) const {
        Plan p;
        const int32_t ng = static_cast<int32_t>(g.sheets.size());
        // With Cover, Data and Notes in the template, Data replaced and two sheets from the run,
        // generatedPos becomes 1, 2 and templatePos becomes 0, -1, 3.
        int32_t pos = 0;
        for (size_t i = 0; i < sheets.size(); ++i) {
            if (static_cast<int32_t>(i) == insertAt)
                for (int32_t j = 0; j < ng; ++j) p.generatedPos.push_back(pos++);
            p.templatePos.push_back(dropSheet[i] ? -1 : pos++);
            if (!dropSheet[i]) p.outputSheets.insert(lowerAscii(sheets[i].name));
        }
        // Nothing is replaced, so the run's sheets follow the template's last one.
        if (insertAt < 0)
            for (int32_t j = 0; j < ng; ++j) p.generatedPos.push_back(pos++);
        // The template's active sheet stays so when it is kept, else the report's first one is.
        p.active = reportSheetActive() ? p.generatedPos.front()
                                       : p.templatePos[static_cast<size_t>(activeTab)];
        std::set<std::string> rids;
        for (const Rel& r : workbookRelList) rids.insert(r.id);
        const size_t slash = workbookPart.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : workbookPart.substr(0, slash + 1);
        // The counters go on from sheet to sheet, so no two new sheets get the same name. The
        // names of replaced parts are not used again either: with sheet1.xml and sheet2.xml in the
        // template, the first new part is sheet3.xml even if sheet2.xml is dropped.
        int32_t k = 1, q = 1;
        for (const SheetEntry& s : g.sheets) {
            p.outputSheets.insert(lowerAscii(s.name));
            std::string part;
            do part = dir + "worksheets/sheet" + std::to_string(k++) + ".xml";
            while (tpl->has(part) || tpl->has(relsPartOf(part)));  // no stray relationships either
            p.newParts.push_back(part);
            std::string rid;
            // The relationships that will be dropped still count as taken, as `rids` holds all of
            // the template's.
            do rid = "rIdQel" + std::to_string(q++);
            while (rids.count(rid));
            p.newRids.push_back(rid);
        }
        if (!useTemplateStyles) {
            // Tries styles.xml, then styles2.xml, styles3.xml and so on; a styles part that is
            // being dropped still occupies its name.
            std::string part = dir + "styles.xml";
            for (int32_t n = 2; tpl->has(part); ++n)
                part = dir + "styles" + std::to_string(n) + ".xml";
            p.addedStylesPart = part;
            // No mapping is needed here: the run's styles part is copied whole and nothing was
            // reserved, so its numbers hold as they are.
            return p;
        }

        // The run's cell formats from number `reserved` on, their fonts, fills, borders and
        // number formats mapped onto the template's (equal ones shared, others appended).
        auto listOf = [](const StylesScan& s,
                         const std::string& name) -> const std::vector<Fragment>& {
            // Static because a reference to it is returned and has to outlive the call.
            static const std::vector<Fragment> none;
            auto it = s.lists.find(name);
            return it == s.lists.end() ? none : it->second;
        };
        auto countOf = [](const StylesScan& s, const std::string& name) {
            auto it = s.counts.find(name);
            return it == s.counts.end() ? 0 : it->second;
        };
        // Turns an index in one of the run's lists into the index in the merged list. An equal
        // entry of the template is shared; otherwise the entry goes behind the template's. With 5
        // fonts in the template and 2 added so far, the next new font becomes 5 + 2 = 7. The
        // position counts from `base`, so StylesWriter must append `added` in this order.
        struct Mapper {
            const std::vector<Fragment>& ours;
            const std::vector<Fragment>& theirs;
            int32_t base;
            std::vector<Fragment>& added;
            // More than a shortcut: the search looks at the template's entries only, so without
            // this a font used by ten formats would be appended ten times.
            std::map<int32_t, int32_t> done;
            int32_t map(int32_t j) {
                auto it = done.find(j);
                if (it != done.end()) return it->second;
                // A broken index in the run's styles ends the merge instead of reading past the
                // list.
                if (j < 0 || j >= static_cast<int32_t>(ours.size()))
                    throw std::runtime_error("a style out of range");
                const std::string text = ours[static_cast<size_t>(j)].text();
                int32_t to = -1;
                for (size_t k2 = 0; k2 < theirs.size() && to < 0; ++k2)
                    if (theirs[k2].text() == text) to = static_cast<int32_t>(k2);
                if (to < 0) {
                    to = base + static_cast<int32_t>(added.size());
                    added.push_back(ours[static_cast<size_t>(j)]);
                }
                done[j] = to;
                return to;
            }
        };
        Mapper fonts{listOf(g.styles, "fonts"),
                     listOf(styles, "fonts"),
                     countOf(styles, "fonts"),
                     p.fonts,
                     {}};
        Mapper fills{listOf(g.styles, "fills"),
                     listOf(styles, "fills"),
                     countOf(styles, "fills"),
                     p.fills,
                     {}};
        Mapper borders{listOf(g.styles, "borders"),
                       listOf(styles, "borders"),
                       countOf(styles, "borders"),
                       p.borders,
                       {}};
        // From format code to id, first the template's and then those added. The map is read by
        // rising id and emplace() keeps what is there, so a code defined twice keeps its lowest
        // id.
        std::map<std::string, int32_t> codes;
        int32_t nextFmt = kFirstCustomNumFmt;
        for (const auto& [id, code] : styles.numFmts) {
            codes.emplace(code, id);
            // New ids begin after the template's highest, and never below 164: with 164 and 170 in
            // use, the next one is 171.
            nextFmt = std::max(nextFmt, id + 1);
        }
        const std::vector<Fragment>& xfs = listOf(g.styles, "cellXfs");
        // The run must have been written with reservedFormats() formats left free. With fewer
        // entries than that, its sheets' style numbers would fall on the template's formats.
        if (static_cast<int32_t>(xfs.size()) < reserved)
            throw std::runtime_error("the template's cell formats were not kept free");
        // The first `reserved` entries only keep their numbers free and are not carried over. The
        // rest are appended in order, so the run's format x lands at reserved + (x - reserved) =
        // x. On this rests the copying of the sheets without a look inside; no entry may be
        // skipped or merged here.
        for (size_t x = static_cast<size_t>(std::max(reserved, 1)); x < xfs.size(); ++x) {
            Fragment f = xfs[x];
            // A missing index counts as 0, the first entry of the list.
            auto remap = [&](const char* key, Mapper& m) {
                XmlRewriter::setAttribute(
                    f.attributes, key,
                    std::to_string(m.map(toInt(XmlRewriter::attribute(f.attributes, key), 0))));
            };
            remap("fontId", fonts);
            remap("fillId", fills);
            remap("borderId", borders);
            // Built-in ids pass through unchanged; custom ones are matched by their code, since
            // the same id may mean different codes in the two workbooks.
            int32_t fmt = toInt(XmlRewriter::attribute(f.attributes, "numFmtId"), 0);
            if (fmt >= kFirstCustomNumFmt) {
                auto code = g.styles.numFmts.find(fmt);
                if (code == g.styles.numFmts.end())
                    throw std::runtime_error("a number format is missing");
                // If the run's 164 has a code that the template holds as 170, the format gets 170;
                // a code the template lacks gets the next free id and one entry, which later
                // formats with that code share.
                auto have = codes.find(code->second);
                if (have == codes.end()) {
                    have = codes.emplace(code->second, nextFmt++).first;
                    p.numFmts.push_back(Fragment{
                        "numFmt",
                        {{"numFmtId", std::to_string(have->second)}, {"formatCode", code->second}},
                        {}});
                }
                fmt = have->second;
            }
            XmlRewriter::setAttribute(f.attributes, "numFmtId", std::to_string(fmt));
            // This index points into the list of named cell styles, and the run's is not carried
            // over; 0 is the first entry of the template's.
            XmlRewriter::setAttribute(f.attributes, "xfId", "0");
            p.xfs.push_back(f);
        }
        // open() could not know how many formats the run brings: a template with 60,000 passes
        // there, yet 4,001 new ones are too many here.
        if (reserved + static_cast<int32_t>(p.xfs.size()) > 64000)
            fail("it has too many cell formats to take the report's");
        return p;
    }

    // --- the rewritten parts -----------------------------------------------------------------

    class TypesWriter : public XmlRewriter {
      public:
        const Impl& m;
        const Plan& p;
        TypesWriter(const Impl& mm, const Plan& pp) : m(mm), p(pp) {}

      protected:
        void onStart(const std::string& local, const Attributes& a) override {
            if (depth() != 2 || local != "Override") return;
            std::string part = attribute(a, "PartName");
            if (!part.empty() && part[0] == '/') part.erase(0, 1);
            const std::string lower = lowerAscii(part);
            // An entry for a part that is no longer in the package must not stay behind.
            if (m.dropped.count(lower)) return drop();
            if (lower == lowerAscii(m.workbookPart)) {
                // The type is set whatever it was before: a template file declares itself as a
                // template, while the output is a workbook, with or without macros.
                Attributes b = a;
                setAttribute(b, "ContentType", m.macroType ? kMacroWorkbookType : kWorkbookType);
                rewriteStart(b);
            }
        }
        void onEnd(const std::string&) override {
            // This is the end of the root element, the last place where entries can be added.
            if (depth() != 1) return;
            // New elements take the root's prefix, so that they belong to the same namespace as
            // their neighbours.
            const std::string pre = prefix();
            std::string add;
            for (const std::string& part : p.newParts)
                add += "<" + pre + "Override PartName=\"/" + xmlEscape(part) + "\" ContentType=\"" +
                       kWorksheetType + "\"/>";
            if (!p.addedStylesPart.empty())
                add += "<" + pre + "Override PartName=\"/" + xmlEscape(p.addedStylesPart) +
                       "\" ContentType=\"" + kStylesType + "\"/>";
            insertBefore(add);
        }
    };

    // Rewrites the workbook's relationships: those of the replaced sheets, the calculation chain
    // and an unusable styles part go, and the new parts get theirs.
    class RelsWriter : public XmlRewriter {
      public:
        const Impl& m;
        const Plan& p;
        RelsWriter(const Impl& mm, const Plan& pp) : m(mm), p(pp) {}

      protected:
        void onStart(const std::string& local, const Attributes& a) override {
            if (depth() == 2 && local == "Relationship" &&
                m.droppedRelIds.count(attribute(a, "Id")))
                drop();
        }
        void onEnd(const std::string&) override {
            if (depth() != 1) return;
            const std::string pre = prefix();
            std::string add;
            // The ids are those sheetsBlock() writes into the workbook part; each target is given
            // relative to that part, as in worksheets/sheet3.xml.
            for (size_t j = 0; j < p.newParts.size(); ++j)
                add += "<" + pre + "Relationship Id=\"" + p.newRids[j] + "\" Type=\"" +
                       kWorksheetRel + "\" Target=\"" +
                       xmlEscape(relativeTarget(m.workbookPart, p.newParts[j])) + "\"/>";
            if (!p.addedStylesPart.empty())
                add += "<" + pre + "Relationship Id=\"rIdQelStyles\" Type=\"" + kStylesRel +
                       "\" Target=\"" +
                       xmlEscape(relativeTarget(m.workbookPart, p.addedStylesPart)) + "\"/>";
            insertBefore(add);
        }
    };

    // Rewrites the workbook part in one pass. The schema fixes the order of the root's children:
    // sheets, then definedNames, then calcPr, then the rest. A missing definedNames or calcPr is
    // therefore put in before the first element that must follow it, or at the root's end; names_
    // and calc_ record that one was met or added, so neither comes twice.
    class WorkbookWriter : public XmlRewriter {
      public:
        const Impl& m;
        const Plan& p;
        const Generated& g;
        WorkbookWriter(const Impl& mm, const Plan& pp, const Generated& gg) : m(mm), p(pp), g(gg) {}

      protected:
        void onStart(const std::string& local, const Attributes& a) override {
            if (depth() == 1) {
                pre_ = prefix();
                Attributes b = a;
                // Looks for the prefix the template already binds to the relationships namespace,
                // whatever it is called.
                for (const auto& [k, v] : a)
                    if (k.rfind("xmlns:", 0) == 0 && v == kRelNs) r_ = k.substr(6) + ":";
                if (r_.empty()) {
                    // None is bound, so one is declared on the root: "r", unless the template uses
                    // that for another namespace, then "qelr".
                    r_ = attribute(a, "xmlns:r").empty() ? "r:" : "qelr:";
                    setAttribute(b, "xmlns:" + r_.substr(0, r_.size() - 1), kRelNs);
                    rewriteStart(b);
                }
                return;
            }
            if (depth() == 2) {
                static const std::set<std::string> afterCalc = {
                    "oleSize",        "customWorkbookViews", "pivotCaches",
                    "smartTagPr",     "smartTagTypes",       "webPublishing",
                    "fileRecoveryPr", "webPublishObjects",   "extLst"};
                // The names must come before the calculation settings, so this test goes first. A
                // template with neither, but with an extLst, gets both in front of that, in this
                // order.
                if ((local == "calcPr" || afterCalc.count(local)) && !names_) {
                    insertBefore(namesBlock());
                    names_ = true;
                }
                if (afterCalc.count(local) && !calc_) {
                    insertBefore("<" + pre_ + "calcPr fullCalcOnLoad=\"1\"/>");
                    calc_ = true;
                }
                if (local == "definedNames") {
                    // The element is there already; the run's names join it at its end tag.
                    names_ = true;
                    rewriteStart(a, true);
                } else if (local == "calcPr") {
                    calc_ = true;
                    Attributes b = a;
                    // Has Excel compute the formulas anew on opening, as the results stored in the
                    // template date from before the run.
                    setAttribute(b, "fullCalcOnLoad", "1");
                    rewriteStart(b);
                } else if (local == "sheets") {
                    rewriteStart(a, true);
                }
                return;
            }
            if (depth() != 3) return;
            if (local == "sheet") {
                // Counts dropped sheets too, so that the index fits dropSheet and insertAt, which
                // count the template's sheets.
                const size_t i = sheet_++;
                if (static_cast<int32_t>(i) == m.insertAt) insertBefore(sheetsBlock());
                if (i < m.dropSheet.size() && m.dropSheet[i]) drop();
            } else if (local == "workbookView") {
                Attributes b = a;
                // Applies to each view, since an index in the template's order may now mean
                // another sheet. The first visible tab is such an index as well and is removed.
                setAttribute(b, "activeTab", std::to_string(p.active));
                removeAttribute(b, "firstSheet");
                rewriteStart(b);
            } else if (local == "definedName") {
                // Whether a name stays depends on its formula, which is complete only at the end
                // tag. The element is dropped here and, if kept, written anew there.
                name_ = DefinedName{a, {}};
                inName_ = true;
                drop();
            }
        }
        void onText(std::string_view t) override {
            if (inName_) name_.text += t;
        }
        void onEnd(const std::string& local) override {
            if (depth() == 3 && local == "definedName") {
                inName_ = false;
                if (keep(name_)) insertAfter(element(qname(), name_));
            } else if (depth() == 2 && local == "sheets") {
                // Nothing was replaced, so no sheet element triggered the insertion; the run's
                // sheets go to the end of the list.
                if (m.insertAt < 0) insertBefore(sheetsBlock());
            } else if (depth() == 2 && local == "definedNames") {
                insertBefore(generatedNames());
            } else if (depth() == 1) {
                // Neither these elements nor one that must follow them has come up, so the end of
                // the root is their place.
                if (!names_) insertBefore(namesBlock());
                if (!calc_) insertBefore("<" + pre_ + "calcPr fullCalcOnLoad=\"1\"/>");
            }
        }

      private:
        // Decides whether a template's name goes into the output and moves its sheet index to the
        // new position, so `n` is changed on the way.
        bool keep(DefinedName& n) const {
            const std::string local = attribute(n.attributes, "localSheetId");
            if (!local.empty()) {
                // A name local to a replaced sheet goes with it, and so does one whose index is
                // malformed (-1) or out of range. Otherwise the index is translated: with
                // templatePos 0, -1, 3 a name local to sheet 2 becomes local to sheet 3.
                const int32_t i = toInt(local);
                if (i < 0 || i >= static_cast<int32_t>(p.templatePos.size()) ||
                    p.templatePos[static_cast<size_t>(i)] < 0)
                    return false;
                setAttribute(n.attributes, "localSheetId",
                             std::to_string(p.templatePos[static_cast<size_t>(i)]));
            } else if (lowerAscii(attribute(n.attributes, "name")) == "reportdata") {
                return false;  // the run's own takes its place
            }
            // outputSheets includes the run's sheets, so a name that refers to a replaced sheet
            // stays valid when the run makes one of the same name.
            return !refersToMissingSheet(n.text, p.outputSheets);
        }
        static std::string element(const std::string& q, const DefinedName& n) {
            return startTag(q, n.attributes, false) + xmlEscape(n.text) + "</" + q + ">";
        }
        // Sheet ids must be unique within the workbook and start after the template's largest: if
        // that is 7, two new sheets get 8 and 9.
        std::string sheetsBlock() const {
            std::string out;
            for (size_t j = 0; j < g.sheets.size(); ++j)
                out += "<" + pre_ + "sheet name=\"" + xmlEscape(g.sheets[j].name) +
                       "\" sheetId=\"" +
                       std::to_string(m.maxSheetId + 1 + static_cast<int32_t>(j)) + "\" " + r_ +
                       "id=\"" + p.newRids[j] + "\"/>";
            return out;
        }
        std::string generatedNames() const {
            std::string out;
            // Works on a copy because the index is rewritten: in the run's workbook it counts the
            // run's sheets, in the output it must be the position among all sheets.
            for (DefinedName n : g.names) {
                const std::string local = attribute(n.attributes, "localSheetId");
                if (!local.empty()) {
                    const int32_t j = toInt(local);
                    if (j < 0 || j >= static_cast<int32_t>(p.generatedPos.size())) continue;
                    setAttribute(n.attributes, "localSheetId",
                                 std::to_string(p.generatedPos[static_cast<size_t>(j)]));
                }
                out += element(pre_ + "definedName", n);
            }
            return out;
        }
        // Gives an empty text, not an empty element, when the run has no names.
        std::string namesBlock() const {
            const std::string inner = generatedNames();
            return inner.empty()
                       ? ""
                       : "<" + pre_ + "definedNames>" + inner + "</" + pre_ + "definedNames>";
        }

        std::string pre_, r_;
        size_t sheet_ = 0;
        bool names_ = false, calc_ = false, inName_ = false;
        DefinedName name_;
    };

    // Extends the template's styles part: new entries go to the end of their lists, so that the
    // numbers already in use keep their meaning and plan()'s numbers come true.
    class StylesWriter : public XmlRewriter {
      public:
        const Impl& m;
        const Plan& p;
        StylesWriter(const Impl& mm, const Plan& pp) : m(mm), p(pp) {}

      protected:
        void onStart(const std::string& local, const Attributes& a) override {
            if (depth() == 1) {
                pre_ = prefix();
                return;
            }
            // Removes the trimmed formats, so that the run's first one lands exactly at
            // `reserved`. The counter moves only inside cellXfs because the list is tested before
            // it.
            if (depth() == 3 && list_ == "cellXfs" && xf_++ >= m.reserved) return drop();
            if (depth() != 2) return;
            list_ = local;
            // The schema puts number formats before fonts. If no numFmts element has come by now,
            // the template has none and one is made here.
            if (local == "fonts" && !numFmts_ && !p.numFmts.empty())
                insertBefore("<" + pre_ + "numFmts count=\"" + std::to_string(p.numFmts.size()) +
                             "\">" + fragments(p.numFmts) + "</" + pre_ + "numFmts>");
            const std::vector<Fragment>* added = appended(local);
            if (!added) return;
            if (local == "numFmts") numFmts_ = true;
            Attributes b = a;
            // Computed from the entries counted in the scan, not from the old attribute; for cell
            // formats only the reserved ones remain. With 5 fonts kept and 2 added the count is 7.
            auto have = m.styles.counts.find(local);
            const size_t kept = local == "cellXfs"              ? static_cast<size_t>(m.reserved)
                                : have == m.styles.counts.end() ? 0
                                                                : static_cast<size_t>(have->second);
            setAttribute(b, "count", std::to_string(kept + added->size()));
            rewriteStart(b, true);
        }
        void onEnd(const std::string& local) override {
            if (depth() != 2) return;
            if (const std::vector<Fragment>* added = appended(local))
                insertBefore(fragments(*added));
        }

      private:
        // Null stands for a list the merge leaves alone, such as the named cell styles.
        const std::vector<Fragment>* appended(const std::string& local) const {
            if (local == "numFmts") return &p.numFmts;
            if (local == "fonts") return &p.fonts;
            if (local == "fills") return &p.fills;
            if (local == "borders") return &p.borders;
            if (local == "cellXfs") return &p.xfs;
            return nullptr;
        }
        std::string fragments(const std::vector<Fragment>& list) const {
            std::string out;
            for (Fragment f : list) {
                // Without a prefix the root's default namespace covers the new entries. With one,
                // say "x:", the entry itself becomes x:font while its children stay unprefixed and
                // need the namespace declared on the entry.
                if (pre_.empty()) {
                    out += f.text();
                } else {
                    // The run's parts use the main namespace as the default one.
                    f.attributes.insert(f.attributes.begin(), {"xmlns", kMainNs});
                    out += startTag(pre_ + f.local, f.attributes, false) + f.inner + "</" + pre_ +
                           f.local + ">";
                }
            }
            return out;
        }
        std::string pre_, list_;
        bool numFmts_ = false;
        int32_t xf_ = 0;
    };

    class AppWriter : public XmlRewriter {
      protected:
        // The lists of sheet names are the template's; a reader makes them anew.
        void onStart(const std::string& local, const Attributes&) override {
            if (depth() == 2 && (local == "HeadingPairs" || local == "TitlesOfParts")) drop();
        }
    };

    class CoreWriter : public XmlRewriter {
      public:
        std::string title;

      protected:
        void onStart(const std::string& local, const Attributes& a) override {
            if (depth() == 2 && local == "title") {
                // The old title is replaced by a new element that keeps its qualified name and
                // attributes.
                seen_ = true;
                drop();
                insertAfter(startTag(qname(), a, false) + xmlEscape(title) + "</" + qname() + ">");
            }
        }
        void onEnd(const std::string&) override {
            // With no title there, one is added that declares its own namespace prefix, since the
            // root may not have bound it.
            if (depth() == 1 && !seen_)
                insertBefore("<dc:title xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
                             xmlEscape(title) + "</dc:title>");
        }

      private:
        bool seen_ = false;
    };

    // A pivot cache holds a copy of its source data from before the run; this flag has Excel fetch
    // the data anew when the workbook is opened.
    class RefreshOnLoad : public XmlRewriter {
      protected:
        void onStart(const std::string&, const Attributes& a) override {
            if (depth() != 1) return;
            Attributes b = a;
            setAttribute(b, "refreshOnLoad", "1");
            rewriteStart(b);
        }
    };

    void write(const std::string& generatedPath, const std::string& outputPath) {
        // Both are declared before the archive and so outlive it. Everything that can be refused
        // is refused here, before the output is opened.
        Generated g = readGenerated(generatedPath);
        Plan p = plan(g);

        int error = 0;
        zip_t* out = zip_open(outputPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!out)
            throw libraryError(liberr::kWorkbookWrite,
                               "The workbook " + outputPath + " could not be started.");
        struct Discard {
            // A reference to the handle, so that setting `out` to null after the close disarms the
            // destructor. On an exception the entries collected so far are discarded.
            zip_t*& z;
            ~Discard() {
                if (z) zip_discard(z);
            }
        } discard{out};
        auto failed = [&](const std::string& what) {
            // Takes the reason from the archive's own state, so the handle must still be open
            // here.
            throw libraryError(liberr::kWorkbookWrite, "The workbook " + outputPath +
                                                           " could not be written: " + what + " (" +
                                                           zip_strerror(out) + ").");
        };
        std::deque<std::string> buffers;  // the rewritten parts, kept until the package is closed
        auto addBuffer = [&](const std::string& name, std::string data) {
            // libzip gets a pointer into this string, not a copy, and reads it on closing. A deque
            // leaves its elements in place as it grows; a vector could move them and break the
            // pointers.
            buffers.push_back(std::move(data));
            zip_source_t* src =
                zip_source_buffer(out, buffers.back().data(), buffers.back().size(), 0);
            if (!src || zip_file_add(out, name.c_str(), src, 0) < 0) {
                // The archive takes over a source only when adding it succeeds; after a failure it
                // is still ours to free.
                if (src) zip_source_free(src);
                failed("the part " + name);
            }
        };
        // A part as it is packed: never unpacked, never packed again.
        auto addCopy = [&](const std::string& name, const Package& from, const std::string& part) {
            // Start 0 and length -1 ask for the whole entry. `from` must stay open until the
            // output is closed, when the data is read.
            zip_source_t* src = zip_source_zip(out, from.zip(), from.index(part), 0, 0, -1);
            if (!src || zip_file_add(out, name.c_str(), src, 0) < 0) {
                if (src) zip_source_free(src);
                failed("the part " + name);
            }
        };
        // Takes a fresh rewriter for each part, as these objects carry state from one element to
        // the next, and keeps the part's name.
        auto rewritten = [&](XmlRewriter&& w, const std::string& part) {
            std::string data;
            w.rewrite(*tpl, part, data);
            addBuffer(part, std::move(data));
        };

        // Compares in lower case, as part names do not depend on case. What no branch claims is
        // copied untouched, including the core properties when there is no title to set.
        for (const std::string& part : tpl->parts()) {
            const std::string lower = lowerAscii(part);
            if (dropped.count(lower)) continue;
            if (lower == "[content_types].xml") {
                rewritten(TypesWriter(*this, p), part);
            } else if (lower == lowerAscii(workbookPart)) {
                rewritten(WorkbookWriter(*this, p, g), part);
            } else if (lower == lowerAscii(workbookRels)) {
                rewritten(RelsWriter(*this, p), part);
            } else if (useTemplateStyles && lower == lowerAscii(stylesPart)) {
                rewritten(StylesWriter(*this, p), part);
            } else if (lower == lowerAscii(appPart)) {
                rewritten(AppWriter(), part);
            } else if (lower == lowerAscii(corePart) && !settings.title.empty()) {
                CoreWriter w;
                w.title = settings.title;
                rewritten(std::move(w), part);
            } else if (pivotCaches.count(lower)) {
                rewritten(RefreshOnLoad(), part);
            } else {
                addCopy(part, *tpl, part);
            }
        }
        for (size_t j = 0; j < g.sheets.size(); ++j)
            addCopy(p.newParts[j], *g.pkg, g.sheets[j].part);
        if (!p.addedStylesPart.empty()) addCopy(p.addedStylesPart, *g.pkg, g.stylesPart);

        // Only now are the sources read and the file written. After a failure the handle is still
        // valid, so failed() can ask it for the reason and Discard releases it; after success it
        // is gone, hence the null.
        if (zip_close(out) != 0) failed("packing it failed");
        out = nullptr;
    }
};

TemplateMerge::TemplateMerge(const std::string& templatePath, const MergeSettings& settings)
    : impl_(std::make_unique<Impl>()) {
    // open() relies on these three members, so they are set first; it throws when the template
    // cannot be used, and then no object comes into being.
    impl_->settings = settings;
    impl_->path = templatePath;
    impl_->label = "The template " + templatePath;
    impl_->open();
}

// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
TemplateMerge::~TemplateMerge() = default;

// Needed before the run's workbook is written: its writer must leave this many formats free, or
// plan() refuses the result.
int32_t TemplateMerge::reservedFormats() const { return impl_->reserved; }
bool TemplateMerge::date1904() const { return impl_->date1904; }
bool TemplateMerge::macroEnabled() const { return impl_->macro; }
bool TemplateMerge::reportSheetActive() const { return impl_->reportSheetActive(); }

void TemplateMerge::write(const std::string& generatedPath, const std::string& outputPath,
                          bool macroName) {
    try {
        // Set before the merge, since TypesWriter reads it; macroName gives the macro type even
        // when the template has no VBA project.
        impl_->macroType = impl_->macro || macroName;
        impl_->write(generatedPath, outputPath);
    } catch (const Error&) {
        // An Error already has its code and message and passes unchanged; only other exceptions,
        // such as plan()'s runtime_error, are wrapped below.
        throw;
    } catch (const std::exception& e) {
        throw libraryError(liberr::kWorkbookWrite,
                           "The workbook " + outputPath +
                               " could not be merged with its template: " + e.what() + ".");
    }
}

}  // namespace qel
