// The catalogue search: what it finds where (names, descriptions, SQL and macro texts), terms that
// look like the index's or SQL's own syntax found as written, and the index in step with every
// kind of write, on both stores.
#include "tests/library/fixture.h"

namespace qel {
namespace {

using testing::CatalogueTest;
using testing::errorOf;

class SearchTest : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        if (IsSkipped()) return;  // no PostgreSQL server given
        finance = app->CreateCategory(kRootCategory, "Finance", "Money matters");
        sales = report(finance, "Sales by region", "Revenue per region",
                       "SELECT r.name,\n  SUM(o.amount) AS revenue\nFROM orders o\n"
                       "JOIN regions r ON r.id = o.region_id\nGROUP BY r.name",
                       "Sub Auto_Open()\n  FormatCurrency\nEnd Sub");
        odd = report(kRootCategory, "Odd characters", "100%_done and a_b",
                     "SELECT 'it''s \"quoted\" NEAR(x' AS t, a*b FROM t -- back\\slash", "");
        int32_t tools = app->SaveMacroCategory("Tools", 0);
        tidy = app->SaveMacro("Tidy sheets", tools, 0);
        app->GetMacroText(tidy);
        EXPECT_TRUE(app->SaveMacroText(tidy, "Sub Tidy()\n  ' removes blank rows\nEnd Sub"));
    }

    int32_t report(int32_t folder, const std::string& name, const std::string& description,
                   const std::string& sql, const std::string& macro) {
        int32_t id = app->CreateReport(folder, name, 0);
        auto r = app->GetReport(id, true);
        r->setDescription(description);
        r->ExcelSettings()->setMacroText(macro);
        auto d = app->NewDataSettings();
        auto q = app->NewQuery();
        q->setSQLString(sql);
        d->setQuery(q);
        r->setDataSettings(d);
        EXPECT_TRUE(r->Save());
        return id;
    }

    // "kind id field line: context" for every hit, as a list to compare.
    std::vector<std::string> found(const std::string& text) {
        std::vector<std::string> out;
        for (const SearchHit& h : app->Search(text)) {
            const char* kind = h.kind == ItemKind::Folder   ? "folder"
                               : h.kind == ItemKind::Report ? "report"
                                                            : "macro";
            out.push_back(std::string(kind) + " " + h.name + " | " + h.field + " " +
                          std::to_string(h.line) + ": " + h.context);
        }
        return out;
    }

    int32_t finance = 0, sales = 0, odd = 0, tidy = 0;
};

QEL_STORE_TESTS(SearchTest);

using Hits = std::vector<std::string>;

TEST_P(SearchTest, FindsEachTextWithTheLineWhereItMatched) {
    const struct {
        const char* text;
        Hits hits;
    } cases[] = {
        {"region",
         {"report Sales by region | Name 1: Sales by region",
          "report Sales by region | Description 1: Revenue per region",
          "report Sales by region | SQL 4: JOIN regions r ON r.id = o.region_id"}},
        // ASCII letters in any case; every term must occur, in any of the item's texts.
        {"REVENUE orders",
         {"report Sales by region | Description 1: Revenue per region",
          "report Sales by region | SQL 2: SUM(o.amount) AS revenue"}},
        {"formatcurrency", {"report Sales by region | Macro text 2: FormatCurrency"}},
        {"money", {"folder Finance | Description 1: Money matters"}},
        {"blank rows", {"macro Tidy sheets | Macro text 2: ' removes blank rows"}},
        {"tidy",
         {"macro Tidy sheets | Name 1: Tidy sheets",
          "macro Tidy sheets | Macro text 1: Sub Tidy()"}},
        // A quoted phrase is one term, blanks included.
        {"\"group by r\"", {"report Sales by region | SQL 5: GROUP BY r.name"}},
        {"\"by group\"", {}},
        // Short terms the index cannot take are still found.
        {"o.", {"report Sales by region | SQL 2: SUM(o.amount) AS revenue"}},
        {"nothing like this", {}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.text), c.hits) << c.text;
}

TEST_P(SearchTest, TextThatLooksLikeQuerySyntaxIsFoundAsWritten) {
    const std::string oddSql =
        "report Odd characters | SQL 1: SELECT 'it''s \"quoted\" NEAR(x' AS t, a*b FROM t -- "
        "back\\slash";
    const struct {
        const char* text;
        Hits hits;
    } cases[] = {
        // LIKE's wildcards are plain characters.
        {"%_d", {"report Odd characters | Description 1: 100%_done and a_b"}},
        {"a_b", {"report Odd characters | Description 1: 100%_done and a_b"}},
        {"100%", {"report Odd characters | Description 1: 100%_done and a_b"}},
        {"a%b", {}},
        // The full-text index's own syntax.
        {"NEAR(x", {oddSql}},
        {"a*b", {oddSql}},
        {"it''s", {oddSql}},
        {"back\\slash", {oddSql}},
        {"OR",
         {"folder Reports | Name 1: Reports", "report Sales by region | SQL 3: FROM orders o",
          "report Sales by region | Macro text 2: FormatCurrency"}},
        {"'; DROP TABLE documents; --", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.text), c.hits) << c.text;
    // The tables are all still there.
    EXPECT_EQ(app->GetReport(sales, true)->Name(), "Sales by region");
    EXPECT_EQ(errorOf([&] { app->Search("\xff\xfe"); }), liberr::kInvalidText);
    EXPECT_EQ(errorOf([&] { app->Search("a b c d e f g h i j k l m n o p q"); }),
              liberr::kInvalidValue);
}

TEST_P(SearchTest, TheIndexFollowsEverySaveRenameMoveAndDelete) {
    // A report's SQL, name and macro text changed by a save.
    auto r = app->GetReport(sales, true);
    r->DataSettings()->Query()->setSQLString("SELECT * FROM invoices");
    r->setName("Invoices");
    r->ExcelSettings()->setMacroText("");
    ASSERT_TRUE(r->Save());
    EXPECT_EQ(found("orders"), Hits{});
    EXPECT_EQ(found("FormatCurrency"), Hits{});
    EXPECT_EQ(found("invoices"), (Hits{"report Invoices | Name 1: Invoices",
                                       "report Invoices | SQL 1: SELECT * FROM invoices"}));
    // The data settings taken away.
    r = app->GetReport(sales, true);
    r->setDataSettings(nullptr);
    ASSERT_TRUE(r->Save());
    EXPECT_EQ(found("invoices"), Hits{"report Invoices | Name 1: Invoices"});

    // A folder renamed; a new folder; a report moved keeps being found, with its new folder.
    app->RenameCategory(finance, "Accounts");
    EXPECT_EQ(found("finance"), Hits{});
    EXPECT_EQ(found("accounts"), Hits{"folder Accounts | Name 1: Accounts"});
    int32_t archive = app->CreateCategory(kRootCategory, "Archive 2023");
    app->MoveReport(sales, archive);
    auto hits = app->Search("invoices");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].idParent, archive);

    // Macros renamed, moved, their text saved, then deleted.
    EXPECT_EQ(app->SaveMacro("Clean sheets", 0, tidy), tidy);
    EXPECT_EQ(found("\"tidy sheets\""), Hits{});
    app->GetMacroText(tidy);
    ASSERT_TRUE(app->SaveMacroText(tidy, "Sub Clean()\nEnd Sub"));
    EXPECT_EQ(found("blank"), Hits{});
    EXPECT_EQ(found("clean"), (Hits{"macro Clean sheets | Name 1: Clean sheets",
                                    "macro Clean sheets | Macro text 1: Sub Clean()"}));
    ASSERT_TRUE(app->DeleteMacro(tidy));
    EXPECT_EQ(found("clean"), Hits{});

    // A report deleted for good (through the recycle bin), and a folder deleted.
    ASSERT_TRUE(app->DeleteReport(odd));
    EXPECT_EQ(found("a_b").size(), 1u) << "still in the recycle bin";
    ASSERT_TRUE(app->DeleteReport(odd));
    EXPECT_EQ(found("a_b"), Hits{});
    ASSERT_TRUE(app->DeleteCategory(finance));
    EXPECT_EQ(found("accounts"), Hits{});

    // A new report is found at once.
    app->CreateReport(kRootCategory, "Fresh one", 0);
    EXPECT_EQ(found("fresh"), Hits{"report Fresh one | Name 1: Fresh one"});
}

TEST_P(SearchTest, RowsFromBeforeTheIndexAreFoundAfterMigrationAndLongLinesAreCut) {
    wipe();
    execRaw(storeMigrations()[0]);
    execRaw(
        "INSERT INTO macro_categories (id, name) VALUES (7, 'Kept');"
        "INSERT INTO macros (id, category_id, name, macro_text) VALUES (9, 7, 'Old one',"
        " 'Sub OldOne()');"
        "INSERT INTO documents (id, category_id, name, modified) VALUES (5, 1, 'Old report', 0);"
        "INSERT INTO report_data (report_id, has_query, sql_text, query_id_report,"
        " has_data_source, ds_id, ds_name, ds_connection, ds_description)"
        " VALUES (5, 1, 'SELECT legacy FROM t', 0, 0, 0, '', '', '');");
    setRawSchemaVersion(1);
    app = openApp();
    EXPECT_EQ(found("oldone"), Hits{"macro Old one | Macro text 1: Sub OldOne()"});
    EXPECT_EQ(found("legacy"), Hits{"report Old report | SQL 1: SELECT legacy FROM t"});

    // A long line shows the part around the match.
    std::string line;
    for (int i = 0; i < 100; ++i) line += "col" + std::to_string(i) + ", ";
    int32_t wide = report(kRootCategory, "Wide", "", "SELECT " + line + "needle FROM t", "");
    auto hits = app->Search("needle");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].id, wide);
    EXPECT_LE(hits[0].context.size(), kContextChars + 6);
    EXPECT_EQ(hits[0].context.substr(0, 3), "...");
    EXPECT_NE(hits[0].context.find("needle FROM t"), std::string::npos);
    // At most maxItems items.
    for (int i = 0; i < 5; ++i) app->CreateCategory(kRootCategory, "Needle " + std::to_string(i));
    EXPECT_EQ(app->Search("needle", 3).size(), 3u);
}

}  // namespace
}  // namespace qel
