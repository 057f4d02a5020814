// qeldocprop --run: the options, every sample report run into a workbook that openpyxl reads,
// and Ctrl-C on the real program.
#include "host/run_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/report_runner.h"
#include "host/sample_catalogue.h"
#include "tests/engine/run_fixture.h"

namespace qel::testing {
namespace {

TEST(RunOptions, RunTakesItsOptionsAndRefusesStrayOnes) {
    host::Options o = host::parseOptions(
        {"sqlite:/x.db", "--run", "7", "--output", "/o.xlsx", "--overflow", "stop", "--strict"});
    EXPECT_EQ(o.runReport, 7);
    EXPECT_EQ(o.output, "/o.xlsx");
    EXPECT_TRUE(o.overflowStop);
    EXPECT_TRUE(o.strict);
    for (std::vector<std::string> bad : {std::vector<std::string>{"--output", "/o.xlsx"},
                                         {"--run", "0"},
                                         {"--run", "3", "--overflow", "later"},
                                         {"--strict"},
                                         {"--run", "3", "--screenshot", "/tmp"}})
        EXPECT_THROW(host::parseOptions(bad), std::invalid_argument) << bad.front();
}

class RunCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("XDG_CACHE_HOME", (folder.path() / "cache").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
        address = "sqlite:" + (folder.path() / "catalogue.db").string();
    }
    // Runs the command; gives the exit code, stdout and stderr.
    int run(host::Options o, std::string& out, std::string& err) {
        o.address = address;
        FILE* fo = std::tmpfile();
        FILE* fe = std::tmpfile();
        CancelToken cancel;
        int code = host::runCommand(o, fo, fe, cancel);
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
    std::string address;
};

TEST_F(RunCommandTest, EverySampleReportRunsIntoAWorkbookWithItsData) {
    // The first run creates the catalogue with its sample; read its reports afterwards.
    host::Options probe;
    probe.runReport = 1;
    std::string out, err;
    run(probe, out, err);
    auto app = Application::open(address);
    RecordSetPtr docs = app->GetDocuments(-1);
    int reports = 0;
    for (; !docs->Eof(); docs->MoveNext()) {
        const int32_t id = docs->Fields("IdReport").toLong();
        auto report = app->GetReport(id, true);
        if (report->DocumentType() != 0 || report->IdCateg() == kRecycleBin) continue;
        SCOPED_TRACE(report->Name());
        ++reports;
        host::Options o;
        o.runReport = id;
        if (app->CheckedOutBy(id) != 0) o.output = (folder.path() / "mine.xlsx").string();
        ASSERT_EQ(run(o, out, err), 0) << err;
        EXPECT_NE(out.find(report->Name() + ": "), std::string::npos) << out;
        if (report->Name() == host::kLargeSampleReport) {
            // Read back by openpyxl a million rows take minutes: the summary tells.
            EXPECT_NE(out.find(": 1,000,080 rows on 1 sheet in "), std::string::npos) << out;
            continue;
        }
        const std::string path = o.output.empty() ? report->FilePath() : o.output;
        EXPECT_NE(out.find(path), std::string::npos);
        Dump d = dumpWorkbook(path);
        const std::string sheet = report->ExcelSettings()->SheetName();
        EXPECT_EQ(at(d, "sheets"), sheet);
        EXPECT_EQ(at(d, sheet + "!A1"), "s:" + report->ExcelSettings()->Columns()->Item(1)->Name());
        EXPECT_NE(at(d, sheet + "!A2"), "<none>") << "a row of data";
        if (!report->ExcelSettings()->MacroText().empty()) {
            EXPECT_NE(out.find("Warning: This report has a macro; macros are not run here."),
                      std::string::npos);
        }
    }
    EXPECT_EQ(reports, 6);
    // A report checked out by someone else is not refreshed in place.
    host::Options o;
    o.runReport = 5;
    for (docs = app->GetDocuments(-1); !docs->Eof(); docs->MoveNext())
        if (app->CheckedOutBy(docs->Fields("IdReport").toLong()) != 0)
            o.runReport = docs->Fields("IdReport").toLong();
    EXPECT_EQ(run(o, out, err), 1);
    EXPECT_NE(err.find("is checked out by someone else"), std::string::npos) << err;
}

#ifdef QELDOCPROP_PROGRAM
TEST_F(RunCommandTest, TheProgramAnswersABadRunWithoutADisplay) {
    const auto errors = folder.path() / "stderr.txt";
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb '" +
                                std::string(QELDOCPROP_PROGRAM) + "' " + address +
                                " --run abc 2>'" + errors.string() + "'";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(fileBytes(errors).find("--run must be a positive whole number, not 'abc'"),
              std::string::npos)
        << fileBytes(errors);
}

TEST_F(RunCommandTest, CtrlCCancelsTheProgramCleanly) {
    host::Options probe;
    probe.runReport = 1;
    std::string out, err;
    ASSERT_EQ(run(probe, out, err), 0) << err;
    auto app = Application::open(address);
    auto source = app->DataSources().front();
    const int32_t id = app->CreateReport(kRootCategory, "Endless", 0);
    {
        auto r = app->GetReport(id, true);
        auto data = app->NewDataSettings();
        auto q = app->NewQuery();
        q->setSQLString(
            "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c"
            " WHERE i < 100000000) SELECT i, 'row ' || i FROM c");
        q->setIdReport(id);
        data->setQuery(q);
        data->setDataSource(source);
        r->setDataSettings(data);
        ASSERT_TRUE(r->Save());
    }
    app.reset();
    const std::string target = (folder.path() / "endless.xlsx").string();
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pipeFd[1], 2);
        ::close(pipeFd[0]);
        ::unsetenv("DISPLAY");
        const std::string idText = std::to_string(id);
        ::execl(QELDOCPROP_PROGRAM, QELDOCPROP_PROGRAM, address.c_str(), "--run", idText.c_str(),
                "--output", target.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFd[1]);
    std::string seen;
    char buf[512];
    ssize_t n;
    while (seen.find("rows (sheet 1)") == std::string::npos &&
           (n = ::read(pipeFd[0], buf, sizeof buf)) > 0)
        seen.append(buf, static_cast<size_t>(n));
    ::kill(child, SIGINT);
    while ((n = ::read(pipeFd[0], buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
    ::close(pipeFd[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << seen;
    EXPECT_EQ(WEXITSTATUS(status), 130) << seen;
    EXPECT_NE(seen.find("Cancelled after "), std::string::npos) << seen;
    EXPECT_FALSE(std::filesystem::exists(target));
    for (const std::string& name : filesIn(folder.path()))
        EXPECT_EQ(name.find(".qelrun-"), std::string::npos) << name;
}
#endif

}  // namespace
}  // namespace qel::testing
