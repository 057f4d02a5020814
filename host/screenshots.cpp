#include "host/screenshots.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "docprop/docprop.h"
#include "host/main_window.h"
#include "host/run_history_window.h"
#include "host/run_window.h"
#include "host/sample_catalogue.h"
#include "qt/qt_desktop.h"

namespace qel::host {

namespace {

// Lets the window system map, lay out and paint what was just shown or changed.
void settle(int ms = 150) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// The reports a picture may show: the sample's showcase first, then the others in the tree's
// order (the recycle bin left out), at most `limit` of them.
std::vector<const CatalogueNode*> candidates(const CatalogueTree& tree, size_t limit) {
    std::vector<const CatalogueNode*> reports;
    std::function<void(const CatalogueNode&)> walk = [&](const CatalogueNode& n) {
        if (n.kind == CatalogueNode::Kind::Report) {
            if (n.name == "Sales by region")
                reports.insert(reports.begin(), &n);
            else if (reports.size() < limit)
                reports.push_back(&n);
        }
        for (const auto& c : n.children) walk(*c);
    };
    for (const auto& root : tree.roots()) walk(*root);
    if (reports.size() > limit) reports.resize(limit);
    return reports;
}

// What the panel offers for a report once it is shown: what each picture needs.
struct Offers {
    const CatalogueNode* node = nullptr;
    bool allTabs = false;     // the six tabs of a report
    bool dataSource = false;  // one selected, so that Edit opens it
    bool editable = false;    // not locked by another user: the link and reference buttons work
    int score() const { return allTabs * 4 + editable * 2 + dataSource; }
};

Offers offersOf(const CatalogueNode* node, DocProp& panel) {
    Offers o;
    o.node = node;
    o.allTabs = true;
    for (const char* key : {"General", "Database", "Excel", "Macro", "Related", "WhereUsed"})
        o.allTabs = o.allTabs && panel.TabStrip1.tabs().exists(key);
    o.dataSource = o.allTabs && panel.cmbDataSource.selectedItem() && panel.cmdEditDSN.enabled();
    o.editable = o.allTabs && panel.cmdAddRelated.enabled() && panel.cmdReferences.enabled();
    return o;
}

class Shooter {
  public:
    explicit Shooter(QDir dir) : dir_(std::move(dir)) {}

    void save(QWidget* w, const QString& file) {
        QPixmap picture = w->grab();
        if (picture.isNull() || !picture.save(dir_.filePath(file), "PNG")) {
            fail(file.toStdString() + ": the picture could not be saved");
            return;
        }
        manifest_.push_back(file.toStdString() + " " + std::to_string(w->width()) + " " +
                            std::to_string(w->height()));
    }

    // Runs `open`, which is to show the form `formName` modally; grabs the dialog while its
    // modal show runs and closes it as a person would (Escape, then the close box).
    void modal(const QString& formName, const std::function<void()>& open) {
        bool grabbed = false;
        const size_t failuresBefore = failures_.size();
        int seen = 0, waited = 0;
        QTimer timer;
        timer.setInterval(50);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            QWidget* m = QApplication::activeModalWidget();
            if (!m || !m->isVisible()) {
                if (++waited > 200) timer.stop();
                return;
            }
            if (m->objectName() != formName) {
                // Something else came up first, most likely an error message: say what it
                // said, and close it.
                QString text = formName + " did not open; a window came up instead";
                if (auto* box = qobject_cast<QMessageBox*>(m)) text += ": " + box->text();
                fail(text.toStdString());
                timer.stop();
                dismiss(m);
                return;
            }
            if (++seen < 4) return;  // a few ticks to lay out and paint
            timer.stop();
            save(m, formName + ".png");
            grabbed = true;
            dismiss(m);
        });
        timer.start();
        try {
            open();
        } catch (const std::exception& e) {
            fail((formName + " could not be opened: ").toStdString() + e.what());
        }
        timer.stop();
        if (!grabbed && failures_.size() == failuresBefore)
            fail(formName.toStdString() + " was not shown");
        settle(50);
    }

    void fail(std::string what) { failures_.push_back(std::move(what)); }
    const std::vector<std::string>& failures() const { return failures_; }

    bool writeManifest() const {
        std::ofstream out(dir_.filePath("manifest.txt").toStdString());
        for (const auto& line : manifest_) out << line << '\n';
        return static_cast<bool>(out);
    }

  private:
    static void dismiss(QWidget* m) {
        auto* dialog = qobject_cast<QDialog*>(m);
        if (!dialog) {
            m->close();
            return;
        }
        dialog->reject();
        if (dialog->isVisible()) dialog->close();
        // A form that refuses both still has to end its modal show.
        if (dialog->isVisible()) dialog->done(QDialog::Rejected);
    }

    QDir dir_;
    std::vector<std::string> manifest_;
    std::vector<std::string> failures_;
};

// The sample's large report, run into the pictures' folder: its progress window while the rows
// come, then its run history. The workbook is not opened and is removed afterwards.
void shootRun(MainWindow& window, HostSession& session, Shooter& shooter, const QDir& dir,
              const std::function<void(const std::string&, const std::string&)>& leaveOut) {
    const CatalogueNode* large = nullptr;
    std::function<void(const CatalogueNode&)> walk = [&](const CatalogueNode& n) {
        if (n.kind == CatalogueNode::Kind::Report && n.name == kLargeSampleReport && !large)
            large = &n;
        for (const auto& c : n.children) walk(*c);
    };
    for (const auto& root : session.tree().roots()) walk(*root);
    if (!large) {
        const std::string why =
            std::string("the catalogue has no report \"") + kLargeSampleReport + "\" to run";
        leaveOut("run-progress.png", why);
        leaveOut("run-history.png", why);
        return;
    }
    if (!window.selectItem(Item::of(*large))) {
        shooter.fail("the large sample report could not be shown");
        return;
    }
    settle();
    const std::string workbook = dir.filePath("run-progress.xlsx").toStdString();
    // Runs the report and waits until `enough` says so or the run ended; false when it
    // could not start.
    auto runUntil = [&](const std::function<bool(RunWindow&)>& enough) -> std::shared_ptr<RunJob> {
        std::shared_ptr<RunJob> job = window.runs().runCurrentInto(workbook);
        RunWindow* progress = job ? window.runWindow(job.get()) : nullptr;
        if (!progress) {
            shooter.fail("the large sample report could not be run into " + workbook);
            return nullptr;
        }
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 300000 && window.runs().activeRun(job->idReport()) &&
               !enough(*progress)) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return job;
    };
    auto ended = [&](const std::shared_ptr<RunJob>& job) {
        return !window.runs().activeRun(job->idReport());
    };
    // The first run is pictured once its window shows the rows and their speed, and then
    // cancelled; the second runs to its end, so that the history holds both.
    std::shared_ptr<RunJob> first =
        runUntil([](RunWindow& w) { return w.speedLabel->text() != QStringLiteral("-"); });
    if (!first) return;
    shooter.save(window.runWindow(first.get()), "run-progress.png");
    first->cancel();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && !ended(first)) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    std::shared_ptr<RunJob> job = runUntil([](RunWindow&) { return false; });
    if (!job) return;
    if (!ended(job)) {
        shooter.fail("the run of the large sample report did not end");
        job->cancel();
        return;
    }
    const RunView end = job->view();
    if (end.outcome != RunOutcome::Done)
        shooter.fail("the run of the large sample report ended " +
                     (end.error ? end.error->Description() : std::string("without a result")));
    settle(50);
    if (RunHistoryWindow* history = window.openRunHistory()) {
        settle();
        shooter.save(history, "run-history.png");
        history->close();
    } else {
        shooter.fail("the run history could not be shown");
    }
    if (RunWindow* progress = window.runWindow(job.get())) progress->close();
    std::error_code ec;
    std::filesystem::remove(workbook, ec);
    settle(50);
}

}  // namespace

int takeScreenshots(MainWindow& window, DocProp& panel, HostSession& session,
                    const std::string& dirName) {
    QDir dir(QString::fromStdString(dirName));
    if (!dir.mkpath(".")) {
        std::fprintf(stderr, "qeldocprop: cannot create the folder %s\n", dirName.c_str());
        return 1;
    }
    dir.setPath(dir.absolutePath());
    Shooter shooter(dir);

    window.resize(1280, 800);
    window.show();
    settle(400);

    // Each picture is taken of a report that has what it shows; the best one for the tabs.
    // Showing a report only reads it, so trying a few costs little.
    std::vector<Offers> offers;
    for (const CatalogueNode* node : candidates(session.tree(), 200)) {
        if (!window.selectItem(Item::of(*node))) continue;
        offers.push_back(offersOf(node, panel));
        if (offers.back().score() == Offers{nullptr, true, true, true}.score()) break;  // all
    }
    auto best =
        std::max_element(offers.begin(), offers.end(),
                         [](const Offers& a, const Offers& b) { return a.score() < b.score(); });
    auto firstWith = [&](bool Offers::*need) -> const Offers* {
        if (best != offers.end() && (*best).*need) return &*best;
        for (const Offers& o : offers)
            if (o.*need) return &o;
        return nullptr;
    };
    std::vector<std::string> leftOut;
    auto leaveOut = [&](const std::string& file, const std::string& why) {
        leftOut.push_back(file + " left out: " + why);
    };
    auto show = [&](const CatalogueNode* node) {
        if (node && session.current() != Item::of(*node)) window.selectItem(Item::of(*node));
        settle();
    };

    if (best != offers.end()) {
        show(best->node);
    } else if (!session.tree().roots().empty()) {
        show(session.tree().roots().front().get());  // a folder at least
    }

    const struct {
        const char* key;
        const char* file;
    } tabs[] = {{"General", "main-general.png"}, {"Database", "main-database.png"},
                {"Excel", "main-excel.png"},     {"Macro", "main-macro.png"},
                {"Related", "main-related.png"}, {"WhereUsed", "main-whereused.png"}};
    auto clickTab = [&](const char* key) {
        try {
            panel.TabStrip1.clickTab(key);
            settle();
            return true;
        } catch (const std::exception& e) {
            shooter.fail(std::string("the tab ") + key + " could not be shown: " + e.what());
            return false;
        }
    };
    const bool report = best != offers.end() && best->allTabs;
    for (const auto& t : tabs) {
        // Without a report the panel shows its designed, empty tabs: nothing worth a picture.
        if (!panel.TabStrip1.tabs().exists(t.key) || (!report && t.key != tabs[0].key))
            leaveOut(t.file, "the catalogue has no report to show on this tab");
        else if (clickTab(t.key))
            shooter.save(&window, t.file);
    }

    // The data source dialog edits the report's data source, or else adds one (and is
    // cancelled, so nothing is stored).
    if (const Offers* o = firstWith(&Offers::dataSource)) {
        show(o->node);
        if (clickTab("Database")) shooter.modal("frmDS", [&] { panel.cmdEditDSN.click(); });
    } else if (report) {
        show(best->node);
        if (clickTab("Database")) shooter.modal("frmDS", [&] { panel.cmdAddDSN.click(); });
    } else {
        leaveOut("frmDS.png", "the catalogue has no report");
    }
    if (const Offers* o = firstWith(&Offers::editable)) {
        show(o->node);
        if (clickTab("Related")) shooter.modal("frmReports", [&] { panel.cmdAddRelated.click(); });
        if (clickTab("Macro")) shooter.modal("frmReferences", [&] { panel.cmdReferences.click(); });
    } else {
        const std::string why = offers.empty() ? "the catalogue has no report"
                                               : "every report is checked out by another user";
        leaveOut("frmReports.png", why);
        leaveOut("frmReferences.png", why);
    }
    shooter.modal("frmMacros", [&] { window.openMacroLibrary(); });
    if (report) {
        show(best->node);
        shooter.modal("frmHistory", [&] { session.showHistory(); });
    } else {
        leaveOut("frmHistory.png", "the catalogue has no report");
    }
    // The search for the shown report's name, or else the first folder's: something is found.
    const CatalogueNode* named =
        report ? best->node
               : (session.tree().roots().empty() ? nullptr : session.tree().roots().front().get());
    const std::string searched = named ? "\"" + named->name + "\"" : std::string();
    shooter.modal("frmSearch", [&] { session.search(searched); });
    shootRun(window, session, shooter, dir, leaveOut);
    if (best != offers.end()) show(best->node);
    if (panel.TabStrip1.tabs().exists("General")) clickTab("General");
    // Last: closing it reads the catalogue again, and the nodes above go with the old tree.
    shooter.modal("frmUsers", [&] { window.openUsers(); });
    // The rights of the shown item's folder.
    if (session.current())
        shooter.modal("frmFolderRights", [&] { window.openFolderRights(); });
    else
        leaveOut("frmFolderRights.png", "nothing is shown, so no folder is selected");

    for (const auto& line : leftOut) std::printf("qeldocprop: %s\n", line.c_str());
    if (!shooter.writeManifest()) shooter.fail("manifest.txt could not be written");
    for (const auto& f : shooter.failures())
        std::fprintf(stderr, "qeldocprop: %s\n", qt::terminalText(f).c_str());
    if (!shooter.failures().empty()) return 1;
    std::printf("Screenshots saved in %s\n", dir.absolutePath().toLocal8Bit().constData());
    return 0;
}

}  // namespace qel::host
