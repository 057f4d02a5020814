// The data rows written by us against libxlsxwriter's own: the same report run through both
// writers gives byte-identical sheet parts, styles and workbook part, for every cell kind and
// setting; openpyxl reads the same workbook from both. And the pieces below: the parallel deflate
// joins into one stream, the splice cuts where it should.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <map>
#include <regex>
#include <string>

#include "engine/fast_rows.h"
#include "engine/parallel_deflate.h"
#include "engine/sheet_splice.h"
#include "tests/engine/run_fixture.h"

namespace qel::testing {
namespace {

// Every part of a package, by name.
std::map<std::string, std::string> partsOf(const std::filesystem::path& path) {
    std::map<std::string, std::string> parts;
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    // An expectation and an early return, because a fatal assertion cannot be used in a function
    // that returns a value. The caller then compares an empty map and fails visibly.
    EXPECT_NE(za, nullptr) << "libzip cannot open " << path;
    if (!za) return parts;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        std::string text(static_cast<size_t>(st.size), '\0');
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        EXPECT_NE(f, nullptr) << st.name;
        if (!f) continue;
        // An empty part is not read at all. For the others a failed read gives a negative count,
        // which the comparison below reports as well.
        zip_int64_t n = text.empty() ? 0 : zip_fread(f, text.data(), text.size());
        zip_fclose(f);
        EXPECT_EQ(n, static_cast<zip_int64_t>(text.size()))
            << st.name << " reads short (bad CRC or stream?)";
        parts[st.name] = text;
    }
    zip_close(za);
    return parts;
}

std::string inflateRaw(const std::string& in) {
    z_stream z{};
    // Negative window bits mean raw deflate data, without zlib header or checksum, as a zip entry
    // stores it.
    inflateInit2(&z, -15);
    std::string out;
    char buf[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        // Only the bytes filled in this round are taken: the buffer size less what inflate left
        // free.
        out.append(buf, sizeof buf - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    // Running out of input is not enough: the data must close with a final block, or a stream that
    // was cut off would pass.
    EXPECT_EQ(rc, Z_STREAM_END) << "the stream does not end with a final block";
    inflateEnd(&z);
    return out;
}

class FastRowsRun : public RunTest {
  protected:
    // The base set-up comes first because the tables need its database. Table k holds the edge
    // values: row 15 is a text of 40,004 characters, over Excel's limit of 32,767, row 16 is
    // exactly at the limit, row 14 is all NULL, and row 10 has 9007199254740993, which a double
    // cannot hold exactly. Table g serves the groups, and e has rows without values.
    void SetUp() override {
        RunTest::SetUp();
        // Every kind of value a row source gives, and the texts libxlsxwriter escapes.
        data(
            "CREATE TABLE k (id INTEGER, txt TEXT, num, day TEXT, price REAL, blob BLOB);"
            "INSERT INTO k VALUES"
            " (1, 'plain', 12, '2024-03-01', 0.1, NULL),"
            " (2, 'a & b < c > d \"q\" ''s''', 1e20, '2024-03-01 13:45:00', 1.5e-7, NULL),"
            " (3, ' lead', -0.0, '13:45:00', -2.25, x'0102'),"
            " (4, 'trail ', 123456789012345678, NULL, 1e-300, NULL),"
            " (5, char(9) || 'tab first', '12.50', '2024-13-45', 3, NULL),"
            " (6, 'ctrl' || char(1) || char(8) || char(11) || char(12) || char(13) || char(27) || "
            "char(31) || 'end',"
            "  'n/a', '', 4, NULL),"
            " (7, 'line' || char(10) || 'feed' || char(10), '', 'not a date', 5, NULL),"
            " (8, CAST(x'41ff42' AS TEXT), ' 7 ', '1999-12-31', NULL, NULL),"
            " (9, CAST(x'4100425f' AS TEXT), NULL, NULL, 6, NULL),"
            " (10, CAST(x'00414243' AS TEXT), 9007199254740993, NULL, 7, NULL),"
            " (11, char(11) || 'vt first' || char(13), 1.7976931348623157e308, NULL, 8, NULL),"
            " (12, 'π ≈ 3.14 — ünïcødé 😀', 2.5e-5, '2024-02-29', 9, NULL),"
            " (13, '_x0041_ literal', 100, NULL, 10, NULL),"
            " (NULL, NULL, NULL, NULL, NULL, NULL),"
            " (15, printf('%.40000c', 'x') || 'tail', 1, NULL, 11, NULL),"
            " (16, printf('%.32767c', 'y'), 2, NULL, 12, NULL);"
            "CREATE TABLE g (region TEXT, city TEXT, amount REAL, qty INTEGER);"
            "INSERT INTO g VALUES ('North','Oslo',1,1),('North','Oslo',2,2),('North','Bergen',4,3),"
            "('South','Porto',8,4),('South','Porto',16,5),('South','Braga',32,6),('West','Vigo',64,"
            "7),"
            "('West','Vigo',128,8),('West',NULL,256,9),(NULL,NULL,512,10);"
            "CREATE TABLE e (a TEXT, b INTEGER);"
            "INSERT INTO e VALUES (NULL, NULL), ('x', 1), (NULL, NULL), (NULL, NULL);");
    }

    struct Both {
        RunResult plain, fast;
        std::map<std::string, std::string> plainParts, fastParts;
    };

    // Runs the report through both writers and compares the parts that hold rows and styles.
    Both runBoth(const ReportSpec& spec, RunOptions o) {
        // Else the runs would take libxlsxwriter's path both times.
        EXPECT_TRUE(fastRowsMatchLibxlsxwriter(workDir.string())) << "the fast rows are off here";
        // The report is stored once and run twice under the same id, so the runs differ only in
        // the writer and the target path.
        int32_t id = addReport(spec);
        Both b;
        o.plainWriter = true;
        o.targetPath = (folder.path() / (spec.name + "-plain.xlsx")).string();
        b.plain = run(id, o);
        o.plainWriter = false;
        o.targetPath = (folder.path() / (spec.name + "-fast.xlsx")).string();
        b.fast = run(id, o);
        b.plainParts = partsOf(b.plain.path);
        b.fastParts = partsOf(b.fast.path);
        EXPECT_EQ(b.plain.rows, b.fast.rows);
        EXPECT_EQ(b.plain.sheets, b.fast.sheets);
        EXPECT_EQ(warningTexts(b.plain), warningTexts(b.fast));
        size_t sheetParts = 0;
        for (const auto& [name, text] : b.plainParts) {
            // Only these parts must match byte for byte. Others, such as the document properties
            // with their times, may rightly differ between two runs.
            const bool rowsOrStyles = name.rfind("xl/worksheets/", 0) == 0 ||
                                      name == "xl/styles.xml" || name == "xl/workbook.xml" ||
                                      name == "[Content_Types].xml";
            if (!rowsOrStyles) continue;
            // Counted so that the loop cannot pass by finding no sheet to compare: the number must
            // equal the sheets the run reports.
            if (name.rfind("xl/worksheets/sheet", 0) == 0) ++sheetParts;
            auto it = b.fastParts.find(name);
            if (it == b.fastParts.end()) {
                ADD_FAILURE() << spec.name << ": the fast package lacks " << name;
                continue;
            }
            if (it->second == text) continue;
            size_t at = 0;
            while (at < text.size() && at < it->second.size() && text[at] == it->second[at]) ++at;
            // Shows 120 bytes before the difference and 240 in all: a difference at byte 500
            // prints from 380, one at byte 50 from the start. The start never lies beyond either
            // text, so taking the excerpt cannot throw.
            size_t from = at > 120 ? at - 120 : 0;
            ADD_FAILURE() << spec.name << ": " << name << " differs at byte " << at
                          << "\n plain: " << text.substr(from, 240)
                          << "\n fast:  " << it->second.substr(from, 240);
        }
        EXPECT_EQ(sheetParts, static_cast<size_t>(b.plain.sheets));
        // The loop walks the plain package only, so a part that exists just in the fast one shows
        // up here.
        EXPECT_EQ(b.plainParts.size(), b.fastParts.size());
        return b;
    }

    // openpyxl reads the same workbook from both runs; gives the fast one. A run stamps
    // docProps/core.xml with the second it was written in, and the two runs may fall in
    // different seconds, so that part is compared with its times left out.
    static Dump sameWorkbook(const Both& b) {
        Dump plain = dumpWorkbook(b.plain.path);
        Dump fast = dumpWorkbook(b.fast.path);
        const std::string core = "docProps/core.xml";
        auto timeless = [&](const std::map<std::string, std::string>& parts) {
            auto it = parts.find(core);
            if (it == parts.end()) return std::string("<none>");
            // The first group keeps the opening tag with its attributes and the third the start of
            // the closing tag, so only the time between them goes. Everything else in the part is
            // still compared.
            static const std::regex stamp("(<dcterms:(created|modified)[^>]*>)[^<]*(</dcterms:)");
            return std::regex_replace(it->second, stamp, "$1$3");
        };
        EXPECT_EQ(timeless(b.plainParts), timeless(b.fastParts));
        EXPECT_NE(timeless(b.fastParts).find("<dcterms:created"), std::string::npos);
        // The dump has an entry for this part too, with the times in it. It was compared above
        // without them, so it is taken out of both dumps.
        plain.erase("part." + core);
        fast.erase("part." + core);
        // Collects the names of the keys that differ, because two whole dumps are hard to read.
        // The first loop finds changed and missing keys, the second those only the fast workbook
        // has.
        std::string differ;
        for (const auto& [key, value] : plain)
            if (at(fast, key) != value) differ += " " + key;
        for (const auto& [key, value] : fast)
            if (!plain.count(key)) differ += " " + key;
        EXPECT_EQ(plain, fast) << "keys that differ:" << differ;
        return fast;
    }
};

TEST_F(FastRowsRun, EveryCellKindIsWrittenAsLibxlsxwriterWritesIt) {
    ReportSpec spec;
    spec.name = "Kinds";
    // Ordering by rowid fixes the place of each case: with the header in row 1, table row n stands
    // in sheet row n + 1. Ordering by id would not do, since one id is NULL. The id is selected a
    // second time so that the same number is also written through a Text column.
    spec.sql = "SELECT id, txt, num, day, price, blob, id AS again FROM k ORDER BY rowid";
    spec.columns = {{"Id", "Number", 6, false, true},
                    {"Text", "Text"},
                    {"Num", "Number"},
                    {"Day", "Number"},
                    {"Price", "Number", 9, false, true},
                    {"Blob", "Text"},
                    {"Again", "Text", 0, true}};
    spec.autoFilter = true;
    spec.toolTips = true;
    spec.freeze = "B2";
    // The ampersand and the angle brackets must be escaped wherever the title is written.
    spec.title = "Kinds & <specials>";
    spec.gridLines = false;
    Both b = runBoth(spec, options());
    const std::string& sheet = b.fastParts["xl/worksheets/sheet1.xml"];
    // The cases that matter are really there.
    EXPECT_NE(sheet.find("a &amp; b &lt; c &gt; d \"q\" 's'"), std::string::npos);
    // Each control character becomes its code in four hexadecimal digits: char(27) turns into
    // _x001B_ and char(31) into _x001F_.
    EXPECT_NE(sheet.find("ctrl_x0001__x0008__x000B__x000C__x000D__x001B__x001F_end"),
              std::string::npos);
    // Without the attribute a reader of the XML may drop the leading blank.
    EXPECT_NE(sheet.find("<t xml:space=\"preserve\"> lead</t>"), std::string::npos);
    EXPECT_NE(sheet.find("<v>1E+20</v>"), std::string::npos);
    // The warning comes from the text of 40,004 characters in row 15, which does not fit into a
    // cell.
    EXPECT_NE(warningTexts(b.fast).find("cut"), std::string::npos) << warningTexts(b.fast);
    // A NUL is kept as U+FFFD with a warning, not left to end the text where it stands.
    EXPECT_NE(sheet.find("<t>A\xEF\xBF\xBD"
                         "B_</t>"),
              std::string::npos);
    // Here the NUL is the first character, where a text that ended at a NUL would come out empty.
    EXPECT_NE(sheet.find("<t>\xEF\xBF\xBD"
                         "ABC</t>"),
              std::string::npos);
    // The two values are table rows 9 and 10. The first of them is in sheet row 10 below the
    // header, hence B10.
    EXPECT_NE(warningTexts(b.fast).find(
                  "Text: 2 values hold a NUL character, replaced by U+FFFD, first B10"),
              std::string::npos)
        << warningTexts(b.fast);
    // openpyxl reads the same workbook from both, with the formats the style numbers name.
    Dump fast = sameWorkbook(b);
    // Both cells belong to the same column: the format follows the value, a date alone in D2 and a
    // date with a time in D3.
    EXPECT_EQ(at(fast, "Data!D2.format"), "yyyy-mm-dd");
    EXPECT_EQ(at(fast, "Data!D3.format"), "yyyy-mm-dd hh:mm:ss");
    EXPECT_EQ(at(fast, "Data!B2.format"), "@");
    EXPECT_EQ(at(fast, "Data!A1.font"), "Arial 10 bold");
    EXPECT_EQ(at(fast, "Data!B2"), "s:plain");
    EXPECT_EQ(at(fast, "Data!B4"), "s: lead");
}

TEST_F(FastRowsRun, AStrictRunStopsAtANul) {
    ReportSpec spec;
    spec.name = "Nul";
    // The good row comes first and lands in A2, so the NUL is in A3, the cell the message has to
    // name.
    spec.sql = "SELECT 'fine' AS t UNION ALL SELECT CAST(x'410042' AS TEXT)";
    spec.columns = {{"T", "Text"}};
    RunOptions o = options();
    o.strict = true;
    Error e = raisedBy([&] { run(addReport(spec), o); });
    EXPECT_EQ(e.Number(), liberr::kInvalidValue);
    EXPECT_NE(e.Description().find("T A3 holds a NUL character. Nothing was written."),
              std::string::npos)
        << e.Description();
}

TEST_F(FastRowsRun, GroupsContinuationSheetsAndRowHeightsMatch) {
    struct Case {
        std::string name, group, font;
        int16_t size;
        bool autosum, filter;
        // Table g has ten rows, so limits of 9, 8 and 6 force a continuation sheet even without
        // totals, while kMaxSheetRows keeps all on one.
        int64_t rowsPerSheet;
    } cases[] = {
        // Totals before the key column: a summary row's cells come out of column order.
        {"TwoKeys", "B,C", "Arial", 10, true, true, kMaxSheetRows},
        {"NoTotals", "B", "Arial", 14, false, false, kMaxSheetRows},
        {"BigFont", "B:C", "Arial", 16, true, true, kMaxSheetRows},
        {"Sheets", "B", "Arial", 10, true, true, 9},
        {"SheetsNoTotals", "B,C", "Calibri", 11, false, false, 8},
        {"Flat", "", "Calibri", 11, false, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportSpec spec;
        spec.name = c.name;
        // Amount comes before the two keys, which makes region column B and city column C, the
        // letters the groups use.
        spec.sql = "SELECT amount, region, city, qty FROM g";
        spec.columns = {{"Amount", "Number", 10, false, c.autosum},
                        {"Region", "Text"},
                        {"City", "Text"},
                        {"Qty", "Number", 0, false, c.autosum}};
        spec.group = c.group;
        spec.font = c.font;
        spec.fontSize = c.size;
        spec.autoFilter = c.filter;
        RunOptions o = options();
        o.rowsPerSheet = c.rowsPerSheet;
        o.writerThreads = 3;
        Both b = runBoth(spec, o);
        // Separates the small limits from kMaxSheetRows. Only the cases with several sheets are
        // also read back with openpyxl.
        if (c.rowsPerSheet < 100) {
            EXPECT_GT(b.fast.sheets, 1);
            sameWorkbook(b);
        }
    }
}

TEST_F(FastRowsRun, RowsWithoutValuesAndManyChunksMatch) {
    // Three of the four rows of e hold nothing but NULL: the first one and the last two, so empty
    // rows stand on both sides of the one with values.
    ReportSpec empty;
    empty.name = "Empty";
    empty.sql = "SELECT a, b FROM e";
    empty.columns = {{"A", "Text"}, {"B", "Number"}};
    runBoth(empty, options());
    // The same columns with a query that gives no row at all, which leaves the sheet without data
    // rows.
    ReportSpec none = empty;
    none.name = "NoRows";
    none.sql = "SELECT a, b FROM e WHERE 0";
    runBoth(none, options());

    // About 9 MB of rows: nine chunks, each primed with the one before, on four threads.
    data(
        "CREATE TABLE big AS WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE "
        "i < 60000)"
        " SELECT i, 'Customer ' || (i % 5000) AS customer, 'City ' || (i % 300) AS city,"
        " (i % 1000) / 10.0 AS price, printf('2024-%02d-%02d', 1 + i % 12, 1 + i % 28) AS day,"
        " 'Delivered on time, order ' || i AS note FROM c");
    ReportSpec big;
    big.name = "Big";
    big.sql = "SELECT * FROM big";
    big.columns = {{"Id", "Number", 8}, {"Customer", "Text"},
                   {"City", "Text"},    {"Price", "Number", 8, false, true},
                   {"Day", "Number"},   {"Note", "Text", 30}};
    big.autoFilter = true;
    big.group = "";
    RunOptions o = options();
    o.writerThreads = 4;
    Both b = runBoth(big, o);
    EXPECT_EQ(b.fast.rows, 60000);
    // Guards the size of the test itself: below 8,388,608 bytes the rows would no longer fill
    // enough chunks to try the joins between them.
    EXPECT_GT(b.fastParts["xl/worksheets/sheet1.xml"].size(), size_t{8} << 20);
}

TEST(ParallelDeflate, ChunksJoinIntoOneStreamWithTheirCrc) {
    TempFolder folder;
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text +=
            "<row r=\"" + std::to_string(i) + "\"><c>" + std::to_string(i * 7 % 13) + "</c></row>";
    // With one thread nothing runs side by side. With three and eight, chunks may finish out of
    // order and must still be joined in order.
    for (int threads : {1, 3, 8}) {
        ParallelDeflate pd(threads, 6, folder.path().string());
        for (int pass = 0; pass < 2; ++pass) {  // two streams in one file
            pd.begin();
            std::string buf;
            // The step is an odd number of bytes, so the pieces pushed do not line up with round
            // chunk sizes and the cuts fall in the middle of rows.
            for (size_t at = 0; at < text.size(); at += 70001) {
                buf.assign(text, at, 70001);
                // The buffer is moved in and another one comes back to be filled again. The assign
                // above sets its whole content, so whatever the returned one holds does not
                // matter.
                buf = pd.push(std::move(buf));
            }
            DeflatedSegment s = pd.finish();
            EXPECT_EQ(s.size, text.size());
            // The checksum must be that of the whole text, as if it had been computed in one go,
            // although the text was deflated in chunks.
            EXPECT_EQ(s.crc, crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                   static_cast<uInt>(text.size())));
            // A loose bound: text this repetitive shrinks far more, so missing it would mean that
            // the data was hardly compressed.
            EXPECT_LT(s.compressedSize, text.size() / 4);
            std::string stream(s.compressedSize, '\0');
            // Both passes write to the same file, so the segment is read from its own offset. In
            // the second pass that shows the offset is counted from the start of the file and not
            // of the stream.
            ASSERT_EQ(::pread(pd.fd(), stream.data(), stream.size(), static_cast<off_t>(s.offset)),
                      static_cast<ssize_t>(stream.size()));
            // A segment is left open so that more deflate data can follow it. The empty final
            // piece closes it here, which inflateRaw insists on. Comparing inside EXPECT_TRUE
            // keeps megabytes of text out of a failure message.
            EXPECT_TRUE(inflateRaw(stream + deflatePiece("", 6, true)) == text)
                << threads << " threads";
        }
    }
}

TEST(ParallelDeflate, AFolderThatCannotBeWrittenIsAnError) {
    try {
        // The error must come from the constructor already, before any row is pushed, and must
        // name the folder.
        ParallelDeflate pd(2, 6, "/proc/no-such-folder");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), liberr::kWorkbookWrite);
        EXPECT_NE(e.Description().find("/proc/no-such-folder"), std::string::npos)
            << e.Description();
    }
}

TEST(SheetSplice, CutsAfterTheHeaderRowAndWidensTheDimension) {
    const std::string xml =
        "<worksheet><dimension ref=\"A1:C1\"/><sheetData><row r=\"1\"><c "
        "r=\"A1\"/></row></sheetData>"
        "<pageMargins/></worksheet>";
    std::string head, rest;
    // The number is the count of data rows to be put in: 41 rows below the header in row 1 end in
    // row 42, so C1 becomes C42.
    ASSERT_TRUE(splitSheetPart(xml, 41, head, rest));
    EXPECT_EQ(head,
              "<worksheet><dimension ref=\"A1:C42\"/><sheetData><row r=\"1\"><c r=\"A1\"/></row>");
    // The data rows go between the two halves, so the second begins with what follows the header
    // row, here the closing sheetData tag.
    EXPECT_EQ(rest, "</sheetData><pageMargins/></worksheet>");
    // A totals row below the rows already gives the right last row; one cell widens to a range.
    ASSERT_TRUE(splitSheetPart(
        "<dimension ref=\"A1:B90\"/><sheetData><row r=\"1\"></row><row r=\"90\"></row></sheetData>",
        88, head, rest));
    // 88 rows would end in row 89, but the totals row already stands in 90, so the larger number
    // is kept. The cut still comes after the first row, which leaves the totals row to the second
    // half.
    EXPECT_EQ(head, "<dimension ref=\"A1:B90\"/><sheetData><row r=\"1\"></row>");
    ASSERT_TRUE(splitSheetPart("<dimension ref=\"A1\"/><sheetData><row r=\"1\"></row></sheetData>",
                               4, head, rest));
    // A single cell has no second corner to widen, so one is added: 4 rows below row 1 give A1:A5.
    EXPECT_EQ(head, "<dimension ref=\"A1:A5\"/><sheetData><row r=\"1\"></row>");
    // Not libxlsxwriter's layout: refused, never guessed.
    EXPECT_FALSE(splitSheetPart("<dimension ref=\"A1\"/><sheetData/>", 4, head, rest));
    // A row exists here, but only after sheetData has closed. Finding the text of a row is not
    // enough, it must lie inside.
    EXPECT_FALSE(splitSheetPart("<sheetData></sheetData><row r=\"1\"></row>", 4, head, rest));
}

}  // namespace
}  // namespace qel::testing
