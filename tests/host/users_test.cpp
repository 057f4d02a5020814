// The catalogue's users in the host: the name text, the first user of an empty catalogue, the
// Users window driven as a person would, and the command-line form on both stores.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/user_admin.h"
#include "host/user_command.h"
#include "library/application.h"
#include "tests/engine/source_test_support.h"
#include "tests/host/host_fixture.h"

namespace qel::testing {
namespace {

using host::frmUsers;
using host::splitUserName;
using host::UserName;

TEST(UserNames, TheLastWordIsTheLastName) {
    const struct {
        const char* text;
        std::optional<std::string> first, last;
    } cases[] = {
        {"Ana Popescu", "Ana", "Popescu"},   {"  Ana Maria   Pop ", "Ana Maria", "Pop"},
        {"Cher", "Cher", std::nullopt},      {"\tZed\t", "Zed", std::nullopt},
        {"   ", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const UserName n = splitUserName(c.text);
        EXPECT_EQ(n.first, c.first) << "'" << c.text << "'";
        EXPECT_EQ(n.last, c.last) << "'" << c.text << "'";
    }
}

std::vector<std::string> userNames(Application& app) {
    std::vector<std::string> out;
    for (const auto& u : host::catalogueUsers(app)) out.push_back(u.second);
    return out;
}

// A catalogue with no users at all, as a fresh shared one starts.
class EmptyCatalogueTest : public PanelTest {};

TEST_F(EmptyCatalogueTest, TheFirstUserIsOfferedAndMadeFromTheNameTyped) {
    desktop.answerMsgBox(mb::kNo);
    EXPECT_FALSE(host::offerFirstUser(rt, app()));
    EXPECT_EQ(desktop.lastMessage().prompt,
              "The catalogue has no users yet. A check-out tells the others who has a document, "
              "so it needs a user.\n\nCreate the first user now?");
    EXPECT_TRUE(userNames(app()).empty());

    desktop.answerMsgBox(mb::kYes);
    desktop.answerInput("");  // Cancel in the name box
    EXPECT_FALSE(host::offerFirstUser(rt, app()));
    EXPECT_TRUE(userNames(app()).empty());

    desktop.answerMsgBox(mb::kYes);
    desktop.answerInput("Ana Popescu");
    const std::optional<int32_t> id = host::offerFirstUser(rt, app());
    ASSERT_TRUE(id);
    EXPECT_EQ(desktop.inputs().back().prompt, "Name of the user (first name and last name):");
    EXPECT_EQ(app().store()->user(*id)->firstName, "Ana");
    EXPECT_EQ(app().store()->user(*id)->lastName, "Popescu");
}

class UsersWindowTest : public SampleTest {
  protected:
    // Opens the Users window working as `current` and runs the person's steps in it.
    void open(int32_t current, const std::function<void(frmUsers&)>& steps) {
        frmUsers window(rt, current, [&](int32_t id) {
            workedAs.push_back(id);
            return acceptWorkAs;
        });
        desktop.onModal("frmUsers", [&](Form&) {
            steps(window);
            if (window.loaded()) window.cmdClose.click();
        });
        window.show(true);
        window.unload();
    }
    // How often the list shows the name.
    static long count(frmUsers& w, const std::string& name) {
        const std::vector<std::string> names = shown(w);
        return std::count(names.begin(), names.end(), name);
    }
    static std::vector<std::string> shown(frmUsers& w) {
        std::vector<std::string> out;
        for (int i = 1; i <= w.lstUsers.listItems().count(); ++i)
            out.push_back(w.lstUsers.listItems().item(i).text());
        return out;
    }
    std::vector<int32_t> workedAs;
    bool acceptWorkAs = true;
};

TEST_F(UsersWindowTest, UsersAreAddedRenamedAndRemovedAndTheWorkingOneChosen) {
    open(sample.idUser, [&](frmUsers& w) {
        EXPECT_EQ(shown(w), userNames(app()));
        EXPECT_EQ(w.lstUsers.selectedItem()->text(), "Ana Popescu") << "the working user";
        EXPECT_EQ(w.lblWorkingAs.caption(), "Working as Ana Popescu.");
        EXPECT_FALSE(w.cmdRemove.enabled()) << "not the user working now";
        EXPECT_FALSE(w.cmdWorkAs.enabled());

        desktop.answerInput("Ion Vasile");
        w.cmdAdd.click();
        EXPECT_EQ(w.lstUsers.selectedItem()->text(), "Ion Vasile");
        EXPECT_TRUE(w.cmdRemove.enabled());

        desktop.answerInput("Ion Vasilescu");
        w.cmdRename.click();
        EXPECT_EQ(desktop.inputs().back().defaultText, "Ion Vasile");
        EXPECT_EQ(w.lstUsers.selectedItem()->text(), "Ion Vasilescu");

        // No keeps the user; Yes removes them.
        desktop.answerMsgBox(mb::kNo);
        w.cmdRemove.click();
        EXPECT_EQ(desktop.lastMessage().prompt,
                  "Remove the user \"Ion Vasilescu\"? What they changed keeps naming them.");
        EXPECT_EQ(count(w, "Ion Vasilescu"), 1);
        desktop.answerMsgBox(mb::kYes);
        w.cmdRemove.click();
        EXPECT_EQ(count(w, "Ion Vasilescu"), 0);

        // Mihai has a report checked out: the refusal says so and he stays.
        w.lstUsers.clickItem(itemKey(sample.idOtherUser));
        desktop.answerMsgBox(mb::kYes);
        w.cmdRemove.click();
        EXPECT_NE(desktop.lastMessage().prompt.find(
                      "Mihai Ionescu still has 1 document checked out (\"Units by product and "
                      "month\")"),
                  std::string::npos)
            << desktop.lastMessage().prompt;
        EXPECT_EQ(count(w, "Mihai Ionescu"), 1);

        w.lstUsers.clickItem(itemKey(sample.idOtherUser));
        w.cmdWorkAs.click();
        EXPECT_EQ(w.lblWorkingAs.caption(), "Working as Mihai Ionescu.");
        EXPECT_FALSE(w.cmdWorkAs.enabled());
    });
    EXPECT_EQ(workedAs, std::vector<int32_t>{sample.idOtherUser});
    std::vector<std::string> stored = userNames(app());
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "Ion Vasilescu"), 0);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "Mihai Ionescu"), 1);
}

TEST_F(UsersWindowTest, AWorkAsThatDidNotHappenLeavesTheWindowAsItWas) {
    acceptWorkAs = false;  // the person cancelled the question about unsaved changes
    open(sample.idUser, [&](frmUsers& w) {
        w.lstUsers.clickItem(itemKey(sample.idOtherUser));
        w.cmdWorkAs.click();
        EXPECT_EQ(w.lblWorkingAs.caption(), "Working as Ana Popescu.");
        EXPECT_TRUE(w.cmdWorkAs.enabled());
    });
    // Working as nobody, the window says what that means.
    open(0, [&](frmUsers& w) {
        EXPECT_EQ(w.lblWorkingAs.caption(), "Working as nobody (check-out needs a user).");
    });
}

TEST(UserOptions, EachUserCommandTakesItsValues) {
    using host::Options;
    using host::parseOptions;
    EXPECT_EQ(parseOptions({"sqlite:/c.db", "--users"}).userAction, Options::UserAction::List);
    Options add = parseOptions({"--add-user", "Ana Pop"});
    EXPECT_EQ(add.userAction, Options::UserAction::Add);
    EXPECT_EQ(add.userName, "Ana Pop");
    Options rename = parseOptions({"--rename-user", "4", "Ana Pop"});
    EXPECT_EQ(rename.userAction, Options::UserAction::Rename);
    EXPECT_EQ(rename.userId, 4);
    EXPECT_EQ(rename.userName, "Ana Pop");
    Options remove = parseOptions({"--remove-user", "4", "--user", "1"});
    EXPECT_EQ(remove.userAction, Options::UserAction::Remove);
    EXPECT_EQ(remove.userId, 4);
    EXPECT_EQ(remove.user, 1);
    EXPECT_EQ(parseOptions({"--enable-rights"}).userAction, Options::UserAction::EnableRights);
    for (std::vector<std::string> bad : {std::vector<std::string>{"--add-user"},
                                         {"--enable-rights", "--users"},
                                         {"--add-user", "  "},
                                         {"--rename-user", "4"},
                                         {"--rename-user", "x", "Ana"},
                                         {"--remove-user", "0"},
                                         {"--users", "--remove-user", "3"},
                                         {"--users", "--run", "3"},
                                         {"--users", "--screenshot", "/tmp"}})
        EXPECT_THROW(parseOptions(bad), std::invalid_argument) << bad.front() << " " << bad.back();
}

// The command-line form on each store. The PostgreSQL catalogue is a fresh schema of the test
// server, which starts without users.
class UserCommandTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
        if (!GetParam()) {
            address = "sqlite:" + (folder.path() / "catalogue.db").string();
            Application::open(address);  // an empty catalogue, not the sample
            return;
        }
        const char* server = std::getenv("QELDOCPROP_TEST_PG");
        if (!server || !*server)
            GTEST_SKIP() << "QELDOCPROP_TEST_PG is not set (scripts/test starts a server).";
        schema = "qel_users_" + std::to_string(::getpid());
        raw("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema);
        address = std::string(server) + "?options=-csearch_path%3D" + schema;
    }
    void TearDown() override {
        if (!schema.empty()) raw("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    }
    void raw(const std::string& sql) {
        PGconn* c = PQconnectdb(std::getenv("QELDOCPROP_TEST_PG"));
        ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
        PGresult* r = PQexec(c, sql.c_str());
        EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
        PQclear(r);
        PQfinish(c);
    }
    // Runs the command line; gives the exit code, stdout and stderr.
    int run(std::vector<std::string> args, std::string& out, std::string& err) {
        args.insert(args.begin(), address);
        host::Options o = host::parseOptions(args);
        FILE* fo = std::tmpfile();
        FILE* fe = std::tmpfile();
        int code = host::runUserCommand(o, fo, fe);
        auto read = [](FILE* f) {
            std::string s;
            std::rewind(f);
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
            std::fclose(f);
            return s;
        };
        out = read(fo);
        err = read(fe);
        return code;
    }
    TempFolder folder;
    std::string address, schema;
};

TEST_P(UserCommandTest, UsersAreListedAddedRenamedAndRemoved) {
    std::string out, err;
    ASSERT_EQ(run({"--users"}, out, err), 0) << err;
    EXPECT_EQ(out, "") << "a fresh catalogue has no users";

    ASSERT_EQ(run({"--add-user", "Ana Popescu"}, out, err), 0) << err;
    EXPECT_EQ(out, "Added user 1, Ana Popescu.\n");
    ASSERT_EQ(run({"--add-user", "  Ion  "}, out, err), 0) << err;
    EXPECT_EQ(out, "Added user 2, Ion.\n");
    ASSERT_EQ(run({"--rename-user", "2", "Ion Vasile"}, out, err), 0) << err;
    EXPECT_EQ(out, "User 2 is now Ion Vasile.\n");
    ASSERT_EQ(run({"--users"}, out, err), 0) << err;
    EXPECT_EQ(out, "1\tAna Popescu\n2\tIon Vasile\n");

    // Ion checks a document out: removing him is refused with the reason, then works.
    {
        auto app = Application::open(address);
        app->setIdCurrentUser(2);
        ASSERT_TRUE(app->CheckOut(app->CreateReport(kRootCategory, "Sales", 0)));
    }
    EXPECT_EQ(run({"--remove-user", "2"}, out, err), 1);
    EXPECT_EQ(err,
              "qeldocprop: Ion Vasile still has 1 document checked out (\"Sales\"); they must "
              "be checked in before the user is removed.\n");
    EXPECT_EQ(run({"--remove-user", "1", "--user", "1"}, out, err), 1) << "oneself";
    ASSERT_EQ(run({"--remove-user", "1"}, out, err), 0) << err;
    EXPECT_EQ(out, "Removed user 1.\n");
    ASSERT_EQ(run({"--users"}, out, err), 0) << err;
    EXPECT_EQ(out, "2\tIon Vasile\n");
    EXPECT_EQ(run({"--rename-user", "1", "Ana"}, out, err), 1);
    EXPECT_EQ(err, "qeldocprop: User 1 does not exist.\n");
}

TEST_P(UserCommandTest, ASchemaThatDoesNotExistIsNamed) {
    if (!GetParam()) GTEST_SKIP() << "a PostgreSQL search_path";
    address = std::string(std::getenv("QELDOCPROP_TEST_PG")) + "?options=-csearch_path%3D" +
              schema + "_missing";
    std::string out, err;
    EXPECT_EQ(run({"--users"}, out, err), 1);
    EXPECT_NE(err.find("no schema of its search_path (" + schema +
                       "_missing) exists in the database. Create the schema first"),
              std::string::npos)
        << err;
}

TEST_P(UserCommandTest, RightsAreEnforcedOnlyOnASharedCatalogueByItsOwner) {
    std::string out, err;
    ASSERT_EQ(run({"--add-user", "Ana Popescu"}, out, err), 0) << err;
    if (!GetParam()) {
        EXPECT_EQ(run({"--enable-rights"}, out, err), 1);
        EXPECT_EQ(err,
                  "qeldocprop: Rights are enforced only in a shared catalogue (PostgreSQL); "
                  "this catalogue records them, and every right is held.\n");
        return;
    }
    std::string prefix;
    ASSERT_EQ(run({"--enable-rights", "--user", "1"}, out, err), 0) << err;
    auto app = Application::open(address);
    prefix = app->Rights().rolePrefix;
    EXPECT_TRUE(app->Rights().enforced);
    EXPECT_EQ(app->IdCurrentUser(), 1);
    EXPECT_NE(out.find("Rights are enforced in this catalogue from now on. Its tables belong to " +
                       prefix + "_owner"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("is an administrator, as user 1."), std::string::npos) << out;
    app.reset();
    raw("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    std::string roles;
    for (const char* g : {"read", "edit", "datasources", "admin", "owner"})
        roles += std::string(roles.empty() ? "" : ", ") + prefix + "_" + g;
    raw("DROP OWNED BY " + roles + "; DROP ROLE " + roles);
}

INSTANTIATE_TEST_SUITE_P(SQLite, UserCommandTest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(PostgreSQL, UserCommandTest, ::testing::Values(true));

#ifdef QELDOCPROP_PROGRAM
TEST(UserCommandProgram, RunsWithoutADisplay) {
    TempFolder folder;
    const std::string address = "sqlite:" + (folder.path() / "c.db").string();
    Application::open(address)->CreateUser(std::string("Ana"), std::string("Pop"));
    const auto output = folder.path() / "out.txt";
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb '" +
                                std::string(QELDOCPROP_PROGRAM) + "' " + address + " --users >'" +
                                output.string() + "' 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "1\tAna Pop\n");
}
#endif

}  // namespace
}  // namespace qel::testing
