// Rights in the host: the Users window's logins and groups and the Folder rights window, driven
// as a person would. On SQLite they are recorded (every right held); on the PostgreSQL server of
// the tests (label postgres) a reader and an editor see only what they may read, have greyed out
// what they may not do, and a refusal that still reaches them changes nothing on screen.
#include <gtest/gtest.h>

#include "docprop/docprop.h"
#include "host/folder_rights.h"
#include "host/host_session.h"
#include "host/startup.h"
#include "host/user_admin.h"
#include "library/application.h"
#include "tests/host/host_fixture.h"
#include "tests/host/rights_fixture.h"

namespace qel::testing {
namespace {

using host::frmFolderRights;
using host::frmUsers;

// Group names match whatever their case and outer blanks, by name or by title; other text becomes
// a login, trimmed at its ends only. "  Read Only " is the near miss: it begins like a group, yet
// has to come back as the login "Read Only" with no group.
TEST(FolderGrantNames, AGroupIsNamedByItsNameOrTitleAndAnythingElseIsALogin) {
    const struct {
        const char* text;
        std::optional<RightsGroup> group;
        const char* login;
    } cases[] = {
        {"read", RightsGroup::Read, ""},
        {" EDIT ", RightsGroup::Edit, ""},
        {"datasources", RightsGroup::DataSources, ""},
        {"Data sources", RightsGroup::DataSources, ""},
        {"Admin", RightsGroup::Admin, ""},
        {"Administer", RightsGroup::Admin, ""},
        {"bob", std::nullopt, "bob"},
        {"  Read Only ", std::nullopt, "Read Only"},
    };
    for (const auto& c : cases) {
        const std::optional<FolderGrant> g = host::grantFor(c.text);
        // Stops the test here when no grant comes back, since the checks below dereference the
        // optional.
        ASSERT_TRUE(g) << c.text;
        EXPECT_EQ(g->group, c.group) << c.text;
        EXPECT_EQ(g->login, c.login) << c.text;
        // A new grant starts at read whatever was typed, even for "edit" and "admin": the text
        // picks who gets the grant, not how much they may do. Raising it to edit is a separate
        // step in the Folder rights window.
        EXPECT_EQ(g->level, FolderAccess::Read) << c.text;
    }
    // Blank text gives no grant at all, rather than a grant for a login with an empty name.
    EXPECT_FALSE(host::grantFor("   "));
    EXPECT_FALSE(host::grantFor(""));
}

// The helpers open a real window modally, run the test's steps while it is up and close it again.
// What the steps left behind is then read through the library, so a test can tell what was stored
// from what the window merely showed.
class RecordedRightsTest : public SampleTest {
  protected:
    void users(const std::function<void(frmUsers&)>& steps) {
        frmUsers window(rt, sample.idUser, [](int32_t) { return true; });
        // The handler is registered before the window is shown, because show(true) is what runs
        // it. It captures the window and the steps by reference, which holds because both outlive
        // that call.
        desktop.onModal("frmUsers", [&](Form&) {
            steps(window);
            // Steps may close the window themselves, so Close is clicked only while it is still
            // loaded.
            if (window.loaded()) window.cmdClose.click();
        });
        window.show(true);
        window.unload();
    }
    // Works like users(), for one folder. The name is handed over apart from the id and is what
    // the window's captions quote, so a caller passes the pair that belongs together.
    void folderRights(int32_t idFolder, const std::string& name,
                      const std::function<void(frmFolderRights&)>& steps) {
        frmFolderRights window(rt, idFolder, name);
        desktop.onModal("frmFolderRights", [&](Form&) {
            steps(window);
            if (window.loaded()) window.cmdClose.click();
        });
        window.show(true);
        window.unload();
    }
    // Reads the logins afresh on each call, so the answer is what the catalogue holds now. The
    // reference points into the member vector and is good only until the next call replaces it;
    // use it within one expression, as the tests do. An unknown id throws instead of returning an
    // empty entry that could pass for a user without a login.
    const UserLogin& stored(int32_t idUser) {
        logins = app().GetUserLogins();
        for (const UserLogin& l : logins)
            if (l.idUser == idUser) return l;
        throw std::runtime_error("no user " + std::to_string(idUser));
    }
    // Keeps the entries alive that stored() returns references to.
    std::vector<UserLogin> logins;
};

// Goes through the window twice: first to set a login and groups and to decline a removal, then to
// try a login already taken and to remove it for good. Between the two, and at the end, the
// catalogue is read directly.
TEST_F(RecordedRightsTest, TheUsersWindowRecordsEachUsersLoginAndGroups) {
    users([&](frmUsers& w) {
        EXPECT_EQ(w.lblRights.caption(),
                  "Logins and groups are recorded; PostgreSQL enforces them once rights are on.");
        w.lstUsers.clickItem(itemKey(sample.idOtherUser));
        // The answer is queued before the click that asks for it, because the click runs the whole
        // exchange before it returns. The same order holds wherever a test answers an input or
        // message box.
        desktop.answerInput("mihai");
        w.cmdLogin.click();
        EXPECT_EQ(desktop.inputs().back().prompt, "Login of Mihai Ionescu on the database server:");
        EXPECT_EQ(w.lstUsers.selectedItem()->subItem(2), "mihai");

        // Each toggle takes effect at once, with no step to confirm it. Data sources goes on and
        // off again, so the groups column reads "Edit, Data sources" and then "Edit", which shows
        // that taking one group away leaves the other.
        w.chkEdit.toggle();
        w.chkDataSources.toggle();
        EXPECT_EQ(w.lstUsers.selectedItem()->subItem(3), "Edit, Data sources");
        w.chkDataSources.toggle();
        EXPECT_EQ(w.lstUsers.selectedItem()->subItem(3), "Edit");
        EXPECT_EQ(w.chkEdit.value(), 1);
        EXPECT_EQ(w.chkDataSources.value(), 0);

        // Another user shows their own; coming back shows Mihai's as stored.
        w.lstUsers.clickItem(itemKey(sample.idUser));
        EXPECT_EQ(w.chkEdit.value(), 0);
        w.lstUsers.clickItem(itemKey(sample.idOtherUser));
        EXPECT_EQ(w.chkEdit.value(), 1);

        // An emptied box asks before the login goes; No keeps it.
        desktop.answerInput("");
        // Two answers are needed for one click: the empty text for the input box, then No for the
        // question it leads to.
        desktop.answerMsgBox(mb::kNo);
        w.cmdLogin.click();
        EXPECT_EQ(desktop.lastMessage().prompt,
                  "Take the login \"mihai\" away from Mihai Ionescu? Without one they cannot open "
                  "the shared catalogue.");
        EXPECT_EQ(w.lstUsers.selectedItem()->subItem(2), "mihai");
    });
    // Checked after the window has closed, so it is the stored login that counts: the declined
    // removal must not have reached the catalogue.
    EXPECT_EQ(stored(sample.idOtherUser).login, "mihai");
    EXPECT_EQ(stored(sample.idOtherUser).groups, std::vector<RightsGroup>{RightsGroup::Edit});

    // Taken away for good; and a login another user has is refused with the library's text,
    // the list still showing what is stored.
    users([&](frmUsers& w) {
        // The refusal comes first and the removal second for a reason: once the other user has
        // lost "mihai", the login would be free and there would be nothing to refuse.
        w.lstUsers.clickItem(itemKey(sample.idUser));
        desktop.answerInput("mihai");
        w.cmdLogin.click();
        EXPECT_NE(desktop.lastMessage().prompt.find("mihai"), std::string::npos)
            << desktop.lastMessage().prompt;
        EXPECT_EQ(w.lstUsers.selectedItem()->subItem(2), "");
        w.lstUsers.clickItem(itemKey(sample.idOtherUser));
        desktop.answerInput("");
        desktop.answerMsgBox(mb::kYes);
        w.cmdLogin.click();
        EXPECT_EQ(w.lstUsers.selectedItem()->subItem(2), "");
    });
    EXPECT_EQ(stored(sample.idUser).login, "");
    EXPECT_EQ(stored(sample.idOtherUser).login, "");
}

TEST_F(RecordedRightsTest, GivingUpAdministeringOneselfIsAskedFirst) {
    // Sets up a working user who administers and has a second group, so that the test can show
    // Admin being given up while the other groups stay.
    app().SetUserLogin(sample.idUser, "ana");
    app().SetUserGroups(sample.idUser, {RightsGroup::Edit, RightsGroup::Admin});
    users([&](frmUsers& w) {
        // Nothing has been clicked yet: the window must open on the user it was constructed with.
        // The toggles below rely on this, as they act on the selected row.
        ASSERT_EQ(w.lstUsers.selectedItem()->text(), "Ana Popescu") << "the working user";
        desktop.answerMsgBox(mb::kNo);
        w.chkAdmin.toggle();
        EXPECT_EQ(desktop.lastMessage().prompt,
                  "Stop administering this catalogue yourself? Only another administrator can "
                  "give it back.");
        // The toggle has already flipped the box by the time the question is answered, so No has
        // to put it back to 1.
        EXPECT_EQ(w.chkAdmin.value(), 1) << "the box shows what is stored";
        // Another group of one's own is changed without a question.
        const size_t asked = desktop.messages().size();
        w.chkRead.toggle();
        EXPECT_EQ(desktop.messages().size(), asked);
        desktop.answerMsgBox(mb::kYes);
        w.chkAdmin.toggle();
        EXPECT_EQ(w.chkAdmin.value(), 0);
    });
    // The vectors are compared in order. Read was added last, after Edit was already there, yet is
    // expected first, so the stored order does not follow the order of the clicks.
    EXPECT_EQ(stored(sample.idUser).groups,
              (std::vector<RightsGroup>{RightsGroup::Read, RightsGroup::Edit}));
}

// Starts with a new folder that has no grants, builds up two, and checks them in the catalogue; a
// second window then removes one, which shows that grants are loaded back as well as saved.
TEST_F(RecordedRightsTest, TheFolderRightsWindowRecordsWhoMayReadAndEdit) {
    const int32_t hr = app().CreateCategory(kRootCategory, "HR");
    folderRights(hr, "HR", [&](frmFolderRights& w) {
        EXPECT_EQ(w.lblFolder.caption(), "The folder \"HR\" has no rights of its own.");
        EXPECT_EQ(w.lblHow.caption(), "The folder above decides, and at the top the groups.");
        EXPECT_EQ(w.lblAsk.caption(), "");
        EXPECT_FALSE(w.cmdRemove.enabled());

        // "admin" resolves to the group, so the row shows its title, "Group Administer", not the
        // typed word. The new row is also the selected one, which is why the next clicks need no
        // selection of their own.
        desktop.answerInput("admin");
        w.cmdAdd.click();
        EXPECT_EQ(w.lstGrants.selectedItem()->text(), "Group Administer");
        EXPECT_EQ(w.lstGrants.selectedItem()->subItem(1), "read");
        // The grant is already at read, so only the step up to edit is on offer.
        EXPECT_FALSE(w.cmdRead.enabled());
        w.cmdEdit.click();
        EXPECT_EQ(w.lstGrants.selectedItem()->subItem(1), "read and edit");

        desktop.answerInput("bob");
        w.cmdAdd.click();
        EXPECT_EQ(w.lstGrants.selectedItem()->text(), "Login bob");
        EXPECT_EQ(w.lstGrants.listItems().count(), 2);
        // Adding one already there adds nothing.
        desktop.answerInput("Admin");
        // "Admin" differs in case from the "admin" typed earlier but names the same group, so the
        // count stays at 2. The edit level given above survives as well, as the stored grants show
        // after the window closes.
        w.cmdAdd.click();
        EXPECT_EQ(w.lstGrants.listItems().count(), 2);
        EXPECT_EQ(w.lblFolder.caption(), "Who may use the folder \"HR\":");
    });
    const std::vector<FolderGrant> expected = {{RightsGroup::Admin, "", FolderAccess::Edit},
                                               {std::nullopt, "bob", FolderAccess::Read}};
    EXPECT_EQ(app().GetFolderRights(hr), expected);

    folderRights(hr, "HR", [&](frmFolderRights& w) {
        // Rows count from 1, and the group was added before the login, so item 1 is the Administer
        // grant and "bob" is what remains.
        w.lstGrants.clickItem(w.lstGrants.listItems().item(1).key());
        w.cmdRemove.click();
        EXPECT_EQ(w.lstGrants.listItems().count(), 1);
    });
    EXPECT_EQ(app().GetFolderRights(hr),
              (std::vector<FolderGrant>{{std::nullopt, "bob", FolderAccess::Read}}));
}

// On SQLite every right is held: nothing is greyed out for rights, as before.
TEST_F(RecordedRightsTest, OnSQLiteEveryRightIsHeldAndNothingIsGreyedForRights) {
    host::HostSession session(rt, panel());
    // The user is set before the tree is read, and the item is selected only after that, since the
    // selection is looked up in the tree that refresh() fills.
    session.setUser(sample.idUser);
    session.refresh();
    EXPECT_FALSE(session.rights().enforced);
    ASSERT_TRUE(session.select(host::Item::of(*session.tree().findDocument(sample.idShowcase))));
    const host::Allowed may = session.allowed();
    EXPECT_TRUE(may.create && may.change && may.checkOut && may.administer && may.dataSources);
    EXPECT_FALSE(may.breakCheckOut) << "nobody has it";
    // Another user's check-out: theirs to change, and there to be broken.
    ASSERT_TRUE(session.select(host::Item::of(*session.tree().findDocument(sample.idCheckedOut))));
    // Holding every right does not override a check-out: the same session that could change the
    // showcase may not change this document while another user has it.
    EXPECT_FALSE(session.allowed().change);
    EXPECT_TRUE(session.allowed().breakCheckOut);
}

// ---- Enforced, on the PostgreSQL server of the tests ----

class PostgresRightsTest : public PostgresRightsFixture {
  protected:
    // A person's window logic over their own panel and connection.
    struct Desk {
        // Order matters: members are destroyed in reverse, so the session goes first, then the
        // panel, then the person whose runtime both were built on. Holding each by pointer also
        // keeps its address unchanged when a Desk is returned or moved.
        std::unique_ptr<Person> person;
        std::unique_ptr<DocProp> panel;
        std::unique_ptr<host::HostSession> session;
        ScriptedDesktop& desktop() { return person->desktop; }
    };
    // Login and user id are passed separately and are not matched up here, so a caller must give
    // the pair that belongs together. An empty login connects as the server's own, which
    // administers the catalogue.
    Desk sitDown(const std::string& login, int32_t idUser) {
        Desk d;
        d.person = signIn(login);
        d.panel = std::make_unique<DocProp>(d.person->rt);
        d.session = std::make_unique<host::HostSession>(d.person->rt, *d.panel);
        d.session->setUser(idUser);
        d.session->refresh();
        return d;
    }
    // Finds the first node of that name, parents before children and the recycle bin last, so a
    // live item wins over a deleted one of the same name. The walk goes on after a match, but the
    // check on found keeps the first. The result is null when this person's tree has no such node,
    // and otherwise points into the session's tree.
    static const host::CatalogueNode* named(const host::HostSession& s, const std::string& name) {
        const host::CatalogueNode* found = nullptr;
        std::function<void(const host::CatalogueNode&)> walk = [&](const host::CatalogueNode& n) {
            if (n.name == name && !found) found = &n;
            for (const auto& c : n.children) walk(*c);
        };
        for (const auto& r : s.tree().roots()) walk(*r);
        if (s.tree().recycleBin()) walk(*s.tree().recycleBin());
        return found;
    }
    // False when the person cannot see the item as well as when selecting it fails, so an
    // assertion on it covers both.
    static bool show(Desk& d, const std::string& name) {
        const host::CatalogueNode* node = named(*d.session, name);
        return node && d.session->select(host::Item::of(*node));
    }
    // List items are numbered from 1, hence the inclusive upper bound.
    static std::vector<std::string> listed(const ListView& list) {
        std::vector<std::string> out;
        for (int i = 1; i <= list.listItems().count(); ++i)
            out.push_back(list.listItems().item(i).text());
        return out;
    }
};

TEST_F(PostgresRightsTest, AReaderSeesWhatTheyMayReadAndHasEveryChangeGreyedOut) {
    Desk d = sitDown(readerLogin, idReader);
    host::HostSession& s = *d.session;
    // SetUp grants Customers to administrators alone. Both the folder and the report inside it
    // must be missing from the reader's tree, while Products, granted to the Read group, must be
    // there.
    EXPECT_FALSE(named(s, "Customers"));
    EXPECT_FALSE(named(s, "Top customers"));
    ASSERT_TRUE(named(s, "Products"));

    // The showcase links to "Top customers": the reader's lists leave it out, no empty row.
    ASSERT_TRUE(show(d, "Sales by region"));
    EXPECT_EQ(s.status(),
              "You may only read \"Sales by region\": ask a catalogue administrator if you need "
              "to change it.");
    const std::vector<std::string> related = listed(d.panel->lstRelated);
    EXPECT_EQ(std::count(related.begin(), related.end(), "Top customers"), 0);
    EXPECT_EQ(std::count(related.begin(), related.end(), ""), 0);
    // Without this the two zero counts above would also pass on a list that had lost all its rows.
    EXPECT_FALSE(related.empty()) << "the links the reader may see stay";

    const host::Allowed may = s.allowed();
    // The flags are joined with "or", so a single permission left on fails the check.
    EXPECT_FALSE(may.create || may.change || may.checkOut || may.restore || may.emptyBin ||
                 may.breakCheckOut || may.administer || may.dataSources);
    // The panel is read only, as for a report someone else has checked out.
    for (const CommandButton* b :
         {&d.panel->cmdAddRelated, &d.panel->cmdDelRelated, &d.panel->cmdReferences,
          &d.panel->cmdEditSQL, &d.panel->cmdAddDSN, &d.panel->cmdEditDSN, &d.panel->cmdDeleteDSN})
        EXPECT_FALSE(b->enabled()) << b->name();
    EXPECT_TRUE(d.panel->cmdOpenRelated.enabled()) << "reading stays";

    // The Users window lists the users, says whom to ask and offers no change.
    frmUsers users(d.person->rt, idReader, [](int32_t) { return true; });
    d.desktop().onModal("frmUsers", [&](Form&) {
        EXPECT_EQ(users.lblRights.caption(),
                  "Only a catalogue administrator changes users, logins and groups: ask one.");
        for (const Control* c : std::initializer_list<const Control*>{
                 &users.cmdAdd, &users.cmdRename, &users.cmdRemove, &users.cmdLogin,
                 &users.cmdWorkAs, &users.chkRead, &users.chkEdit, &users.chkAdmin})
            EXPECT_FALSE(c->enabled()) << c->name();
        EXPECT_NE(users.lblWorkingAs.caption().find("Rita Reader"), std::string::npos)
            << users.lblWorkingAs.caption();
        users.cmdClose.click();
    });
    users.show(true);
    users.unload();

    // Products' rights are there to read, not to change.
    frmFolderRights rights(d.person->rt, idProducts, "Products");
    d.desktop().onModal("frmFolderRights", [&](Form&) {
        // The one row is the grant that SetUp made for the Read group: a reader is shown who has
        // rights here, though unable to alter them.
        EXPECT_EQ(rights.lstGrants.listItems().count(), 1);
        EXPECT_EQ(rights.lblAsk.caption(),
                  "Only a catalogue administrator may change them: ask one.");
        // A row is selected first, so the buttons cannot be off merely because nothing is
        // selected.
        rights.lstGrants.clickItem(rights.lstGrants.listItems().item(1).key());
        for (const CommandButton* b :
             {&rights.cmdAdd, &rights.cmdRead, &rights.cmdEdit, &rights.cmdRemove})
            EXPECT_FALSE(b->enabled()) << b->name();
        rights.cmdClose.click();
    });
    rights.show(true);
    rights.unload();
}

// The editor's group may edit where a folder sets no rights of its own, as in Sales. Products has
// its own grant, at read level, and that takes precedence over what the group could otherwise do.
// Each folder is tested together with a report inside it, since the report has to follow its
// folder.
TEST_F(PostgresRightsTest, AnEditorChangesWhereTheFolderAllowsAndOnlyReadsElsewhere) {
    Desk d = sitDown(editorLogin, idEditor);
    host::HostSession& s = *d.session;
    const struct {
        const char* item;
        bool change;  // and check out
        bool create;  // in the item's folder
    } cases[] = {
        {"Sales", true, true},
        {"Sales by region", true, true},
        {"Products", false, false},
        {"Product list", false, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(show(d, c.item)) << c.item;
        const host::Allowed may = s.allowed();
        EXPECT_EQ(may.change, c.change) << c.item;
        EXPECT_EQ(may.create, c.create) << c.item;
        EXPECT_FALSE(may.emptyBin || may.administer || may.dataSources) << c.item;
        // Checking out and the panel's buttons concern documents, so folders skip these two
        // checks.
        if (!s.current()->folder) {
            EXPECT_EQ(may.checkOut, c.change) << c.item;
            EXPECT_EQ(d.panel->cmdAddRelated.enabled(), c.change) << c.item;
        }
    }
    // Mihai's check-out is his: the editor may not break it.
    checkOutAsMihai(sample.idShowcase);
    // The check-out was written straight to the table and the session is not refreshed. Selecting
    // the report again has to be enough to notice it and turn the panel read only.
    ASSERT_TRUE(show(d, "Sales"));
    ASSERT_TRUE(show(d, "Sales by region"));
    EXPECT_FALSE(s.allowed().breakCheckOut);
    EXPECT_FALSE(d.panel->cmdAddRelated.enabled()) << "checked out by Mihai";
}

TEST_F(PostgresRightsTest, ARefusalThatStillReachesThePersonSaysWhyAndChangesNothing) {
    Desk d = sitDown(editorLogin, idEditor);
    host::HostSession& s = *d.session;
    ASSERT_TRUE(show(d, "Sales by region"));
    // The session must hold the old permission when the administrator acts. Otherwise the window
    // itself could stop the rename, and the refusal under test would never come into play.
    ASSERT_TRUE(s.allowed().change);
    // Meanwhile an administrator makes Sales read only.
    admin->SetFolderRights(idSales, {{RightsGroup::Read, "", FolderAccess::Read}});

    d.desktop().answerInput("Sales by area");
    EXPECT_FALSE(s.rename());
    const std::string said = d.desktop().lastMessage().prompt;
    EXPECT_NE(said.find("administrator"), std::string::npos) << said;
    EXPECT_EQ(s.current()->name, "Sales by region");
    EXPECT_TRUE(named(s, "Sales by region")) << "the tree as it was";
    // Read over the administrator's connection, so it shows what is stored and not what the
    // editor's session remembers.
    EXPECT_EQ(admin->GetReport(sample.idShowcase, true)->Name(), "Sales by region");

    // A new report there is refused alike, and none appears.
    const size_t before = named(s, "Sales")->children.size();
    d.desktop().answerInput("Forecast");
    EXPECT_FALSE(s.newReport());
    EXPECT_NE(d.desktop().lastMessage().prompt.find("administrator"), std::string::npos)
        << d.desktop().lastMessage().prompt;
    EXPECT_EQ(named(s, "Sales")->children.size(), before);

    // Read again, the window greys out what is now refused.
    s.refresh();
    EXPECT_FALSE(s.allowed().change);
}

TEST_F(PostgresRightsTest, WhatIsNoLongerTheirsToSeeLeavesThePanel) {
    Desk d = sitDown(editorLogin, idEditor);
    host::HostSession& s = *d.session;
    ASSERT_TRUE(show(d, "Monthly sales"));
    // Closes the folder around the selected report to everyone but administrators. Report and
    // folder vanish together at the next refresh, so the selection has to climb past "Monthly" to
    // "Sales".
    admin->SetFolderRights(named(s, "Monthly")->id, {{RightsGroup::Admin, "", FolderAccess::Edit}});
    s.refresh();
    EXPECT_FALSE(named(s, "Monthly sales"));
    ASSERT_TRUE(s.current());
    EXPECT_EQ(s.current()->name, "Sales") << "the nearest folder still to be seen";
    EXPECT_EQ(s.status(), "\"Monthly sales\" is no longer in the catalogue as you may see it.");
}

TEST_F(PostgresRightsTest, AnAdministratorBreaksACheckOutAndSetsRightsThatBind) {
    // Done before the administrator's session first reads the tree, so the report already shows as
    // checked out when it is selected.
    checkOutAsMihai(sample.idShowcase);
    Desk a = sitDown("", sample.idUser);
    host::HostSession& s = *a.session;
    const host::CatalogueNode* theirs = s.tree().findDocument(sample.idShowcase);
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(s.select(host::Item::of(*theirs)));
    const host::Allowed may = s.allowed();
    EXPECT_TRUE(may.breakCheckOut && may.administer && may.emptyBin && may.dataSources);
    // Administering allows the check-out to be broken but not bypassed: the change becomes
    // possible only after breakCheckOut() has succeeded.
    EXPECT_FALSE(may.change) << "until the check-out is broken";

    // The question is asked twice, once for each answer. No must leave the lock in place, as seen
    // through the fixture's other connection, and Yes must release it and update this session's
    // permissions without a refresh.
    a.desktop().answerMsgBox(mb::kNo);
    EXPECT_FALSE(s.breakCheckOut());
    EXPECT_EQ(a.desktop().lastMessage().prompt,
              "Break the check-out of \"" + theirs->name +
                  "\"? Mihai Ionescu has it checked out; afterwards anyone who may edit it can "
                  "check it out and change it.");
    EXPECT_TRUE(admin->IsReportLocked(sample.idShowcase));
    a.desktop().answerMsgBox(mb::kYes);
    EXPECT_TRUE(s.breakCheckOut());
    EXPECT_FALSE(admin->IsReportLocked(sample.idShowcase));
    EXPECT_TRUE(s.allowed().change);
    EXPECT_FALSE(s.allowed().breakCheckOut);

    // Through the Folder rights window, Products becomes the editor's to change as well.
    frmFolderRights rights(a.person->rt, idProducts, "Products");
    a.desktop().onModal("frmFolderRights", [&](Form&) {
        EXPECT_TRUE(rights.cmdAdd.enabled());
        a.desktop().answerInput(editorLogin);
        // Adding gives the login read and selects its row; the Edit click then raises that row to
        // edit. The Read group's grant from SetUp stays beside it.
        rights.cmdAdd.click();
        rights.cmdEdit.click();
        rights.cmdClose.click();
    });
    rights.show(true);
    rights.unload();
    // The editor signs in only now, so the session starts with the new grant. It must cover the
    // folder, where creating becomes possible, as well as the report in it.
    Desk e = sitDown(editorLogin, idEditor);
    ASSERT_TRUE(show(e, "Product list"));
    EXPECT_TRUE(e.session->allowed().change);
    ASSERT_TRUE(show(e, "Products"));
    EXPECT_TRUE(e.session->allowed().create);
}

TEST_F(PostgresRightsTest, TheLoginDecidesWhoWorksAtTheStart) {
    MemorySettingsStore settings;
    host::rememberUser(settings, sample.idUser);  // as if Ana had worked at this desktop before
    auto reader = Application::open(addressAs(readerLogin));
    // The remembered user loses to the login: with no user asked for, the reader's own id is
    // returned although the settings name another one.
    EXPECT_EQ(host::chosenUser(*reader, settings, std::nullopt), idReader);
    try {
        host::chosenUser(*reader, settings, sample.idUser);
        // Reached only if the call above did not throw, which would mean the login had been let in
        // as someone else.
        ADD_FAILURE() << "another user on the command line";
    } catch (const Error& e) {
        EXPECT_EQ(e.Description(), "The login " + readerLogin +
                                       " works in this catalogue as user " +
                                       std::to_string(idReader) + ", not as user " +
                                       std::to_string(sample.idUser) + ".");
    }
    // A login the server's administrator let in by hand, with no catalogue user of its own.
    raw("GRANT " + prefix_ + "_read TO " + outsiderLogin);
    auto outsider = Application::open(addressAs(outsiderLogin));
    try {
        host::chosenUser(*outsider, settings, std::nullopt);
        ADD_FAILURE() << "a login without a user";
    } catch (const Error& e) {
        EXPECT_EQ(e.Description(), "The login " + outsiderLogin +
                                       " has no user in this catalogue, so it may see nothing "
                                       "there: ask a catalogue administrator to add one.");
    }
}

// Every command run anyway (as when a rule changed after the window greyed nothing): the
// library's refusal names whom to ask, and neither the window nor the catalogue changes.
TEST_F(PostgresRightsTest, EachCommandAReaderRunsAnywayIsRefusedAndChangesNothing) {
    const std::string inBin = "Monthly sales";
    // The cases select by name, so this makes sure that the report about to be deleted is the one
    // they mean.
    ASSERT_EQ(admin->GetReport(sample.reports[1], true)->Name(), inBin);
    // Deleted ahead of the sign-in so that the reader's tree has something in the bin for the
    // restore and empty commands to act on.
    ASSERT_TRUE(admin->DeleteReport(sample.reports[1]));
    checkOutAsMihai(sample.idShowcase);
    Desk d = sitDown(readerLogin, idReader);
    host::HostSession& s = *d.session;
    ScriptedDesktop& desk = d.desktop();
    // What the catalogue holds, as the administrator reads it.
    auto catalogue = [&] {
        // Pairs each name with its check-out, so a node added, removed or renamed shows up as a
        // difference, and so does a check-out taken or broken.
        std::vector<std::string> out;
        const host::CatalogueTree tree = host::CatalogueTree::read(*admin);
        std::function<void(const host::CatalogueNode&)> walk = [&](const host::CatalogueNode& n) {
            out.push_back(n.name + "|" + n.checkOut);
            for (const auto& c : n.children) walk(*c);
        };
        for (const auto& r : tree.roots()) walk(*r);
        if (tree.recycleBin()) walk(*tree.recycleBin());
        out.push_back(admin->GetReport(sample.idShowcase, true)->Description());
        return out;
    };
    // The counterpart on the reader's side: the names in the session's own tree, to catch a window
    // that shows a change the catalogue refused.
    auto seen = [&] {
        std::vector<std::string> out;
        std::function<void(const host::CatalogueNode&)> walk = [&](const host::CatalogueNode& n) {
            out.push_back(n.name);
            for (const auto& c : n.children) walk(*c);
        };
        for (const auto& r : s.tree().roots()) walk(*r);
        if (s.tree().recycleBin()) walk(*s.tree().recycleBin());
        return out;
    };
    // Each run queues the answers its command will ask for and returns whether the command claims
    // success. Questions are answered Yes, so that the command goes on to the library instead of
    // ending as a cancelled one.
    const struct {
        const char* command;
        const char* select;
        std::function<bool()> run;
    } cases[] = {
        {"new folder", "Sales",
         [&] {
             desk.answerInput("Drafts");
             return s.newFolder().has_value();
         }},
        {"new report", "Sales",
         [&] {
             desk.answerInput("Forecast");
             return s.newReport().has_value();
         }},
        {"rename", "Sales",
         [&] {
             desk.answerInput("Orders");
             return s.rename();
         }},
        {"delete", "Sales handbook",
         [&] {
             desk.answerMsgBox(mb::kYes);
             return s.deleteCurrent();
         }},
        {"check out", "Sales handbook", [&] { return s.checkOut(); }},
        {"restore", inBin.c_str(), [&] { return s.restoreCurrent(); }},
        {"empty the bin", inBin.c_str(),
         [&] {
             desk.answerMsgBox(mb::kYes);
             return s.emptyRecycleBin();
         }},
        {"break check-out", "Sales by region",
         [&] {
             desk.answerMsgBox(mb::kYes);
             return s.breakCheckOut();
         }},
        // Last: the typed text stays in the panel, to be asked about when the person leaves.
        {"save", "Sales handbook",
         [&] {
             d.panel->txtRepDescription.type("Mine now");
             return s.save();
         }},
    };
    // Taken once, before the first command, so every case is held against the same starting state
    // and a change made by one cannot become the baseline for the next.
    const std::vector<std::string> stored = catalogue();
    for (const auto& c : cases) {
        ASSERT_TRUE(show(d, c.select)) << c.command;
        const std::vector<std::string> before = seen();
        const size_t said = desk.messages().size();
        EXPECT_FALSE(c.run()) << c.command;
        // Makes sure that the last message belongs to this command and not to an earlier one. A
        // confirmation counts as a message too, so the text is checked next: the last thing said
        // must be the refusal, not the question.
        ASSERT_GT(desk.messages().size(), said) << c.command << ": nothing was said";
        const std::string& text = desk.lastMessage().prompt;
        EXPECT_NE(text.find("ask a catalogue administrator"), std::string::npos)
            << c.command << ": " << text;
        EXPECT_EQ(seen(), before) << c.command;
        EXPECT_EQ(s.current()->name, c.select) << c.command;
        EXPECT_EQ(catalogue(), stored) << c.command;
    }
}

}  // namespace
}  // namespace qel::testing
