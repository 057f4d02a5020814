// Testing a data source's connection, as a person does it: the Test button of the data source
// dialog and the host's command, through the engine's row sources against a real SQLite file, a
// missing one, a port nobody listens on, a server that never answers and (label postgres) the
// PostgreSQL server of the tests with a wrong password.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/data_source_tester.h"
#include "dialogs/data_source_dialog.h"
#include "dialogs/password_prompt.h"
#include "docprop/docprop.h"
#include "host/data_source_trial.h"
#include "host/host_session.h"
#include "library/application.h"
#include "library/credential_store.h"
#include "library/data_settings.h"
#include "tests/engine/source_test_support.h"
#include "tests/host/host_fixture.h"
#include "toolkit/image_combo.h"
#include "toolkit/tab_strip.h"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;

const std::string kCanary = "Kanar1;x}9%f3e";

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A TCP port on the loopback that takes connections into its backlog and never answers: a
// client waits there until its own limit.
class SilentServer {
  public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len))
            throw std::runtime_error("no loopback socket for the test");
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on the loopback that nobody listens on (bound for a moment, then given back).
int refusedPort() {
    int port = 0;
    {
        SilentServer s;
        port = s.port();
    }
    return port;
}

std::string postgresString(const std::string& host, int port, const std::string& password) {
    return "Driver={PostgreSQL Unicode};Server=" + host + ";Port=" + std::to_string(port) +
           ";Database=warehouse;Uid=reader;Pwd={" + password + "}";
}

class DataSourceTrialTest : public SampleTest {
  protected:
    DataSourceTrialTest() {
        rt.setDataSourceTester(std::make_shared<host::EngineDataSourceTester>(kLimit));
    }
    static constexpr std::chrono::seconds kLimit{3};

    // Opens the dialog for a new entry, fills the fields, presses Test and then Cancel; gives
    // the messages shown while the dialog was open.
    std::vector<MsgBoxCall> testInDialog(const std::string& name, const std::string& conn) {
        frmDS dialog(rt);
        desktop.onModal("frmDS", [&](Form& f) {
            auto& d = static_cast<frmDS&>(f);
            EXPECT_TRUE(d.cmdTest.visible());
            d.txtName.type(name);
            d.txtConnString.type(conn);
            d.cmdTest.click();
            // Testing stores nothing and leaves the dialog open.
            EXPECT_TRUE(d.visible());
            EXPECT_TRUE(d.isCancel());
            EXPECT_TRUE(d.cmdTest.enabled());
            d.cmdCancel.click();
        });
        dialog.AddDataSource();
        dialog.show(true);
        dialog.unload();
        return desktop.messages();
    }

    void expectBusyPointerRestored() {
        auto pointers = desktop.pointerHistory();
        ASSERT_GE(pointers.size(), 2u) << desktop.log();
        EXPECT_EQ(pointers.front(), MousePointer::Hourglass);
        EXPECT_EQ(pointers.back(), MousePointer::Default);
        EXPECT_EQ(desktop.mousePointer(), MousePointer::Default);
    }
};

TEST_F(DataSourceTrialTest, TheSampleSalesDatabaseConnectsAndIsLeftAsItWas) {
    const std::string before = bytesOf(sample.salesDatabase);
    // The person opens the report's data source from the Database tab and presses Test.
    DocProp& p = panel();
    p.LoadMe(sample.idShowcase, "Sales by region", "", false);
    p.TabStrip1.clickTab("Database");
    ASSERT_NE(p.cmbDataSource.selectedItem(), nullptr);
    desktop.onModal("frmDS", [&](Form& f) {
        auto& d = static_cast<frmDS&>(f);
        d.cmdTest.click();
        d.cmdCancel.click();
    });
    p.cmdEditDSN.click();

    ASSERT_EQ(desktop.messages().size(), 1u) << desktop.log();
    const MsgBoxCall m = desktop.messages()[0];
    EXPECT_EQ(m.prompt, "Connected to Sales (SQLite) (server version SQLite " +
                            std::string(sqlite3_libversion()) + ")");
    EXPECT_EQ(m.icon(), mb::kInformation);
    EXPECT_EQ(m.buttons(), mb::kOKOnly);
    EXPECT_EQ(m.title, "Quelora");
    expectBusyPointerRestored();
    EXPECT_EQ(bytesOf(sample.salesDatabase), before);
}

TEST_F(DataSourceTrialTest, AFailedTryNamesTheReasonAndNoSecret) {
    const fs::path missing = tempDir() / "nowhere.db";
    const struct {
        const char* name;
        std::string conn;
        const char* reasonStart;
    } cases[] = {
        {"Missing file", "Driver=SQLite3;Database=" + missing.string(), "The database file '"},
        {"Refused port", postgresString("127.0.0.1", refusedPort(), kCanary),
         "'Refused port' could not be reached: "},
        {"Extension", "Driver=SQLite3;Database=" + sample.salesDatabase + ";LoadExt=/tmp/x.so",
         "The connection string of 'Extension' sets LoadExt"},
        {"Unknown driver", "Driver=Nothing Here;Pwd={" + kCanary + "}",
         "The connection string of 'Unknown driver' names the driver 'Nothing Here'"},
    };
    for (const auto& c : cases) {
        desktop.clearCalls();
        auto messages = testInDialog(c.name, c.conn);
        ASSERT_EQ(messages.size(), 1u) << c.name << "\n" << desktop.log();
        EXPECT_EQ(messages[0].prompt.rfind(c.reasonStart, 0), 0u) << messages[0].prompt;
        EXPECT_EQ(messages[0].icon(), mb::kExclamation) << c.name;
        EXPECT_EQ(messages[0].title, "Quelora");
        EXPECT_EQ(desktop.log().find("x}9"), std::string::npos) << desktop.log();
        expectBusyPointerRestored();
    }
    // The read-only open never creates the file it was pointed at; nothing was stored.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(app().DataSources().size(), 2u);
}

TEST_F(DataSourceTrialTest, AnEmptyConnectionStringIsAskedForFirst) {
    auto messages = testInDialog("Nothing yet", "");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].prompt, "Complete the field 'Connection string' !");
    EXPECT_EQ(messages[0].icon(), mb::kCritical);
    EXPECT_TRUE(desktop.pointerHistory().empty());
}

TEST_F(DataSourceTrialTest, TheWindowKeepsRunningWhileAServerDoesNotAnswer) {
    SilentServer server;
    frmDS dialog(rt);
    int waitingRuns = 0;
    desktop.onModal("frmDS", [&](Form& f) {
        auto& d = static_cast<frmDS&>(f);
        d.txtName.type("Silent");
        d.txtConnString.type(postgresString("127.0.0.1", server.port(), kCanary));
        desktop.onDoEvents([&] {
            // While the try runs: the busy pointer, and no second try can be started.
            ++waitingRuns;
            EXPECT_EQ(desktop.mousePointer(), MousePointer::Hourglass);
            EXPECT_FALSE(d.cmdTest.enabled());
        });
        d.cmdTest.click();
        desktop.onDoEvents({});
        d.cmdCancel.click();
    });
    dialog.AddDataSource();
    dialog.show(true);
    EXPECT_GT(waitingRuns, 0);
    ASSERT_EQ(desktop.messages().size(), 1u) << desktop.log();
    EXPECT_EQ(desktop.messages()[0].prompt.rfind("'Silent' could not be reached: ", 0), 0u)
        << desktop.messages()[0].prompt;
    EXPECT_EQ(desktop.log().find("x}9"), std::string::npos);
    expectBusyPointerRestored();
}

TEST_F(DataSourceTrialTest, ClosingTheDialogDuringATryDropsIt) {
    SilentServer server;
    frmDS dialog(rt);
    desktop.onModal("frmDS", [&](Form& f) {
        auto& d = static_cast<frmDS&>(f);
        d.txtName.type("Silent");
        d.txtConnString.type(postgresString("127.0.0.1", server.port(), kCanary));
        // The person gives up at once and closes the window.
        desktop.onDoEvents([&] {
            if (d.loaded()) d.requestClose();
        });
        d.cmdTest.click();
        desktop.onDoEvents({});
    });
    dialog.AddDataSource();
    const auto started = std::chrono::steady_clock::now();
    dialog.show(true);
    // Dropped well before the try's own limit, and nothing said afterwards.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kLimit);
    EXPECT_TRUE(desktop.messages().empty()) << desktop.log();
    EXPECT_FALSE(dialog.loaded());
    expectBusyPointerRestored();
}

TEST_F(DataSourceTrialTest, WithoutATesterTheButtonIsNotOffered) {
    rt.setDataSourceTester(nullptr);
    frmDS dialog(rt);
    desktop.onModal("frmDS", [&](Form& f) {
        auto& d = static_cast<frmDS&>(f);
        EXPECT_FALSE(d.cmdTest.visible());
        d.cmdCancel.click();
    });
    dialog.AddDataSource();
    dialog.show(true);

    host::HostSession session(rt, panel());
    EXPECT_FALSE(session.testDataSource({false, sample.idSalesSource, "Sales", "Driver=SQLite3"}));
    ASSERT_EQ(desktop.messages().size(), 1u);
    EXPECT_EQ(desktop.messages()[0].prompt, "Testing data sources is not available here.");
}

TEST_F(DataSourceTrialTest, TheHostTestsTheShownReportsSourceOrAChosenEntry) {
    host::HostSession session(rt, panel());
    session.setUser(sample.idUser);
    session.refresh();

    // A folder shown: the catalogue's entries, by name.
    session.select(host::Item::of(*session.tree().roots().front()));
    auto choices = session.dataSourceChoices();
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_FALSE(choices[0].ofReport);
    EXPECT_EQ(choices[0].name, "Sales (SQLite)");
    EXPECT_EQ(choices[1].name, "Warehouse (PostgreSQL)");

    // A report shown: its own data source comes first.
    ASSERT_TRUE(session.select(host::Item::of(*node(session.tree(), "Sales by region"))));
    choices = session.dataSourceChoices();
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_TRUE(choices[0].ofReport);
    EXPECT_EQ(choices[0].name, "Sales (SQLite)");
    EXPECT_TRUE(session.testDataSource(choices[0]));
    const std::string connected = "Connected to Sales (SQLite) (server version SQLite " +
                                  std::string(sqlite3_libversion()) + ")";
    EXPECT_EQ(desktop.lastMessage().prompt, connected);
    EXPECT_EQ(session.status(), connected + ".");
    expectBusyPointerRestored();

    // An entry whose connection fails: the reason in the box, a short line in the status bar.
    desktop.clearCalls();
    EXPECT_FALSE(session.testDataSource(
        {false, 99, "Refused", postgresString("127.0.0.1", refusedPort(), kCanary)}));
    EXPECT_EQ(desktop.lastMessage().prompt.rfind("'Refused' could not be reached: ", 0), 0u);
    EXPECT_EQ(session.status(), "Could not connect to \"Refused\".");
    EXPECT_EQ(desktop.log().find("x}9"), std::string::npos);
}

// The PostgreSQL server of the tests (QELDOCPROP_TEST_PG): a wrong password is refused by the
// server, and its message does not carry the password; the right one connects.
class PostgresDataSourceTrialTest : public DataSourceTrialTest {
  protected:
    void SetUp() override {
        const char* address = std::getenv("QELDOCPROP_TEST_PG");
        if (!address || !*address)
            GTEST_SKIP() << "QELDOCPROP_TEST_PG is not set (scripts/test starts a server).";
        const std::string a = address;
        // postgresql://user@host:port/dbname, as scripts/test gives it.
        const size_t scheme = a.find("://"), at = a.find('@'), colon = a.rfind(':'),
                     slash = a.rfind('/');
        ASSERT_TRUE(scheme != std::string::npos && at != std::string::npos && colon > at &&
                    slash > colon)
            << "unexpected address " << a;
        user_ = a.substr(scheme + 3, at - scheme - 3);
        host_ = a.substr(at + 1, colon - at - 1);
        port_ = a.substr(colon + 1, slash - colon - 1);
        database_ = a.substr(slash + 1);
    }
    std::string connection(const std::string& extra) const {
        return "Driver={PostgreSQL Unicode};Server=" + host_ + ";Port=" + port_ +
               ";Database=" + database_ + ";Uid=" + user_ + extra;
    }
    std::string user_, host_, port_, database_;
};

TEST_F(PostgresDataSourceTrialTest, AWrongPasswordIsRefusedWithoutShowingIt) {
    auto messages = testInDialog("Warehouse", connection(";Pwd={" + kCanary + "}"));
    ASSERT_EQ(messages.size(), 1u) << desktop.log();
    EXPECT_EQ(messages[0].prompt.rfind("'Warehouse' could not be reached: ", 0), 0u)
        << messages[0].prompt;
    EXPECT_NE(messages[0].prompt.find("password authentication failed"), std::string::npos)
        << messages[0].prompt;
    EXPECT_EQ(desktop.log().find("Kanar1"), std::string::npos) << desktop.log();
    EXPECT_EQ(rt.Err().Description.find("Kanar1"), std::string::npos);

    // With the password from the environment (PGPASSWORD) it connects.
    desktop.clearCalls();
    messages = testInDialog("Warehouse", connection(""));
    ASSERT_EQ(messages.size(), 1u) << desktop.log();
    EXPECT_EQ(messages[0].prompt.rfind("Connected to Warehouse (server version PostgreSQL ", 0), 0u)
        << messages[0].prompt;
}

TEST_F(PostgresDataSourceTrialTest, TheHostAsksForAPasswordNotGivenHereAndTriesAgain) {
    const char* given = std::getenv("PGPASSWORD");
    if (!given) GTEST_SKIP() << "the test server's password is not in PGPASSWORD";
    const std::string password = given;
    NoPasswordFromEnvironment none;
    host::HostSession session(rt, panel());
    const host::DataSourceChoice choice{false, sample.idSalesSource, "Warehouse", connection("")};
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "answered" : "cancelled");
        desktop.clearCalls();
        desktop.onModal("frmPassword", [&](Form& f) {
            auto& prompt = static_cast<frmPassword&>(f);
            EXPECT_EQ(prompt.lblPrompt.caption(), "The data source 'Warehouse' (server " + host_ +
                                                      ", user " + user_ + ") asks for a password.");
            if (!answer) return prompt.cmdCancel.click();
            prompt.txtPassword.type(password);
            prompt.chkRemember.toggle();  // for this run only
            prompt.cmdOK.click();
        });
        EXPECT_EQ(session.testDataSource(choice), answer);
        const std::string said = desktop.lastMessage().prompt;
        if (answer)
            EXPECT_EQ(said.rfind("Connected to Warehouse", 0), 0u) << said;
        else
            EXPECT_NE(said.find("No password for data source 'Warehouse' on this computer"),
                      std::string::npos)
                << said;
        EXPECT_EQ(desktop.log().find(password), std::string::npos);
    }
    setPersonalCredentialStore(nullptr);  // the answer kept for the run goes with the test

    // The dialog's Test asks too; the answer goes into the try, not into the field.
    desktop.clearCalls();
    desktop.onModal("frmPassword", [&](Form& f) {
        auto& prompt = static_cast<frmPassword&>(f);
        EXPECT_FALSE(prompt.chkRemember.enabled());  // a new entry: nowhere to keep it yet
        prompt.txtPassword.type(password);
        prompt.cmdOK.click();
    });
    auto messages = testInDialog("Warehouse", connection(""));
    ASSERT_EQ(messages.size(), 1u) << desktop.log();
    EXPECT_EQ(messages[0].prompt.rfind("Connected to Warehouse", 0), 0u) << messages[0].prompt;
    EXPECT_EQ(desktop.log().find(password), std::string::npos);
    setPersonalCredentialStore(nullptr);
}

}  // namespace
}  // namespace qel::testing
