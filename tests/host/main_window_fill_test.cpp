// The main window while a large catalogue's documents are still being read: it shows the
// folders at once, and the whole tree when the read ends, with what the person chose and opened
// in between; a command in between acts on the whole catalogue, and an older read never undoes
// it. The read's end reaches the window when the test delivers it, so "in between" is exact.
#include "host/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "common/runtime.h"
#include "docprop/docprop.h"
#include "host/host_session.h"
#include "host/sample_catalogue.h"
#include "host/startup.h"
#include "library/application.h"
#include "toolkit/settings.h"
#include "toolkit/testing/scripted_desktop.h"

namespace qel::testing {
namespace {

using host::CatalogueModel;
using host::HostSession;
using host::MainWindow;

// What the read's thread posts to the window, kept until the test delivers it.
class Mailbox {
  public:
    HostSession::Post post() {
        return [this](std::function<void()> f) {
            {
                std::lock_guard lock(mutex_);
                posted_.push_back(std::move(f));
            }
            cv_.notify_all();
        };
    }
    // Until the read has ended (it posts its end last).
    void waitForTheRead() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !posted_.empty(); });
    }
    void deliver() {
        waitForTheRead();
        std::vector<std::function<void()>> now;
        {
            std::lock_guard lock(mutex_);
            now.swap(posted_);
        }
        for (auto& f : now) f();
        QApplication::processEvents();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::function<void()>> posted_;
};

class MainWindowFillTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qeldocprop-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        address = "sqlite:" + (dir / "catalogue.db").string();
        rt.setApplication(Application::open(address));
        sample = host::seedSample(rt.app(), dir.string(), "test");
        // Archive > 2023 > Q4, with a report in 2023: a folder two levels down that holds a
        // folder, so the person can open it while only the folders are there.
        const int32_t archive = rt.app().CreateCategory(kRootCategory, "Archive");
        const int32_t y2023 = rt.app().CreateCategory(archive, "2023");
        rt.app().CreateCategory(y2023, "Q4");
        rt.app().CreateReport(y2023, "Old summary", 0);
        session.setUser(sample.idUser);
    }
    void TearDown() override {
        window.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Starts as the program does: folders now, the whole tree later, the window, its first item.
    void start(HostSession::LibraryOpener open = nullptr) {
        session.refreshLater(address, mailbox.post(), std::move(open));
        window = std::make_unique<MainWindow>(rt, panel, session, "test");
        window->resize(900, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->selectItem(host::Item::of(*session.tree().roots().front()));
        tree = window->findChild<QTreeView*>("catalogueTree");
        bin = window->findChild<QTreeView*>("recycleBin");
    }

    // The row named so, searched from the top of the view's model.
    static QModelIndex row(QTreeView* view, const std::string& name, QModelIndex under = {}) {
        for (int r = 0; r < view->model()->rowCount(under); ++r) {
            QModelIndex i = view->model()->index(r, 0, under);
            if (i.data().toString().toStdString() == name) return i;
            if (QModelIndex found = row(view, name, i); found.isValid()) return found;
        }
        return {};
    }
    static std::vector<std::string> shownUnder(QTreeView* view, const QModelIndex& parent) {
        std::vector<std::string> names;
        for (int r = 0; r < view->model()->rowCount(parent); ++r)
            names.push_back(view->model()->index(r, 0, parent).data().toString().toStdString());
        return names;
    }
    void click(QTreeView* view, const std::string& name) {
        const QModelIndex i = row(view, name);
        ASSERT_TRUE(i.isValid()) << name;
        view->scrollTo(i);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(i).center());
    }
    std::string currentRow(QTreeView* view) {
        return view->currentIndex().data().toString().toStdString();
    }

    std::filesystem::path dir;
    std::string address;
    ScriptedDesktop desktop;
    MemorySettingsStore settings;
    Runtime rt{desktop, settings};
    host::SampleCatalogue sample;
    Mailbox mailbox;  // before the session: the read's thread posts here until it ends
    DocProp panel{rt};
    HostSession session{rt, panel};
    std::unique_ptr<MainWindow> window;
    QTreeView* tree = nullptr;
    QTreeView* bin = nullptr;
};

TEST_F(MainWindowFillTest, FoldersFirstThenTheWholeTreeKeepingWhatThePersonChoseAndOpened) {
    start();
    EXPECT_TRUE(session.filling());
    EXPECT_EQ(shownUnder(tree, row(tree, "Sales")), (std::vector<std::string>{"Monthly"}));
    EXPECT_EQ(window->statusBar()->currentMessage().toStdString(),
              "Reading the documents of the catalogue...");

    // Meanwhile the person opens 2023, closes Sales and chooses 2023.
    click(tree, "2023");
    QTest::keyClick(tree, Qt::Key_Right);
    EXPECT_EQ(shownUnder(tree, row(tree, "2023")), (std::vector<std::string>{"Q4"}));
    click(tree, "Sales");
    QTest::keyClick(tree, Qt::Key_Left);
    click(tree, "2023");
    ASSERT_TRUE(session.current());
    EXPECT_EQ(session.current()->name, "2023");

    mailbox.deliver();
    EXPECT_FALSE(session.filling());
    EXPECT_EQ(shownUnder(tree, row(tree, "2023")), (std::vector<std::string>{"Q4", "Old summary"}));
    EXPECT_EQ(shownUnder(tree, row(tree, "Sales")),
              (std::vector<std::string>{"Monthly", "Order lines, simulated", "Sales by region",
                                        "Sales handbook"}));
    EXPECT_TRUE(tree->isExpanded(row(tree, "2023")));
    EXPECT_FALSE(tree->isExpanded(row(tree, "Sales")));
    EXPECT_TRUE(tree->isExpanded(row(tree, "Customers")));  // as the top two levels open
    EXPECT_EQ(currentRow(tree), "2023");
    EXPECT_EQ(session.current()->name, "2023");
    EXPECT_EQ(shownUnder(bin, row(bin, "Recycle Bin")),
              (std::vector<std::string>{"Sales summary 2023"}));
    EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), "Ready");
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_F(MainWindowFillTest, EmptyingTheBinMeanwhileWaitsForTheDocumentsAndCountsThem) {
    start();
    mailbox.waitForTheRead();  // read, not yet shown
    ASSERT_TRUE(window->actEmptyBin->isEnabled());
    desktop.answerMsgBox(mb::kYes);
    window->actEmptyBin->trigger();

    ASSERT_FALSE(desktop.messages().empty());
    EXPECT_EQ(desktop.messages().front().prompt,
              "Empty the recycle bin? 1 item goes for good. This cannot be undone.");
    EXPECT_TRUE(host::CatalogueTree::read(rt.app()).recycleBin()->children.empty());
    // The read from before the bin was emptied arrives late and changes nothing.
    mailbox.deliver();
    EXPECT_TRUE(shownUnder(bin, row(bin, "Recycle Bin")).empty());
    EXPECT_FALSE(window->actEmptyBin->isEnabled());
}

TEST_F(MainWindowFillTest, ANewReportMeanwhileIsNotUndoneByTheOlderRead) {
    start();
    mailbox.waitForTheRead();  // the catalogue as it was before the new report
    click(tree, "Sales");
    desktop.answerInput("Q3 figures");
    window->actNewReport->trigger();
    EXPECT_EQ(currentRow(tree), "Q3 figures");

    mailbox.deliver();
    EXPECT_EQ(shownUnder(tree, row(tree, "Sales")),
              (std::vector<std::string>{"Monthly", "Order lines, simulated", "Q3 figures",
                                        "Sales by region", "Sales handbook"}));
    EXPECT_EQ(currentRow(tree), "Q3 figures");
    EXPECT_EQ(session.current()->name, "Q3 figures");
}

TEST_F(MainWindowFillTest, AReadThatCannotOpenTheCatalogueIsDoneAgainOnTheWindowsThread) {
    start([](const std::string&) -> std::shared_ptr<Application> {
        throw std::runtime_error("no connection left");
    });
    mailbox.deliver();
    EXPECT_FALSE(session.filling());
    EXPECT_EQ(shownUnder(tree, row(tree, "2023")), (std::vector<std::string>{"Q4", "Old summary"}));
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_F(MainWindowFillTest, AnotherCatalogueOpenedFromTheWindowAlsoShowsItsFoldersFirst) {
    start();
    mailbox.deliver();
    const std::string otherAddress = "sqlite:" + (dir / "other.db").string();
    {
        std::shared_ptr<Application> other = Application::open(otherAddress);
        const host::SampleCatalogue otherSample = host::seedSample(*other, dir.string(), "other");
        const int32_t ledgers = other->CreateCategory(kRootCategory, "Ledgers");
        other->CreateCategory(ledgers, "2024");
        other->CreateReport(ledgers, "Ledger summary", 0);
        host::rememberUser(settings, otherSample.idUser);
    }

    ASSERT_TRUE(window->openCatalogueAt(otherAddress));
    // Else no read is under way for the deliveries below to wait for.
    ASSERT_TRUE(session.filling());
    EXPECT_FALSE(row(tree, "2023").isValid());  // the first catalogue's folders are gone
    EXPECT_EQ(shownUnder(tree, row(tree, "Ledgers")), (std::vector<std::string>{"2024"}));

    mailbox.deliver();
    EXPECT_FALSE(session.filling());
    EXPECT_EQ(shownUnder(tree, row(tree, "Ledgers")),
              (std::vector<std::string>{"2024", "Ledger summary"}));
    EXPECT_FALSE(row(tree, "Old summary").isValid());
    EXPECT_TRUE(desktop.messages().empty());
}

}  // namespace
}  // namespace qel::testing
