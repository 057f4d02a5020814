// Opening a listed document from the Related Items and Where Used tabs: a report through the
// library, a stored document through the class of the library's storage mode.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/stored_document.h"
#include "tests/docprop/panel_views.h"
#include "tests/support/panel_fixture.h"

namespace qel {
namespace {

using testing::FailingStore;
using testing::PanelTest;

// The store seen through the library; it can claim a document type for any id.
class TypedStore : public FailingStore {
  public:
    using FailingStore::FailingStore;
    // The wrapped store is asked even when a claim will replace its answer. That keeps the call in
    // the log and lets an arranged failure of documentType still come through.
    std::optional<int32_t> documentType(int32_t id) override {
        auto type = FailingStore::documentType(id);
        if (claimedType) return claimedType;
        return type;
    }
    // Empty means the true type is passed on. When set, it holds for every id, even one the
    // library has never seen, which is how a test gets an unknown id past the type check.
    std::optional<int32_t> claimedType;
};

// A stored-document class that records what it was asked to open.
struct OpenedDocument {
    std::string className;
    int32_t idStore;
    // Only whether a connection was handed over is recorded, not the connection itself.
    bool connectionEmpty;
    std::string location, storeInfo, name;
};
class RecordingDocument : public StoredDocument {
  public:
    // The log is held by reference and belongs to the fixture, so it must outlive the document.
    // The record stays readable after the document is gone.
    RecordingDocument(std::string cls, std::vector<OpenedDocument>& log)
        : cls_(std::move(cls)), log_(log) {}
    void OpenStoredDocument(int32_t idStore, const ConnectionRef& connection,
                            const std::string& location, const std::string& storeInfo,
                            const std::string& name) override {
        log_.push_back({cls_, idStore, connection == nullptr, location, storeInfo, name});
    }

  private:
    std::string cls_;
    std::vector<OpenedDocument>& log_;
};

// Which list and button: both tabs open alike.
struct OpenTab {
    const char* key;
    // Pointers to members, because the parameters are built before any panel exists. They are
    // applied to the panel of the running test by list() and openButton().
    ListView DocProp::*list;
    CommandButton DocProp::*open;
    // The handler named in the error box when the button itself reports the error, as opposed to
    // the opening routine both tabs share.
    const char* origin;
};
const OpenTab kRelated{"Related", &DocProp::lstRelated, &DocProp::cmdOpenRelated,
                       "cmdOpenRelated_Click()"};
const OpenTab kWhereUsed{"WhereUsed", &DocProp::lstWhereUsed, &DocProp::cmdOpen, "cmdOpen_Click()"};

class OpenDocumentTest : public PanelTest, public ::testing::WithParamInterface<OpenTab> {
  protected:
    // The typed store wraps the fixture's own store, so failures arranged on that one and its call
    // log work for the new application too. The application is replaced before anything is created
    // through app().
    OpenDocumentTest() : typed(std::make_shared<TypedStore>(store)) {
        rt.setApplication(std::make_shared<Application>(typed, launcher));
        folder = app().CreateCategory(1, "Sales");
        main = app().CreateReport(folder, "Main", 0);
        report = app().CreateReport(folder, "Turnover", 0);
        // The last argument sets the document type: 0 for the two reports above, 1 for a stored
        // document.
        stored = app().CreateReport(folder, "Contract", 1);
        workbook = makeFile("Turnover book.xls", "x");
        contractFile = makeFile("Contract.pdf", "x");
        auto r = app().GetReport(report, true);
        r->setFilePath(workbook);
        // Expectations and not assertions, since a fatal assertion cannot return from a
        // constructor.
        EXPECT_TRUE(r->Save());
        auto s = app().GetReport(stored, true);
        s->setFilePath(contractFile);
        // The document gets both an exchange location and a file path, with different values, so
        // the location that reaches the class tells which of them the storage mode picked.
        s->setExchangeLocation("/Public Folders/Contracts");
        s->setIdStoreDocument(314);
        s->setStoreInfo("store info");
        EXPECT_TRUE(s->Save());
        user = app().CreateUser("Ann", "Lee");
        for (const char* cls : {kExchangeDocumentClass, kFileServerDocumentClass})
            rt.registerClass(cls, [this, name = std::string(cls)] {
                // Each request makes a new recorder, but all of them write into the one list of
                // the fixture. The class name is copied into the lambda so that the record can
                // tell the two classes apart.
                return std::make_shared<RecordingDocument>(name, opened);
            });
        panel().LoadMe(main, "", "");
        panel().TabStrip1.clickTab(GetParam().key);
    }

    ListView& list() { return panel().*GetParam().list; }
    CommandButton& openButton() { return panel().*GetParam().open; }
    // Puts one document in the tab's list, its id as the tag, and selects it as a person would.
    void listAndSelect(const Variant& tag, const std::string& name = "Listed") {
        // Clearing first lets the loops use the key k1 again in every pass.
        list().clear();
        list().listItems().add(0, "k1", name).setTag(tag);
        list().clickItem("k1");
        // Cleared after the selection, so that the logs hold nothing but what the opening does.
        // Tests that loop rely on this to expect exactly one message or one pointer change and
        // return per pass.
        desktop.clearCalls();
        store->clearCalls();
    }
    // The library's store calls of the opening, without the writes of the test's setup.
    std::vector<std::string> calls() const { return store->calls(); }
    void setMode(int32_t mode) {
        // Setting the mode goes through the store, so its call is dropped from the log before the
        // opening is watched.
        app().setStorageMode(mode);
        store->clearCalls();
    }
    const std::vector<MousePointer> kBusyThenNormal{MousePointer::Hourglass, MousePointer::Default};

    // Kept under its own type beside the application that uses it, so a test can set or clear the
    // claimed type at any moment.
    std::shared_ptr<TypedStore> typed;
    int32_t folder = 0, main = 0, report = 0, stored = 0, user = 0;
    std::string workbook, contractFile;
    std::vector<OpenedDocument> opened;
};

TEST_P(OpenDocumentTest, NoSelectionDoesNothing) {
    // The row is added but never clicked, so the list has content and still no selection.
    list().listItems().add(0, "k1", "Listed").setTag(Variant(report));
    desktop.clearCalls();
    store->clearCalls();
    openButton().click();
    list().dblClick();
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(desktop.calls().empty()) << desktop.log();
    EXPECT_TRUE(launcher->opened.empty());
}

TEST_P(OpenDocumentTest, ReportOpensItsWorkbookForTheAuthor) {
    DocProp second(rt);
    // The author is set on another panel and takes effect on this one, so the value belongs to the
    // process and not to a single panel.
    second.setIdAuthor(user);  // through another panel of the process
    listAndSelect(Variant(report));
    openButton().click();
    EXPECT_EQ(launcher->opened, std::vector<std::string>{workbook});
    EXPECT_EQ(app().IdCurrentUser(), user);
    // The order is part of the check: the user is settled first, then the storage mode is read,
    // then the type, and only then the document itself.
    EXPECT_EQ(calls(), (std::vector<std::string>{"user", "storageMode", "documentType", "report"}));
    EXPECT_EQ(desktop.pointerHistory(), kBusyThenNormal);
    EXPECT_TRUE(desktop.messages().empty()) << desktop.log();

    // A double click opens it too.
    list().dblClick();
    EXPECT_EQ(launcher->opened.size(), 2u);
}

TEST_P(OpenDocumentTest, UserIsNobodyWhileNoAuthorWasWritten) {
    // A user is already set, so the 0 found afterwards shows that the opening overwrites it when
    // no author was given.
    app().setIdCurrentUser(user);
    listAndSelect(Variant(report));
    openButton().click();
    EXPECT_EQ(app().IdCurrentUser(), 0);
    EXPECT_EQ(launcher->opened.size(), 1u);
}

TEST_P(OpenDocumentTest, StoredDocumentOpensThroughTheClassOfTheStorageMode) {
    struct Case {
        int32_t mode;
        const char* cls;
        std::string location;
    };
    // Mode 2 has to hand over the exchange location and mode 3 the file path, both from the same
    // stored document.
    for (const Case& c : {Case{2, kExchangeDocumentClass, "/Public Folders/Contracts"},
                          Case{3, kFileServerDocumentClass, contractFile}}) {
        opened.clear();
        setMode(c.mode);
        listAndSelect(Variant(stored));
        openButton().click();
        ASSERT_EQ(opened.size(), 1u) << c.mode;
        EXPECT_EQ(opened[0].className, c.cls);
        EXPECT_EQ(opened[0].idStore, 314);
        EXPECT_TRUE(opened[0].connectionEmpty);
        EXPECT_EQ(opened[0].location, c.location);
        EXPECT_EQ(opened[0].storeInfo, "store info");
        EXPECT_EQ(opened[0].name, "Contract");
        EXPECT_EQ(desktop.pointerHistory(), kBusyThenNormal);
        EXPECT_TRUE(desktop.messages().empty()) << desktop.log();
        EXPECT_TRUE(launcher->opened.empty());
    }
}

TEST_P(OpenDocumentTest, StoredDocumentWithoutAStoreOpensNothingSilently) {
    panel().setIdAuthor(user);
    // None of these modes names a document class. The document is still read, as the four calls
    // show, and the opening then ends without a message.
    for (int32_t mode : {0, 1, 4}) {
        setMode(mode);
        listAndSelect(Variant(stored));
        openButton().click();
        EXPECT_EQ(calls(),
                  (std::vector<std::string>{"user", "storageMode", "documentType", "report"}));
        EXPECT_EQ(desktop.pointerHistory(), kBusyThenNormal);
        EXPECT_TRUE(desktop.messages().empty()) << desktop.log();
    }
    // Also when the library does not return the document.
    typed->claimedType = 1;
    // The mode is still 4 from the loop, so nothing is asked of the document that was not
    // returned. The same id in mode 3 is an error, as the failure table below shows.
    listAndSelect(Variant(int32_t{9999}));
    openButton().click();
    EXPECT_TRUE(desktop.messages().empty()) << desktop.log();
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(launcher->opened.empty());
}

TEST_P(OpenDocumentTest, OtherDocumentTypeAsksOnlyUserModeAndType) {
    typed->claimedType = 7;
    panel().setIdAuthor(user);
    listAndSelect(Variant(report));
    openButton().click();
    // Type 7 is neither report nor stored document, so the sequence stops before the document is
    // read.
    EXPECT_EQ(calls(), (std::vector<std::string>{"user", "storageMode", "documentType"}));
    EXPECT_EQ(desktop.pointerHistory(), kBusyThenNormal);
    EXPECT_TRUE(desktop.messages().empty());
    EXPECT_TRUE(launcher->opened.empty());
}

// Every failure of the opening: one message naming the opening routine, the pointer back.
TEST_P(OpenDocumentTest, FailuresAreReportedByTheOpeningAndThePointerReturns) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        Variant tag;
        int32_t number;
    };
    const std::vector<Case> cases{
        {"storage mode", [&] { store->failOn("storageMode"); }, Variant(report),
         liberr::kCatalogue},
        {"document type", [&] { store->failOn("documentType"); }, Variant(report),
         liberr::kCatalogue},
        {"report read", [&] { store->failOn("report"); }, Variant(report), liberr::kCatalogue},
        {"unknown user", [&] { panel().setIdAuthor(555); }, Variant(report), liberr::kNotFound},
        {"document the library does not know", [] {}, Variant(int32_t{9999}), liberr::kNotFound},
        {"report not returned", [&] { typed->claimedType = 0; }, Variant(int32_t{9999}),
         err::kObjectNotSet},
        {"stored document not returned",
         [&] {
             // The claim gets the unknown id past the type check, and mode 3 names a class, so the
             // opening goes on to use a document that was not returned.
             typed->claimedType = 1;
             setMode(3);
         },
         Variant(int32_t{9999}), err::kObjectNotSet},
        {"workbook missing", [&] { std::filesystem::remove(workbook); }, Variant(report),
         err::kFileNotFound},
        {"desktop refuses", [&] { launcher->refuse(); }, Variant(report), err::kFileAccess},
        {"class cannot be created",
         [&] {
             // This replaces the recorder for the rest of the test and the clean-up below does not
             // put it back, so a case that needs the recorder must come before this one.
             rt.registerClass(kExchangeDocumentClass, [this] {
                 return createStoredDocument(kExchangeDocumentClass, rt.launcherPtr());
             });
             setMode(2);
         },
         Variant(stored), err::kCannotCreate},
    };
    for (const Case& c : cases) {
        listAndSelect(c.tag);
        // Arranged after the selection, so that only the opening meets the failure.
        c.arrange();
        openButton().click();
        ASSERT_EQ(desktop.messages().size(), 1u) << c.what << "\n" << desktop.log();
        testing::expectErrorBox(desktop.lastMessage(), c.number, "modMain.mnuOpNewRep_Click()");
        EXPECT_EQ(desktop.pointerHistory(), kBusyThenNormal) << c.what;
        EXPECT_EQ(rt.Err().Number, 0);
        // Back to a working state for the next case.
        store->clearFailures();
        // The lines from here on undo whatever any case may have arranged, whether or not this one
        // did, so the cases do not depend on one another.
        typed->claimedType.reset();
        launcher->refuse(false);
        panel().setIdAuthor(0);
        setMode(0);
        // The report still points to this path, so a removed workbook has to come back under the
        // same name.
        if (!std::filesystem::exists(workbook)) makeFile("Turnover book.xls", "x");
    }
    EXPECT_TRUE(opened.empty());
}

TEST_P(OpenDocumentTest, TagThatIsNoNumberIsReportedByTheButton) {
    listAndSelect(Variant("not a number"));
    openButton().click();
    ASSERT_EQ(desktop.messages().size(), 1u);
    // The tag fails to convert in the click handler, before the shared routine starts. That is why
    // the origin is the button's own and neither the pointer nor the store was touched.
    testing::expectErrorBox(desktop.lastMessage(), err::kTypeMismatch, GetParam().origin);
    EXPECT_TRUE(desktop.pointerHistory().empty());
    EXPECT_TRUE(calls().empty());
}

// The tab key becomes the end of the test's name, so a key may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Tabs, OpenDocumentTest, ::testing::Values(kRelated, kWhereUsed),
                         [](const auto& tc) { return std::string(tc.param.key); });

}  // namespace
}  // namespace qel
