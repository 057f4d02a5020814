// A host whose locale writes a decimal comma (Qt takes it from the environment) gets the same
// workbook: every number in its parts is written in the form the file format knows.
#include <gtest/gtest.h>

#include "tests/engine/run_fixture.h"
#include "tests/support/comma_locale.h"

namespace qel::testing {
namespace {

TEST_F(RunTest, AHostLocaleWithADecimalCommaLeavesTheWorkbookReadable) {
    data("CREATE TABLE t (name TEXT, amount REAL); INSERT INTO t VALUES ('a', 1.5), ('b', 2.25);");
    ReportSpec spec;
    spec.sql = "SELECT name, amount FROM t";
    spec.columns = {{"Name", "Text", 12}, {"Amount", "Number", 0, false, true}};
    spec.fontSize = 11;
    const int32_t id = addReport(spec);
    CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma on this machine";
    for (bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "libxlsxwriter for every row" : "the engine's rows");
        RunOptions o = options();
        o.plainWriter = plain;
        RunResult r = run(id, o);
        Dump d = dumpWorkbook(r.path);
        EXPECT_EQ(at(d, "Data!B2"), "n:1.5");
        EXPECT_EQ(at(d, "Data!B3"), "n:2.25");
        EXPECT_EQ(at(d, "Data!B4.cached"), "n:3.75");
        EXPECT_EQ(widthOf(d, "Data.col.A.width"), 12);
    }
}

}  // namespace
}  // namespace qel::testing
