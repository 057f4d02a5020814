// Opening workbooks and stored documents for the person, and new workbook templates.
#include <fstream>

#include "library/stored_document.h"
#include "tests/library/fixture.h"

namespace qel {
namespace {

using testing::CatalogueTest;
using testing::errorOf;

class OpenTest : public CatalogueTest {
  protected:
    std::string existingFile() {
        std::string p = (dir() / "book with blanks; and 'quotes'.xlsx").string();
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
    EXPECT_EQ(launcher->opened.size(), 1u);
}

TEST_P(OpenTest, ReportOpensItsWorkbook) {
    auto r = app->GetReport(app->CreateReport(kRootCategory, "R", 0), true);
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
    app->CreateReportTemplate(p);
    std::ifstream in(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(bytes.substr(0, 2), "PK");  // a zip container
    EXPECT_NE(bytes.find("xl/workbook.xml"), std::string::npos);
    EXPECT_NE(bytes.find("xl/worksheets/sheet1.xml"), std::string::npos);

    EXPECT_EQ(errorOf([&] { app->CreateReportTemplate((dir() / "no/such/dir/x.xls").string()); }),
              liberr::kTemplate);
    EXPECT_EQ(errorOf([&] { app->CreateReportTemplate(""); }), liberr::kRequired);
}

}  // namespace
}  // namespace qel
