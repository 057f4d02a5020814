// A data source whose connection strings hold a password goes through everything a person and
// the library can do with it: loaded into the panel, shown on every tab, picked, edited, saved,
// refused and failing at each step the store can fail. Afterwards the password is nowhere a
// person could read it (no control but the data source dialog's own two fields, no message, no
// error record), not in the settings file, and not on stdout or stderr. A real login's password
// typed, saved, edited, run by the program and forgotten is in its owner's credentials file only.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dialogs/data_source_dialog.h"
#include "docprop/docprop.h"
#include "engine/report_runner.h"
#include "host/host_session.h"
#include "host/run_command.h"
#include "host/startup.h"
#include "library/application.h"
#include "library/connection_string.h"
#include "library/credential_store.h"
#include "library/library_error.h"
#include "tests/engine/postgres_source_server.h"
#include "tests/engine/source_test_support.h"
#include "tests/support/failing_store.h"
#include "tests/support/recording_launcher.h"
#include "toolkit/grid.h"
#include "toolkit/image_combo.h"
#include "toolkit/list_view.h"
#include "toolkit/settings.h"
#include "toolkit/tab_strip.h"
#include "toolkit/testing/scripted_desktop.h"
#include "toolkit/tree_view.h"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;

const std::string kCanary = "Kanar1-9f3e";
const std::string kMarkedCanary = "Kx;9}%{b}r{ace";

// Sends what the process writes to fd 1 and 2 into files while it lives, and hands it back.
class Captured {
  public:
    explicit Captured(const fs::path& dir) {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd : {1, 2}) {
            fs::path p = dir / ("fd" + std::to_string(fd));
            int file = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            saved_[fd - 1] = ::dup(fd);
            ::dup2(file, fd);
            ::close(file);
            paths_[fd - 1] = p;
        }
    }
    // Restores the streams and gives what was written, which is also passed on to the real
    // streams so that nothing of the test's own output is lost.
    std::string end() {
        std::fflush(stdout);
        std::fflush(stderr);
        std::string all;
        for (int fd : {1, 2}) {
            ::dup2(saved_[fd - 1], fd);
            ::close(saved_[fd - 1]);
            std::ifstream in(paths_[fd - 1], std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            ssize_t written = ::write(fd, text.data(), text.size());
            (void)written;
            all += text;
        }
        return all;
    }

  private:
    int saved_[2] = {-1, -1};
    fs::path paths_[2];
};

// Every text a person can read in a control and in what it holds, with where it is.
void readableTexts(const Control& c, const std::string& where,
                   std::vector<std::pair<std::string, std::string>>& out) {
    const std::string at = where + "." + c.name();
    auto add = [&](const std::string& what, const std::string& text) {
        out.emplace_back(at + what, text);
    };
    add(" tool tip", c.toolTipText());
    if (auto* f = dynamic_cast<const Form*>(&c)) add(" caption", f->caption());
    if (auto* f = dynamic_cast<const Frame*>(&c)) add(" caption", f->caption());
    if (auto* l = dynamic_cast<const Label*>(&c)) add(" caption", l->caption());
    if (auto* t = dynamic_cast<const TextBox*>(&c)) add(" text", t->text());
    if (auto* b = dynamic_cast<const CommandButton*>(&c)) add(" caption", b->caption());
    if (auto* b = dynamic_cast<const CheckBox*>(&c)) add(" caption", b->caption());
    if (auto* s = dynamic_cast<const StatusBar*>(&c))
        for (const auto& p : s->panels()) add(" panel", p.text);
    if (auto* combo = dynamic_cast<const ImageCombo*>(&c)) {
        add(" text", combo->text());
        for (const ComboItem& i : combo->comboItems()) add(" item", i.text());
    }
    if (auto* list = dynamic_cast<const ListView*>(&c)) {
        for (const ColumnHeader& h : list->columnHeaders()) add(" column", h.text());
        for (const ListItem& i : list->listItems()) {
            add(" item", i.text());
            for (int s = 1; s < list->columnHeaders().count(); ++s) add(" sub-item", i.subItem(s));
        }
    }
    if (auto* tree = dynamic_cast<const TreeView*>(&c))
        for (const Node& n : tree->nodes()) add(" node", n.text());
    if (auto* tabs = dynamic_cast<const TabStrip*>(&c))
        for (const Tab& t : tabs->tabs()) add(" tab", t.caption());
    if (auto* grid = dynamic_cast<const Grid*>(&c))
        for (int r = 0; r < grid->rows(); ++r)
            for (int col = 0; col < grid->cols(); ++col) add(" cell", grid->cellText(r, col));
    if (auto* container = dynamic_cast<const Container*>(&c))
        for (const Control* child : container->children()) readableTexts(*child, at, out);
}

fs::path makeDir() {
    std::string pattern = (fs::temp_directory_path() / "qeldocprop-canary-XXXXXX").string();
    return mkdtemp(pattern.data());
}

class CanaryTest : public ::testing::Test {
  protected:
    CanaryTest()
        : dir_(makeDir()),
          settings((dir_ / "settings.ini").string()),
          store(std::make_shared<FailingStore>(openStore("sqlite::memory:"))),
          rt(desktop, settings) {
        desktop.setFailureHandler([](const std::string& what) { ADD_FAILURE() << what; });
        rt.setLauncher(std::make_shared<RecordingLauncher>());
        rt.setApplication(std::make_shared<Application>(store, rt.launcherPtr()));
    }
    ~CanaryTest() override { fs::remove_all(dir_); }

    Application& app() { return rt.app(); }

    int32_t addSource(const std::string& name, const std::string& conn, const std::string& net) {
        auto ds = app().NewDataSource();
        ds->setName(name);
        ds->setConnectionString(conn);
        ds->setConnectionStringNet(net);
        ds->setDescription("the " + name + " database");
        EXPECT_TRUE(ds->Save());
        return ds->IdDataSource();
    }

    // Where the canary can be read, besides the data source dialog's own fields.
    std::vector<std::string> leaks(DocProp& panel) {
        std::vector<std::pair<std::string, std::string>> texts;
        readableTexts(panel, "panel", texts);
        readableTexts(panel.dataSourceDialog(), "panel", texts);
        std::vector<std::string> found;
        for (const auto& [where, text] : texts) {
            if (where.ends_with("frmDS.Frame1.txtConnString text") ||
                where.ends_with("frmDS.Frame1.txtConnStringNet text"))
                continue;
            if (text.find(kCanary) != std::string::npos) found.push_back(where + ": " + text);
        }
        for (const Call& call : desktop.calls())
            if (describe(call).find(kCanary) != std::string::npos)
                found.push_back("desktop: " + describe(call));
        if (rt.Err().Description.find(kCanary) != std::string::npos)
            found.push_back("error record: " + rt.Err().Description);
        return found;
    }

    fs::path dir_;
    ScriptedDesktop desktop;
    IniSettingsStore settings;
    std::shared_ptr<FailingStore> store;
    Runtime rt;
};

TEST_F(CanaryTest, APasswordInAConnectionStringIsReadOnlyInItsOwnField) {
    const std::string conn = "DSN=sales;UID=ann;Pwd=" + kCanary + ";";
    const std::string net = "Server=db;User ID=ann;Password=" + kCanary;
    const int32_t sales = addSource("Sales", conn, net);
    addSource("Stock", "Driver=x;Password=" + kCanary, "Password=" + kCanary + ";Server=s");
    int32_t folder = app().CreateCategory(kRootCategory, "Finance");
    int32_t report = app().CreateReport(folder, "Revenue", 0);
    {
        auto r = app().GetReport(report, false);
        auto d = app().NewDataSettings();
        auto ds = app().GetDataSource(sales);
        d->setDataSource(ds);
        auto q = app().NewQuery();
        q->setSQLString("SELECT 1");
        q->setIdReport(report);
        d->setQuery(q);
        r->setDataSettings(d);
        ASSERT_TRUE(r->Save());
    }
    int32_t user = app().CreateUser(std::string("Ana"), std::string("Pop"));

    Captured output(dir_);
    std::vector<std::string> found;
    {
        DocProp panel(rt);
        host::HostSession session(rt, panel);
        auto check = [&](const std::string& step, DocProp& shown) {
            for (const auto& f : leaks(shown)) found.push_back(step + " -> " + f);
            if (session.status().find(kCanary) != std::string::npos)
                found.push_back(step + " -> status bar: " + session.status());
        };
        session.setUser(user);
        session.refresh();
        const host::Item item{false, report, "Revenue", ""};
        ASSERT_TRUE(session.select(item));
        for (const char* tab : {"General", "Database", "Excel", "Macro", "Related", "WhereUsed"}) {
            panel.TabStrip1.clickTab(tab);
            check(std::string("tab ") + tab, panel);
        }
        panel.TabStrip1.clickTab("Database");
        for (const auto& key : {"k" + std::to_string(sales + 1), "k" + std::to_string(sales)}) {
            panel.cmbDataSource.pick(key);
            check("picked " + key, panel);
        }

        // Edited and saved; then refused by the library in each way a person can provoke; then
        // the store fails.
        desktop.onModal("frmDS", [&](Form&) {
            frmDS& d = panel.dataSourceDialog();
            EXPECT_EQ(d.txtConnString.text(), conn);
            check("dialog open", panel);
            d.txtDescription.type("edited");
            d.txtConnString.type(conn + "Timeout=5;");
            d.cmdSave.click();
        });
        panel.cmdEditDSN.click();
        check("edited", panel);

        const std::string tooLong = conn + std::string(kMaxShortText, 'x');
        for (const auto& entry : std::vector<std::pair<std::string, std::string>>{
                 {"Sales#$#2", conn}, {"Sales", tooLong}, {"Sales", "Pwd=" + kCanary + "\xff"}}) {
            // Named references: clang 14 cannot capture structured bindings in a lambda.
            const std::string& name = entry.first;
            const std::string& text = entry.second;
            desktop.onModal("frmDS", [&](Form&) {
                frmDS& d = panel.dataSourceDialog();
                d.txtName.type(name);
                d.txtConnString.type(text);
                d.txtConnStringNet.type(text);
                d.cmdSave.click();
                check("refused " + name, panel);
                d.cmdCancel.click();
            });
            panel.cmdEditDSN.click();
        }
        for (const char* op : {"updateDataSource", "lockRow", "commit"}) {
            store->failOn(op, 1,
                          Error(liberr::kCatalogue, std::string("Injected failure of ") + op,
                                kLibrarySource));
            desktop.onModal("frmDS", [&](Form&) {
                frmDS& d = panel.dataSourceDialog();
                d.txtConnString.type(conn);
                d.cmdSave.click();
                check(std::string("failed ") + op, panel);
                d.cmdCancel.click();
            });
            panel.cmdEditDSN.click();
            store->clearFailures();
        }
        // A new one, failing first.
        store->failOn("insertDataSource");
        desktop.onModal("frmDS", [&](Form&) {
            frmDS& d = panel.dataSourceDialog();
            d.txtName.type("Ledger");
            d.txtConnString.type("DSN=ledger;PWD=" + kCanary);
            d.cmdSave.click();
            check("add failed", panel);
            d.cmdSave.click();
        });
        panel.cmdAddDSN.click();
        check("added", panel);

        // The report saved, failing first, with the new source picked.
        store->failOn("replaceDataSettings");
        panel.TabStrip1.clickTab("General");
        panel.txtRepDescription.type("changed");
        EXPECT_FALSE(session.save());
        check("report save failed", panel);
        EXPECT_TRUE(session.save());
        check("report saved", panel);

        // Deleting, refused by the store, then done.
        store->failOn("deleteDataSource");
        panel.TabStrip1.clickTab("Database");
        desktop.answerMsgBox(mb::kYes);
        // The handler has no trap of its own: the error goes to the host.
        try {
            panel.cmdDeleteDSN.click();
            ADD_FAILURE() << "the delete did not fail";
        } catch (const Error& e) {
            if (std::string(e.Description()).find(kCanary) != std::string::npos)
                found.push_back(std::string("delete failed -> ") + e.Description());
        }
        check("delete failed", panel);

        // Loaded again with the catalogue failing on the way, then properly.
        for (const char* op : {"dataSources", "report", "documentType"}) {
            store->failOn(op);
            panel.LoadMe(report, "", "");
            check(std::string("load failed at ") + op, panel);
            store->clearFailures();
        }
        panel.LoadMe(report, "", "");
        for (const char* tab : {"Database", "General"}) {
            panel.TabStrip1.clickTab(tab);
            check(std::string("reloaded, tab ") + tab, panel);
        }

        // What the settings file gets: a dialog's placement and the user.
        host::rememberUser(settings, user);
        panel.TabStrip1.clickTab("Macro");
        desktop.onModal("frmReferences", [&](Form& f) {
            check("references dialog", panel);
            control<CommandButton>(f, "cmdCancel").click();
        });
        panel.cmdReferences.click();
        desktop.onModal("frmReports", [&](Form& f) {
            check("report picker", panel);
            control<CommandButton>(f, "cmdClose").click();
        });
        panel.TabStrip1.clickTab("Related");
        panel.cmdAddRelated.click();
    }
    const std::string written = output.end();
    EXPECT_EQ(written.find(kCanary), std::string::npos) << written;

    std::ifstream in(dir_ / "settings.ini", std::ios::binary);
    std::string stored((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(stored.find("frmReferencesWidth"), std::string::npos) << stored;
    EXPECT_EQ(stored.find(kCanary), std::string::npos) << stored;

    EXPECT_GE(desktop.messages().size(), 8u) << desktop.log();
    for (const auto& f : found) ADD_FAILURE() << f;
    // The catalogue keeps every connection string without it; the person's store keeps it.
    for (const ConnectionRow& row : store->connectionRows())
        EXPECT_EQ((row.connectionString + row.connectionStringNet).find(kCanary), std::string::npos)
            << row.connectionString;
    desktop.expectAllScriptsUsed();
}

// The same password in reports run without a window, each failing in its own way: no such ODBC
// data source, a PostgreSQL server that is not there, a query the source refuses.
TEST(CanaryRun, AFailingRunNeverShowsThePassword) {
    fs::path dir = makeDir();
    const std::string catalogue = "sqlite:" + (dir / "catalogue.db").string();
    std::vector<int32_t> reports;
    {
        auto app = Application::open(catalogue);
        int32_t folder = app->CreateCategory(kRootCategory, "Runs");
        const std::pair<std::string, std::string> sources[] = {
            {"DSN=qeldocprop-no-such-dsn;UID=ann;PWD=" + kCanary, "SELECT 1"},
            {"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=x;Uid=ann;Pwd=" +
                 kCanary,
             "SELECT 1"},
            {"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=x;Uid=ann;"
             "Password=" +
                 kCanary + ";ConnSettings=x",
             "SELECT 1"},
            // A password holding the marks a connection string gives meaning to.
            {"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=x;Uid=ann;Pwd=" +
                 ConnectionString::QuoteValue(kMarkedCanary),
             "SELECT 1"},
        };
        int n = 0;
        for (const auto& [conn, sql] : sources) {
            auto ds = app->NewDataSource();
            ds->setName("Source " + std::to_string(++n));
            ds->setConnectionString(conn);
            ds->setConnectionStringNet("Password=" + kCanary);
            ASSERT_TRUE(ds->Save());
            int32_t id = app->CreateReport(folder, "Run " + std::to_string(n), 0);
            auto r = app->GetReport(id, false);
            auto d = app->NewDataSettings();
            d->setDataSource(app->GetDataSource(ds->IdDataSource()));
            auto q = app->NewQuery();
            q->setSQLString(sql);
            q->setIdReport(id);
            d->setQuery(q);
            r->setDataSettings(d);
            r->setFilePath((dir / ("run" + std::to_string(n) + ".xlsx")).string());
            ASSERT_TRUE(r->Save());
            reports.push_back(id);
        }
    }
    for (int32_t id : reports) {
        SCOPED_TRACE(id);
        host::Options options;
        options.address = catalogue;
        options.runReport = id;
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_TRUE(out && err);
        CancelToken cancel;
        Captured captured(dir);
        int code = host::runCommand(options, out, err, cancel);
        std::string written = captured.end();
        std::string text;
        for (std::FILE* f : {out, err}) {
            std::rewind(f);
            for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
            std::fclose(f);
        }
        EXPECT_EQ(code, 1) << text;
        EXPECT_NE(text.find("qeldocprop: "), std::string::npos) << text;
        EXPECT_EQ(text.find(kCanary), std::string::npos) << text;
        EXPECT_EQ(written.find(kCanary), std::string::npos) << written;
        EXPECT_EQ(text.find("Kx;9"), std::string::npos) << text;
    }
    // The catalogue (its rows, run history and all) holds neither password, byte for byte.
    for (const char* suffix : {"", "-wal"}) {
        std::ifstream in(dir / (std::string("catalogue.db") + suffix), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(bytes.find(kCanary), std::string::npos) << suffix;
        EXPECT_EQ(bytes.find("Kx;9"), std::string::npos) << suffix;
    }
    fs::remove_all(dir);
}

#ifdef QELDOCPROP_PROGRAM
// What the program prints (stdout and stderr) and its exit code, run with `env` added.
std::pair<int, std::string> program(const std::string& env, const std::string& args) {
    FILE* pipe =
        ::popen(("env " + env + " " + QELDOCPROP_PROGRAM + " " + args + " 2>&1").c_str(), "r");
    std::string text;
    char buf[4096];
    for (size_t n; pipe && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    const int status = pipe ? ::pclose(pipe) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The marked password as a warehouse login's own: typed into a data source, saved, edited, run
// by the program itself from the person's credentials file, forgotten and run again (failing).
// It is in the person's file only: in no catalogue byte, run row, output or settings file.
TEST(PostgresCanaryRun, ThePasswordOfARealLoginIsOnlyInItsOwnersStore) {
    PostgresServer server;
    if (!server.start("canary")) GTEST_SKIP() << "QELDOCPROP_TEST_PG is not set";
    const std::string login = "qel_canary_run_" + std::to_string(::getpid());
    server.exec("DROP ROLE IF EXISTS " + login + "; CREATE ROLE " + login + " LOGIN PASSWORD '" +
                kMarkedCanary + "'");
    fs::path dir = makeDir();
    const fs::path config = dir / "config";
    const fs::path kept = config / "QELDocProp" / "credentials";
    setPersonalCredentialStore(std::make_shared<PersonalCredentials>(
        std::make_shared<FileCredentialStore>(kept.string())));
    const std::string catalogue = "sqlite:" + (dir / "catalogue.db").string();
    int32_t idReport = 0;
    {
        auto app = Application::open(catalogue);
        auto ds = app->NewDataSource();
        ds->setName("Warehouse");
        ds->setConnectionString("Driver={PostgreSQL Unicode};Server=" + server.host + ";Port=" +
                                server.port + ";Database=" + server.database + ";Uid=" + login +
                                ";Pwd=" + ConnectionString::QuoteValue(kMarkedCanary));
        ASSERT_TRUE(ds->Save());
        ds->setDescription("edited");  // saved again: the password stays kept, not stored
        ASSERT_TRUE(ds->Save());
        idReport = app->CreateReport(kRootCategory, "Ledger", 0);
        auto r = app->GetReport(idReport, false);
        auto d = app->NewDataSettings();
        d->setDataSource(app->GetDataSource(ds->IdDataSource()));
        auto q = app->NewQuery();
        q->setSQLString("SELECT 1 AS x");
        q->setIdReport(idReport);
        d->setQuery(q);
        r->setDataSettings(d);
        r->setFilePath((dir / "ledger.xlsx").string());
        ASSERT_TRUE(r->Save());
    }
    const std::string env =
        "-u PGPASSWORD PGPASSFILE=/nonexistent XDG_CONFIG_HOME=" + config.string() +
        " QELDOCPROP_CREDENTIALS=file";
    const std::string run = "'" + catalogue + "' --run " + std::to_string(idReport);
    auto [ran, ranSaid] = program(env, run);
    EXPECT_EQ(ran, 0) << ranSaid;
    EXPECT_NE(ranSaid.find("Data source passwords: the credentials file " + kept.string()),
              std::string::npos)
        << ranSaid;
    EXPECT_NE(bytesOf(kept).find("%{b}}r{ace"), std::string::npos) << "kept as written";

    {
        auto app = Application::open(catalogue);
        auto ds = app->DataSources().front();
        ds->setConnectionString(ConnectionString::SplitSecrets(ds->ConnectionString()).shared +
                                ";Pwd=");  // a blank password forgets the kept one
        ASSERT_TRUE(ds->Save());
    }
    auto [failed, failedSaid] = program(env, run);
    EXPECT_EQ(failed, 1) << failedSaid;
    EXPECT_NE(failedSaid.find("No password for data source 'Warehouse' on this computer"),
              std::string::npos)
        << failedSaid;
    EXPECT_NE(failedSaid.find("--set-credential"), std::string::npos) << failedSaid;

    std::vector<std::pair<std::string, std::string>> places = {{"first run", ranSaid},
                                                               {"second run", failedSaid}};
    for (const char* suffix : {"", "-wal"})
        places.push_back({std::string("catalogue.db") + suffix,
                          bytesOf(dir / (std::string("catalogue.db") + suffix))});
    for (const auto& entry : fs::recursive_directory_iterator(config))
        if (entry.is_regular_file() && entry.path() != kept)  // the settings file, and the rest
            places.push_back({entry.path().string(), bytesOf(entry.path())});
    for (const auto& [where, text] : places) {
        EXPECT_EQ(text.find("%{b}"), std::string::npos) << where;
        EXPECT_EQ(text.find("%{b}}r"), std::string::npos) << where;
    }
    EXPECT_EQ(bytesOf(kept).find("%{b}"), std::string::npos) << "forgotten";
    setPersonalCredentialStore(nullptr);
    server.exec("DROP ROLE " + login);
    fs::remove_all(dir);
}
#endif

}  // namespace
}  // namespace qel::testing
