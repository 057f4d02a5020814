#include "host/sample_catalogue.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "library/packed.h"
#include "tests/host/host_fixture.h"
#include "toolkit/textfile.h"

namespace qel::testing {
namespace {

// Runs a query against an SQLite file; gives the column names and the number of rows.
struct QueryResult {
    std::vector<std::string> columns;
    int rows = 0;
    std::string first;  // the first row's first value
    std::string error;
};
QueryResult run(const std::string& path, const std::string& sql) {
    QueryResult r;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        r.error = "cannot open " + path;
        sqlite3_close(db);
        return r;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        r.error = sqlite3_errmsg(db);
    } else {
        for (int i = 0; i < sqlite3_column_count(st); ++i)
            r.columns.push_back(sqlite3_column_name(st, i));
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (r.rows++ == 0 && sqlite3_column_text(st, 0))
                r.first = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
        if (rc != SQLITE_DONE) r.error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return r;
}

TEST_F(SampleTest, EveryReportsQueryRunsOnItsDataSourceAndGivesItsColumns) {
    ASSERT_EQ(sample.reports.size(), 5u);
    for (int32_t id : sample.reports) {
        auto report = app().GetReport(id, true);
        SCOPED_TRACE(report->Name());
        ASSERT_TRUE(report->DataSettings());
        ASSERT_TRUE(report->DataSettings()->Query());
        ASSERT_TRUE(report->DataSettings()->DataSource());
        const std::string path =
            host::sqlitePathOf(report->DataSettings()->DataSource()->ConnectionString());
        EXPECT_EQ(path, sample.salesDatabase);
        QueryResult r = run(path, report->DataSettings()->Query()->SQLString());
        ASSERT_EQ(r.error, "");
        EXPECT_GT(r.rows, 0);
        auto columns = report->ExcelSettings()->Columns();
        std::vector<std::string> names;
        for (int32_t i = 1; i <= columns->Count(); ++i) names.push_back(columns->Item(i)->Name());
        EXPECT_EQ(names, r.columns) << "the sheet's columns are the query's";
        EXPECT_FALSE(report->ExcelSettings()->SheetName().empty());
        EXPECT_TRUE(fileExists(report->FilePath())) << report->FilePath();
    }
}

TEST_F(SampleTest, SalesDatabaseHoldsAYearOfOrders) {
    QueryResult months =
        run(sample.salesDatabase, "SELECT DISTINCT substr(sale_date, 1, 7) FROM sales");
    EXPECT_EQ(months.rows, 12);
    QueryResult orphans = run(sample.salesDatabase,
                              "SELECT s.id FROM sales s LEFT JOIN customers c ON c.id = "
                              "s.customer_id LEFT JOIN products p ON p.id = s.product_id "
                              "WHERE c.id IS NULL OR p.id IS NULL");
    EXPECT_EQ(orphans.error, "");
    EXPECT_EQ(orphans.rows, 0);
    // Made afresh, the same rows come back.
    const std::string total = run(sample.salesDatabase, "SELECT SUM(amount) FROM sales").first;
    ASSERT_NE(total, "");
    host::createSalesDatabase(sample.salesDatabase);
    EXPECT_EQ(run(sample.salesDatabase, "SELECT * FROM sales").rows, 240);
    EXPECT_EQ(run(sample.salesDatabase, "SELECT SUM(amount) FROM sales").first, total);
}

TEST_F(SampleTest, LinksGoBothWays) {
    auto ids = [](RecordSetPtr rs) {
        std::vector<int32_t> out;
        for (; !rs->Eof(); rs->MoveNext()) out.push_back(rs->Fields("IdReport").toLong());
        std::sort(out.begin(), out.end());
        return out;
    };
    auto related = ids(app().GetRelatedDocuments(sample.idShowcase, false));
    auto whereUsed = ids(app().GetWhereUsedDocuments(sample.idShowcase, false));
    EXPECT_EQ(related.size(), 3u);
    EXPECT_EQ(whereUsed.size(), 2u);
    EXPECT_NE(std::find(related.begin(), related.end(), sample.idStoredDocument), related.end());
    // ... and the linked documents point back.
    auto back = ids(app().GetRelatedDocuments(sample.idStoredDocument, false));
    EXPECT_NE(std::find(back.begin(), back.end(), sample.idShowcase), back.end());
}

TEST_F(SampleTest, MacrosHaveTextsAndReferences) {
    EXPECT_EQ(app().GetMacroCategories().Count(), 3);
    Collection macros = app().GetMacros(0);
    ASSERT_EQ(macros.Count(), 4);
    for (int32_t i = 1; i <= macros.Count(); ++i) {
        auto parts = Split(macros.Item(i).toString());
        EXPECT_NE(app().GetMacroText(std::stoi(parts[0])), "") << parts[1];
    }
    Collection refs = app().GetMacroReferences(sample.idShowcase, "r");
    EXPECT_EQ(refs.Count(), 2);
    EXPECT_EQ(Split(refs.Item(1).toString())[1], "AddTotals");
    EXPECT_NE(app().GetReport(sample.idShowcase, true)->ExcelSettings()->MacroText(), "");
}

TEST_F(SampleTest, StoredDocumentOpensItsFileAndUsersAreSet) {
    auto doc = app().GetReport(sample.idStoredDocument, true);
    EXPECT_EQ(app().GetDocumentType(sample.idStoredDocument), 1);
    EXPECT_TRUE(fileExists(doc->ExchangeLocation()));
    EXPECT_EQ(app().StorageMode(), 3);
    EXPECT_EQ(app().CheckedOutBy(sample.idCheckedOut), sample.idOtherUser);
    EXPECT_EQ(app().IdCurrentUser(), 0) << "the seeding leaves the current user as it was";
    EXPECT_EQ(app().DataSources().size(), 2u);
    EXPECT_EQ(app().GetDataSource(sample.idSalesSource)->Name(), "Sales (SQLite)");
}

TEST_F(PanelTest, OnlyAJustCreatedCatalogueCountsAsEmpty) {
    EXPECT_TRUE(host::isEmptyCatalogue(app()));
    app().CreateUser(std::string("A"), std::string("B"));
    EXPECT_FALSE(host::isEmptyCatalogue(app()));
}

TEST(SqliteConnectionString, RoundTripsAPathAndRefusesOtherTexts) {
    EXPECT_EQ(host::sqlitePathOf(host::sqliteConnectionString("/a b/s.db")), "/a b/s.db");
    EXPECT_EQ(host::sqlitePathOf(host::sqliteConnectionString("/a;b}/s.db")), "/a;b}/s.db");
    EXPECT_EQ(host::sqlitePathOf("Driver={PostgreSQL Unicode};Server=x"), "");
}

}  // namespace
}  // namespace qel::testing
