// The Database tab and the data source catalogue, driven as a person would against a real
// catalogue: the combo, the connection string, the SQL text with its import and export, the
// Add, Edit and Delete buttons with the frmDS dialog, and what Save stores.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "dialogs/data_source_dialog.h"
#include "tests/support/panel_fixture.h"
#include "toolkit/textfile.h"

namespace qel {
namespace {

using testing::FileDialogCall;
using testing::MsgBoxCall;
using testing::PanelTest;

// Tests put data sources and reports into the catalogue, show a report with load(), work the tab's
// controls and compare what the controls show with what stored() reads back after Save. A report
// carries its own copy of a data source, which may differ from the catalogue entry with the same
// id or have no entry at all, and many tests turn on which of the two is shown or saved. Answers
// for message boxes, file dialogs and the frmDS dialog have to be queued before the click that
// asks for them. One panel serves the whole test, so a later load() starts from the state the
// earlier one left.
struct Copy {
    int32_t id;
    std::string name, conn, desc;
};

class DatabaseTabTest : public PanelTest {
  protected:
    // Creates the folder on first use; 0 means not created yet. Later reports of the same test
    // share it.
    int32_t folder() {
        if (folder_ == 0) folder_ = app().CreateCategory(kRootCategory, "Finance");
        return folder_;
    }

    // The id is read after Save, which is what gives the new entry its number. EXPECT_TRUE is used
    // because the fatal ASSERT macros cannot stand in a function that returns a value.
    int32_t addSource(const std::string& name, const std::string& conn,
                      const std::string& desc = "") {
        auto ds = app().NewDataSource();
        ds->setName(name);
        ds->setConnectionString(conn);
        ds->setDescription(desc);
        EXPECT_TRUE(ds->Save());
        return ds->IdDataSource();
    }

    // A report with the given database part: no data settings at all when `data` is false.
    int32_t addReport(const std::string& name, bool data = false,
                      std::optional<Copy> source = std::nullopt,
                      std::optional<std::string> sql = std::nullopt) {
        int32_t id = app().CreateReport(folder(), name, 0);
        if (data) {
            // The report is fetched again to attach the database part. The data source is built
            // from the given values and not taken from the catalogue, so tests can use an old
            // name, a missing id such as 99, or an id of 0 or below. Without `sql` no query object
            // is attached, which is not the same as an empty SQL text.
            auto r = app().GetReport(id, false);
            auto d = app().NewDataSettings();
            if (source) {
                auto ds = app().NewDataSource();
                ds->setIdDataSource(source->id);
                ds->setName(source->name);
                ds->setConnectionString(source->conn);
                ds->setDescription(source->desc);
                d->setDataSource(ds);
            }
            if (sql) {
                auto q = app().NewQuery();
                q->setSQLString(*sql);
                q->setIdReport(id);
                d->setQuery(q);
            }
            r->setDataSettings(d);
            EXPECT_TRUE(r->Save());
        }
        return id;
    }

    // Returns the one panel, so a reference taken from the first call stays good after later ones.
    // The tab is clicked only when it is not the selected one, which keeps a second load from
    // adding a tab change.
    DocProp& load(int32_t id) {
        DocProp& p = panel();
        p.LoadMe(id, "", "");
        if (p.TabStrip1.selectedItem()->key() != "Database") p.TabStrip1.clickTab("Database");
        return p;
    }

    // Reads the report from the catalogue again, past whatever the panel holds. The result is null
    // for a report saved without data settings, so tests check it before going on.
    std::shared_ptr<DataSettings> stored(int32_t idReport) {
        return app().GetReport(idReport, false)->DataSettings();
    }

    // The enabled buttons of the tab, in their order.
    std::string enabledButtons() {
        DocProp& p = panel();
        std::string out;
        // Disabled buttons are skipped and the rest joined with single spaces, so one string
        // comparison checks all six buttons at once, the missing ones included.
        auto add = [&](const CommandButton& b, const char* name) {
            if (!b.enabled()) return;
            if (!out.empty()) out += ' ';
            out += name;
        };
        add(p.cmdAddDSN, "Add");
        add(p.cmdEditDSN, "Edit");
        add(p.cmdDeleteDSN, "Delete");
        add(p.cmdEditSQL, "EditSQL");
        add(p.cmdImport, "Import");
        add(p.cmdExport, "Export");
        return out;
    }

    // Keeps the list's own order, which matters: a load lists by name while Add appends at the
    // end.
    std::vector<std::string> comboKeys() {
        std::vector<std::string> keys;
        for (const ComboItem& i : panel().cmbDataSource.comboItems()) keys.push_back(i.key());
        return keys;
    }
    // The tag packs id, connection string and description with #$# between them, for example
    // 3#$#DSN=b#$# when the description is empty.
    std::string tag(const std::string& key) {
        return panel().cmbDataSource.comboItems().item(key).tag().toString();
    }

    // The person fills the dialog and presses Save.
    void scriptDialog(const std::string& name, const std::string& conn, const std::string& desc,
                      bool cancel = false) {
        // Captures by value, because the script runs at a later click, when the arguments of this
        // call are gone. The fields are filled even for a cancel, so such a test shows that typed
        // values are dropped. Typing replaces what the field held.
        desktop.onModal("frmDS", [=](Form& f) {
            auto& d = static_cast<frmDS&>(f);
            d.txtName.type(name);
            d.txtConnString.type(conn);
            d.txtDescription.type(desc);
            if (cancel)
                d.cmdCancel.click();
            else
                d.cmdSave.click();
        });
    }

    void exportTo(const std::string& path) {
        desktop.answerFile(path);
        panel().cmdExport.click();
    }
    void importFrom(const std::string& path) {
        desktop.answerFile(path);
        panel().cmdImport.click();
    }

    // Every character of the code page, in byte order.
    static std::string everyByte() {
        // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop
        // would not end. The string starts with a NUL, so it must be handled by its length and not
        // as a C string.
        std::string bytes;
        for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
        return bytes;
    }

  private:
    int32_t folder_ = 0;
};

TEST_F(DatabaseTabTest, DesignedState) {
    // Nothing is loaded yet, so these are the values the controls are designed with. Import and
    // Export start disabled: Import comes on when a report that is not locked is loaded, Export
    // with the first press of the SQL Edit button.
    DocProp& p = panel();
    EXPECT_EQ(p.cmbDataSource.comboItems().count(), 0);
    EXPECT_TRUE(p.txtDataSource.locked());
    EXPECT_FALSE(p.txtDataSource.tabStop());
    EXPECT_EQ(p.txtDataSource.backColor(), 0x80000000u);
    EXPECT_TRUE(p.txtSQLString.rich());
    EXPECT_TRUE(p.txtSQLString.locked());
    EXPECT_EQ(p.txtSQLString.backColor(), 0x80000000u);
    EXPECT_EQ(p.txtSQLString.font(), (Font{"Courier New", 8.25, false, 238}));
    EXPECT_EQ(p.cmdAddDSN.caption(), "&Add");
    EXPECT_EQ(p.cmdEditDSN.caption(), "&Edit");
    EXPECT_EQ(p.cmdDeleteDSN.caption(), "&Delete");
    EXPECT_EQ(p.cmdEditSQL.caption(), "Edit");
    EXPECT_EQ(p.cmdImport.caption(), "&Import");
    EXPECT_EQ(p.cmdExport.caption(), "E&xport");
    EXPECT_EQ(enabledButtons(), "Add Edit Delete EditSQL");
}

TEST_F(DatabaseTabTest, LoadListsTheCatalogueAndShowsTheReportsDataSource) {
    // Beta is created first, so the order by name expected below differs from the order of
    // creation. The two entries called Alpha show that equal names stay separate items, told apart
    // by their keys.
    int32_t b = addSource("Beta", "DSN=b", "");
    int32_t a = addSource("Alpha", "DSN=a;Uid=u", "first");
    int32_t a2 = addSource("Alpha", "DSN=a2", "second");
    // The report's copy differs from the catalogue entry: the copy is what shows and saves.
    int32_t id =
        addReport("Sales", true, Copy{a, "Alpha old", "DSN=old;Pwd=pw", "copy desc"}, "SELECT 1");
    DocProp& p = load(id);

    const std::vector<std::string> keys = {"k" + str(a), "k" + str(a2), "k" + str(b)};
    EXPECT_EQ(comboKeys(), keys);
    // Items count from 1, so this is the first one.
    EXPECT_EQ(p.cmbDataSource.comboItems().item(1).text(), "Alpha");
    EXPECT_EQ(tag("k" + str(a)), str(a) + "#$#DSN=a;Uid=u#$#first");
    EXPECT_EQ(tag("k" + str(b)), str(b) + "#$#DSN=b#$#");
    ASSERT_NE(p.cmbDataSource.selectedItem(), nullptr);
    EXPECT_EQ(p.cmbDataSource.selectedItem()->key(), "k" + str(a));
    EXPECT_EQ(p.cmbDataSource.text(), "Alpha");
    EXPECT_EQ(p.cmbDataSource.toolTipText(), "copy desc");
    // The item is found by the copy's id, but the string shown is the copy's own, DSN=old, and not
    // the catalogue's DSN=a.
    EXPECT_EQ(p.txtDataSource.text(), "DSN=old;Pwd=*****");
    EXPECT_EQ(p.txtSQLString.text(), "SELECT 1");
    // Loading leaves the buttons as they were.
    EXPECT_EQ(enabledButtons(), "Add Edit Delete EditSQL Import");

    p.Save();
    ASSERT_TRUE(p.WasSave());
    auto d = stored(id);
    ASSERT_TRUE(d && d->DataSource() && d->Query());
    EXPECT_EQ(d->DataSource()->IdDataSource(), a);
    // The saved name is the catalogue's current one, as the combo shows it, while the connection
    // string and description come back from the copy. The password is stored in full although the
    // tab shows it masked.
    EXPECT_EQ(d->DataSource()->Name(), "Alpha");
    EXPECT_EQ(d->DataSource()->ConnectionString(), "DSN=old;Pwd=pw");
    EXPECT_EQ(d->DataSource()->Description(), "copy desc");
    EXPECT_EQ(d->Query()->SQLString(), "SELECT 1");
    EXPECT_EQ(d->Query()->IdReport(), id);
}

TEST_F(DatabaseTabTest, AReportWithoutADataSourceShowsNothingOfThePreviousOne) {
    int32_t a = addSource("Alpha", "DSN=a;Pwd=x", "first");
    int32_t shown = addReport("Shown", true, Copy{a, "Alpha", "DSN=a;Pwd=x", "first"}, "SELECT 1");
    struct Case {
        const char* what;
        bool data;
        std::optional<Copy> source;
        std::optional<std::string> sql;
        std::string expectedSql;
    };
    const Case cases[] = {
        {"no data settings", false, std::nullopt, std::nullopt, ""},
        {"no data source", true, std::nullopt, "SELECT 2", "SELECT 2"},
        {"data source id 0", true, Copy{0, "Zero", "DSN=z", "zero"}, "SELECT 3", "SELECT 3"},
        {"negative id", true, Copy{-4, "Neg", "DSN=n", "neg"}, "SELECT 4", "SELECT 4"},
        {"no query", true, Copy{0, "", "", ""}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t id = addReport(c.what, c.data, c.source, c.sql);
        // A report with a full database part goes first, so that there are values to be left over.
        // On an empty panel the checks below would pass even if nothing was cleared.
        DocProp& p = load(shown);
        ASSERT_NE(p.cmbDataSource.selectedItem(), nullptr);
        load(id);
        EXPECT_EQ(p.cmbDataSource.selectedItem(), nullptr);
        EXPECT_EQ(p.cmbDataSource.text(), "");
        EXPECT_EQ(p.cmbDataSource.toolTipText(), "");
        EXPECT_EQ(p.txtDataSource.text(), "");
        EXPECT_EQ(p.txtSQLString.text(), c.expectedSql);
        // The catalogue list itself is kept; just the selection and the values shown go away.
        EXPECT_EQ(p.cmbDataSource.comboItems().count(), 1);

        // Save gives the report a blank data source and the SQL it showed.
        p.Save();
        auto d = stored(id);
        // After a save there is a data source object and a query object even where the report had
        // neither before.
        ASSERT_TRUE(d && d->DataSource() && d->Query());
        // An id of 0 or below counts as no data source: the copy with id -4 is stored back as 0,
        // with its name and connection string gone.
        EXPECT_EQ(d->DataSource()->IdDataSource(), 0);
        EXPECT_EQ(d->DataSource()->Name(), "");
        EXPECT_EQ(d->DataSource()->ConnectionString(), "");
        EXPECT_EQ(d->DataSource()->Description(), "");
        EXPECT_EQ(d->Query()->SQLString(), c.expectedSql);
    }
}

TEST_F(DatabaseTabTest, ADataSourceGoneFromTheCatalogueShowsTheReportsCopyAndSavesItBack) {
    addSource("Alpha", "DSN=a");
    int32_t id =
        addReport("Sales", true, Copy{99, "Gone", "DSN=gone;PWD=s3cret", "old one"}, "SELECT 9");
    auto r = app().GetReport(id, false);
    // The macro belongs to a tab that loads after this one. If the unknown id ended the load
    // early, the macro box would stay empty.
    r->ExcelSettings()->setMacroText("Sub Main()");
    ASSERT_TRUE(r->Save());

    DocProp& p = load(id);
    // The first data source in a fresh catalogue has id 1, which gives the key k1 used here and
    // further down.
    EXPECT_EQ(comboKeys(), std::vector<std::string>{"k1"});
    EXPECT_EQ(p.cmbDataSource.selectedItem(), nullptr);
    // No item matches id 99, so the name is put in as plain text with no selection. The next Save
    // therefore has to take the id from the report's copy.
    EXPECT_EQ(p.cmbDataSource.text(), "Gone");
    EXPECT_EQ(p.cmbDataSource.toolTipText(), "old one");
    EXPECT_EQ(p.txtDataSource.text(), "DSN=gone;PWD=*****");
    EXPECT_EQ(p.txtSQLString.text(), "SELECT 9");
    // The tabs after this one still load.
    EXPECT_EQ(p.txtMacro.text(), "Sub Main()");
    EXPECT_TRUE(desktop.messages().empty());

    p.Save();
    ASSERT_TRUE(p.WasSave());
    auto d = stored(id);
    ASSERT_TRUE(d && d->DataSource());
    EXPECT_EQ(d->DataSource()->IdDataSource(), 99);
    EXPECT_EQ(d->DataSource()->Name(), "Gone");
    EXPECT_EQ(d->DataSource()->ConnectionString(), "DSN=gone;PWD=s3cret");
    EXPECT_EQ(d->DataSource()->Description(), "old one");

    // Picking a catalogue entry replaces the copy.
    p.cmbDataSource.pick("k1");
    p.Save();
    EXPECT_EQ(stored(id)->DataSource()->IdDataSource(), 1);
    EXPECT_EQ(stored(id)->DataSource()->ConnectionString(), "DSN=a");
}

TEST_F(DatabaseTabTest, PickingAnItemShowsItAndSaveWritesIt) {
    int32_t a = addSource("Alpha", "DSN=a;Pwd=pa", "first");
    int32_t b = addSource("Beta", "Server=b;Password=pb;", "second");
    int32_t id = addReport("Sales");
    DocProp& p = load(id);
    // Loading does not switch Edit and Delete off when nothing is selected, so this click on
    // Delete can be made. It asks no question, and afterwards both are disabled.
    p.cmdDeleteDSN.click();  // nothing selected: only the buttons are recomputed
    EXPECT_EQ(enabledButtons(), "Add EditSQL Import");

    p.cmbDataSource.pick("k" + str(b));
    EXPECT_EQ(p.cmbDataSource.toolTipText(), "second");
    EXPECT_EQ(p.txtDataSource.text(), "Server=b;Password=*****;");
    EXPECT_EQ(enabledButtons(), "Add Edit Delete EditSQL Import");
    // A second pick before saving: the last one counts, and nothing of Beta may be left in what
    // Save writes.
    p.cmbDataSource.pick("k" + str(a));
    EXPECT_EQ(p.txtDataSource.text(), "DSN=a;Pwd=*****");
    EXPECT_EQ(p.cmbDataSource.toolTipText(), "first");

    p.Save();
    auto d = stored(id);
    ASSERT_TRUE(d && d->DataSource());
    // The copy is built from the picked entry, so a later change to the report's data source does
    // not reach the catalogue.
    EXPECT_EQ(d->DataSource()->IdDataSource(), a);
    EXPECT_EQ(d->DataSource()->Name(), "Alpha");
    EXPECT_EQ(d->DataSource()->ConnectionString(), "DSN=a;Pwd=pa");
    EXPECT_EQ(d->DataSource()->Description(), "first");
    // The report got new objects; the catalogue entry is unchanged.
    EXPECT_EQ(app().GetDataSource(a)->ConnectionString(), "DSN=a;Pwd=pa");
}

TEST_F(DatabaseTabTest, SecretValuesAreMaskedWhileSaveWritesTheRealString) {
    struct Case {
        std::string conn, shown;
    };
    // The value goes, the key keeps its spelling and spaces: " password = x ;" becomes " password
    // =*****;". A semicolon inside braces or quotes does not end the value, and a doubled closing
    // mark is part of it, so {a;b}}c} is masked as one value. An empty value stays empty, which
    // shows that no password is set. SslKey is not among the masked keys.
    const Case cases[] = {
        {"DSN=a;Uid=u;Pwd=secret", "DSN=a;Uid=u;Pwd=*****"},
        {"PASSWORD=p w;Server=s;", "PASSWORD=*****;Server=s;"},
        {" password = x ;Database=d", " password =*****;Database=d"},
        {"pWd={a;b}}c};Uid=u", "pWd=*****;Uid=u"},
        {"Password='x;y';User ID=u", "Password=*****;User ID=u"},
        {"Password=\"x;\"\"y\";A=b", "Password=*****;A=b"},
        {"Uid=u;Pwd=", "Uid=u;Pwd="},
        // Every key that names a password or secret, whatever the provider calls it.
        {"Passwords=x;MyPwd=y;Pwd2=z", "Passwords=*****;MyPwd=*****;Pwd2=*****"},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\db.mdb;"
         "Jet OLEDB:Database Password=j3t",
         "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\db.mdb;"
         "Jet OLEDB:Database Password=*****"},
        {"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=c:\\db.accdb;"
         "Jet OLEDB:Database Password={p;w}}d};Persist Security Info=False",
         "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=c:\\db.accdb;"
         "Jet OLEDB:Database Password=*****;Persist Security Info=False"},
        {"Server=s;ClientSecret=cs;ACCESSTOKEN=t;SslKey=k",
         "Server=s;ClientSecret=*****;ACCESSTOKEN=*****;SslKey=k"},
        {"Data Source=c:\\db.mdb;Mode=Share", "Data Source=c:\\db.mdb;Mode=Share"},
        {"just text; no keys", "just text; no keys"},
        {"Pwd=a;Password=b", "Pwd=*****;Password=*****"},
    };
    int32_t id = addReport("Sales");
    std::vector<int32_t> ids;
    // The connection string doubles as the name, so the entries are sorted differently in the
    // combo than in the table. The ids are kept in table order to find the matching item for each
    // case.
    for (const Case& c : cases) ids.push_back(addSource(c.conn, c.conn));
    DocProp& p = load(id);
    for (size_t i = 0; i < std::size(cases); ++i) {
        p.cmbDataSource.pick("k" + str(ids[i]));
        EXPECT_EQ(p.txtDataSource.text(), cases[i].shown) << cases[i].conn;
        // Saving after each pick proves that the stars stay on the screen: a Save that read the
        // text box would store them in place of the password.
        p.Save();
        EXPECT_EQ(stored(id)->DataSource()->ConnectionString(), cases[i].conn);
    }
}

TEST_F(DatabaseTabTest, EditModeOfTheSqlTextAndTheButtons) {
    int32_t id = addReport("Sales", true, std::nullopt, "SELECT 1");
    DocProp& p = load(id);
    EXPECT_EQ(enabledButtons(), "Add Edit Delete EditSQL Import");
    // The box is locked until the SQL Edit button is pressed, and typing into a locked box raises
    // an error in this toolkit.
    EXPECT_THROW(p.txtSQLString.type("x"), Error);

    p.cmdEditSQL.click();
    EXPECT_FALSE(p.txtSQLString.locked());
    EXPECT_EQ(p.txtSQLString.backColor(), 0x00FFFFFFu);
    EXPECT_TRUE(p.txtSQLString.hasFocus());
    // The first press enables Export as well. Saving locks the text again but leaves Export on, so
    // it stays available for the rest of the test.
    EXPECT_EQ(enabledButtons(), "Add Edit Delete EditSQL Import Export");
    p.txtSQLString.type("SELECT 2");

    p.Save();
    ASSERT_TRUE(p.WasSave());
    EXPECT_EQ(stored(id)->Query()->SQLString(), "SELECT 2");
    EXPECT_TRUE(p.txtSQLString.locked());
    EXPECT_EQ(p.txtSQLString.backColor(), 0x80000000u);
    EXPECT_EQ(enabledButtons(), "Add Edit Delete EditSQL Import Export");
    // Unlocks the text once more, so that the load of the other report below starts in edit mode.
    p.cmdEditSQL.click();
    EXPECT_FALSE(p.txtSQLString.locked());

    // Another report keeps the mode and the Export button as they are.
    int32_t other = addReport("Other", true, std::nullopt, "SELECT 3");
    load(other);
    EXPECT_FALSE(p.txtSQLString.locked());
    EXPECT_EQ(p.txtSQLString.text(), "SELECT 3");
    EXPECT_EQ(enabledButtons(), "Add Edit Delete EditSQL Import Export");
}

TEST_F(DatabaseTabTest, ALockedReportDisablesEditAndImport) {
    int32_t id = addReport("Sales", true, std::nullopt, "SELECT 1");
    int32_t other = addReport("Other");
    int32_t someone = app().CreateUser("Some", "One");
    int32_t me = app().CreateUser("Me", "Myself");
    // CheckOut works for the current user, so that user has to be set before the call. Switching
    // to another one afterwards is what makes the report locked for the person at the panel.
    app().setIdCurrentUser(someone);
    ASSERT_TRUE(app().CheckOut(id));
    app().setIdCurrentUser(me);

    DocProp& p = load(other);
    // Puts the tab in edit mode on a report that is free, so Export is on when the locked one is
    // loaded. The lock then takes away EditSQL and Import but leaves Export, which does not change
    // the report.
    p.cmdEditSQL.click();
    load(id);
    EXPECT_EQ(enabledButtons(), "Add Edit Delete Export");
    // Loading a free report gives both buttons back; the lock is worked out anew on load and
    // leaves nothing behind.
    load(other);
    EXPECT_EQ(enabledButtons(), "Add Edit Delete EditSQL Import Export");
}

TEST_F(DatabaseTabTest, ImportReadsTheWholeFileAsAnsiText) {
    int32_t id = addReport("Sales", true, std::nullopt, "old");
    DocProp& p = load(id);
    // Export first leaves a title and a filter on the shared dialog.
    p.cmdEditSQL.click();
    exportTo((tempDir() / "first.txt").string());

    // In the file the accented letter is the single byte E9; in the panel it is UTF-8, C3 A9. The
    // line ends, the last one included, have to come through as they are.
    const std::string path = makeFile("q.sql", "SELECT '\xE9t\xE9'\r\nFROM t\r\n");
    importFrom(path);
    EXPECT_EQ(p.txtSQLString.text(), "SELECT '\xC3\xA9t\xC3\xA9'\r\nFROM t\r\n");
    // The export before it has an entry of its own, so the import is the last one. Its title and
    // filter must be empty, although the export had set both on the same dialog.
    const FileDialogCall call = desktop.fileDialogs().back();
    EXPECT_EQ(call.request.kind, FileDialogRequest::Kind::Open);
    EXPECT_EQ(call.request.flags, 0x81802);
    EXPECT_EQ(call.request.defaultExt, "*.txt");
    EXPECT_EQ(call.request.title, "");
    EXPECT_EQ(call.request.filter, "");
    EXPECT_TRUE(p.cmmDialog.cancelError());

    // Also in view mode: the lock only stops typing.
    p.Save();
    ASSERT_TRUE(p.txtSQLString.locked());
    importFrom(makeFile("r.sql", "SELECT 2"));
    EXPECT_EQ(p.txtSQLString.text(), "SELECT 2");
    // An empty file gives an empty text.
    importFrom(makeFile("empty.sql"));
    EXPECT_EQ(p.txtSQLString.text(), "");
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_F(DatabaseTabTest, ImportThatFailsChangesNothingAndShowsNothing) {
    int32_t id = addReport("Sales", true, std::nullopt, "keep me");
    DocProp& p = load(id);
    // An empty optional stands for a cancelled dialog; the other answers are paths that cannot be
    // read as a file.
    const std::optional<std::string> answers[] = {
        std::nullopt,                              // cancelled
        (tempDir() / "missing.sql").string(),      // no such file
        tempDir().string(),                        // a folder
        (tempDir() / "no" / "such.sql").string(),  // no such folder
    };
    for (const auto& answer : answers) {
        desktop.answerFile(answer);
        p.cmdImport.click();
        EXPECT_EQ(p.txtSQLString.text(), "keep me") << answer.value_or("cancel");
    }
    // One dialog per answer shows that an earlier failure did not keep the next click from asking.
    EXPECT_EQ(desktop.fileDialogs().size(), std::size(answers));
    EXPECT_TRUE(desktop.messages().empty());
    // The error raised inside the import is cleared as well as kept from the person, so code that
    // looks at Err afterwards does not take it for its own.
    EXPECT_EQ(rt.Err().Number, 0);
}

TEST_F(DatabaseTabTest, ExportWritesExactlyTheTextAndReplacesAnOldFile) {
    int32_t id = addReport("Sales", true, std::nullopt, "SELECT '\xC3\xA9'\r\nFROM t");
    DocProp& p = load(id);
    EXPECT_THROW(p.cmdExport.click(), Error);  // disabled until Edit
    p.cmdEditSQL.click();
    // The old file has 24 bytes and the new text 18, so a write that did not cut the file would
    // leave 6 old bytes at the end.
    const std::string path = makeFile("out.txt", "an older and longer text");
    exportTo(path);
    EXPECT_EQ(readFileBytes(path), "SELECT '\xE9'\r\nFROM t");
    const FileDialogCall call = desktop.fileDialogs().back();
    EXPECT_EQ(call.request.kind, FileDialogRequest::Kind::Save);
    EXPECT_EQ(call.request.flags, 0x80802);
    EXPECT_EQ(call.request.title, "Export file");
    EXPECT_EQ(call.request.defaultExt, "*.txt");
    EXPECT_EQ(call.request.filter, "Text File (*.txt)|*.txt");
    EXPECT_TRUE(p.cmmDialog.cancelError());

    // A character the code page lacks becomes "?"; nothing is added at the end.
    p.txtSQLString.type("x \xE2\x82\xAC \xE4\xB8\xAD");
    exportTo(path);
    EXPECT_EQ(readFileBytes(path), "x \x80 ?");
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_F(DatabaseTabTest, ExportThatFailsLeavesTheOldFileAndShowsNothing) {
    int32_t id = addReport("Sales", true, std::nullopt, "new text");
    DocProp& p = load(id);
    p.cmdEditSQL.click();
    const std::string readOnly = makeFile("ro.txt", "protected");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    // Readable but not writable, and outside the temporary folder. The path exists on Linux, which
    // this test needs.
    const std::string systemFile = "/proc/version";
    const std::string systemBefore = readFileBytes(systemFile);

    const std::optional<std::string> answers[] = {
        std::nullopt,                              // cancelled
        tempDir().string(),                        // a folder
        (tempDir() / "no" / "such.txt").string(),  // no such folder
        readOnly,                                  // a read-only file
        systemFile,                                // a file on a read-only file system
    };
    for (const auto& answer : answers) {
        desktop.answerFile(answer);
        p.cmdExport.click();
    }
    // The old content has to be complete, not just present: opening the file for writing before
    // finding out that the export fails could have emptied it.
    EXPECT_EQ(readFileBytes(readOnly), "protected");
    EXPECT_EQ(readFileBytes(systemFile), systemBefore);
    EXPECT_TRUE(std::filesystem::is_directory(tempDir()));
    EXPECT_FALSE(std::filesystem::exists(tempDir() / "no"));
    // No temporary file is left behind.
    int files = 0;
    // Counts what is in the folder after five failed exports. The one entry expected is the
    // read-only file made above.
    for (const auto& e : std::filesystem::directory_iterator(tempDir())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
    EXPECT_EQ(desktop.fileDialogs().size(), std::size(answers));
    EXPECT_TRUE(desktop.messages().empty());
    EXPECT_EQ(p.txtSQLString.text(), "new text");
}

TEST_F(DatabaseTabTest, EveryCharacterOfTheCodePageSurvivesExportImportAndSave) {
    const std::string text = fromCodePage(everyByte(), rt.regional().codePage);
    int32_t id = addReport("Sales");
    DocProp& p = load(id);
    p.cmdEditSQL.click();
    p.txtSQLString.type(text);
    const std::string path = (tempDir() / "all.txt").string();
    exportTo(path);
    // Compared with == inside EXPECT_TRUE, so a failure does not print 256 raw bytes with control
    // characters among them.
    EXPECT_TRUE(readFileBytes(path) == everyByte());
    // Puts other text in the box, so the equality after the import proves that the file was read.
    p.txtSQLString.type("something else");
    importFrom(path);
    EXPECT_TRUE(p.txtSQLString.text() == text);

    // Every character but NUL is stored: no catalogue's text type holds a NUL, so the library
    // refuses it with a clear error and the save stores nothing.
    p.Save();
    EXPECT_FALSE(p.WasSave());
    ASSERT_EQ(desktop.messages().size(), 1u);
    EXPECT_NE(desktop.lastMessage().prompt.find("NUL character"), std::string::npos);
    EXPECT_EQ(stored(id), nullptr);  // the new report still has no database part

    // The NUL is the first character and takes one byte in UTF-8 too, so dropping one byte leaves
    // the other 255 characters whole.
    const std::string storable = text.substr(1);
    p.cmdEditSQL.click();  // the save put the SQL text back in its read-only look
    p.txtSQLString.type(storable);
    p.Save();
    ASSERT_TRUE(p.WasSave());
    EXPECT_TRUE(stored(id)->Query()->SQLString() == storable);
    // Loads the report again, so the text compared next comes from the catalogue and not from what
    // was typed.
    load(id);
    EXPECT_TRUE(p.txtSQLString.text() == storable);
}

TEST_F(DatabaseTabTest, ATenMegabyteSqlTextImportsAndSaves) {
    std::string big;
    // The line is 34 bytes long, so the loop ends at 10,485,770 bytes, 10 above the limit. The
    // text is plain ASCII, which keeps the size the same through the code page conversion on
    // import.
    big.reserve(10u << 20);
    while (big.size() < (10u << 20)) big += "SELECT col FROM t WHERE x = 'y';\r\n";
    int32_t id = addReport("Sales");
    DocProp& p = load(id);
    importFrom(makeFile("big.sql", big));
    EXPECT_EQ(p.txtSQLString.text().size(), big.size());
    p.Save();
    ASSERT_TRUE(p.WasSave());
    EXPECT_TRUE(stored(id)->Query()->SQLString() == big);
}

TEST_F(DatabaseTabTest, AddAppendsTheNewEntrySelectedAndFocused) {
    // Zeta sorts after the entry to be added, so appending and sorting give different lists.
    int32_t a = addSource("Zeta", "DSN=z");
    int32_t id = addReport("Sales");
    DocProp& p = load(id);
    scriptDialog("Alpha", "DSN=a;Pwd=secret", "new one");
    p.cmdAddDSN.click();

    EXPECT_EQ(desktop.modalShows(), std::vector<std::string>{"frmDS"});
    // The modal show has to be the first recorded call. std::get throws if another kind of call
    // came before it.
    EXPECT_EQ(std::get<testing::ModalCall>(desktop.calls().front()).caption, "  Data Sources");
    ASSERT_EQ(app().DataSources().size(), 2u);
    // The library lists by name, so the new Alpha is at index 0 there, while in the combo it comes
    // last.
    const int32_t added = app().DataSources()[0]->IdDataSource();
    // Appended at the end, not in the catalogue's order.
    EXPECT_EQ(comboKeys(), (std::vector<std::string>{"k" + str(a), "k" + str(added)}));
    EXPECT_EQ(tag("k" + str(added)), str(added) + "#$#DSN=a;Pwd=secret#$#new one");
    ASSERT_NE(p.cmbDataSource.selectedItem(), nullptr);
    EXPECT_EQ(p.cmbDataSource.selectedItem()->key(), "k" + str(added));
    EXPECT_EQ(p.cmbDataSource.text(), "Alpha");
    EXPECT_EQ(p.txtDataSource.text(), "DSN=a;Pwd=*****");
    EXPECT_EQ(p.cmbDataSource.toolTipText(), "new one");
    EXPECT_TRUE(p.cmbDataSource.hasFocus());
    EXPECT_EQ(enabledButtons(), "Add Edit Delete EditSQL Import");
    EXPECT_FALSE(p.dataSourceDialog().loaded());
    // The shown report changes only with Save.
    EXPECT_EQ(stored(id), nullptr);
    p.Save();
    EXPECT_EQ(stored(id)->DataSource()->IdDataSource(), added);
    EXPECT_EQ(stored(id)->DataSource()->ConnectionString(), "DSN=a;Pwd=secret");

    // The next use starts with empty fields.
    desktop.onModal("frmDS", [&](Form& f) {
        auto& d = static_cast<frmDS&>(f);
        EXPECT_EQ(d.caption(), "  Data Sources");
        EXPECT_EQ(d.txtName.text(), "");
        EXPECT_EQ(d.txtConnString.text(), "");
        EXPECT_TRUE(d.isCancel());
        d.cmdCancel.click();
    });
    p.cmdAddDSN.click();
}

TEST_F(DatabaseTabTest, AddCancelledOrRefusedChangesNothing) {
    int32_t a = addSource("Alpha", "DSN=a");
    int32_t id = addReport("Sales");
    DocProp& p = load(id);

    scriptDialog("Beta", "DSN=b", "", /*cancel=*/true);
    p.cmdAddDSN.click();
    EXPECT_EQ(comboKeys(), std::vector<std::string>{"k" + str(a)});
    // No item selected: the buttons follow.
    EXPECT_EQ(enabledButtons(), "Add EditSQL Import");

    p.cmbDataSource.pick("k" + str(a));
    desktop.onModal("frmDS", [&](Form& f) {
        auto& d = static_cast<frmDS&>(f);
        d.txtName.type("Beta");
        // The separator used in the combo's tag is not allowed inside a value, since it would
        // split the tag in the wrong place. The library refuses it on save and the dialog stays
        // open for a correction.
        d.txtConnString.type("DSN=b;Pwd=x#$#y");
        d.cmdSave.click();
        EXPECT_TRUE(d.visible());
        d.requestClose();  // the close box counts as Cancel
    });
    p.cmdAddDSN.click();
    ASSERT_EQ(desktop.messages().size(), 1u);
    EXPECT_EQ(desktop.messages()[0].prompt,
              "Number : " + std::to_string(liberr::kInvalidText) +
                  "\rDescription : The data source's connection string must not contain the "
                  "characters \"#$#\".\rSource : QEL\rOrigin : cmdSave_Click()");
    EXPECT_EQ(comboKeys(), std::vector<std::string>{"k" + str(a)});
    // The earlier selection is still there after the refused Add, and so are its text and buttons.
    EXPECT_EQ(p.cmbDataSource.selectedItem()->key(), "k" + str(a));
    EXPECT_EQ(p.txtDataSource.text(), "DSN=a");
    EXPECT_EQ(enabledButtons(), "Add Edit Delete EditSQL Import");
    EXPECT_EQ(app().DataSources().size(), 1u);
    EXPECT_FALSE(p.dataSourceDialog().loaded());
}

TEST_F(DatabaseTabTest, EditUpdatesTheSelectedItemInPlace) {
    int32_t a = addSource("Alpha", "DSN=a;Pwd=old", "first");
    int32_t b = addSource("Beta", "DSN=b", "second");
    int32_t id = addReport("Sales");
    DocProp& p = load(id);

    p.cmdEditDSN.click();  // nothing selected: nothing happens
    EXPECT_TRUE(desktop.modalShows().empty());

    p.cmbDataSource.pick("k" + str(a));
    desktop.onModal("frmDS", [&](Form& f) {
        // The fields come from the catalogue entry with the real password, because an edit that
        // started from the masked text would store the stars.
        auto& d = static_cast<frmDS&>(f);
        EXPECT_EQ(d.caption(), "Edit Data Source");
        EXPECT_EQ(d.txtName.text(), "Alpha");
        EXPECT_EQ(d.txtConnString.text(), "DSN=a;Pwd=old");
        EXPECT_EQ(d.txtDescription.text(), "first");
        // Takes the name of the other entry on purpose. Items are told apart by key, so this must
        // not merge them or move the selection.
        d.txtName.type("Beta");
        d.txtConnString.type("DSN=a2;Pwd=new");
        d.txtDescription.type("edited");
        d.cmdSave.click();
    });
    p.cmdEditDSN.click();
    // Two entries of the same name stay two items; the key stays.
    EXPECT_EQ(comboKeys(), (std::vector<std::string>{"k" + str(a), "k" + str(b)}));
    EXPECT_EQ(p.cmbDataSource.comboItems().item("k" + str(a)).text(), "Beta");
    // The tag has to follow the edit along with the text, as it holds the connection string and
    // description for the item.
    EXPECT_EQ(tag("k" + str(a)), str(a) + "#$#DSN=a2;Pwd=new#$#edited");
    EXPECT_EQ(p.cmbDataSource.text(), "Beta");
    EXPECT_EQ(p.cmbDataSource.toolTipText(), "edited");
    EXPECT_EQ(p.txtDataSource.text(), "DSN=a2;Pwd=*****");
    EXPECT_EQ(app().GetDataSource(a)->ConnectionString(), "DSN=a2;Pwd=new");
    EXPECT_FALSE(p.dataSourceDialog().loaded());

    p.Save();
    // The new values reach the report only through this Save, which takes them from the updated
    // item.
    EXPECT_EQ(stored(id)->DataSource()->ConnectionString(), "DSN=a2;Pwd=new");
    EXPECT_EQ(stored(id)->DataSource()->Name(), "Beta");

    // Cancel changes nothing.
    scriptDialog("Other", "DSN=o", "o", /*cancel=*/true);
    p.cmdEditDSN.click();
    EXPECT_EQ(p.cmbDataSource.comboItems().item("k" + str(a)).text(), "Beta");
    EXPECT_EQ(app().GetDataSource(a)->Name(), "Beta");
    EXPECT_EQ(enabledButtons(), "Add Edit Delete EditSQL Import");
}

TEST_F(DatabaseTabTest, EditOfAnEntryTheLibraryNoLongerKnowsOpensEmpty) {
    int32_t a = addSource("Alpha", "DSN=a");
    int32_t id = addReport("Sales");
    DocProp& p = load(id);
    p.cmbDataSource.pick("k" + str(a));
    // Deletes the entry through a separate object that knows only the id. The panel is not told,
    // so its combo still lists the entry, as if someone else had removed it.
    auto gone = app().NewDataSource();
    gone->setIdDataSource(a);
    ASSERT_TRUE(gone->Delete());

    desktop.onModal("frmDS", [&](Form& f) {
        auto& d = static_cast<frmDS&>(f);
        EXPECT_EQ(d.txtName.text(), "");
        EXPECT_EQ(d.txtConnString.text(), "");
        d.cmdCancel.click();
    });
    p.cmdEditDSN.click();
    // After the cancel the item is still in the list; the panel does not drop an entry just
    // because the dialog found nothing to show.
    EXPECT_EQ(p.cmbDataSource.comboItems().item("k" + str(a)).text(), "Alpha");
}

TEST_F(DatabaseTabTest, DeleteAsksAndRemovesTheEntry) {
    int32_t a = addSource("Sales", "DSN=s;Pwd=x", "d");
    int32_t b = addSource("Stock", "DSN=t");
    int32_t id = addReport("Report");
    DocProp& p = load(id);
    p.cmbDataSource.pick("k" + str(a));

    // No comes first, while the entry is still there, to show that the question alone changes
    // nothing. The same entry is then deleted with Yes.
    desktop.answerMsgBox(mb::kNo);
    p.cmdDeleteDSN.click();
    ASSERT_EQ(desktop.messages().size(), 1u);
    const MsgBoxCall m = desktop.messages()[0];
    EXPECT_EQ(m.prompt, "Are you sure you want to delete\rdata source 'Sales' ?");
    EXPECT_EQ(m.icon(), mb::kQuestion);
    EXPECT_EQ(m.buttons(), mb::kYesNo);
    EXPECT_EQ(m.defaultButton(), mb::kDefaultButton1);
    EXPECT_EQ(m.title, "Quelora");
    EXPECT_EQ(comboKeys().size(), 2u);
    EXPECT_EQ(p.cmbDataSource.selectedItem()->key(), "k" + str(a));
    EXPECT_EQ(enabledButtons(), "Add Edit Delete EditSQL Import");

    desktop.answerMsgBox(mb::kYes);
    p.cmdDeleteDSN.click();
    // With the entry gone nothing is selected in its place: Stock stays in the list but is not
    // picked, so Edit and Delete go off.
    EXPECT_EQ(comboKeys(), std::vector<std::string>{"k" + str(b)});
    EXPECT_EQ(p.cmbDataSource.selectedItem(), nullptr);
    EXPECT_EQ(p.cmbDataSource.text(), "");
    EXPECT_EQ(p.cmbDataSource.toolTipText(), "");
    EXPECT_EQ(p.txtDataSource.text(), "");
    EXPECT_EQ(enabledButtons(), "Add EditSQL Import");
    EXPECT_EQ(app().GetDataSource(a), nullptr);
    // Two questions, one per click; a delete that works shows no further message.
    EXPECT_EQ(desktop.messages().size(), 2u);

    // Save now gives the report a blank data source.
    p.Save();
    EXPECT_EQ(stored(id)->DataSource()->IdDataSource(), 0);
    EXPECT_EQ(stored(id)->DataSource()->ConnectionString(), "");
}

TEST_F(DatabaseTabTest, DeleteRefusedByTheLibraryChangesNothing) {
    int32_t a = addSource("Sales", "DSN=s");
    int32_t id = addReport("Report");
    DocProp& p = load(id);
    p.cmbDataSource.pick("k" + str(a));
    // The entry is removed behind the panel's back, so the library has nothing left to delete when
    // the person answers Yes.
    auto gone = app().NewDataSource();
    gone->setIdDataSource(a);
    ASSERT_TRUE(gone->Delete());

    desktop.answerMsgBox(mb::kYes);
    p.cmdDeleteDSN.click();
    EXPECT_EQ(comboKeys(), std::vector<std::string>{"k" + str(a)});
    EXPECT_EQ(p.cmbDataSource.selectedItem()->key(), "k" + str(a));
    EXPECT_EQ(p.txtDataSource.text(), "DSN=s");
    // The one message is the question. The refusal is silent, and the item stays listed and
    // selected.
    EXPECT_EQ(desktop.messages().size(), 1u);
    EXPECT_EQ(enabledButtons(), "Add Edit Delete EditSQL Import");
}

TEST_F(DatabaseTabTest, LoadDatabaseTabFromTheHostReloadsTheShownReport) {
    int32_t a = addSource("Alpha", "DSN=a");
    int32_t id = addReport("Sales", true, Copy{a, "Alpha", "DSN=a", ""}, "SELECT 1");
    int32_t other = addReport("Other", true, std::nullopt, "SELECT 2");
    DocProp& p = load(id);
    // Added after the load, so it can only appear in the combo if the call below reads the
    // catalogue again.
    addSource("Beta", "DSN=b");
    // The id passed in does not choose the report: the tab still shows Sales with SELECT 1 and not
    // the other report's SELECT 2.
    p.LoadDatabaseTab(other);
    EXPECT_EQ(p.cmbDataSource.comboItems().count(), 2);
    EXPECT_EQ(p.cmbDataSource.selectedItem()->key(), "k" + str(a));
    EXPECT_EQ(p.txtSQLString.text(), "SELECT 1");
}

TEST_F(DatabaseTabTest, AFailingCatalogueEndsTheLoadWithoutOtherReportsValues) {
    int32_t a = addSource("Alpha", "DSN=a;Pwd=p");
    int32_t first = addReport("First", true, Copy{a, "Alpha", "DSN=a;Pwd=p", "d"}, "SELECT 1");
    int32_t second = addReport("Second", true, Copy{a, "Alpha", "DSN=a;Pwd=p", "d"}, "SELECT 2");
    // Fills the tab with the first report's values, so that something could be left standing when
    // the next load fails.
    DocProp& p = load(first);
    store->failOn("dataSources");
    load(second);
    EXPECT_EQ(p.cmbDataSource.comboItems().count(), 0);
    EXPECT_EQ(p.txtDataSource.text(), "");
    // The failure comes at the list of data sources, before the SQL text is set. Both boxes are
    // empty because they are cleared ahead of that step; otherwise a Save could store the first
    // report's values under the second.
    EXPECT_EQ(p.txtSQLString.text(), "");
    EXPECT_TRUE(desktop.messages().empty());
}

}  // namespace
}  // namespace qel
