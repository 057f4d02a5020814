// Opening workbooks and stored documents for the person, and new workbook templates.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "library/stored_document.h"
#include "tests/library/fixture.h"

namespace qel {
namespace {

using testing::CatalogueTest;
using testing::errorOf;

// Checks that a workbook or stored document reaches the launcher when its file exists and is
// refused otherwise, and that new templates are workbooks another reader accepts. The launcher
// keeps the paths it was given in opened, which the tests compare with the path they passed in.
// existingFile() supplies a small file in the fixture's directory. The template tests write into
// the same directory, then look at the bytes, ask openpyxl, or check the error text.
class OpenTest : public CatalogueTest {
  protected:
    std::string existingFile() {
        // Blanks, a semicolon and quotes have to reach the launcher unchanged.
        std::string p = (dir() / "book with blanks; and 'quotes'.xlsx").string();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned. One letter is enough, as these tests need the file to exist and
        // not to be a real workbook.
        std::ofstream(p) << "x";
        return p;
    }
};

QEL_STORE_TESTS(OpenTest);

TEST_P(OpenTest, ReportFileOpensOnlyWhenThereIsOne) {
    std::string file = existingFile();
    app->OpenReportFile(file);
    EXPECT_EQ(launcher->opened, std::vector<std::string>{file});
    EXPECT_EQ(errorOf([&] { app->OpenReportFile(""); }), liberr::kNothingToOpen);
    EXPECT_EQ(errorOf([&] { app->OpenReportFile(file + ".missing"); }), err::kFileNotFound);
    // Neither refused call may have reached the launcher, so the count stays at the one successful
    // open.
    EXPECT_EQ(launcher->opened.size(), 1u);
}

TEST_P(OpenTest, ReportOpensItsWorkbook) {
    auto r = app->GetReport(app->CreateReport(kRootCategory, "R", 0), true);
    // A new report has no file path yet, which counts as nothing to open and not as a missing
    // file.
    EXPECT_EQ(errorOf([&] { r->OpenReport(true, false, true, true); }), liberr::kNothingToOpen);
    r->setFilePath(existingFile());
    EXPECT_TRUE(r->OpenReport(true, false, true, true));
    EXPECT_EQ(launcher->opened, std::vector<std::string>{r->FilePath()});
}

TEST_P(OpenTest, StoredDocumentClasses) {
    auto doc = createStoredDocument(kFileServerDocumentClass, launcher);
    std::string file = existingFile();
    doc->OpenStoredDocument(3, nullptr, file, "info", "Manual");
    EXPECT_EQ(launcher->opened, std::vector<std::string>{file});
    EXPECT_EQ(errorOf([&] { doc->OpenStoredDocument(3, nullptr, "", "", "Manual"); }),
              liberr::kNothingToOpen);
    EXPECT_EQ(errorOf([&] { doc->OpenStoredDocument(3, nullptr, file + "x", "", "M"); }),
              err::kFileNotFound);

    // Caught by hand because the description is checked as well as the number: it has to name the
    // class that could not be created. Without ADD_FAILURE a successful creation would pass
    // unnoticed.
    try {
        createStoredDocument(kExchangeDocumentClass, launcher);
        ADD_FAILURE() << "the Exchange class was created";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), err::kCannotCreate);
        EXPECT_NE(e.Description().find("lumDMExchange.EXDoc"), std::string::npos);
    }
    EXPECT_EQ(errorOf([&] { createStoredDocument("Nope.Doc", launcher); }), err::kCannotCreate);
}

TEST_P(OpenTest, TemplateIsARealWorkbook) {
    std::string p = (dir() / "new.xls").string();
    // The name ends in .xls, yet the content expected below is the zip-based format.
    app->CreateReportTemplate(p);
    std::ifstream in(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(bytes.substr(0, 2), "PK");  // a zip container
    // A zip stores its entry names uncompressed, so the part names can be found in the raw bytes
    // without unpacking.
    EXPECT_NE(bytes.find("xl/workbook.xml"), std::string::npos);
    EXPECT_NE(bytes.find("xl/worksheets/sheet1.xml"), std::string::npos);

    EXPECT_EQ(errorOf([&] { app->CreateReportTemplate((dir() / "no/such/dir/x.xls").string()); }),
              liberr::kTemplate);
    EXPECT_EQ(errorOf([&] { app->CreateReportTemplate(""); }), liberr::kRequired);
}

// What openpyxl, a reader that is not ours, makes of a workbook: its sheet names, or its error.
std::string openpyxlSheets(const std::string& path) {
    // The path travels as a separate argument and is not pasted into the Python code. Sending
    // stderr to stdout puts a Python traceback into the result, so a failed load shows in the
    // caller's comparison. If popen fails, the result is empty.
    std::string command =
        "/usr/bin/python3 -c 'import sys, openpyxl; "
        "print(openpyxl.load_workbook(sys.argv[1]).sheetnames)' '" +
        path + "' 2>&1";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

TEST_P(OpenTest, ATemplateThatCannotBeMadeSaysWhyAndKeepsStderrQuiet) {
    const std::string file = (dir() / "plain file").string();
    std::ofstream(file) << "x";
    std::filesystem::create_directory(dir() / "taken.xlsx");
    struct Case {
        // cause is the middle part of the message; the check below adds the sentence around it.
        std::string path, cause;
    };
    std::vector<Case> cases = {
        {(dir() / "no/such/dir/x.xlsx").string(),
         "the folder " + (dir() / "no/such/dir").string() + " does not exist"},
        {file + "/x.xlsx", file + " is not a folder"},
        {(dir() / "taken.xlsx").string(), (dir() / "taken.xlsx").string() + " is a folder"},
    };
    if (::geteuid() != 0) {  // root may write anywhere
        std::filesystem::create_directory(dir() / "locked");
        // Read and execute let the owner list and enter the folder but not create files in it.
        std::filesystem::permissions(dir() / "locked", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_exec);
        cases.push_back(
            {(dir() / "locked/x.xlsx").string(),
             "there is no permission to write in the folder " + (dir() / "locked").string()});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ::testing::internal::CaptureStderr();
        try {
            app->CreateReportTemplate(c.path);
            ADD_FAILURE() << "created";
        } catch (const Error& e) {
            EXPECT_EQ(e.Number(), liberr::kTemplate);
            EXPECT_EQ(e.Description(),
                      "The workbook " + c.path + " could not be created: " + c.cause + ".");
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    // Undoes the permission change under the same condition as above, since the folder exists only
    // in that case.
    if (::geteuid() != 0)
        std::filesystem::permissions(dir() / "locked", std::filesystem::perms::owner_all);

    // The braces stand for a default-constructed iterator, which is the end iterator, so the
    // distance is the number of entries directly in dir().
    auto entries = [&] { return std::distance(std::filesystem::directory_iterator(dir()), {}); };
    const auto before = entries();
    const std::string made = (dir() / "Nouveau modèle.xlsx").string();
    ::testing::internal::CaptureStderr();
    app->CreateReportTemplate(made);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // openpyxl reads the file independently and must find exactly one sheet; print adds the line
    // end.
    EXPECT_EQ(openpyxlSheets(made), "['Sheet1']\n");
    // No file of the writer's own is left beside it.
    EXPECT_EQ(entries(), before + 1);
}

}  // namespace
}  // namespace qel
