#include "engine/template_check.h"

#include <expat.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace qel {

namespace fs = std::filesystem;

namespace {

struct Zip {
    zip_t* z = nullptr;
    explicit Zip(const std::string& path) {
        int error = 0;
        z = zip_open(path.c_str(), ZIP_RDONLY, &error);
    }
    ~Zip() {
        if (z) zip_discard(z);
    }
};

// Parts whose presence alone is content a fresh workbook would lose.
const char* const kContentParts[] = {
    "xl/vbaProject.bin", "xl/drawings/",    "xl/charts/",        "xl/chartsheets/", "xl/tables/",
    "xl/pivotTables/",   "xl/pivotCache/",  "xl/externalLinks/", "xl/comments",     "xl/media/",
    "xl/embeddings/",    "xl/queryTables/", "xl/dialogsheets/",  "xl/macrosheets/"};

struct Scan {
    const std::vector<std::string>* elements = nullptr;
    XML_Parser parser = nullptr;
    std::string found;
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) {
    auto* scan = static_cast<Scan*>(data);
    std::string local(name);
    size_t colon = local.rfind(':');
    if (colon != std::string::npos) local = local.substr(colon + 1);
    for (const std::string& e : *scan->elements) {
        if (local == e) {
            scan->found = e;
            XML_StopParser(scan->parser, XML_FALSE);
            return;
        }
    }
}

// The first of `elements` in the part; empty when none; "?" when the part cannot be read.
std::string findElement(zip_t* z, zip_int64_t index, const std::vector<std::string>& elements) {
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
    if (!f) return "?";
    Scan scan;
    scan.elements = &elements;
    scan.parser = XML_ParserCreate(nullptr);
    XML_SetUserData(scan.parser, &scan);
    XML_SetStartElementHandler(scan.parser, onStart);
    char buf[65536];
    zip_int64_t n;
    bool ok = true;
    while (scan.found.empty() && (n = zip_fread(f, buf, sizeof buf)) > 0) {
        if (XML_Parse(scan.parser, buf, static_cast<int>(n), XML_FALSE) == XML_STATUS_ERROR) {
            if (scan.found.empty()) ok = false;
            break;
        }
    }
    if (ok && scan.found.empty() && XML_Parse(scan.parser, "", 0, XML_TRUE) == XML_STATUS_ERROR)
        ok = false;
    XML_ParserFree(scan.parser);
    zip_fclose(f);
    if (!ok) return "?";
    return scan.found;
}

uint64_t fnv1a(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

std::string workbookFingerprint(const std::string& path) {
    Zip zip(path);
    if (!zip.z) return {};
    std::ostringstream all;
    zip_int64_t n = zip_get_num_entries(zip.z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(zip.z, static_cast<zip_uint64_t>(i), 0, &st) != 0) return {};
        all << st.name << ':' << st.size << ':' << st.crc << '\n';
    }
    char hex[20];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(all.str())));
    return std::to_string(n) + "-" + hex;
}

long long packedPartSize(const std::string& path, const std::string& part) {
    Zip zip(path);
    if (!zip.z) return -1;
    zip_stat_t st;
    if (zip_stat(zip.z, part.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return -1;
    return static_cast<long long>(st.size);
}

std::string fingerprintPath(const std::string& path) {
    fs::path p(path);
    return (p.parent_path() / ("." + p.filename().string() + ".qelrun")).string();
}

void rememberOutput(const std::string& path, int32_t idReport) {
    std::string print = workbookFingerprint(path);
    if (print.empty()) return;
    // Only a hint for the next run: without it, the next run refuses to replace the file.
    const std::string where = fingerprintPath(path);
    const std::string fresh = where + ".new";
    {
        std::ofstream out(fresh, std::ios::trunc);
        out << print << ' ' << idReport << '\n';
        if (!out) return;
    }
    std::error_code ec;
    fs::rename(fresh, where, ec);
}

WorkbookState inspectWorkbook(const std::string& path, int32_t idReport, std::string* why) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return WorkbookState::Missing;
    auto say = [&](const std::string& text) {
        if (why) *why = text;
    };
    Zip zip(path);
    if (!zip.z) {
        say("it is no workbook");
        return WorkbookState::NotAWorkbook;
    }
    if (zip_name_locate(zip.z, "xl/workbook.xml", 0) < 0 &&
        zip_name_locate(zip.z, "[Content_Types].xml", 0) < 0) {
        say("it is no workbook");
        return WorkbookState::NotAWorkbook;
    }
    {
        std::ifstream in(fingerprintPath(path));
        std::string remembered;
        int32_t by = 0;
        if (in >> remembered >> by && by == idReport && remembered == workbookFingerprint(path))
            return WorkbookState::EngineOutput;
    }
    const zip_int64_t n = zip_get_num_entries(zip.z, 0);
    const std::vector<std::string> sheetContent = {
        "c",         "mergeCell", "drawing",        "legacyDrawing",         "tablePart",
        "hyperlink", "oleObject", "dataValidation", "conditionalFormatting", "picture",
        "control"};
    const std::vector<std::string> workbookContent = {"definedName", "externalReference",
                                                      "pivotCache"};
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* raw = zip_get_name(zip.z, static_cast<zip_uint64_t>(i), 0);
        if (!raw) continue;
        const std::string name(raw);
        for (const char* part : kContentParts) {
            if (name.rfind(part, 0) == 0) {
                say("it holds " + name);
                return WorkbookState::HasContent;
            }
        }
        const bool sheet = name.rfind("xl/worksheets/", 0) == 0 && name.size() > 4 &&
                           name.compare(name.size() - 4, 4, ".xml") == 0 &&
                           name.find("/_rels/") == std::string::npos;
        if (sheet || name == "xl/workbook.xml") {
            std::string found = findElement(zip.z, i, sheet ? sheetContent : workbookContent);
            if (found == "?") {
                say(name + " cannot be read");
                return WorkbookState::HasContent;
            }
            if (!found.empty()) {
                say(name + (found == "c" ? " has cells" : " has " + found));
                return WorkbookState::HasContent;
            }
        }
    }
    return WorkbookState::Empty;
}

}  // namespace qel
