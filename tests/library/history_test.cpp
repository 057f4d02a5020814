// Versions of reports and macro texts: each save keeps the state it replaces in its own
// transaction, the history lists them newest first with who saved each, and a restore is a new
// save through the version check.
#include "tests/library/fixture.h"
#include "tests/support/failing_store.h"

namespace qel {
namespace {

using testing::CatalogueTest;
using testing::errorOf;
using testing::FailingStore;

class HistoryTest : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        if (IsSkipped()) return;  // no PostgreSQL server given
        ann = app->CreateUser("Ann", "Lee");
        bob = app->CreateUser("Bob", std::nullopt);
        id = app->CreateReport(kRootCategory, "Sales", 0);
    }

    // Saves the report as `user`, with `edit` applied to a fresh read.
    void saveAs(int32_t user, const std::function<void(Report&)>& edit) {
        app->setIdCurrentUser(user);
        auto r = app->GetReport(id, true);
        edit(*r);
        ASSERT_TRUE(r->Save());
    }

    int32_t ann = 0, bob = 0, id = 0;
};

QEL_STORE_TESTS(HistoryTest);

// Texts that a careless serialisation would split or merge.
const std::string kAwkward = "tab\there\\n not a line end\r\nreal\nend\\";

void firstEdit(Report& r) {
    r.setName("Sales 2024");
    r.setDescription("By region");
    r.setFilePath("/data/sales.xlsx");
    ExcelSettings& x = *r.ExcelSettings();
    x.setMacroText("Sub Main()\nEnd Sub\n");
    x.setSheetName("Sales");
    x.setFreezePanes("B2");
    auto cols = std::make_shared<ColumnList>();
    cols->Add(kAwkward, "Text", 40, false, false);
    cols->Add("Amount", "Number", 12, true, true);
    x.setColumns(cols);
    auto d = std::make_shared<DataSettings>();
    auto q = std::make_shared<Query>();
    q->setSQLString("SELECT region,\n  sum(amount)\nFROM sales\nGROUP BY region\n");
    d->setQuery(q);
    auto ds = std::make_shared<DataSource>(nullptr);
    ds->setIdDataSource(3);
    ds->setName("Warehouse");
    ds->setConnectionString("Driver=SQLite3;Database=/data/w.db;Pwd=secret");
    d->setDataSource(ds);
    r.setDataSettings(d);
}

void secondEdit(Report& r) {
    r.DataSettings()->Query()->setSQLString(
        "SELECT region,\n  sum(amount) AS total\nFROM sales\nGROUP BY region\n");
    r.ExcelSettings()->Columns()->Item(2)->setWidth(20);
    r.ExcelSettings()->setMacroText("Sub Main()\n  Run\nEnd Sub\n");
}

TEST_P(HistoryTest, EverySaveKeepsTheVersionItReplacesWithWhoSavedItAndWhen) {
    saveAs(ann, firstEdit);
    saveAs(bob, secondEdit);

    auto history = app->GetReportHistory(id);
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].version, 3);
    EXPECT_TRUE(history[0].current);
    EXPECT_EQ(history[0].changedByName, "Bob");
    EXPECT_EQ(history[1].version, 2);
    EXPECT_FALSE(history[1].current);
    EXPECT_EQ(history[1].changedByName, "Ann Lee");
    EXPECT_GT(history[1].changedAt, 0);
    EXPECT_EQ(history[2].version, 1);
    EXPECT_EQ(history[2].changedByName, "someone with no user set");

    // Version 2 is Ann's save, every part of it.
    const ReportRecord& v2 = history[1].state;
    EXPECT_EQ(v2.name, "Sales 2024");
    EXPECT_EQ(v2.description, "By region");
    EXPECT_EQ(v2.filePath, "/data/sales.xlsx");
    EXPECT_EQ(v2.excel.macroText, "Sub Main()\nEnd Sub\n");
    EXPECT_EQ(v2.excel.sheetName, "Sales");
    EXPECT_EQ(v2.excel.freezePanes, "B2");
    ASSERT_EQ(v2.columns.size(), 2u);
    EXPECT_EQ(v2.columns[0].name, kAwkward);
    EXPECT_EQ(v2.columns[1].name, "Amount");
    EXPECT_EQ(v2.columns[1].width, 12);
    EXPECT_TRUE(v2.columns[1].hide);
    EXPECT_TRUE(v2.columns[1].autosum);
    ASSERT_TRUE(v2.data && v2.data->hasQuery && v2.data->hasDataSource);
    EXPECT_EQ(v2.data->sqlString, "SELECT region,\n  sum(amount)\nFROM sales\nGROUP BY region\n");
    EXPECT_EQ(v2.data->dataSource.name, "Warehouse");
    EXPECT_EQ(v2.data->dataSource.id, 3);
    // Version 1 is the blank report as it was created.
    EXPECT_EQ(history[2].state.name, "Sales");
    EXPECT_TRUE(history[2].state.columns.empty());
    EXPECT_FALSE(history[2].state.data.has_value());

    // What changed from 2 to 3, and from 1 to 2, as the history names it.
    auto changes = changedFields(history[1].state, history[0].state);
    std::vector<std::string> fields;
    for (const FieldChange& c : changes) fields.push_back(c.field);
    EXPECT_EQ(fields, (std::vector<std::string>{"SQL", "Column 2: width", "Macro text"}));
    EXPECT_EQ(changes[1].before, "12");
    EXPECT_EQ(changes[1].after, "20");
    EXPECT_EQ(changeSummary(changes), "SQL, 1 column, Macro text");
    // The catalogue keeps the connection string without its password, so a version holds none.
    for (const FieldChange& c : changedFields(history[2].state, history[1].state)) {
        if (c.field == "Connection string") {
            EXPECT_EQ(c.after, "Driver=SQLite3;Database=/data/w.db");
        }
    }
    EXPECT_EQ(changeSummary({}), "no change");
}

TEST_P(HistoryTest, AFailedSaveKeepsNoVersionAndAVersionThatCannotBeKeptStopsTheSave) {
    saveAs(ann, firstEdit);
    auto failing = std::make_shared<FailingStore>(openStore());
    Application other(failing);
    other.setIdCurrentUser(bob);
    for (const char* step : {"replaceDataSettings", "keepReportVersion"}) {
        failing->failOn(step);
        auto r = other.GetReport(id, true);
        secondEdit(*r);
        EXPECT_EQ(errorOf([&] { r->Save(); }), liberr::kCatalogue) << step;
        auto history = app->GetReportHistory(id);
        ASSERT_EQ(history.size(), 2u) << step;
        EXPECT_EQ(history[0].version, 2) << step;
        EXPECT_EQ(history[0].state.excel.macroText, "Sub Main()\nEnd Sub\n") << step;
    }
}

TEST_P(HistoryTest, RestoreSavesTheKeptVersionAsANewOneThroughTheVersionCheck) {
    saveAs(ann, firstEdit);
    saveAs(ann, secondEdit);
    app->setIdCurrentUser(bob);

    app->RestoreReportVersion(id, 2, 3);
    auto history = app->GetReportHistory(id);
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[0].version, 4);
    EXPECT_EQ(history[0].changedByName, "Bob");
    EXPECT_TRUE(changedFields(history[2].state, history[0].state).empty());
    EXPECT_EQ(history[1].version, 3);  // the replaced version is kept too
    auto r = app->GetReport(id, true);
    EXPECT_EQ(r->DataSettings()->Query()->SQLString(),
              "SELECT region,\n  sum(amount)\nFROM sales\nGROUP BY region\n");
    EXPECT_EQ(r->ExcelSettings()->Columns()->Item(2)->Width(), 12);
    EXPECT_EQ(r->RowVersion(), 4);

    // The person saw version 3 as current, but someone saved since: refused, nothing stored.
    EXPECT_EQ(errorOf([&] { app->RestoreReportVersion(id, 1, 3); }), liberr::kChanged);
    EXPECT_EQ(app->GetReportHistory(id).size(), 4u);
    // Unknown versions and reports.
    EXPECT_EQ(errorOf([&] { app->RestoreReportVersion(id, 4, 4); }), liberr::kNotFound);
    EXPECT_EQ(errorOf([&] { app->RestoreReportVersion(id, 99, 4); }), liberr::kNotFound);
    EXPECT_EQ(errorOf([&] { app->GetReportHistory(9999); }), liberr::kNotFound);

    // A report checked out by someone else is not restored.
    app->setIdCurrentUser(ann);
    ASSERT_TRUE(app->CheckOut(id));
    app->setIdCurrentUser(bob);
    EXPECT_EQ(errorOf([&] { app->RestoreReportVersion(id, 1, 4); }), liberr::kLocked);
    EXPECT_EQ(app->GetReport(id, true)->RowVersion(), 4);
}

TEST_P(HistoryTest, MacroTextsKeepTheirVersionsAndRestoreThroughTheVersionCheck) {
    int32_t cat = app->SaveMacroCategory("Tools", 0);
    int32_t m = app->SaveMacro("Cleanup", cat, 0);
    app->setIdCurrentUser(ann);
    app->GetMacroText(m);
    ASSERT_TRUE(app->SaveMacroText(m, "Sub A()\nEnd Sub"));
    app->setIdCurrentUser(bob);
    ASSERT_TRUE(app->SaveMacroText(m, "Sub B()\nEnd Sub"));

    auto history = app->GetMacroTextHistory(m);
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].text, "Sub B()\nEnd Sub");
    EXPECT_TRUE(history[0].current);
    EXPECT_EQ(history[0].changedByName, "Bob");
    EXPECT_EQ(history[1].text, "Sub A()\nEnd Sub");
    EXPECT_EQ(history[1].changedByName, "Ann Lee");
    EXPECT_EQ(history[2].text, "");
    EXPECT_EQ(history[2].version, 1);

    app->RestoreMacroTextVersion(m, 2, 3);
    EXPECT_EQ(app->GetMacroText(m), "Sub A()\nEnd Sub");
    EXPECT_EQ(app->GetMacroTextHistory(m).size(), 4u);
    // Based on version 3 while 4 is stored: refused, the text stays.
    EXPECT_EQ(errorOf([&] { app->RestoreMacroTextVersion(m, 1, 3); }), liberr::kChanged);
    EXPECT_EQ(app->GetMacroText(m), "Sub A()\nEnd Sub");
    EXPECT_EQ(errorOf([&] { app->RestoreMacroTextVersion(m, 7, 4); }), liberr::kNotFound);

    // The versions go with the macro and with a report deleted for good.
    EXPECT_TRUE(app->DeleteMacro(m));
    EXPECT_EQ(errorOf([&] { app->GetMacroTextHistory(m); }), liberr::kNotFound);
    EXPECT_TRUE(app->store()->macroTextVersions(m).empty());
    saveAs(ann, firstEdit);
    ASSERT_TRUE(app->DeleteReport(id));  // to the recycle bin: still kept
    EXPECT_EQ(app->GetReportHistory(id).size(), 2u);
    ASSERT_TRUE(app->DeleteReport(id));
    EXPECT_TRUE(app->store()->reportVersions(id).empty());
}

}  // namespace
}  // namespace qel
