// Rights: recorded in both stores; enforced by PostgreSQL once enabled, for three people with
// their own logins (an administrator, an editor and a reader kept out of folder HR and its
// subfolder Payroll) and a login without catalogue rights, through the library and through
// plain SQL with psql.
#include <libpq-fe.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/postgres_store.h"
#include "tests/library/fixture.h"

namespace qel::testing {
namespace {

// Adds nothing to CatalogueTest. The separate name lets QEL_STORE_TESTS below run its test once
// per store, so isPostgres() decides inside the test where the stores are expected to differ.
class RightsTest : public CatalogueTest {};

TEST_P(RightsTest, RightsAreRecordedAndEveryRightIsHeldUntilEnforced) {
    // These rights are read before folder HR exists, yet folder(hr) below must answer Edit. While
    // nothing is enforced, a folder the snapshot has not met counts as editable.
    const SessionRights may = app->Rights();
    EXPECT_FALSE(may.enforced);
    for (RightsGroup g :
         {RightsGroup::Read, RightsGroup::Edit, RightsGroup::DataSources, RightsGroup::Admin})
        EXPECT_TRUE(may.holds(g));
    const int32_t hr = app->CreateCategory(kRootCategory, "HR");
    EXPECT_EQ(may.folder(hr), FolderAccess::Edit);

    // What the Users window sets is kept, so a catalogue moved to a shared server keeps it.
    const int32_t bob = app->CreateUser("Bob", "Reader");
    // The PostgreSQL store refuses a login for which the server has no role, as the check near the
    // end of this test shows, so the name must be one that exists there. The other store takes any
    // name.
    const std::string login = isPostgres() ? "qeltest" : "bob";  // a login the server has
    app->SetUserLogin(bob, login);
    // Edit is passed twice and ahead of Read on purpose. After reopening, the list must read Read,
    // Edit: duplicates are dropped and the order is that of the groups, not that of the call.
    app->SetUserGroups(bob, {RightsGroup::Edit, RightsGroup::Read, RightsGroup::Edit});
    // A grant names either a group, with an empty login, or a login, with no group. One of each
    // kind is stored, so both forms must survive the round trip unchanged and in this order.
    const std::vector<FolderGrant> grants = {{RightsGroup::Admin, "", FolderAccess::Edit},
                                             {std::nullopt, login, FolderAccess::Read}};
    app->SetFolderRights(hr, grants);
    // A fresh Application replaces the one that wrote the values, so the checks below read what
    // the store kept and not what the old object remembered.
    app = openApp();
    std::vector<UserLogin> users = app->GetUserLogins();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].idUser, bob);
    EXPECT_EQ(users[0].login, login);
    EXPECT_EQ(users[0].groups, (std::vector<RightsGroup>{RightsGroup::Read, RightsGroup::Edit}));
    EXPECT_EQ(app->GetFolderRights(hr), grants);
    EXPECT_TRUE(app->GetFolderRights(kRootCategory).empty());
    // Setting rights replaces the whole list of a folder, so an empty list removes both grants
    // made above.
    app->SetFolderRights(hr, {});
    EXPECT_TRUE(app->GetFolderRights(hr).empty());

    // Refusals: a login another user has, an unknown user or folder, a grant naming nobody.
    const int32_t other = app->CreateUser("Other", "");
    EXPECT_EQ(errorOf([&] { app->SetUserLogin(other, login); }), liberr::kInvalidValue);
    EXPECT_EQ(errorOf([&] { app->SetUserGroups(999, {RightsGroup::Read}); }), liberr::kNotFound);
    EXPECT_EQ(errorOf([&] { app->GetFolderRights(999); }), liberr::kNotFound);
    // With neither a group nor a login the grant applies to nobody. It is refused as a missing
    // value, and not stored as a rule that could match no one.
    EXPECT_EQ(errorOf([&] {
                  app->SetFolderRights(hr, {{std::nullopt, "", FolderAccess::Read}});
              }),
              liberr::kRequired);
    if (isPostgres()) {
        EXPECT_NE(errorText([&] {
                      app->SetUserLogin(other, "nobody_such_login");
                  }).find("has no login role nobody_such_login"),
                  std::string::npos);
    } else {
        // Enforcement rests on the server's own logins and roles, so the store without a server
        // can record rights but must refuse to enable them. For the same reason it has no unmapped
        // logins to list.
        EXPECT_EQ(errorOf([&] { app->EnableRights(); }), liberr::kNeedsSharedCatalogue);
        EXPECT_TRUE(app->GetUnmappedLogins().empty());
    }
}

// Only this suite is run for both stores. The tests below need a server with several logins, so
// they use plain fixtures and skip themselves when none is configured.
QEL_STORE_TESTS(RightsTest);

// --- enforced on the throwaway cluster ---

// Runs psql as `login` on the catalogue; its output and error text together.
std::string psql(const std::string& address, const std::string& sql) {
    // mkstemp overwrites the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/qel_rights_sqlXXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return "<no temporary file>";
    const ssize_t written = ::write(fd, sql.data(), sql.size());
    ::close(fd);
    // A partly written file would run a truncated statement. The marker text returned here matches
    // no expected output, so the comparing check fails visibly.
    if (written != static_cast<ssize_t>(sql.size())) return "<not written>";
    const std::string command =
        "psql -X -q -A -t -v ON_ERROR_STOP=1 '" + address + "' -f " + name + " 2>&1";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        std::array<char, 512> buf{};
        while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
        ::pclose(p);
    }
    std::remove(name);
    return out;
}

// Gives each test its own schema, four logins of its own and a catalogue with enforced rights. The
// superuser connection builds the folders and reports, then ann, carl and bob each open the
// catalogue under their own login, so what they may do is decided by the server. The fourth login,
// eve, gets a role on the server but no user in the catalogue.
class EnforcedRightsTest : public ::testing::Test {
  protected:
    // One login together with its own open catalogue and its user id there. The plain SQL test
    // also builds one for eve with no application, since psql needs only the login.
    struct Person {
        std::string login;
        std::shared_ptr<Application> app;
        int32_t id = 0;
    };

    // The order matters: the content is made while the owner may still do everything, then rights
    // are enabled, then ann becomes administrator and adds carl and bob herself. Carl and bob open
    // the catalogue only after they have a group, because a login without catalogue rights is
    // refused on opening.
    void SetUp() override {
        if (testServer().empty()) GTEST_SKIP() << "QELDOCPROP_TEST_PG is not set.";
        // The new roles get this same password, so one environment variable serves every login and
        // address() can leave the password out. A skip here happens before schema_ is set, which
        // is how TearDown knows that there is nothing to remove.
        const char* password = std::getenv("PGPASSWORD");
        if (!password) GTEST_SKIP() << "The logins of the test need PGPASSWORD.";
        char tag[32];
        // Roles belong to the whole cluster and not to a schema, so their names must differ
        // between processes and between tests: the process id separates the first, the hash of the
        // test name the second. At most 11 characters, an underscore and 16 hex digits make 28,
        // which fits the buffer. The hex digits are lower case because the names are used unquoted
        // in SQL, where PostgreSQL folds capitals.
        std::snprintf(tag, sizeof tag, "%d_%zx", static_cast<int>(::getpid()),
                      std::hash<std::string>{}(
                          ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        tag_ = tag;
        schema_ = "qel_r" + tag_;
        RawPostgres super(testServer());
        super.exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE; CREATE SCHEMA " + schema_);
        // The order fixes the places in logins_ that the code below relies on: 0 is ann, 1 carl, 2
        // bob and 3 eve.
        for (const char* who : {"ann", "carl", "bob", "eve"}) {
            const std::string login = std::string(who) + "_" + tag_;
            super.exec("DROP ROLE IF EXISTS " + login + "; CREATE ROLE " + login +
                       " LOGIN PASSWORD '" + password + "'");
            logins_.push_back(login);
        }
        // The catalogue as its owner (the tests' superuser) made it, then rights enforced.
        owner = Application::open(address("qeltest"));
        hr = owner->CreateCategory(kRootCategory, "HR");
        payroll = owner->CreateCategory(hr, "Payroll");
        sales = owner->CreateCategory(kRootCategory, "Sales");
        archive = owner->CreateCategory(kRootCategory, "Archive");
        board = owner->CreateCategory(kRootCategory, "Board");
        minutes = owner->CreateCategory(board, "Minutes");
        owner->CreateReport(minutes, "Minutes 1", 0);
        owner->CreateReport(board, "Strategy", 0);
        salaries = owner->CreateReport(payroll, "Salaries", 0);
        staff = owner->CreateReport(hr, "Staff", 0);
        budget = owner->CreateReport(sales, "Budget", 0);
        forecast = owner->CreateReport(sales, "Forecast", 0);
        binned = owner->CreateReport(sales, "Old plan", 0);
        // This moves the report from Sales to the recycle bin. The tests use it to check who still
        // sees it there, and that deleting it a second time, for good, is left to the
        // administrator.
        owner->DeleteReport(binned);
        auto ds = owner->NewDataSource();
        ds->setName("Warehouse");
        ds->setConnectionString("Driver={PostgreSQL Unicode};Server=wh");
        ds->Save();
        dataSource = ds->IdDataSource();
        macro = owner->SaveMacro("Totals", owner->SaveMacroCategory("General", 0), 0);
        // Payroll gets no grants of its own and takes those of HR above it, so both are closed to
        // carl and bob. The grant on Archive gives the Read group reading only, which also limits
        // carl: an editor elsewhere, he merely reads there.
        owner->SetFolderRights(hr, {{RightsGroup::Admin, "", FolderAccess::Edit}});
        owner->SetFolderRights(archive, {{RightsGroup::Read, "", FolderAccess::Read}});
        // A folder everyone reads below one kept to administrators.
        owner->SetFolderRights(board, {{RightsGroup::Admin, "", FolderAccess::Edit}});
        // The folder's own grant replaces what it would take from Board, so Minutes is readable
        // although the folder above it is not. This is the opposite case to Payroll.
        owner->SetFolderRights(minutes, {{RightsGroup::Read, "", FolderAccess::Read}});
        EXPECT_NE(owner->EnableRights().find("Rights are enforced"), std::string::npos);
        // The server's group roles are named from this prefix, for example prefix_ followed by
        // _admin. TearDown needs it to drop them.
        prefix_ = owner->Rights().rolePrefix;
        // The administrator adds the others: she holds the groups WITH ADMIN OPTION, no
        // CREATEROLE.
        ann.login = logins_[0];
        ann.id = owner->CreateUserForLogin(ann.login, "Ann", "Admin");
        owner->SetUserGroups(ann.id, {RightsGroup::Admin});
        ann.app = Application::open(address(ann.login));
        carl.login = logins_[1];
        carl.id = ann.app->CreateUserForLogin(carl.login, "Carl", "Editor");
        ann.app->SetUserGroups(carl.id, {RightsGroup::Edit});
        bob.login = logins_[2];
        bob.id = ann.app->CreateUserForLogin(bob.login, "Bob", "Reader");
        ann.app->SetUserGroups(bob.id, {RightsGroup::Read});
        carl.app = Application::open(address(carl.login));
        bob.app = Application::open(address(bob.login));
    }

    // The applications are released first, so that their sessions no longer use the schema when it
    // is dropped. GoogleTest also calls this after a skipped or failed SetUp, so it has to cope
    // with a catalogue that was only partly built.
    void TearDown() override {
        ann.app.reset();
        carl.app.reset();
        bob.app.reset();
        owner.reset();
        if (schema_.empty()) return;
        RawPostgres super(testServer());
        super.exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
        std::string roles;
        for (const std::string& l : logins_) roles += (roles.empty() ? "" : ", ") + l;
        // The five group roles are named only if enabling rights got far enough to report a
        // prefix. Naming a role that does not exist would make the whole statement fail and leave
        // the logins behind.
        if (!prefix_.empty())
            for (const char* g : {"read", "edit", "datasources", "admin", "owner"})
                roles += ", " + prefix_ + "_" + g;
        // PostgreSQL refuses to drop a role that still owns objects or holds privileges, so DROP
        // OWNED has to come first.
        super.exec("DROP OWNED BY " + roles + "; DROP ROLE " + roles);
    }

    // Keeps the test server's address from the @ on and puts another login in front, so that
    // address must contain an @. The search path is added with & if the address already has
    // parameters, otherwise with ?. The %3D is an encoded equals sign, needed because the value
    // itself contains one. With the path set, unqualified table names resolve to this test's
    // schema.
    std::string address(const std::string& login) const {
        const std::string server = testServer();
        const size_t at = server.find('@');
        return "postgresql://" + login + server.substr(at) +
               (server.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" +
               schema_;
    }
    std::string sql(const Person& p, const std::string& text) const {
        return psql(address(p.login), text);
    }
    // Every row of the catalogue's tables as text, to see that a refusal changed nothing.
    std::string everything() const {
        // Reads as the superuser, to whom row-level security does not apply, so rows hidden from
        // the three people are compared too. Sorting by the row's text keeps the result
        // independent of the physical order, which an update can change. The coalesce turns the
        // NULL that string_agg gives for an empty table into an empty string.
        RawPostgres super(address("qeltest"));
        std::string all;
        for (const char* t : {"documents", "categories", "data_sources", "macros", "users",
                              "folder_acl", "user_groups", "settings", "report_columns"})
            all += super.exec(std::string("SELECT coalesce(string_agg(t::text, '|' ORDER BY "
                                          "t::text), '') FROM ") +
                              t + " t") +
                   "\n";
        return all;
    }

    std::shared_ptr<Application> owner;
    Person ann, carl, bob;
    int32_t hr = 0, payroll = 0, sales = 0, archive = 0, board = 0, minutes = 0;
    int32_t salaries = 0, staff = 0, budget = 0, forecast = 0, binned = 0;
    int32_t dataSource = 0, macro = 0;
    // schema_ and prefix_ stay empty until SetUp reaches the step that fills them, and TearDown
    // reads them as a record of how far it got.
    std::string tag_, schema_, prefix_;
    std::vector<std::string> logins_;
};

TEST_F(EnforcedRightsTest, EachPersonSeesWhatTheirRightsAllow) {
    // The snapshots for bob, carl and ann are checked first, then the lists the library returns,
    // so both the stated rights and their effect are covered.
    const SessionRights b = bob.app->Rights();
    EXPECT_TRUE(b.enforced);
    EXPECT_EQ(b.login, bob.login);
    EXPECT_EQ(b.idUser, bob.id);
    // Nobody called setIdCurrentUser for bob: the user follows from the login that opened the
    // catalogue.
    EXPECT_EQ(bob.app->IdCurrentUser(), bob.id);
    EXPECT_TRUE(b.read);
    EXPECT_FALSE(b.edit || b.dataSources || b.admin);
    EXPECT_EQ(b.folder(sales), FolderAccess::Read);
    EXPECT_EQ(b.folder(hr), FolderAccess::None);
    EXPECT_EQ(b.folder(payroll), FolderAccess::None);
    const SessionRights c = carl.app->Rights();
    EXPECT_TRUE(c.edit && !c.admin && !c.dataSources);
    EXPECT_EQ(c.folder(sales), FolderAccess::Edit);
    EXPECT_EQ(c.folder(hr), FolderAccess::None);
    EXPECT_EQ(c.folder(archive), FolderAccess::Read);
    const SessionRights a = ann.app->Rights();
    // Ann was given only the Admin group, yet she holds editing and data sources as well, so the
    // administrator's group includes the others.
    EXPECT_TRUE(a.admin && a.edit && a.dataSources);
    EXPECT_EQ(a.folder(payroll), FolderAccess::Edit);
    EXPECT_EQ(a.groupRole(RightsGroup::Admin), prefix_ + "_admin");

    // The reader's picker list, documents and folders hold nothing of HR.
    auto names = [](const RecordSetPtr& rs, const char* field) { return column(*rs, field); };
    // Budget is the report asked about and is not in its own list. Salaries, Staff and Strategy
    // are missing because bob cannot read HR, Payroll or Board. Old plan is missing for ann below
    // as well, since it lies in the recycle bin.
    EXPECT_EQ(names(bob.app->GetRelatedDocuments(budget, true), "Name"),
              (std::vector<std::string>{"Forecast", "Minutes 1"}));
    // The recycle bin shows what came from the folders the person reads. A folder read below
    // one that is not is reached through it, which shows its name and none of its documents.
    EXPECT_EQ(names(bob.app->GetDocuments(-1), "Name"),
              (std::vector<std::string>{"Budget", "Forecast", "Minutes 1", "Old plan"}));
    // HR and Payroll are absent altogether. Board is listed although bob has no access to it,
    // because without it Minutes would have no visible parent.
    EXPECT_EQ(names(bob.app->GetCategories(-1, 0, 0), "Name"),
              (std::vector<std::string>{"Recycle Bin", "Reports", "Archive", "Board", "Sales",
                                        "Minutes"}));
    EXPECT_EQ(b.folder(archive), FolderAccess::Read);
    EXPECT_EQ(b.folder(board), FolderAccess::None);
    EXPECT_EQ(b.folder(minutes), FolderAccess::Read);
    EXPECT_TRUE(names(bob.app->GetDocuments(board), "Name").empty());
    // A report in a hidden folder comes back as null, just as a deleted one does in the next test,
    // and raises no error.
    EXPECT_EQ(bob.app->GetReport(salaries, false), nullptr);
    EXPECT_EQ(names(carl.app->GetRelatedDocuments(budget, true), "Name"),
              (std::vector<std::string>{"Forecast", "Minutes 1"}));
    EXPECT_EQ(names(ann.app->GetRelatedDocuments(budget, true), "Name"),
              (std::vector<std::string>{"Forecast", "Minutes 1", "Salaries", "Staff", "Strategy"}));
    // The Users window's lists.
    std::vector<UserLogin> users = ann.app->GetUserLogins();
    auto groupsOf = [&](int32_t id) {
        for (const UserLogin& u : users)
            if (u.idUser == id) return u.groups;
        return std::vector<RightsGroup>{};
    };
    EXPECT_EQ(groupsOf(bob.id), std::vector<RightsGroup>{RightsGroup::Read});
    EXPECT_EQ(groupsOf(carl.id), std::vector<RightsGroup>{RightsGroup::Edit});
    // The groups come back in a fixed order with Admin last, so this holds whether or not the list
    // also names the groups that Admin includes.
    EXPECT_EQ(groupsOf(ann.id).back(), RightsGroup::Admin);
    // A login without catalogue rights is told so when it opens the catalogue.
    const std::string eve = errorText([&] { Application::open(address(logins_[3])); });
    EXPECT_NE(eve.find("Your login may not use the catalogue"), std::string::npos) << eve;
    EXPECT_NE(eve.find("ask a catalogue administrator"), std::string::npos) << eve;
    const std::vector<std::string> unmapped = ann.app->GetUnmappedLogins();
    // Eve can log in to the server but belongs to no catalogue user, so she is offered as
    // unmapped. Bob has been given a user and must no longer appear.
    EXPECT_NE(std::find(unmapped.begin(), unmapped.end(), logins_[3]), unmapped.end());
    EXPECT_EQ(std::find(unmapped.begin(), unmapped.end(), bob.login), unmapped.end());
}

TEST_F(EnforcedRightsTest, EveryActionARoleMayNotTakeIsRefusedThroughTheLibrary) {
    // This must happen before the snapshot below, since the check-out is itself stored. Three
    // cases depend on it: bob and carl trying to break it, and ann trying to save a report that
    // carl holds.
    carl.app->CheckOut(forecast);
    // One forbidden action: who tries it, what they call on their own application and a part of
    // the text that must come back. The actions capture the ids by reference and run while the
    // test function is still active.
    struct Case {
        const char* what;
        Person* who;
        std::function<void(Application&)> act;
        std::string says;  // a part of the refusal's text
    };
    const std::string admins = ": ask a catalogue administrator.";
    // The refusals differ on purpose. Something the person can see is named in the text, such as
    // folder Sales, while Payroll, which carl cannot see, is reported as a folder that does not
    // exist, so the text does not reveal it. The last case shows that being an administrator does
    // not override another person's check-out.
    const std::vector<Case> cases = {
        {"bob saves a report", &bob,
         [&](Application& a) {
             auto r = a.GetReport(budget, true);
             r->setDescription("x");
             r->Save();
         },
         "You may not change report " + std::to_string(budget) + " (folder Sales)" + admins},
        {"bob checks a report out", &bob, [&](Application& a) { a.CheckOut(budget); },
         "You may not change report " + std::to_string(budget) + " (folder Sales)"},
        {"bob makes a folder", &bob, [&](Application& a) { a.CreateCategory(sales, "X"); },
         "You may not change folders"},
        {"bob makes a report", &bob, [&](Application& a) { a.CreateReport(sales, "X", 0); },
         "You may not change reports"},
        {"bob moves a report to the bin", &bob, [&](Application& a) { a.DeleteReport(budget); },
         "You may not change report"},
        {"bob renames a folder", &bob, [&](Application& a) { a.RenameCategory(sales, "X"); },
         "You may not change folder " + std::to_string(sales) + " (Sales)"},
        {"bob edits a data source", &bob,
         [&](Application& a) {
             auto d = a.GetDataSource(dataSource);
             d->setDescription("x");
             d->Save();
         },
         "You may not change data source " + std::to_string(dataSource) + " (Warehouse)"},
        {"bob edits a macro text", &bob, [&](Application& a) { a.SaveMacroText(macro, "x"); },
         "You may not change macro " + std::to_string(macro) + " (Totals)"},
        {"bob works as ann", &bob, [&](Application& a) { a.setIdCurrentUser(ann.id); },
         "may not work as user " + std::to_string(ann.id)},
        {"bob gives himself the admin group", &bob,
         [&](Application& a) { a.SetUserGroups(bob.id, {RightsGroup::Admin}); },
         "You may not change the groups of users"},
        {"bob opens folder HR to himself", &bob, [&](Application& a) { a.SetFolderRights(hr, {}); },
         "You may not change the rights"},
        {"bob breaks a check-out", &bob, [&](Application& a) { a.BreakCheckOut(forecast); },
         "You may not break the check-out"},
        {"carl moves a report into a folder he only reads", &carl,
         [&](Application& a) { a.MoveReport(budget, archive); }, "You may not put reports there"},
        {"carl makes a folder in a folder he only reads", &carl,
         [&](Application& a) { a.CreateCategory(archive, "X"); }, "You may not put folders there"},
        {"carl renames a folder he only reads", &carl,
         [&](Application& a) { a.RenameCategory(archive, "X"); },
         "You may not change folder " + std::to_string(archive) + " (Archive)"},
        {"carl moves a report into Payroll, which he cannot see", &carl,
         [&](Application& a) { a.MoveReport(budget, payroll); },
         "Folder " + std::to_string(payroll) + " does not exist"},
        {"carl adds a data source", &carl,
         [&](Application& a) {
             auto d = a.NewDataSource();
             d->setName("Mine");
             d->setConnectionString("Server=x");
             d->Save();
         },
         "You may not change data sources"},
        {"carl deletes a report for good", &carl, [&](Application& a) { a.DeleteReport(binned); },
         "You may not delete report " + std::to_string(binned) + " (folder Recycle Bin)"},
        {"carl empties the recycle bin", &carl, [&](Application& a) { a.EmptyRecycleBin(); },
         "You may not delete report"},
        {"carl breaks a check-out", &carl, [&](Application& a) { a.BreakCheckOut(forecast); },
         "You may not break the check-out"},
        {"carl adds a user", &carl,
         [&](Application& a) { a.CreateUserForLogin(logins_[3], "Eve", ""); },
         "You may not add users"},
        {"ann saves a report carl has checked out", &ann,
         [&](Application& a) {
             // Ann could normally edit this report. Only carl's check-out stands in the way, which
             // is why the text speaks of the check-out and not of missing rights.
             auto r = a.GetReport(forecast, true);
             r->setDescription("x");
             r->Save();
         },
         "checked out by another user"},
    };
    // Taken once and compared after each case, so an action that is refused but leaves part of its
    // work behind is caught under the name of the case that did it.
    const std::string before = everything();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = errorText([&] { c.act(*c.who->app); });
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(everything(), before);
    }
    // These two calls answer false, without an error, when someone else holds the check-out. The
    // refusals above were raised as errors.
    EXPECT_FALSE(ann.app->CheckOut(forecast));
    EXPECT_FALSE(ann.app->DeleteReport(forecast));
    // Groups are memberships of a login: a user without one is told to get one first.
    const int32_t noLogin = ann.app->CreateUser(std::string("No"), std::string("Login"));
    EXPECT_NE(errorText([&] {
                  ann.app->SetUserGroups(noLogin, {RightsGroup::Read});
              }).find("has no login, so the server cannot give them groups"),
              std::string::npos);

    // A reader runs reports and queues them, as himself; another person's run is not his.
    RunRecord run = bob.app->StartRun(budget, 1, "/tmp/budget.xlsx");
    EXPECT_EQ(run.idUser, bob.id);
    // Changes only the local copy; the stored run changes when FinishRun is accepted. The same
    // record is therefore tried first by carl, who is refused, and then by bob, who started the
    // run.
    run.state = RunState::Done;
    EXPECT_NE(errorText([&] {
                  carl.app->FinishRun(run, {});
              }).find("You may not change run " + std::to_string(run.id) + " of another person"),
              std::string::npos);
    EXPECT_NO_THROW(bob.app->FinishRun(run, {{"cut", "A2", 1, "cut"}}));
    EXPECT_EQ(bob.app->GetRunWarnings(run.id).size(), 1u);
    EXPECT_EQ(carl.app->GetRunHistory(budget).size(), 1u);
    EXPECT_TRUE(carl.app->GetRunHistory(salaries).empty());
    const int64_t job = bob.app->QueueReport(budget, "/tmp/budget.xlsx");
    EXPECT_EQ(bob.app->GetJob(job).requestedBy, bob.id);
    // Cancelling this job leaves the one queued next as the only one waiting, so the claim below
    // must return exactly that job.
    EXPECT_EQ(bob.app->CancelJob(job), JobState::Cancelled);
    // A worker connects as an administrator: it claims the job and records its end.
    const int64_t next = bob.app->QueueReport(budget, "/tmp/budget.xlsx");
    JobClaim claim = ann.app->ClaimJob("worker-1");
    ASSERT_TRUE(claim.job);
    EXPECT_EQ(claim.job->id, next);
    claim.job->state = JobState::Done;
    EXPECT_TRUE(ann.app->FinishJob(*claim.job));
    EXPECT_EQ(bob.app->GetJob(next).state, JobState::Done);

    // The administrator's way: break the check-out, then change it; delete from the bin.
    EXPECT_TRUE(ann.app->BreakCheckOut(forecast));
    // The first call removed the check-out, so the second finds nothing to break and answers
    // false.
    EXPECT_FALSE(ann.app->BreakCheckOut(forecast));
    auto r = ann.app->GetReport(forecast, true);
    r->setDescription("after the break");
    EXPECT_TRUE(r->Save());
    // The report already lies in the recycle bin, so this deletes it for good, the step carl was
    // refused above. The lookup afterwards must find nothing.
    EXPECT_TRUE(ann.app->DeleteReport(binned));
    EXPECT_EQ(ann.app->GetReport(binned, false), nullptr);
    // The editor may do what his rights allow, stamped as himself whatever the program says.
    auto b = carl.app->GetReport(budget, true);
    b->setDescription("carl's");
    EXPECT_TRUE(b->Save());
    // Read from the table by the superuser and not through carl's application, so the check covers
    // what was stored.
    EXPECT_EQ(RawPostgres(address("qeltest"))
                  .exec("SELECT changed_by FROM documents WHERE id = " + std::to_string(budget)),
              std::to_string(carl.id));
    EXPECT_TRUE(carl.app->DeleteReport(budget));
    // Restoring returns the folder the report came from. The bin remembered Sales, and the editor
    // may do both steps because he may edit there.
    EXPECT_EQ(carl.app->RestoreReport(budget), sales);
}

TEST_F(EnforcedRightsTest, EveryActionARoleMayNotTakeIsRefusedThroughPlainSql) {
    ASSERT_TRUE(carl.app->CheckOut(forecast));
    const std::string f = std::to_string(forecast), b = std::to_string(budget),
                      s = std::to_string(salaries), p = std::to_string(payroll),
                      bin = std::to_string(binned);
    // Eve cannot open the catalogue through the library, so she has no application here, only the
    // login that psql connects with.
    Person eve{logins_[3], nullptr, 0};
    struct Case {
        Person* who;
        std::string sql;
        std::string says;  // a part of psql's output
    };
    // The server refuses in different ways. A missing privilege gives "permission denied". A row
    // that a policy hides gives no error but a count of 0. A new value that a policy forbids gives
    // "new row violates". The SELECT cases are not refusals: their sorted lists, ended by the
    // newline, must stop at the last name each person may see.
    const std::vector<Case> cases = {
        {&bob, "UPDATE documents SET name = 'x' WHERE id = " + b,
         "permission denied for table documents"},
        {&bob, "INSERT INTO documents (category_id, name, modified) VALUES (1, 'x', 0)",
         "permission denied for table documents"},
        {&bob, "UPDATE data_sources SET name = 'x'", "permission denied for table data_sources"},
        {&bob, "DELETE FROM data_sources", "permission denied for table data_sources"},
        {&bob,
         "UPDATE users SET role_name = '" + bob.login + "' WHERE id = " + std::to_string(ann.id),
         "permission denied for table users"},
        {&bob, "INSERT INTO users (last_name, role_name) VALUES ('x', 'y')",
         "permission denied for table users"},
        {&bob, "DELETE FROM documents WHERE category_id = 2",
         "permission denied for table documents"},
        {&bob,
         "INSERT INTO folder_acl VALUES (" + std::to_string(hr) + ", '" + bob.login + "', 'read')",
         "permission denied for table folder_acl"},
        {&bob, "UPDATE settings SET value = '2' WHERE key = 'storage_mode'",
         "permission denied for table settings"},
        {&bob, "SELECT id FROM documents WHERE id = " + b + " FOR NO KEY UPDATE",
         "permission denied for table documents"},
        {&bob, "SELECT nextval(pg_get_serial_sequence('documents', 'id'))",
         "permission denied for sequence"},
        {&bob, "SET ROLE " + ann.login, "permission denied to set role"},
        {&bob, "SET ROLE " + prefix_ + "_admin", "permission denied to set role"},
        {&bob, "SELECT set_config('role', '" + prefix_ + "_admin', false)",
         "permission denied to set role"},
        {&bob, "SELECT qel_break_checkout(" + f + ")", "permission denied for function"},
        {&carl, "SELECT qel_break_checkout(" + f + ")", "permission denied for function"},
        {&bob, "GRANT " + prefix_ + "_edit TO " + bob.login, "must have admin option"},
        {&carl, "GRANT " + prefix_ + "_admin TO " + carl.login, "must have admin option"},
        {&eve, "SELECT count(*) FROM " + schema_ + ".documents", "permission denied for schema"},
        {&eve, "SELECT count(*) FROM " + schema_ + ".data_sources", "permission denied for schema"},
        {&bob, "SELECT string_agg(name, ',' ORDER BY name) FROM documents",
         "Budget,Forecast,Minutes 1,Old plan\n"},
        {&carl, "SELECT string_agg(name, ',' ORDER BY name) FROM documents",
         "Budget,Forecast,Minutes 1,Old plan\n"},
        {&ann, "SELECT string_agg(name, ',' ORDER BY name) FROM documents",
         "Budget,Forecast,Minutes 1,Old plan,Salaries,Staff,Strategy\n"},
        {&bob, "SELECT string_agg(name, ',' ORDER BY name) FROM categories",
         "Archive,Board,Minutes,Recycle Bin,Reports,Sales\n"},
        {&carl, "UPDATE documents SET category_id = " + p + " WHERE id = " + b,
         "new row violates row-level security policy"},
        {&carl, "INSERT INTO report_columns VALUES (" + s + ", 1, 'c', 'text', 1, 0, 0)",
         "new row violates row-level security policy"},
        {&carl, "UPDATE documents SET checked_out_by = NULL WHERE id = " + s, "UPDATE 0"},
        {&ann, "UPDATE documents SET name = 'x' WHERE id = " + f, "UPDATE 0"},
        {&ann, "UPDATE documents SET checked_out_by = NULL WHERE id = " + f, "UPDATE 0"},
        {&carl, "DELETE FROM documents WHERE id = " + bin, "DELETE 0"},
        {&ann, "UPDATE data_sources SET connection_string = 'Server=x;Pwd=canary'",
         "violates check constraint"},
        {&carl,
         "UPDATE documents SET checked_out_by = " + std::to_string(ann.id) + " WHERE id = " + b,
         "new row violates row-level security policy"},
    };
    // Statements psql reports only by their tag need it shown.
    const std::string before = everything();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who->login + ": " + c.sql);
        // rfind with position 0 tests whether the text starts with the word. Such cases expect a
        // tag like UPDATE 0, which psql() suppresses, so quiet mode is switched off for them
        // inside the script.
        const std::string shown = c.says.rfind("UPDATE", 0) == 0 || c.says.rfind("DELETE", 0) == 0
                                      ? psql(address(c.who->login), "\\set QUIET off\n" + c.sql)
                                      : sql(*c.who, c.sql);
        EXPECT_NE(shown.find(c.says), std::string::npos) << shown;
        EXPECT_EQ(everything(), before);
    }
    // A hand-made client cannot forge who changed a report.
    sql(carl, "UPDATE documents SET row_version = row_version + 1, changed_by = " +
                  std::to_string(ann.id) + " WHERE id = " + b);
    // The statement named ann as the author, but the stored value must be carl. The output of psql
    // is not examined, only the row that results.
    EXPECT_EQ(
        RawPostgres(address("qeltest")).exec("SELECT changed_by FROM documents WHERE id = " + b),
        std::to_string(carl.id));
    // Nor the stamp of a kept version: it is the report's as it stands.
    sql(carl,
        "INSERT INTO report_versions (report_id, version, changed_by, changed_at, name,"
        " file_path, version_text, description, modified, delete_existing_sheets,"
        " id_store_document, exchange_location, store_info, macro_text, report_title,"
        " sheet_name, font_name, font_size, grid_lines, tool_tips, auto_filter,"
        " freeze_panes, group_cols, columns, has_data, has_query, sql_text,"
        " query_id_report, has_data_source, ds_id, ds_name, ds_connection,"
        " ds_description) VALUES (" +
            b + ", 99, " + std::to_string(ann.id) +
            ", 1, 'forged', '', '', '', 0, 0, 0, '', '', '', '', '', 'Arial', 10, 0, 0,"
            " 0, '', '', '', 0, 0, '', 0, 0, 0, '', '', '')");
    // The insert claimed version 99 by ann. The kept row must say version 2 by carl: the update
    // just above raised the report's row version by one to 2, and the last column confirms that
    // the two numbers agree.
    EXPECT_EQ(RawPostgres(address("qeltest"))
                  .exec("SELECT version || ' ' || coalesce(changed_by::text, '-') || ' ' ||"
                        " (version = (SELECT row_version FROM documents WHERE id = " +
                        b + "))::text FROM report_versions WHERE report_id = " + b +
                        " AND name = 'forged'"),
              "2 " + std::to_string(carl.id) + " true");
    // Once the administrator breaks carl's check-out, she may change the report.
    EXPECT_EQ(sql(ann, "SELECT qel_break_checkout(" + f + ")"), "t\n");
    // The same kind of update by ann gave UPDATE 0 in the cases above while carl held the report.
    // Now that his check-out is gone, it reaches the row.
    EXPECT_EQ(psql(address(ann.login),
                   "\\set QUIET off\nUPDATE documents SET name = 'Fc' WHERE id = " + f),
              "UPDATE 1\n");
}

// An existing catalogue, made and owned by a login of its own (with CREATEROLE, no superuser)
// at the schema before rights, is migrated and then moved to enforced rights by that login;
// afterwards the login no longer owns the tables and is bound by the rules, and a later schema
// step needs the owner role: refused with a clear text for that login, run as the owner role
// by a member of it.
TEST(RightsMigration, AnOwnedCatalogueMovesToEnforcedRightsAndLaterStepsRunAsTheOwnerRole) {
    if (testServer().empty()) GTEST_SKIP() << "QELDOCPROP_TEST_PG is not set.";
    const char* password = std::getenv("PGPASSWORD");
    if (!password) GTEST_SKIP() << "The logins of the test need PGPASSWORD.";
    char tag[32];
    // The process id alone is enough here, because this is the only test that uses these name
    // stems.
    std::snprintf(tag, sizeof tag, "%d", static_cast<int>(::getpid()));
    const std::string schema = std::string("qel_rm") + tag, own = std::string("own_") + tag,
                      maint = std::string("maint_") + tag;
    RawPostgres super(testServer());
    std::string prefix;
    // Its destructor cleans up on every way out of the test, including an early return or an
    // exception. It reads prefix by reference, so it sees the value set later. It is declared
    // after the connection and the names it uses and is therefore destroyed before them.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        std::string roles = own + ", " + maint;
        if (!prefix.empty())
            for (const char* g : {"read", "edit", "datasources", "admin", "owner"})
                roles += ", " + prefix + "_" + g;
        // This runs inside a destructor, where an escaping exception would end the whole test
        // program, so errors from the clean-up are swallowed.
        try {
            super.exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE; DROP OWNED BY " + roles +
                       "; DROP ROLE " + roles);
        } catch (const std::exception&) {
        }
    }};
    // The login own gets CREATEROLE because it enables rights itself, without a superuser, and
    // that needs new group roles. The login maint has no special power and later gains its ability
    // only through membership in the owner role.
    super.exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE; DROP ROLE IF EXISTS " + own +
               "; DROP ROLE IF EXISTS " + maint + "; CREATE ROLE " + own +
               " LOGIN CREATEROLE PASSWORD '" + password + "'; CREATE ROLE " + maint +
               " LOGIN PASSWORD '" + password + "'; CREATE SCHEMA " + schema + " AUTHORIZATION " +
               own);
    const std::string server = testServer();
    auto address = [&](const std::string& login) {
        return "postgresql://" + login + server.substr(server.find('@')) +
               (server.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" +
               schema;
    };
    {
        // The catalogue as the version before rights kept it, made by its owner.
        RawPostgres mine(address(own));
        // Steps are counted from 0, so steps 0 to 11 build schema version 12, the number written
        // to schema_version. Opening the catalogue then has to start at step 13, which brings the
        // rights tables.
        const auto& steps = PostgresStore::migrations();
        std::string sql =
            "CREATE TABLE schema_version (version integer NOT NULL);"
            "INSERT INTO schema_version VALUES (12);";
        for (size_t v = 0; v < 12; ++v) sql += steps[v];
        mine.exec(sql);
        // The ids that follow from these inserts are used below: Olga is user 1, and HR becomes
        // folder 3.
        mine.exec(
            "UPDATE settings SET value = '0' WHERE key = 'secrets_in_catalogue';"
            "INSERT INTO users (first_name, last_name) VALUES ('Olga', 'Owner');"
            "INSERT INTO categories (parent_id, name) VALUES (1, 'HR')");
    }
    auto app = Application::open(address(own));
    EXPECT_FALSE(app->Rights().enforced);
    // Until rights are enforced the program may say who is working. The choice matters here,
    // because EnableRights ties the login to this user, and afterwards switching to another user
    // is refused.
    app->setIdCurrentUser(1);
    EXPECT_NE(app->EnableRights().find("The login " + own + " is an administrator, as user 1"),
              std::string::npos);
    const SessionRights may = app->Rights();
    prefix = may.rolePrefix;
    EXPECT_TRUE(may.enforced && may.admin);
    EXPECT_EQ(may.idUser, 1);
    // Collecting the distinct owners into one string proves that every table changed hands: a
    // single table left behind would add a second name.
    EXPECT_EQ(super.exec("SELECT string_agg(DISTINCT tableowner, ',') FROM pg_tables"
                         " WHERE schemaname = '" +
                         schema + "'"),
              prefix + "_owner");
    // The login must not be a member of the owner role either, otherwise it could take that role
    // and step around the rules it is now bound by.
    EXPECT_EQ(super.exec("SELECT pg_has_role('" + own + "', '" + prefix + "_owner', 'MEMBER')"),
              "f");
    EXPECT_EQ(app->IdCurrentUser(), 1);
    EXPECT_EQ(errorOf([&] { app->setIdCurrentUser(2); }), liberr::kNotAllowed);
    // The login is bound by the rules now: not even it edits in a folder kept from everyone.
    const int32_t hr = 3;
    // Even administrators get only reading here, so the login, although an administrator, must be
    // refused when it creates a report in the folder.
    app->SetFolderRights(hr, {{RightsGroup::Admin, "", FolderAccess::Read}});
    EXPECT_NE(errorText([&] { app->CreateReport(hr, "Salaries", 0); }).find("You may not put"),
              std::string::npos);
    // Closes the catalogue before the superuser takes tables away from under it and sets the
    // version back.
    app.reset();

    // A later schema step (here step 13 again, its objects taken away).
    super.exec("SET search_path = " + schema +
               "; DROP TABLE folder_acl, user_groups; ALTER TABLE users DROP COLUMN role_name;"
               " UPDATE schema_version SET version = 12");
    // The version now reads 12, so opening tries step 13 again. The login gave up its tables when
    // rights were enabled and can no longer alter them, and the text must name the role that can.
    const std::string refused = errorText([&] { Application::open(address(own)); });
    EXPECT_NE(refused.find("which only its owner role " + prefix + "_owner may do"),
              std::string::npos)
        << refused;
    super.exec("GRANT " + prefix + "_owner TO " + maint);
    EXPECT_NO_THROW(Application::open(address(maint)));
    // Although maint ran the step, the new table must belong to the owner role. Otherwise
    // ownership would be split and the next step would fail for other members of that role.
    EXPECT_EQ(super.exec("SELECT tableowner FROM pg_tables WHERE schemaname = '" + schema +
                         "' AND tablename = 'folder_acl'"),
              prefix + "_owner");
    EXPECT_EQ(super.exec("SELECT version FROM " + schema + ".schema_version"), "13");
}

}  // namespace
}  // namespace qel::testing
