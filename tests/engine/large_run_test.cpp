// A million rows through both writers, read back by other programs: openpyxl (and LibreOffice
// where it is installed) read the same values from the fast rows as from libxlsxwriter's. Slow
// (minutes, most of it openpyxl), so labelled "large" and left out of the unit tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/engine/run_fixture.h"

#ifndef QEL_DIGEST_WORKBOOK
#error "QEL_DIGEST_WORKBOOK must name tests/engine/digest_workbook.py"
#endif

namespace qel::testing {
namespace {

std::string commandOutput(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char buf[4096];
    size_t n;
    while (pipe && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    int status = pipe ? ::pclose(pipe) : -1;
    EXPECT_EQ(status, 0) << command;
    return text;
}

class LargeRun : public RunTest {};

TEST_F(LargeRun, AMillionRowsReadTheSameFromBothWriters) {
    data(
        "CREATE TABLE sales AS WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
        "WHERE i < 1000000)"
        " SELECT i AS id, printf('2024-%02d-%02d', 1 + i % 12, 1 + i % 28) AS sold,"
        " 'Customer ' || (i % 5000) AS customer, 'City ' || (i % 300) AS city,"
        " CASE i % 4 WHEN 0 THEN 'North' WHEN 1 THEN 'South' WHEN 2 THEN 'East' ELSE 'West' END AS "
        "region,"
        " 'Product & ' || (i % 700) AS product, 1 + i % 12 AS quantity, 0.5 + (i % 1000) / 10.0 AS "
        "unit_price,"
        " (1 + i % 12) * (0.5 + (i % 1000) / 10.0) AS amount, 'Delivered <on time>, order ' || i "
        "AS note FROM c");
    ReportSpec spec;
    spec.sql = "SELECT * FROM sales";
    spec.columns = {{"Id", "Number", 8},
                    {"Sold", "Text", 11},
                    {"Customer", "Text"},
                    {"City", "Text"},
                    {"Region", "Text", 8, true},
                    {"Product", "Text"},
                    {"Quantity", "Number", 9, false, true},
                    {"Unit price", "Number", 10},
                    {"Amount", "Number", 12, false, true},
                    {"Note", "Text", 30}};
    spec.freeze = "B2";
    spec.autoFilter = true;
    spec.toolTips = true;
    spec.title = "Sales, all orders";
    int32_t id = addReport(spec);
    RunOptions o = options();
    o.plainWriter = true;
    o.targetPath = (folder.path() / "plain.xlsx").string();
    RunResult plain = run(id, o);
    o.plainWriter = false;
    o.targetPath = (folder.path() / "fast.xlsx").string();
    RunResult fast = run(id, o);
    ASSERT_EQ(fast.rows, 1000000);

    const std::string script = std::string("/usr/bin/python3 ") + QEL_DIGEST_WORKBOOK + " '";
    const std::string fromPlain = commandOutput(script + plain.path + "'");
    const std::string fromFast = commandOutput(script + fast.path + "'");
    EXPECT_EQ(fromFast, fromPlain);
    EXPECT_EQ(fromFast.substr(0, fromFast.find('\t', 5) + 1), "Data\t1000002\t")
        << "header, rows and totals";

    if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
        std::printf(
            "LibreOffice (soffice) is not installed here: its read of the workbook was not "
            "checked.\n");
        return;
    }
    for (const char* which : {"plain", "fast"}) {
        const std::string out = (folder.path() / which).string();
        commandOutput("soffice --headless --convert-to csv --outdir '" + out + "' '" +
                      (folder.path() / (std::string(which) + ".xlsx")).string() +
                      "' >/dev/null 2>&1");
    }
    const std::string a = fileBytes(folder.path() / "plain" / "plain.csv");
    const std::string b = fileBytes(folder.path() / "fast" / "fast.csv");
    EXPECT_GT(a.size(), size_t{50} << 20) << "LibreOffice wrote no CSV of the plain workbook";
    EXPECT_TRUE(a == b) << "LibreOffice reads different values";
}

}  // namespace
}  // namespace qel::testing
