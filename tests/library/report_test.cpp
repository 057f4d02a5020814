// Reports: every member round-trips through the file, Save is all or nothing, and bad input is
// refused before anything is written.
#include "tests/library/fixture.h"
#include "tests/support/failing_store.h"

namespace qel {
namespace {

using testing::CatalogueTest;
using testing::errorOf;

// Checks saving and reading of reports, and of the categories and data sources kept in the same
// catalogue. fill() gives a report telling values and expectSame() compares two reports part by
// part; together they serve the round trips as well as the tests that a refused or failed save
// changed nothing. ReportTest creates one folder and one report before each test and keeps their
// ids. Where a test replaces app with openApp(), the later reads no longer go through the object
// that did the writing.
const std::string kTricky = "it's \"quoted\"; DROP TABLE documents; -- \xC3\xA9\xE2\x82\xAC  ";

// Changes r in memory and leaves saving to the caller. Values differ from those of a new report
// where that is known, such as Courier New in place of Arial, so a member lost in saving shows up
// in expectSame().
void fill(Report& r) {
    // kTricky brings both kinds of quote, a semicolon, SQL words, a two-byte and a three-byte
    // UTF-8 character and two blanks at the end. Trimming, re-encoding or cutting at any of these
    // would change the text.
    r.setName("Sales " + kTricky);
    r.setFilePath("/data/reports/sales.xlsx");
    r.setVersion("v2");
    r.setDescription("line 1\nline 2\t" + kTricky);
    r.setModified(dateSerial(2024, 3, 5, 14, 30, 15));
    r.setDeleteExistingSheets(1);
    r.setIdStoreDocument(77);
    r.setExchangeLocation("public/folder");
    r.setStoreInfo("info " + kTricky);
    // The reference leads to the report's own settings, so the setters below change the report
    // directly with nothing to hand back.
    ExcelSettings& x = *r.ExcelSettings();
    x.setMacroText("Sub Main()\n  MsgBox \"hi\"\nEnd Sub");
    x.setReportTitle(" Title ");
    x.setSheetName("Sheet;1");
    x.setFontName("Courier New");
    x.setFontSize(12);
    x.setGridLines(true);
    x.setToolTips(false);
    x.setAutoFilter(true);
    x.setFreezePanes("B2");
    x.setGroupCols("1,2");
    auto cols = std::make_shared<ColumnList>();
    cols->Add("Customer", "Text", 40, false, false);
    cols->Add("Amount", "Number", 12, true, true);
    // An empty name, a lower-case type and a width of 0 must be kept as given and not replaced by
    // defaults.
    cols->Add("", "text", 0, false, true);
    x.setColumns(cols);
    auto d = std::make_shared<DataSettings>();
    auto q = std::make_shared<Query>();
    q->setSQLString("SELECT * FROM t WHERE a = 'x;y' -- " + kTricky);
    q->setIdReport(r.IdReport());
    d->setQuery(q);
    // The report keeps its own copy of these values. No data source 5 is in the catalogue, and the
    // save is still expected to succeed.
    auto ds = std::make_shared<DataSource>(nullptr);
    ds->setIdDataSource(5);
    ds->setName("Warehouse");
    ds->setConnectionString("Driver=x;Server=y;");
    ds->setDescription("");
    d->setDataSource(ds);
    r.setDataSettings(d);
}

// Compares values and not object identity, so the two reports may come from different apps.
// Optional parts must be present in both or absent from both.
void expectSame(const Report& a, const Report& b) {
    EXPECT_EQ(a.IdReport(), b.IdReport());
    EXPECT_EQ(a.Name(), b.Name());
    EXPECT_EQ(a.FilePath(), b.FilePath());
    EXPECT_EQ(a.Version(), b.Version());
    EXPECT_EQ(a.Description(), b.Description());
    // Dates are doubles, so this allows for a tiny rounding difference in the last digits.
    EXPECT_DOUBLE_EQ(a.Modified(), b.Modified());
    EXPECT_EQ(a.DeleteExistingSheets(), b.DeleteExistingSheets());
    EXPECT_EQ(a.IdStoreDocument(), b.IdStoreDocument());
    EXPECT_EQ(a.ExchangeLocation(), b.ExchangeLocation());
    EXPECT_EQ(a.StoreInfo(), b.StoreInfo());
    const ExcelSettings &x = *a.ExcelSettings(), &y = *b.ExcelSettings();
    EXPECT_EQ(x.MacroText(), y.MacroText());
    EXPECT_EQ(x.ReportTitle(), y.ReportTitle());
    EXPECT_EQ(x.SheetName(), y.SheetName());
    EXPECT_EQ(x.FontName(), y.FontName());
    EXPECT_EQ(x.FontSize(), y.FontSize());
    EXPECT_EQ(x.GridLines(), y.GridLines());
    EXPECT_EQ(x.ToolTips(), y.ToolTips());
    EXPECT_EQ(x.AutoFilter(), y.AutoFilter());
    EXPECT_EQ(x.FreezePanes(), y.FreezePanes());
    EXPECT_EQ(x.GroupCols(), y.GroupCols());
    // Has to be fatal because the loop uses one count to index both lists. A fatal failure ends
    // this function but not the test that called it, which goes on to its next line.
    ASSERT_EQ(x.Columns()->Count(), y.Columns()->Count());
    for (int32_t i = 1; i <= x.Columns()->Count(); ++i) {
        const Column &c = *x.Columns()->Item(i), &k = *y.Columns()->Item(i);
        EXPECT_EQ(c.Name(), k.Name());
        EXPECT_EQ(c.ColType(), k.ColType());
        EXPECT_EQ(c.Width(), k.Width());
        EXPECT_EQ(c.Hide(), k.Hide());
        EXPECT_EQ(c.Autosum(), k.Autosum());
    }
    // The ! reduces each pointer to whether it is there. If just one side has settings the
    // function stops here, before either is dereferenced; if neither has, the return below ends it
    // normally.
    ASSERT_EQ(!a.DataSettings(), !b.DataSettings());
    if (!a.DataSettings()) return;
    const auto &q1 = a.DataSettings()->Query(), &q2 = b.DataSettings()->Query();
    ASSERT_EQ(!q1, !q2);
    if (q1) {
        EXPECT_EQ(q1->SQLString(), q2->SQLString());
        EXPECT_EQ(q1->IdReport(), q2->IdReport());
    }
    const auto &d1 = a.DataSettings()->DataSource(), &d2 = b.DataSettings()->DataSource();
    ASSERT_EQ(!d1, !d2);
    if (d1) {
        EXPECT_EQ(d1->IdDataSource(), d2->IdDataSource());
        EXPECT_EQ(d1->Name(), d2->Name());
        EXPECT_EQ(d1->ConnectionString(), d2->ConnectionString());
        EXPECT_EQ(d1->Description(), d2->Description());
    }
}

class ReportTest : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        // A skip in the base class ends only the base SetUp(), so without this return the next
        // lines would go on to use app.
        if (IsSkipped()) return;  // no PostgreSQL server given
        folder = app->CreateCategory(kRootCategory, "Finance");
        id = app->CreateReport(folder, "Sales", 0);
    }
    int32_t folder = 0;
    int32_t id = 0;
};

QEL_STORE_TESTS(ReportTest);

TEST_P(ReportTest, NewReportReadsAsBlankWithItsFolder) {
    auto r = app->GetReport(id, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Name(), "Sales");
    EXPECT_EQ(r->CategoryName(), "Finance");
    EXPECT_EQ(r->IdCateg(), folder);
    EXPECT_EQ(r->DocumentType(), 0);
    EXPECT_GT(r->Modified(), dateSerial(2020, 1, 1));
    // A new report has no data settings object at all, while its Excel settings exist from the
    // start and hold an empty column list.
    EXPECT_FALSE(r->DataSettings());
    EXPECT_EQ(r->ExcelSettings()->FontName(), "Arial");
    EXPECT_EQ(r->ExcelSettings()->Columns()->Count(), 0);
    // The second argument chooses how a missing report is told: false gives a null pointer, true
    // throws kNotFound.
    EXPECT_FALSE(app->GetReport(id + 100, false));
    EXPECT_EQ(errorOf([&] { app->GetReport(id + 100, true); }), liberr::kNotFound);
}

TEST_P(ReportTest, EveryMemberRoundTripsThroughTheFileAndAfterReopening) {
    auto r = app->GetReport(id, true);
    fill(*r);
    ASSERT_TRUE(r->Save());
    expectSame(*r, *app->GetReport(id, true));
    // The first comparison reads through the app that saved, the second through a new one.
    app = openApp();
    expectSame(*r, *app->GetReport(id, true));

    // Saving again replaces every part: fewer columns, no query, no data source copy.
    auto again = app->GetReport(id, true);
    // expectSame() calls Count() on the columns of this same object, so setting null has to leave
    // an empty list behind and not a null pointer.
    again->ExcelSettings()->setColumns(nullptr);
    again->DataSettings()->setQuery(nullptr);
    again->DataSettings()->setDataSource(nullptr);
    ASSERT_TRUE(again->Save());
    app = openApp();
    auto back = app->GetReport(id, true);
    expectSame(*again, *back);
    // Settings with neither query nor data source are still stored as present. That differs from
    // having no settings, which the next save sets up and checks.
    ASSERT_TRUE(back->DataSettings());
    EXPECT_FALSE(back->DataSettings()->Query());
    again->setDataSettings(nullptr);
    ASSERT_TRUE(again->Save());
    EXPECT_FALSE(app->GetReport(id, true)->DataSettings());
}

TEST_P(ReportTest, SaveFailingAtAnyStepLeavesTheStoredReportAsBefore) {
    auto r = app->GetReport(id, true);
    fill(*r);
    ASSERT_TRUE(r->Save());
    // Each name is a store call that the save makes. Failing at commit covers the case where all
    // the writes went through but were not yet final.
    for (const char* step : {"updateDocument", "replaceColumns", "replaceDataSettings", "commit"}) {
        // A new failing store for each step starts its counts afresh, which lets the check below
        // expect exactly one rollback.
        auto failing = std::make_shared<testing::FailingStore>(openStore());
        Application faulty(failing, launcher);
        auto edit = faulty.GetReport(id, true);
        // The edits touch the document, its settings, its columns and its query, so a part that
        // was wrongly kept would show in the comparison.
        edit->setName("Changed");
        edit->ExcelSettings()->setMacroText("changed");
        edit->ExcelSettings()->Columns()->Add("Extra", "Text", 1, false, false);
        edit->DataSettings()->Query()->setSQLString("changed");
        // Set after the report has been read and edited, so the failure falls in Save() and not in
        // the loading.
        failing->failOn(step);
        EXPECT_EQ(errorOf([&] { edit->Save(); }), liberr::kCatalogue) << step;
        EXPECT_EQ(failing->callCount("rollback"), 1) << step;
        // Read through a separate app, so the failing store plays no part in the answer.
        expectSame(*r, *openApp()->GetReport(id, true));
    }
}

TEST_P(ReportTest, BadInputIsRefusedAndNothingIsWritten) {
    auto stored = app->GetReport(id, true);
    struct Case {
        const char* what;
        std::function<void(Report&)> spoil;
        int32_t number;
    };
    // C3 starts a two-byte character but 28 cannot continue one; C0 AF spends two bytes on a
    // character that fits in one; ED A0 80 encodes the surrogate U+D800. The two long texts are
    // one character over their limits, the nearest length that must fail.
    const Case cases[] = {
        {"name with separator", [](Report& r) { r.setName("a#$#b"); }, liberr::kInvalidText},
        {"invalid UTF-8", [](Report& r) { r.setDescription("bad \xC3\x28"); },
         liberr::kInvalidText},
        {"overlong UTF-8", [](Report& r) { r.setName("\xC0\xAF"); }, liberr::kInvalidText},
        {"surrogate", [](Report& r) { r.setVersion("\xED\xA0\x80"); }, liberr::kInvalidText},
        {"long description",
         [](Report& r) { r.setDescription(std::string(kMaxShortText + 1, 'x')); },
         liberr::kTextTooLong},
        {"long macro",
         [](Report& r) { r.ExcelSettings()->setMacroText(std::string(kMaxLongText + 1, 'x')); },
         liberr::kTextTooLong},
        {"delete sheets 2", [](Report& r) { r.setDeleteExistingSheets(2); }, liberr::kInvalidValue},
        {"font size 0", [](Report& r) { r.ExcelSettings()->setFontSize(0); },
         liberr::kInvalidValue},
        {"data source name with separator",
         [](Report& r) {
             auto d = std::make_shared<DataSettings>();
             auto ds = std::make_shared<DataSource>(nullptr);
             ds->setConnectionString("a#$#b");
             d->setDataSource(ds);
             r.setDataSettings(d);
         },
         liberr::kInvalidText},
    };
    for (const Case& c : cases) {
        auto r = app->GetReport(id, true);
        // A valid change goes with the bad one, so wherever the case does not overwrite the name,
        // a partial write would show as "Renamed".
        r->setName("Renamed");
        c.spoil(*r);
        EXPECT_EQ(errorOf([&] { r->Save(); }), c.number) << c.what;
        expectSame(*stored, *app->GetReport(id, true));
    }
}

TEST_P(ReportTest, SixteenMegabyteTextsAreStoredWhole) {
    auto r = app->GetReport(id, true);
    // Exactly the longest length allowed, which shows that the limit itself is accepted. Replacing
    // six characters with the six of SELECT keeps the length the same.
    std::string sql(kMaxLongText, 'q');
    sql.replace(0, 6, "SELECT");
    auto d = app->NewDataSettings();
    d->setQuery(app->NewQuery());
    d->Query()->setSQLString(sql);
    r->setDataSettings(d);
    r->ExcelSettings()->setMacroText(sql);
    ASSERT_TRUE(r->Save());
    auto back = app->GetReport(id, true);
    EXPECT_EQ(back->DataSettings()->Query()->SQLString(), sql);
    EXPECT_EQ(back->ExcelSettings()->MacroText().size(), kMaxLongText);
}

TEST_P(ReportTest, BlankGoneAndLockedReportsAreNotSaved) {
    // A blank report was never created in the catalogue, so it is refused as incomplete and not as
    // missing.
    EXPECT_EQ(errorOf([&] { app->NewReport()->Save(); }), liberr::kRequired);

    auto r = app->GetReport(id, true);
    int32_t ann = app->CreateUser("Ann", "Lee");
    int32_t bob = app->CreateUser("Bob", std::nullopt);
    app->setIdCurrentUser(ann);
    ASSERT_TRUE(app->CheckOut(id));
    // r was read before the check-out and can still be saved: what counts is who is current when
    // Save() runs, not when the copy was read.
    EXPECT_TRUE(r->Save());  // the holder may save
    app->setIdCurrentUser(bob);
    r->setName("Bob's edit");
    EXPECT_EQ(errorOf([&] { r->Save(); }), liberr::kLocked);
    // The refused edit stays in Bob's copy; the stored name is the one from SetUp().
    EXPECT_EQ(app->GetReport(id, true)->Name(), "Sales");

    app->setIdCurrentUser(ann);
    ASSERT_TRUE(app->DeleteReport(id));
    ASSERT_TRUE(app->DeleteReport(id));  // from the recycle bin: gone for good
    // The object in memory outlives the stored report. Saving it must fail and not bring the
    // report back.
    EXPECT_EQ(errorOf([&] { r->Save(); }), liberr::kNotFound);
}

TEST_P(ReportTest, CategorySavesNameAndDescriptionOnly) {
    auto c = app->GetCategory(folder, true);
    c->setName("Finance " + kTricky);
    c->setDescription("numbers");
    ASSERT_TRUE(c->Save());
    app = openApp();
    auto back = app->GetCategory(folder, true);
    EXPECT_EQ(back->Name(), "Finance " + kTricky);
    EXPECT_EQ(back->Description(), "numbers");
    // The parent folder has to come through a save of name and description unchanged.
    EXPECT_EQ(back->IdParent(), kRootCategory);

    // A blank category is refused, and so is an existing one whose name is emptied, both with
    // kRequired.
    EXPECT_EQ(errorOf([&] { app->NewCategory()->Save(); }), liberr::kRequired);
    back->setName("");
    EXPECT_EQ(errorOf([&] { back->Save(); }), liberr::kRequired);
    back->setName("x#$#y");
    EXPECT_EQ(errorOf([&] { back->Save(); }), liberr::kInvalidText);
    EXPECT_FALSE(app->GetCategory(9999, false));
}

TEST_P(ReportTest, DataSourceCatalogueAddsEditsAndDeletes) {
    auto ds = app->NewDataSource();
    ds->setName("Zeta");
    ds->setConnectionString("DSN=z;PWD='a;b'");
    ds->setConnectionStringNet("Server=z");
    ds->setDescription("last");
    ds->setJet(1);
    ASSERT_TRUE(ds->Save());
    // Save() writes the new id back into the object, so the same object can be used for lookups
    // afterwards.
    ASSERT_GT(ds->IdDataSource(), 0);
    auto alpha = app->NewDataSource();
    alpha->setName("Alpha");
    alpha->setConnectionString("DSN=a");
    ASSERT_TRUE(alpha->Save());

    auto all = app->DataSources();
    ASSERT_EQ(all.size(), 2u);
    // Zeta was saved first, so finding Alpha in front shows that the list is sorted by name.
    EXPECT_EQ(all[0]->Name(), "Alpha");
    EXPECT_EQ(all[1]->ConnectionString(), "DSN=z;PWD='a;b'");
    EXPECT_EQ(all[1]->ConnectionStringNet(), "Server=z");
    EXPECT_EQ(all[1]->Description(), "last");
    EXPECT_EQ(all[1]->Jet(), 1);

    auto edit = app->GetDataSource(ds->IdDataSource());
    edit->setName("Zeta 2");
    ASSERT_TRUE(edit->Save());
    // Saving an entry that already has an id updates it in place and keeps the id, where a blank
    // one is added as new.
    EXPECT_EQ(edit->IdDataSource(), ds->IdDataSource());
    EXPECT_EQ(app->GetDataSource(ds->IdDataSource())->Name(), "Zeta 2");

    // Deleting goes by the id alone: this entry has no name or connection string, which Save()
    // would refuse.
    auto del = app->NewDataSource();
    del->setIdDataSource(ds->IdDataSource());
    EXPECT_TRUE(del->Delete());
    EXPECT_FALSE(del->Delete());
    EXPECT_FALSE(app->GetDataSource(ds->IdDataSource()));
    // An entry that was never given an id has nothing to delete and reports false, like one
    // already deleted.
    EXPECT_FALSE(app->NewDataSource()->Delete());
}

TEST_P(ReportTest, DataSourceRefusesIncompleteOrBadEntries) {
    struct Case {
        const char* what;
        const char* name;
        const char* conn;
        const char* descr;
        // 0 stands for a new entry and any other value for an edit of that entry, so 4242 fails
        // because there is nothing to edit.
        int32_t id;
        int32_t number;
    };
    const Case cases[] = {
        {"no name", "", "DSN=a", "", 0, liberr::kRequired},
        {"no connection", "A", "", "", 0, liberr::kRequired},
        {"separator in name", "A#$#", "DSN=a", "", 0, liberr::kInvalidText},
        {"separator in description", "A", "DSN=a", "x#$#y", 0, liberr::kInvalidText},
        {"unknown id", "A", "DSN=a", "", 4242, liberr::kNotFound},
    };
    for (const Case& c : cases) {
        auto ds = app->NewDataSource();
        ds->setIdDataSource(c.id);
        ds->setName(c.name);
        ds->setConnectionString(c.conn);
        ds->setDescription(c.descr);
        EXPECT_EQ(errorOf([&] { ds->Save(); }), c.number) << c.what;
    }
    // None of the refused entries may have been added, not even those whose name and connection
    // string were good.
    EXPECT_TRUE(app->DataSources().empty());
    auto ds = app->NewDataSource();
    // Unlike the cases above, a bad value is refused by the setter itself, before any Save(), and
    // the old value of 0 stays.
    EXPECT_EQ(errorOf([&] { ds->setJet(2); }), err::kInvalidProperty);
    EXPECT_EQ(ds->Jet(), 0);
}

}  // namespace
}  // namespace qel
