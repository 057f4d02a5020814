// The data source dialog on its own, driven as a person would, against a real catalogue.
#include "dialogs/data_source_dialog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "library/credential_store.h"

#include "tests/support/panel_fixture.h"

namespace qel::testing {
namespace {

// Steps given to desktop.onModal run while show(true) is on, so they are registered before it and
// have to end the dialog themselves. The member dialog serves tests that need one dialog, while
// tests that loop over cases build a new frmDS each time, so that no field or isCancel value
// carries over.
class DataSourceDialogTest : public PanelTest {
  protected:
    frmDS dialog{rt};

    // The catalogue entry with this id, straight from the library.
    std::shared_ptr<DataSource> stored(int32_t id) { return app().GetDataSource(id); }

    // Goes around the dialog, so an editing test does not depend on adding. The check is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value.
    int32_t seed(const std::string& name, const std::string& conn, const std::string& desc = "",
                 const std::string& net = "", int16_t jet = 0) {
        auto ds = app().NewDataSource();
        ds->setName(name);
        ds->setConnectionString(conn);
        ds->setDescription(desc);
        ds->setConnectionStringNet(net);
        ds->setJet(jet);
        EXPECT_TRUE(ds->Save());
        return ds->IdDataSource();
    }

    // The error reporter's text for a library error caught by the Save button.
    static std::string saveError(const std::string& description) {
        // The parts are separated by a lone carriage return, and the tests compare the whole
        // prompt, so any change to the reporter's layout shows here.
        return "Number : " + std::to_string(liberr::kInvalidText) +
               "\rDescription : " + description + "\rSource : QEL\rOrigin : cmdSave_Click()";
    }
};

// Nothing is loaded or shown first: the values are those the dialog has straight after
// construction.
TEST_F(DataSourceDialogTest, DesignedState) {
    EXPECT_EQ(dialog.name(), "frmDS");
    EXPECT_EQ(dialog.caption(), "  Data Sources");
    EXPECT_EQ(dialog.Frame1.caption(), "Data Source Settings");
    EXPECT_EQ(dialog.Label1.caption(), "Name");
    EXPECT_EQ(dialog.Label2.caption(), "Description");
    EXPECT_EQ(dialog.Label3.caption(), "ConnectionString");
    EXPECT_EQ(dialog.Label4.caption(), ".Net ConnectionString");
    EXPECT_EQ(dialog.chkJet.caption(), "Jet");
    EXPECT_EQ(dialog.cmdSave.caption(), "&Save");
    EXPECT_EQ(dialog.cmdCancel.caption(), "&Cancel");
    EXPECT_TRUE(dialog.cmdCancel.cancel());
    EXPECT_FALSE(dialog.txtName.rich());
    for (TextBox* t : {&dialog.txtDescription, &dialog.txtConnString, &dialog.txtConnStringNet}) {
        EXPECT_TRUE(t->rich()) << t->name();
        EXPECT_TRUE(t->multiLine()) << t->name();
    }
    // Every field inside the frame; Jet on the name's line, right of it; the fields from top to
    // bottom in their order; Save left of Cancel below the frame.
    for (Control* c :
         {static_cast<Control*>(&dialog.txtName), static_cast<Control*>(&dialog.chkJet),
          static_cast<Control*>(&dialog.txtDescription),
          static_cast<Control*>(&dialog.txtConnString),
          static_cast<Control*>(&dialog.txtConnStringNet)})
        EXPECT_EQ(c->parent(), &dialog.Frame1) << c->name();
    EXPECT_EQ(dialog.chkJet.top(), dialog.txtName.top());
    // The edges may touch: a name field at 100 that is 50 wide allows Jet at 150, since 150 > 149.
    // The check on Save and Cancel below gives the same leeway.
    EXPECT_GT(dialog.chkJet.left(), dialog.txtName.left() + dialog.txtName.width() - 1);
    EXPECT_LT(dialog.txtName.top(), dialog.txtDescription.top());
    EXPECT_LT(dialog.txtDescription.top(), dialog.txtConnString.top());
    EXPECT_LT(dialog.txtConnString.top(), dialog.txtConnStringNet.top());
    EXPECT_GT(dialog.cmdSave.top(), dialog.Frame1.top() + dialog.Frame1.height());
    EXPECT_EQ(dialog.cmdSave.top(), dialog.cmdCancel.top());
    EXPECT_LT(dialog.cmdSave.left() + dialog.cmdSave.width(), dialog.cmdCancel.left() + 1);
    for (TextBox* t :
         {&dialog.txtName, &dialog.txtDescription, &dialog.txtConnString, &dialog.txtConnStringNet})
        EXPECT_EQ(t->text(), "") << t->name();
    EXPECT_EQ(dialog.chkJet.value(), 0);
    // Cancelled is the starting answer, so a caller that finds no successful save reads it as a
    // cancel.
    EXPECT_TRUE(dialog.isCancel());
    EXPECT_EQ(dialog.qelDataSource(), nullptr);
}

TEST_F(DataSourceDialogTest, TheTestButtonSitsInTheButtonRowAndNeedsATester) {
    // On the row of Save and Cancel, at its other end, clear of them and below the frame.
    EXPECT_EQ(dialog.cmdTest.caption(), "&Test");
    EXPECT_EQ(dialog.cmdTest.parent(), &dialog);
    EXPECT_EQ(dialog.cmdTest.top(), dialog.cmdSave.top());
    EXPECT_EQ(dialog.cmdTest.height(), dialog.cmdSave.height());
    // Stricter than the check between Save and Cancel: Test and Save may not even touch.
    EXPECT_LT(dialog.cmdTest.left() + dialog.cmdTest.width(), dialog.cmdSave.left());
    EXPECT_GE(dialog.cmdTest.left(), dialog.Frame1.left());
    // A runtime without a tester (a bare embedding) offers no test.
    desktop.onModal("frmDS", [&](Form&) {
        EXPECT_FALSE(dialog.cmdTest.visible());
        dialog.cmdCancel.click();
    });
    dialog.AddDataSource();
    dialog.show(true);
    EXPECT_TRUE(dialog.isCancel());
}

// Each case goes through the whole path: add, type, save, and read back by id from the library.
// Comparing with the dialog's own object would not prove that anything was stored.
TEST_F(DataSourceDialogTest, AddSavesEveryFieldExactly) {
    struct Case {
        std::string name, conn, desc, net;
        bool jet;
    };
    // The cases cover Jet on and off, blank but not empty required fields, both kinds of quotes,
    // semicolons, letters beyond ASCII and line ends inside a description.
    const Case cases[] = {
        {"Sales", "DSN=sales;Uid=u;Pwd=p", "The sales data", "Server=s;Database=d", true},
        // Blanks are accepted; quotes and semicolons are stored as they are.
        {"   ", " ", "", "", false},
        {"O'Brien \"Q\"; x", "Provider='a;b';Data Source=\"c\";", "it's; \"d\"", "n;'", false},
        {"Čaj ünïcode", "Server=ž", "multi\r\nline\r\n", "", true},
    };
    for (const Case& c : cases) {
        frmDS d(rt);
        d.AddDataSource();
        EXPECT_TRUE(d.loaded());
        EXPECT_TRUE(d.isCancel());
        ASSERT_NE(d.qelDataSource(), nullptr);
        // Id 0 marks an entry not yet stored. After the save the same object carries a positive
        // id.
        EXPECT_EQ(d.qelDataSource()->IdDataSource(), 0);
        desktop.onModal("frmDS", [&](Form&) {
            d.txtName.type(c.name);
            // A new entry starts with Jet at 0, so a single toggle gives 1.
            if (c.jet) d.chkJet.toggle();
            d.txtDescription.type(c.desc);
            d.txtConnString.type(c.conn);
            d.txtConnStringNet.type(c.net);
            d.cmdSave.click();
            EXPECT_FALSE(d.visible());
        });
        d.show(true);
        EXPECT_FALSE(d.isCancel()) << c.name;
        const int32_t id = d.qelDataSource()->IdDataSource();
        ASSERT_GT(id, 0);
        auto s = stored(id);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Name(), c.name);
        EXPECT_EQ(s->ConnectionString(), c.conn);
        EXPECT_EQ(s->Description(), c.desc);
        EXPECT_EQ(s->ConnectionStringNet(), c.net);
        EXPECT_EQ(s->Jet(), c.jet ? 1 : 0);
        // Comes last because unloading drops the dialog's data source, from which the id was read.
        d.unload();
    }
    // One entry for each case: a save that inserted twice, or replaced an earlier entry, would
    // change the count.
    EXPECT_EQ(app().DataSources().size(), std::size(cases));
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_F(DataSourceDialogTest, EmptyRequiredFieldsAreRefusedWithTheirMessageAndFocus) {
    struct Case {
        std::string name, conn, message;
        // A pointer to member names the field before any dialog exists. It is applied with
        // d.*c.focus to the dialog of the current round.
        TextBox frmDS::*focus;
    };
    const Case cases[] = {
        {"", "DSN=x", "Complete the field 'Name' !", &frmDS::txtName},
        {"Sales", "", "Complete the field 'Connection string' !", &frmDS::txtConnString},
        // With both empty only the first message shows.
        {"", "", "Complete the field 'Name' !", &frmDS::txtName},
    };
    for (const Case& c : cases) {
        // Without this the messages of earlier rounds would add up and the count of one would fail
        // from the second case on.
        desktop.clearCalls();
        frmDS d(rt);
        d.AddDataSource();
        desktop.onModal("frmDS", [&](Form&) {
            d.txtName.type(c.name);
            d.txtConnString.type(c.conn);
            d.txtDescription.type("desc");  // leaves the focus elsewhere
            d.cmdSave.click();
            // A refused save leaves the dialog open, so the steps have to cancel it or show would
            // not return.
            EXPECT_TRUE(d.visible());
            EXPECT_TRUE((d.*c.focus).hasFocus()) << c.message;
            d.cmdCancel.click();
        });
        d.show(true);
        ASSERT_EQ(desktop.messages().size(), 1u);
        const MsgBoxCall m = desktop.messages()[0];
        EXPECT_EQ(m.prompt, c.message);
        EXPECT_EQ(m.icon(), mb::kCritical);
        EXPECT_EQ(m.buttons(), mb::kOKOnly);
        EXPECT_EQ(m.title, "Quelora");
        EXPECT_TRUE(d.isCancel());
    }
    EXPECT_TRUE(app().DataSources().empty());
    // The check on the fields comes before the store is called: no insert was even tried.
    EXPECT_EQ(store->callCount("insertDataSource"), 0);
}

TEST_F(DataSourceDialogTest, CancelEscapeAndCloseBoxLeaveIsCancelAndStoreNothing) {
    // Three ways out that share one expected result. The required fields are filled in, so a way
    // out that saved by mistake would succeed and leave an entry.
    const std::function<void(frmDS&)> ways[] = {
        [](frmDS& d) { d.cmdCancel.click(); },
        [](frmDS& d) { d.pressEscape(); },
        [](frmDS& d) { d.requestClose(); },
    };
    for (const auto& leave : ways) {
        frmDS d(rt);
        d.AddDataSource();
        desktop.onModal("frmDS", [&](Form&) {
            d.txtName.type("Sales");
            d.txtConnString.type("DSN=sales");
            leave(d);
        });
        d.show(true);
        EXPECT_TRUE(d.isCancel());
        EXPECT_FALSE(d.visible());
    }
    EXPECT_TRUE(app().DataSources().empty());
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_F(DataSourceDialogTest, EditFillsTheFieldsAndSaveRewritesTheEntry) {
    const int32_t id = seed("Sales", "DSN=sales;Pwd=secret", "old", "Server=s", 1);
    // The data source has to be set before EditDataSource, which fills the fields from it. Setting
    // it alone does not change isCancel.
    dialog.setQelDataSource(app().GetDataSource(id));
    EXPECT_TRUE(dialog.isCancel());
    dialog.EditDataSource();
    // The dialog's own field keeps the whole connection string: editing it is its job.
    EXPECT_EQ(dialog.txtName.text(), "Sales");
    EXPECT_EQ(dialog.txtConnString.text(), "DSN=sales;Pwd=secret");
    EXPECT_EQ(dialog.txtConnStringNet.text(), "Server=s");
    EXPECT_EQ(dialog.txtDescription.text(), "old");
    EXPECT_EQ(dialog.chkJet.value(), 1);

    desktop.onModal("frmDS", [&](Form&) {
        dialog.txtName.type("Sales 2");
        // Jet was loaded as 1, so this turns it off.
        dialog.chkJet.toggle();
        // Emptying an optional field has to overwrite the old text and not count as unchanged.
        dialog.txtDescription.type("");
        dialog.cmdSave.click();
    });
    dialog.show(true);
    EXPECT_FALSE(dialog.isCancel());
    auto s = stored(id);
    EXPECT_EQ(s->Name(), "Sales 2");
    EXPECT_EQ(s->Jet(), 0);
    EXPECT_EQ(s->Description(), "");
    // The connection string was not touched in the dialog, so it must come through the save with
    // its password intact.
    EXPECT_EQ(s->ConnectionString(), "DSN=sales;Pwd=secret");
    // Still one entry: the save kept the id and rewrote the row.
    EXPECT_EQ(app().DataSources().size(), 1u);
}

TEST_F(DataSourceDialogTest, TheOwnerGetsThePasswordBackAndAnotherPersonSeesTheStringWithout) {
    // A person is played by a credential store together with a new Application, while the
    // catalogue store underneath stays the same. The credential store is set for the whole
    // process, so it is exchanged before each Application is made.
    auto ann = std::make_shared<MemoryCredentialStore>();
    setPersonalCredentialStore(ann);
    auto ownApp = std::make_shared<Application>(store);
    rt.setApplication(ownApp);
    // The password is in braces, where a semicolon is plain text and a doubled closing brace
    // stands for one: {a;b}}c} means a;b}c. Code that stops at the first semicolon or closing
    // brace would leave the rest of it in the catalogue.
    const std::string typed =
        "Driver={PostgreSQL Unicode};Server=wh;Uid=ann;Pwd={Zq;9}}x%{br}}ace}";
    frmDS d(rt);
    d.AddDataSource();
    desktop.onModal("frmDS", [&](Form&) {
        d.txtName.type("Sales");
        d.txtConnString.type(typed);
        d.cmdSave.click();
    });
    d.show(true);
    const int32_t id = d.qelDataSource()->IdDataSource();
    d.unload();
    // Looks for a fragment from the start of the password, so a part left behind is found as well
    // as the whole. All the rows are searched, not just the new one.
    for (const ConnectionRow& row : store->connectionRows())
        EXPECT_EQ(row.connectionString.find("Zq"), std::string::npos) << row.connectionString;

    frmDS again(rt);
    again.setQelDataSource(ownApp->GetDataSource(id));
    again.EditDataSource();
    // The string must come back exactly as typed, with its braces and doubled characters.
    EXPECT_EQ(again.txtConnString.text(), typed);
    again.unload();

    // An empty credential store over the same catalogue is the other person. The entry still
    // opens, but the Pwd part is gone and no message is shown.
    setPersonalCredentialStore(std::make_shared<MemoryCredentialStore>());
    rt.setApplication(std::make_shared<Application>(store));
    frmDS bobs(rt);
    bobs.setQelDataSource(rt.app().GetDataSource(id));
    bobs.EditDataSource();
    EXPECT_EQ(bobs.txtConnString.text(), "Driver={PostgreSQL Unicode};Server=wh;Uid=ann");
    bobs.unload();
    EXPECT_TRUE(desktop.messages().empty());
    // Back to no personal store, so that later tests in this process do not use this one.
    setPersonalCredentialStore(nullptr);
}

TEST_F(DataSourceDialogTest, APasswordThatCannotBeKeptIsSaidAndTheEntryIsSavedWithoutIt) {
    const std::string file = (tempDir() / "credentials").string();
    { std::ofstream(file) << "# kept\n"; }
    // Mode 0644 lets the group and others read the file. That is the condition under which the
    // password is not kept here.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    setPersonalCredentialStore(std::make_shared<FileCredentialStore>(file));
    rt.setApplication(std::make_shared<Application>(store));
    frmDS d(rt);
    d.AddDataSource();
    desktop.onModal("frmDS", [&](Form&) {
        d.txtName.type("Sales");
        d.txtConnString.type("DSN=sales;Uid=ann;Pwd=Zq9secret");
        d.cmdSave.click();
        // The failure to keep the password does not stop the save: the dialog closes as after a
        // success.
        EXPECT_FALSE(d.visible());
    });
    d.show(true);
    // Reset before the next ASSERT, which would leave the test at once and keep the file store set
    // for the tests that follow.
    setPersonalCredentialStore(nullptr);
    ASSERT_EQ(desktop.messages().size(), 1u);
    EXPECT_NE(
        desktop.messages()[0].prompt.find("Your password for 'Sales' could not be stored on this "
                                          "computer"),
        std::string::npos)
        << desktop.messages()[0].prompt;
    EXPECT_EQ(desktop.messages()[0].prompt.find("Zq9"), std::string::npos);
    // The catalogue gets the string without the Pwd part, although the password found no other
    // place.
    EXPECT_EQ(stored(d.qelDataSource()->IdDataSource())->ConnectionString(), "DSN=sales;Uid=ann");
}

// Filling from no data source counts as nothing to fill: the dialog loads and no error is
// reported.
TEST_F(DataSourceDialogTest, EditWithoutADataSourceLeavesTheFieldsEmpty) {
    dialog.EditDataSource();
    EXPECT_TRUE(dialog.loaded());
    EXPECT_EQ(dialog.txtName.text(), "");
    EXPECT_EQ(dialog.txtConnString.text(), "");
    EXPECT_TRUE(desktop.messages().empty());
}

// The separator is put into one field at a time, so each message must name the field that holds
// it. The required fields are filled, which gets the save past its own checks and on to the
// library's refusal.
TEST_F(DataSourceDialogTest, PackSeparatorIsRefusedAndReportedWhileTheDialogStaysOpen) {
    struct Case {
        std::string name, conn, desc, description;
    };
    const Case cases[] = {
        {"Sa#$#les", "DSN=s", "",
         "The data source's name must not contain the characters \"#$#\"."},
        {"Sales", "DSN=s;Pwd=top#$#secret", "",
         "The data source's connection string must not contain the characters \"#$#\"."},
        {"Sales", "DSN=s", "a#$#b",
         "The data source's description must not contain the characters \"#$#\"."},
    };
    for (const Case& c : cases) {
        desktop.clearCalls();
        frmDS d(rt);
        d.AddDataSource();
        desktop.onModal("frmDS", [&](Form&) {
            d.txtName.type(c.name);
            d.txtConnString.type(c.conn);
            d.txtDescription.type(c.desc);
            d.cmdSave.click();
            EXPECT_TRUE(d.visible());
            d.cmdCancel.click();
        });
        d.show(true);
        ASSERT_EQ(desktop.messages().size(), 1u);
        const MsgBoxCall m = desktop.messages()[0];
        EXPECT_EQ(m.prompt, saveError(c.description));
        EXPECT_EQ(m.icon(), mb::kCritical);
        EXPECT_EQ(m.title, "Quelora");
        // The secret never reaches a message.
        EXPECT_EQ(m.prompt.find("secret"), std::string::npos);
        EXPECT_TRUE(d.isCancel());
        // The handler leaves no error pending once it has reported it.
        EXPECT_EQ(rt.Err().Number, 0);
    }
    EXPECT_TRUE(app().DataSources().empty());
}

TEST_F(DataSourceDialogTest, LibraryFailureIsReportedAndTheSecondTrySaves) {
    // The failure applies to one call: the first click runs into it and the second one gets
    // through.
    store->failOn("insertDataSource");
    dialog.AddDataSource();
    desktop.onModal("frmDS", [&](Form&) {
        dialog.txtName.type("Sales");
        dialog.txtConnString.type("DSN=sales;Password=hunter2");
        dialog.cmdSave.click();
        EXPECT_TRUE(dialog.visible());
        // A failed save must not count as done, or the caller would take the entry as stored.
        EXPECT_TRUE(dialog.isCancel());
        dialog.cmdSave.click();
    });
    dialog.show(true);
    ASSERT_EQ(desktop.messages().size(), 1u);
    EXPECT_EQ(desktop.messages()[0].prompt,
              "Number : " + std::to_string(liberr::kCatalogue) +
                  "\rDescription : Injected failure\rSource : QEL\rOrigin : cmdSave_Click()");
    EXPECT_FALSE(dialog.isCancel());
    // The first try left nothing behind, so the retry makes one entry and not two.
    ASSERT_EQ(app().DataSources().size(), 1u);
    EXPECT_EQ(app().DataSources()[0]->Name(), "Sales");
}

TEST_F(DataSourceDialogTest, SaveWithoutADataSourceIsReported) {
    // Loads the dialog without AddDataSource or EditDataSource, so it has no data source. Both
    // required fields are filled below, or their messages would come before the error meant here.
    dialog.ensureLoaded();
    desktop.onModal("frmDS", [&](Form&) {
        dialog.txtName.type("Sales");
        dialog.txtConnString.type("DSN=sales");
        dialog.cmdSave.click();
        dialog.cmdCancel.click();
    });
    dialog.show(true);
    ASSERT_EQ(desktop.messages().size(), 1u);
    EXPECT_EQ(desktop.messages()[0].prompt,
              "Number : 91\rDescription : Object variable or With block variable not set\r"
              "Source : QELDocProp\rOrigin : cmdSave_Click()");
}

TEST_F(DataSourceDialogTest, EveryUseAfterAnUnloadStartsFromTheDesignedState) {
    const int32_t id = seed("Sales", "DSN=sales", "d", "n", 1);
    dialog.setQelDataSource(app().GetDataSource(id));
    dialog.EditDataSource();
    // The caption is set from outside, as a caller might, to show that unloading brings back the
    // designed one too.
    dialog.setCaption("Edit Data Source");
    desktop.onModal("frmDS", [&](Form&) { dialog.cmdSave.click(); });
    dialog.show(true);
    EXPECT_FALSE(dialog.isCancel());
    dialog.unload();

    // The same object is read again after its unload. What is left from the edit would otherwise
    // turn up in the next add.
    EXPECT_EQ(dialog.caption(), "  Data Sources");
    EXPECT_EQ(dialog.txtName.text(), "");
    EXPECT_EQ(dialog.txtDescription.text(), "");
    EXPECT_EQ(dialog.txtConnString.text(), "");
    EXPECT_EQ(dialog.txtConnStringNet.text(), "");
    EXPECT_EQ(dialog.chkJet.value(), 0);
    EXPECT_EQ(dialog.qelDataSource(), nullptr);
    dialog.AddDataSource();
    EXPECT_TRUE(dialog.isCancel());
    desktop.onModal("frmDS", [&](Form&) {
        EXPECT_EQ(dialog.txtName.text(), "");
        dialog.cmdCancel.click();
    });
    dialog.show(true);
    // One show for the edit and one for the add: the unloaded dialog could be shown again.
    EXPECT_EQ(desktop.modalShows().size(), 2u);
}

}  // namespace
}  // namespace qel::testing
