#pragma once
// Reports run for real: a catalogue and an SQLite data file in the test's own folder, reports
// stored through the library, and the produced workbook read back by openpyxl
// (tests/engine/dump_workbook.py) as a flat map of what a person sees.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/report_runner.h"
#include "library/application.h"
#include "library/connection_string.h"
#include "tests/engine/source_test_support.h"

#ifndef QEL_DUMP_WORKBOOK
#error "QEL_DUMP_WORKBOOK must name tests/engine/dump_workbook.py"
#endif

namespace qel::testing {

using Dump = std::map<std::string, std::string>;

// The flat JSON object the dump script prints (string values only, ASCII with \u escapes).
inline Dump parseFlatJson(const std::string& s) {
    Dump out;
    size_t i = 0;
    auto str = [&]() {
        std::string v;
        ++i;  // opening quote
        while (i < s.size() && s[i] != '"') {
            if (s[i] != '\\') {
                v += s[i++];
                continue;
            }
            char e = s[++i];
            ++i;
            switch (e) {
                case 'n':
                    v += '\n';
                    break;
                case 't':
                    v += '\t';
                    break;
                case 'r':
                    v += '\r';
                    break;
                case 'b':
                    v += '\b';
                    break;
                case 'f':
                    v += '\f';
                    break;
                case 'u': {
                    auto hex = [&] {
                        unsigned cp =
                            static_cast<unsigned>(std::stoul(s.substr(i, 4), nullptr, 16));
                        i += 4;
                        return cp;
                    };
                    unsigned cp = hex();
                    if (cp >= 0xD800 && cp < 0xDC00 && s.compare(i, 2, "\\u") == 0) {
                        i += 2;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (hex() - 0xDC00);
                    }
                    if (cp < 0x80) {
                        v += static_cast<char>(cp);
                    } else if (cp < 0x800) {
                        v += static_cast<char>(0xC0 | (cp >> 6));
                        v += static_cast<char>(0x80 | (cp & 0x3F));
                    } else if (cp < 0x10000) {
                        v += static_cast<char>(0xE0 | (cp >> 12));
                        v += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                        v += static_cast<char>(0x80 | (cp & 0x3F));
                    } else {
                        v += static_cast<char>(0xF0 | (cp >> 18));
                        v += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                        v += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                        v += static_cast<char>(0x80 | (cp & 0x3F));
                    }
                    break;
                }
                default:
                    v += e;
            }
        }
        ++i;
        return v;
    };
    while (i < s.size()) {
        if (s[i] != '"') {
            ++i;
            continue;
        }
        std::string key = str();
        while (i < s.size() && s[i] != '"') ++i;
        out[key] = str();
    }
    return out;
}

// The workbook as openpyxl reads it; fails the test when it cannot be read.
inline Dump dumpWorkbook(const std::filesystem::path& path) {
    std::string command =
        std::string("/usr/bin/python3 ") + QEL_DUMP_WORKBOOK + " '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char buf[65536];
    size_t n;
    while (pipe && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    int status = pipe ? ::pclose(pipe) : -1;
    EXPECT_EQ(status, 0) << "openpyxl could not read " << path;
    return parseFlatJson(text);
}

inline std::string at(const Dump& d, const std::string& key) {
    auto it = d.find(key);
    return it == d.end() ? std::string("<none>") : it->second;
}

// A column width as a person sets it: openpyxl gives Excel's stored width with its padding.
inline int widthOf(const Dump& d, const std::string& key) {
    auto it = d.find(key);
    return it == d.end() || it->second.empty() ? -1 : static_cast<int>(std::stod(it->second));
}

inline std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Files in a folder, hidden ones included.
inline std::vector<std::string> filesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct ColumnSpec {
    std::string name, type;
    int32_t width = 0;
    bool hide = false, autosum = false;
};

struct ReportSpec {
    std::string name = "Sales";
    std::string sql;
    std::vector<ColumnSpec> columns;
    std::string sheet = "Data", title, freeze, group, macro, font = "Arial";
    int16_t fontSize = 10;
    bool gridLines = true, autoFilter = false, toolTips = false;
    std::string connection;  // empty: the fixture's data file
    std::string sourceName = "Warehouse";
    std::string filePath;  // empty: <folder>/<name>.xlsx
};

class RunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dataFile = folder.path() / "data.db";
        app = Application::open("sqlite:" + (folder.path() / "catalogue.db").string());
        workDir = folder.path() / "cache";
        std::filesystem::create_directories(workDir);
    }

    // Runs SQL on the data file (made when missing).
    void data(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dataFile.c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
        std::string text = msg ? msg : "";
        sqlite3_free(msg);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << text;
    }

    int32_t addReport(const ReportSpec& spec) {
        int32_t id = app->CreateReport(kRootCategory, spec.name, 0);
        auto r = app->GetReport(id, true);
        r->setFilePath(spec.filePath.empty() ? (folder.path() / (spec.name + ".xlsx")).string()
                                             : spec.filePath);
        auto settings = app->NewDataSettings();
        auto query = app->NewQuery();
        query->setSQLString(spec.sql);
        query->setIdReport(id);
        settings->setQuery(query);
        auto source = app->NewDataSource();
        source->setName(spec.sourceName);
        source->setConnectionString(spec.connection.empty()
                                        ? "Driver=SQLite3;Database=" +
                                              ConnectionString::QuoteValue(dataFile.string())
                                        : spec.connection);
        settings->setDataSource(source);
        r->setDataSettings(settings);
        ExcelSettings& xl = *r->ExcelSettings();
        xl.setSheetName(spec.sheet);
        xl.setReportTitle(spec.title);
        xl.setFreezePanes(spec.freeze);
        xl.setGroupCols(spec.group);
        xl.setMacroText(spec.macro);
        xl.setFontName(spec.font);
        xl.setFontSize(spec.fontSize);
        xl.setGridLines(spec.gridLines);
        xl.setAutoFilter(spec.autoFilter);
        xl.setToolTips(spec.toolTips);
        auto cols = app->NewColumnList();
        for (const ColumnSpec& c : spec.columns)
            cols->Add(c.name, c.type, c.width, c.hide, c.autosum);
        xl.setColumns(cols);
        EXPECT_TRUE(r->Save());
        return id;
    }

    RunOptions options() const {
        RunOptions o;
        o.workDir = workDir.string();
        return o;
    }

    RunResult run(int32_t id, RunOptions o) {
        ReportRunner runner(app);
        CancelToken cancel;
        return runner.RunReport(id, o, nullptr, cancel);
    }
    RunResult run(int32_t id) { return run(id, options()); }

    static std::string warningTexts(const RunResult& r) {
        std::string all;
        for (const RunWarning& w : r.warnings) all += w.text + "\n";
        return all;
    }

    TempFolder folder;
    std::filesystem::path dataFile;
    std::filesystem::path workDir;
    std::shared_ptr<Application> app;
};

}  // namespace qel::testing
