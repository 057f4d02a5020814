// Rights in the host: the Users window's logins and groups and the Folder rights window, driven
// as a person would. On SQLite they are recorded (every right held); on the PostgreSQL server of
// the tests (label postgres) a reader and an editor see only what they may read, have greyed out
// what they may not do, and a refusal that still reaches them changes nothing on screen.
#include <gtest/gtest.h>

#include "docprop/docprop.h"
#include "host/folder_rights.h"
#include "host/host_session.h"
#include "host/user_admin.h"
#include "library/application.h"
#include "tests/host/host_fixture.h"

namespace qel::testing {
namespace {

using host::frmFolderRights;
using host::frmUsers;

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
        ASSERT_TRUE(g) << c.text;
        EXPECT_EQ(g->group, c.group) << c.text;
        EXPECT_EQ(g->login, c.login) << c.text;
        EXPECT_EQ(g->level, FolderAccess::Read) << c.text;
    }
    EXPECT_FALSE(host::grantFor("   "));
    EXPECT_FALSE(host::grantFor(""));
}

class RecordedRightsTest : public SampleTest {
  protected:
    void users(const std::function<void(frmUsers&)>& steps) {
        frmUsers window(rt, sample.idUser, [](int32_t) { return true; });
        desktop.onModal("frmUsers", [&](Form&) {
            steps(window);
            if (window.loaded()) window.cmdClose.click();
        });
        window.show(true);
        window.unload();
    }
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
    const UserLogin& stored(int32_t idUser) {
        logins = app().GetUserLogins();
        for (const UserLogin& l : logins)
            if (l.idUser == idUser) return l;
        throw std::runtime_error("no user " + std::to_string(idUser));
    }
    std::vector<UserLogin> logins;
};

TEST_F(RecordedRightsTest, TheUsersWindowRecordsEachUsersLoginAndGroups) {
    users([&](frmUsers& w) {
        EXPECT_EQ(w.lblRights.caption(),
                  "Logins and groups are recorded here and take effect once the catalogue is "
                  "shared with rights on PostgreSQL.");
        w.lstUsers.clickItem(itemKey(sample.idOtherUser));
        desktop.answerInput("mihai");
        w.cmdLogin.click();
        EXPECT_EQ(desktop.inputs().back().prompt, "Login of Mihai Ionescu on the database server:");
        EXPECT_EQ(w.lstUsers.selectedItem()->subItem(2), "mihai");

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
        desktop.answerMsgBox(mb::kNo);
        w.cmdLogin.click();
        EXPECT_EQ(desktop.lastMessage().prompt,
                  "Take the login \"mihai\" away from Mihai Ionescu? Without one they cannot open "
                  "the shared catalogue.");
        EXPECT_EQ(w.lstUsers.selectedItem()->subItem(2), "mihai");
    });
    EXPECT_EQ(stored(sample.idOtherUser).login, "mihai");
    EXPECT_EQ(stored(sample.idOtherUser).groups, std::vector<RightsGroup>{RightsGroup::Edit});

    // Taken away for good; and a login another user has is refused with the library's text,
    // the list still showing what is stored.
    users([&](frmUsers& w) {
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

TEST_F(RecordedRightsTest, TheFolderRightsWindowRecordsWhoMayReadAndEdit) {
    const int32_t hr = app().CreateCategory(kRootCategory, "HR");
    folderRights(hr, "HR", [&](frmFolderRights& w) {
        EXPECT_EQ(w.lblFolder.caption(),
                  "The folder \"HR\" has no rights of its own: the folder above decides, and at "
                  "the top the groups.");
        EXPECT_FALSE(w.cmdRemove.enabled());

        desktop.answerInput("admin");
        w.cmdAdd.click();
        EXPECT_EQ(w.lstGrants.selectedItem()->text(), "Group Administer");
        EXPECT_EQ(w.lstGrants.selectedItem()->subItem(1), "read");
        EXPECT_FALSE(w.cmdRead.enabled());
        w.cmdEdit.click();
        EXPECT_EQ(w.lstGrants.selectedItem()->subItem(1), "read and edit");

        desktop.answerInput("bob");
        w.cmdAdd.click();
        EXPECT_EQ(w.lstGrants.selectedItem()->text(), "Login bob");
        EXPECT_EQ(w.lstGrants.listItems().count(), 2);
        // Adding one already there adds nothing.
        desktop.answerInput("Admin");
        w.cmdAdd.click();
        EXPECT_EQ(w.lstGrants.listItems().count(), 2);
        EXPECT_EQ(w.lblFolder.caption(),
                  "Who may use the folder \"HR\" and the folders below it that have no rights of "
                  "their own:");
    });
    const std::vector<FolderGrant> expected = {{RightsGroup::Admin, "", FolderAccess::Edit},
                                               {std::nullopt, "bob", FolderAccess::Read}};
    EXPECT_EQ(app().GetFolderRights(hr), expected);

    folderRights(hr, "HR", [&](frmFolderRights& w) {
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
    session.setUser(sample.idUser);
    session.refresh();
    const host::CatalogueNode* checkedOut = session.tree().findDocument(sample.idCheckedOut);
    ASSERT_TRUE(checkedOut);
    ASSERT_TRUE(session.select(host::Item::of(*checkedOut)));
    const host::Allowed may = session.allowed();
    EXPECT_TRUE(may.create && may.change && may.checkOut && may.administer && may.dataSources);
    EXPECT_TRUE(may.breakCheckOut) << "checked out by the other user";
    EXPECT_FALSE(session.rights().enforced);
}

}  // namespace
}  // namespace qel::testing
