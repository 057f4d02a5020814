/*
 * Turns menu, toolbar and tree input into calls on the session, the report runs and the team's
 * jobs, and shows what comes of them. The session decides which item is shown: after a command,
 * syncSelection() sets the trees' selection from session_.current() and updateActions() greys out
 * what cannot be done, so the views follow the session and not the other way round. News comes
 * back by three roads: the session's callbacks, functions that run threads post to the window's
 * thread, and a timer that polls the jobs. After construction setCatalogue() has to be called,
 * since it gives the runs their address and creates the job list and its timer.
 */
#include "host/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "common/modMain.h"
#include "dialogs/macro_library.h"
#include "docprop/docprop.h"
#include "host/credentials_window.h"
#include "host/folder_rights.h"
#include "host/jobs_window.h"
#include "host/recent_catalogues.h"
#include "host/run_history_window.h"
#include "host/run_window.h"
#include "host/startup.h"
#include "host/user_admin.h"
#include "library/application.h"
#include "library/catalogue_address.h"
#include "qt/icons.h"
#include "qt/renderer.h"
#include "toolkit/error.h"
#include "toolkit/settings.h"

namespace qel::host {

namespace {

QTreeView* makeTree(QWidget* parent, CatalogueModel* model) {
    auto* view = new QTreeView(parent);
    view->setModel(model);
    view->setHeaderHidden(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    // Editing in place is off: a name changes through actRename, which asks the session and has
    // F2, the key a view would edit with, as its shortcut.
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view then measures one row instead of each of them, which counts in a large catalogue;
    // it holds only while the rows are equally high.
    view->setUniformRowHeights(true);
    return view;
}

}  // namespace

// The order of the steps matters. runs_ is made before buildActions(), which reads its "open when
// done" setting, and the actions exist before treeChanged(), which enables and disables them.
// teamJobs_ is still null at the end of the constructor.
MainWindow::MainWindow(Runtime& rt, DocProp& panel, HostSession& session,
                       const QString& catalogueName)
    : rt_(rt),
      panel_(panel),
      session_(session),
      catalogueModel_(CatalogueModel::Part::Catalogue),
      binModel_(CatalogueModel::Part::RecycleBin) {
    setObjectName("MainWindow");
    setWindowTitle(QStringLiteral("QELDocProp - %1").arg(catalogueName));

    auto* splitter = new QSplitter(this);
    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(4, 4, 0, 4);
    catalogueView_ = makeTree(left, &catalogueModel_);
    catalogueView_->setObjectName("catalogueTree");
    auto* binLabel = new QLabel(tr("Recycle Bin"), left);
    binView_ = makeTree(left, &binModel_);
    binView_->setObjectName("recycleBin");
    leftLayout->addWidget(catalogueView_, 4);
    leftLayout->addWidget(binLabel);
    leftLayout->addWidget(binView_, 1);

    QWidget* panelWidget = qt::render(panel_, splitter);
    panelWidget->setObjectName("DocProp");
    // Both widgets already have the splitter as their parent. Adding them here settles their
    // order, trees at index 0 and panel at index 1, which the stretch factors and sizes below
    // refer to.
    splitter->addWidget(left);
    splitter->addWidget(panelWidget);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({280, 900});
    setCentralWidget(splitter);

    runs_ = std::make_unique<ReportRuns>(rt_, session_, [this](std::function<void()> f) {
        // From a run's thread to this window's; dropped once the window is gone.
        QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
    });
    runs_->setDocumentsDir(
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString());
    runs_->onStarted = [this](const std::shared_ptr<RunJob>& job) { runStarted(job); };
    // Starting a run and calling up one that is under way end in the same function: it makes a
    // progress window only when the run has none.
    runs_->onBringForward = [this](const std::shared_ptr<RunJob>& job) { runStarted(job); };
    runs_->onEnded = [this](const std::shared_ptr<RunJob>& job, const RunView& v) {
        runEnded(job, v);
    };

    buildActions();
    statusBar()->showMessage(tr("Ready"));
    lastOpen_ = new QPushButton(tr("Open"), this);
    lastFolder_ = new QPushButton(tr("Show folder"), this);
    lastWarnings_ = new QPushButton(tr("Warnings"), this);
    // These stay hidden until a run has ended; runEnded() then shows them for a run that is done
    // and hides them again for another outcome.
    for (QPushButton* b : {lastOpen_, lastFolder_, lastWarnings_}) {
        b->setFlat(true);
        b->hide();
        statusBar()->addPermanentWidget(b);
    }
    connect(lastOpen_, &QPushButton::clicked, this, [this] {
        if (runs_->lastEnded()) runs_->openWorkbook(runs_->lastEnded()->result.path);
    });
    connect(lastFolder_, &QPushButton::clicked, this, [this] {
        if (runs_->lastEnded()) runs_->showFolder(runs_->lastEnded()->result.path);
    });
    connect(lastWarnings_, &QPushButton::clicked, this, [this] {
        if (const auto& v = runs_->lastEnded())
            runs_->showWarnings(v->reportName, v->result.warnings);
    });

    // Both callbacks hold this window, and the session lives longer than it does, so the
    // destructor takes them off again.
    session_.onTreeChanged = [this] { treeChanged(); };
    session_.onStatus = [this](const std::string& s) {
        statusBar()->showMessage(QString::fromStdString(s));
    };
    // The tree may have been read before there was a window to tell, so it is shown once here
    // without waiting for the callback.
    treeChanged();

    connect(catalogueView_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (index.isValid()) folderOpen_[CatalogueModel::nodeAt(index)->id] = true;
    });
    connect(catalogueView_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (index.isValid()) folderOpen_[CatalogueModel::nodeAt(index)->id] = false;
    });
    for (QTreeView* view : {catalogueView_, binView_}) {
        // currentChanged comes for the arrow keys as well as for a click. The view got its model
        // in makeTree(); setting another model would give it a new selection model, and this
        // connection would be lost.
        connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this, view](const QModelIndex& index) { personSelected(view, index); });
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint& at) { showContextMenu(view, at); });
    }
    updateActions();
}

MainWindow::~MainWindow() {
    // A tree read after the window has gone has nothing to show it in.
    session_.onTreeChanged = nullptr;
    session_.onStatus = nullptr;
    // A run posts its end to this window from its own thread: every run thread ends here,
    // while the window is whole. The progress windows hold their runs, so they go first.
    for (const auto& job : runs_->active()) job->cancel();
    // A progress window that is already gone leaves a null pointer in the map, and deleting null
    // does nothing.
    for (auto& [job, window] : runWindows_) delete window.data();
    runWindows_.clear();
    runs_.reset();
}

void MainWindow::buildActions() {
    // An action made here runs its command and then brings selection and enabled state up to date,
    // because the command may have changed the shown item, its check-out or its place in the
    // trees. An action made without it, such as actQuit, gets neither.
    auto make = [this](const QString& text, const char* icon, QKeySequence key,
                       std::function<void()> run) {
        auto* a = new QAction(text, this);
        if (icon) a->setIcon(qt::icon(icon));
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, [this, run = std::move(run)] {
            run();
            syncSelection();
            updateActions();
        });
        return a;
    };
    actSave = make(tr("&Save"), nullptr, QKeySequence::Save, [this] { session_.save(); });
    actSave->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    actNewFolder = make(tr("New &folder..."), "folder", QKeySequence(tr("Ctrl+Shift+N")),
                        [this] { session_.newFolder(); });
    actNewReport =
        make(tr("New re&port..."), "new", QKeySequence::New, [this] { session_.newReport(); });
    actNewDocument = make(tr("New s&tored document..."), "book", QKeySequence(tr("Ctrl+Shift+D")),
                          [this] { session_.newStoredDocument(); });
    actDelete =
        make(tr("&Delete"), "delete", QKeySequence::Delete, [this] { session_.deleteCurrent(); });
    actRename =
        make(tr("Re&name..."), nullptr, QKeySequence(Qt::Key_F2), [this] { session_.rename(); });
    actRestore = make(tr("R&estore"), nullptr, QKeySequence(tr("Ctrl+Shift+R")),
                      [this] { session_.restoreCurrent(); });
    actEmptyBin =
        make(tr("Empty recycle &bin..."), nullptr, {}, [this] { session_.emptyRecycleBin(); });
    actUsers =
        make(tr("&Users..."), nullptr, QKeySequence(tr("Ctrl+Shift+U")), [this] { openUsers(); });
    actCredentials = make(tr("C&redentials..."), nullptr, {}, [this] { openCredentials(); });
    actCheckOut = make(tr("Check &out"), "check-out", QKeySequence(tr("Ctrl+Shift+O")),
                       [this] { session_.checkOut(); });
    actCheckIn = make(tr("Check &in"), "check-in", QKeySequence(tr("Ctrl+Shift+I")),
                      [this] { session_.checkIn(); });
    actBreakCheckOut =
        make(tr("Break check-o&ut..."), nullptr, {}, [this] { session_.breakCheckOut(); });
    actFolderRights = make(tr("Folder ri&ghts..."), nullptr, {}, [this] { openFolderRights(); });
    actMacros = make(tr("&Macro library..."), "book-open", QKeySequence(tr("Ctrl+M")),
                     [this] { openMacroLibrary(); });
    actHistory = make(tr("Histor&y..."), nullptr, QKeySequence(tr("Ctrl+Shift+H")),
                      [this] { session_.showHistory(); });
    searchField = new QLineEdit(this);
    searchField->setObjectName("searchField");
    searchField->setPlaceholderText(tr("Search the catalogue"));
    searchField->setClearButtonEnabled(true);
    searchField->setMaximumWidth(260);
    // The field's text is read when the action runs, not when it is made.
    actSearch = make(tr("&Search..."), nullptr, QKeySequence::Find,
                     [this] { session_.search(searchField->text().toStdString()); });
    // Return goes through the action and not straight to the session, so the selection is brought
    // up to date after this search too.
    connect(searchField, &QLineEdit::returnPressed, actSearch, &QAction::trigger);
    actTestDataSource = make(tr("&Test a data source..."), nullptr, QKeySequence(tr("Ctrl+T")),
                             [this] { testDataSource(); });
    actCodePage = make(tr("Text file &code page..."), nullptr, {}, [this] { chooseCodePage(); });
    actAbout =
        make(tr("&About QELDocProp"), nullptr, QKeySequence::HelpContents, [this] { about(); });
    actQuit = new QAction(tr("&Quit"), this);
    actQuit->setShortcut(QKeySequence::Quit);
    // close() leads to closeEvent(), so Quit asks the same questions as the window's own close
    // button.
    connect(actQuit, &QAction::triggered, this, &QWidget::close);

    actOpenCatalogue =
        make(tr("&Open catalogue..."), "open", QKeySequence::Open, [this] { openCatalogueFile(); });
    actOpenPostgres =
        make(tr("Open &PostgreSQL catalogue..."), nullptr, {}, [this] { openPostgresCatalogue(); });
    actRun =
        make(tr("&Run report"), nullptr, QKeySequence(Qt::Key_F5), [this] { runs_->runCurrent(); });
    actRun->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    actRunToNewFile =
        make(tr("Run to a new fi&le..."), nullptr, QKeySequence(Qt::SHIFT | Qt::Key_F5),
             [this] { runs_->runCurrentToNewFile(); });
    actRunHistory = make(tr("Run &history..."), nullptr, QKeySequence(tr("Ctrl+H")),
                         [this] { openRunHistory(); });
    actRunOnWorkers = make(tr("Run on the team's wor&kers"), nullptr,
                           QKeySequence(Qt::CTRL | Qt::Key_F5), [this] { runOnWorkers(); });
    actRunOnWorkers->setIcon(style()->standardIcon(QStyle::SP_MediaSeekForward));
    actJobs = make(tr("&Jobs..."), nullptr, QKeySequence(tr("Ctrl+J")), [this] { openJobs(); });
    actOpenWhenDone = new QAction(tr("Open &when done"), this);
    actOpenWhenDone->setCheckable(true);
    // Set before toggled is connected, so that the stored choice is not written back as if the
    // person had just made it.
    actOpenWhenDone->setChecked(runs_->openWhenDone());
    connect(actOpenWhenDone, &QAction::toggled, this,
            [this](bool on) { runs_->setOpenWhenDone(on); });

    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(actSave);
    file->addSeparator();
    file->addAction(actOpenCatalogue);
    file->addAction(actOpenPostgres);
    recentMenu = file->addMenu(tr("&Recent catalogues"));
    recentMenu->setObjectName("recentCatalogues");
    fillRecentMenu();
    file->addSeparator();
    file->addAction(actQuit);
    QMenu* catalogue = menuBar()->addMenu(tr("&Catalogue"));
    for (QAction* a : {actNewFolder, actNewReport, actNewDocument}) catalogue->addAction(a);
    catalogue->addSeparator();
    catalogue->addAction(actRename);
    catalogue->addAction(actDelete);
    catalogue->addAction(actRestore);
    catalogue->addAction(actEmptyBin);
    catalogue->addSeparator();
    catalogue->addAction(actCheckOut);
    catalogue->addAction(actCheckIn);
    catalogue->addAction(actBreakCheckOut);
    catalogue->addAction(actFolderRights);
    catalogue->addSeparator();
    catalogue->addAction(actRun);
    catalogue->addAction(actRunToNewFile);
    catalogue->addAction(actRunOnWorkers);
    catalogue->addAction(actRunHistory);
    catalogue->addAction(actJobs);
    catalogue->addAction(actOpenWhenDone);
    catalogue->addSeparator();
    catalogue->addAction(actHistory);
    catalogue->addAction(actSearch);
    QMenu* tools = menuBar()->addMenu(tr("&Tools"));
    tools->addAction(actMacros);
    tools->addAction(actUsers);
    tools->addAction(actCredentials);
    tools->addAction(actTestDataSource);
    tools->addAction(actCodePage);
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(actAbout);

    QToolBar* bar = addToolBar(tr("Main"));
    bar->setObjectName("mainToolBar");
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->addAction(actSave);
    bar->addSeparator();
    for (QAction* a : {actNewFolder, actNewReport, actNewDocument, actDelete}) bar->addAction(a);
    bar->addSeparator();
    bar->addAction(actCheckOut);
    bar->addAction(actCheckIn);
    bar->addAction(actHistory);
    bar->addSeparator();
    bar->addAction(actRun);
    bar->addAction(actRunOnWorkers);
    bar->addSeparator();
    bar->addAction(actMacros);
    bar->addAction(actAbout);
    bar->addSeparator();
    bar->addWidget(searchField);
    // Comes last, because it goes through the actions the bar holds at this moment.
    showShortcutsInToolTips(bar);
}

void MainWindow::showShortcutsInToolTips(QToolBar* bar) {
    for (QAction* a : bar->actions()) {
        // The search field sits in the bar as an action without a shortcut and is passed over like
        // the separators.
        if (a->isSeparator() || a->shortcut().isEmpty()) continue;
        // text() returns a copy, so the menus keep their mnemonics and dots. "Check &out" with
        // Ctrl+Shift+O gives "Check out (Ctrl+Shift+O)", in the desktop's own way of writing keys.
        a->setToolTip(tr("%1 (%2)").arg(a->text().remove('&').remove(QStringLiteral("...")),
                                        a->shortcut().toString(QKeySequence::NativeText)));
    }
}

void MainWindow::treeChanged() {
    // Giving the models a tree and expanding the views can move the current index. While syncing_
    // is set, personSelected() ignores that, and the session is not told to show another item.
    syncing_ = true;
    catalogueModel_.setTree(&session_.tree());
    binModel_.setTree(&session_.tree());
    // The choices are moved out first because expandToDepth() can signal expanded, which writes to
    // folderOpen_. A top folder the person had closed would be recorded as open by the default
    // expansion; the copy still says false, and the loop closes it again. Folders that are no
    // longer in the tree drop out on the way.
    const std::map<int32_t, bool> chosen = std::exchange(folderOpen_, {});
    catalogueView_->expandToDepth(1);
    for (const auto& [id, open] : chosen)
        if (const CatalogueNode* node = session_.tree().findFolder(id))
            catalogueView_->setExpanded(catalogueModel_.indexOf(node), open);
    binView_->expandToDepth(0);
    syncing_ = false;
    syncSelection();
    updateActions();
    // A large catalogue's documents come a moment after its folders.
    const QString reading = tr("Reading the documents of the catalogue...");
    // The reading message is replaced only while it is still the one on show, so the outcome of a
    // command given in the meantime stays readable.
    if (session_.filling())
        statusBar()->showMessage(reading);
    else if (statusBar()->currentMessage() == reading)
        statusBar()->showMessage(tr("Ready"));
}

void MainWindow::syncSelection() {
    // The flag does not nest: it is false when this function ends, whatever it was before.
    // treeChanged() therefore finishes its own guarded part before it calls this.
    syncing_ = true;
    const auto& cur = session_.current();
    const CatalogueNode* node = nullptr;
    // Folders and documents are looked up apart, as an id alone does not tell which is meant. node
    // stays null when nothing is shown, and also when the tree does not hold the item, as with a
    // document while only the folders have been read.
    if (cur)
        node = cur->folder ? session_.tree().findFolder(cur->id)
                           : session_.tree().findDocument(cur->id);
    const bool inBin = node && CatalogueTree::inRecycleBin(node);
    QTreeView* on = inBin ? binView_ : catalogueView_;
    QTreeView* off = inBin ? catalogueView_ : binView_;
    off->selectionModel()->clearSelection();
    // clearSelection() leaves the current index where it was, and a later click on that same row
    // would then send no currentChanged. With the index reset as well, going from one tree to the
    // other and back works on the same row.
    off->selectionModel()->setCurrentIndex({}, QItemSelectionModel::Clear);
    if (node) {
        QModelIndex index = static_cast<CatalogueModel*>(on->model())->indexOf(node);
        on->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        on->scrollTo(index);
    } else {
        on->selectionModel()->clearSelection();
    }
    syncing_ = false;
}

void MainWindow::personSelected(QTreeView* view, const QModelIndex& index) {
    // syncing_ tells the window's own changes from the person's; without it, syncSelection() would
    // come back here and select again. An invalid index means that a view lost its current row,
    // which is no choice of an item.
    if (syncing_ || !index.isValid()) return;
    (void)view;
    const CatalogueNode* node = CatalogueModel::nodeAt(index);
    // The node belongs to the tree, which a new read replaces, so an Item copied from it goes to
    // the session and the node is not used afterwards.
    session_.select(Item::of(*node));
    // A cancelled question leaves the panel on the old item: the selection goes back to it.
    syncSelection();
    updateActions();
}

bool MainWindow::selectItem(const Item& item) {
    bool ok = session_.select(item);
    // Done after a refusal too: the item that stayed in the panel is then the one to mark.
    syncSelection();
    updateActions();
    return ok;
}

void MainWindow::updateActions() {
    const auto& cur = session_.current();
    const bool document = cur && !cur->folder;
    // What the person may not do is greyed out: their rights and the folder's level decide.
    const Allowed may = session_.allowed();
    for (QAction* a : {actNewFolder, actNewReport, actNewDocument}) a->setEnabled(may.create);
    actSave->setEnabled(cur.has_value() && may.change);
    actDelete->setEnabled(cur.has_value() && may.change);
    actRename->setEnabled(cur.has_value() && may.change);
    actCheckOut->setEnabled(document && may.checkOut);
    actCheckIn->setEnabled(document && may.checkOut);
    // This right already stands for a shown document that another person has out, so the item
    // needs no test of its own.
    actBreakCheckOut->setEnabled(may.breakCheckOut);
    actFolderRights->setEnabled(cur.has_value() && may.administer);
    actHistory->setEnabled(document);
    actRun->setEnabled(runs_->canRun());
    actRunToNewFile->setEnabled(runs_->canRun());
    actRunHistory->setEnabled(runs_->canRun());
    actRestore->setEnabled(session_.canRestore() && may.restore);
    actEmptyBin->setEnabled(may.emptyBin);
    // Only a shared catalogue has workers; elsewhere the commands say so when used.
    const bool shared = teamJobs_ && teamJobs_->available();
    const QString why = shared ? QString() : tr(" (needs a shared catalogue on PostgreSQL)");
    actRunOnWorkers->setEnabled(runs_->canRun());
    actRunOnWorkers->setStatusTip(tr("Run the report on the team's workers") + why);
    actJobs->setStatusTip(tr("The jobs of the team's workers") + why);
}

std::optional<int64_t> MainWindow::runOnWorkers() {
    const std::optional<Item> report = session_.currentReport();
    if (!report || !teamJobs_) {
        session_.showStatus("Select a report to run on the team's workers.");
        return std::nullopt;
    }
    // Without an id nothing was queued, and the status line and the timer are left as they are.
    std::optional<int64_t> id = teamJobs_->queue(report->id, report->name);
    if (!id) return std::nullopt;
    session_.showStatus("'" + report->name + "' is queued for the team's workers as job " +
                        std::to_string(*id) + "; its workbook opens when it is done.");
    // setCatalogue() makes the timer together with teamJobs_, so it exists here. It then keeps
    // ticking until setCatalogue() stops it; starting it while it runs only begins its interval
    // anew.
    jobsTimer_->start();
    if (jobsWindow_) jobsWindow_->reload();
    return id;
}

JobsWindow* MainWindow::openJobs() {
    if (!teamJobs_) return nullptr;
    if (!teamJobs_->available()) {
        rt_.desktop().msgBox(
            "The jobs of the team's workers are kept in a shared catalogue on "
            "PostgreSQL; this catalogue is an SQLite file, so its reports run on "
            "this desktop.",
            mb::kOKOnly | mb::kInformation, kAppTitle);
        return nullptr;
    }
    // A new window reads the jobs in its constructor, one that is open has to be told to. Closing
    // deletes the window and turns the pointer null, so the next call makes another.
    if (!jobsWindow_)
        jobsWindow_ = new JobsWindow(*teamJobs_, this);
    else
        jobsWindow_->reload();
    jobsTimer_->start();
    jobsWindow_->show();
    jobsWindow_->raise();
    jobsWindow_->activateWindow();
    return jobsWindow_;
}

// The timer calls this every 500 ms and newsCame() is asked each time. Without news the counter
// goes up and one tick in ten passes, 10 x 500 ms = 5 s. With news, or with `now`, the condition
// ends before the counter, which keeps its value.
void MainWindow::pollJobs(bool now) {
    if (!teamJobs_) return;
    // News comes at once; a look every 5 s besides shows the running jobs' progress.
    if (!teamJobs_->newsCame() && !now && ++jobsTicks_ % 10 != 0) return;
    // The read comes before the window is filled, and fill() is enough there because the rows have
    // just been read.
    teamJobs_->reload();
    if (jobsWindow_) jobsWindow_->fill();
    // When several jobs have ended since the last look, the line of the last one is what remains
    // in the status bar.
    for (const JobRecord& j : teamJobs_->takeEnded())
        session_.showStatus("Job " + std::to_string(j.id) + " of '" + j.reportName + "' " +
                            jobStateText(j.state) + ": " + jobResultText(j));
}

RunHistoryWindow* MainWindow::openRunHistory() {
    const std::optional<Item> report = session_.currentReport();
    if (!report) {
        session_.showStatus("Select a report to see its run history.");
        return nullptr;
    }
    // There is one window per report. For a report that has none yet, [] adds an empty entry,
    // which reads as null just like the entry of a window that has been deleted.
    RunHistoryWindow* window = historyWindows_[report->id].data();
    if (window)
        window->reload();
    else
        historyWindows_[report->id] = window =
            new RunHistoryWindow(rt_, report->id, report->name, this);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void MainWindow::openCredentials() {
    Trapped(rt_, "Credentials()", [&] {
        frmCredentials credentials(rt_);
        credentials.show(true);
        credentials.unload();
    });
}

void MainWindow::openUsers() {
    Trapped(rt_, "Users()", [&] {
        frmUsers users(rt_, session_.user(), [this](int32_t id) {
            if (!session_.workAs(id)) return false;
            // Trapped on its own: when the settings cannot be written, the switch of user has
            // still happened, and the form must hear true.
            Trapped(rt_, "WorkAs()", [&] { rememberUser(rt_.settings(), id); });
            return true;
        });
        users.show(true);
        users.unload();
    });
    // Names may have changed, and with them the check-out texts.
    session_.refresh();
    syncSelection();
    updateActions();
}

void MainWindow::openFolderRights() {
    const CatalogueNode* node = nullptr;
    if (const auto& cur = session_.current())
        node = cur->folder ? session_.tree().findFolder(cur->id)
                           : session_.tree().findDocument(cur->id);
    // Rights are kept per folder, so a shown document leads to its folder. Null ends in the hint
    // below instead of a form.
    if (node) node = node->folder();
    if (!node) {
        session_.showStatus("Select a folder to see who may use it.");
        return;
    }
    // node points into the session's tree, which refresh() reads again further down: it must not
    // be used after that.
    Trapped(rt_, "FolderRights()", [&] {
        frmFolderRights rights(rt_, node->id, node->name);
        UnloadOnExit unload{rights};
        rights.show(true);
    });
    // A right given or taken may change what this person sees.
    session_.refresh();
    syncSelection();
    updateActions();
}

void MainWindow::showContextMenu(QTreeView* view, const QPoint& at) {
    const QModelIndex index = view->indexAt(at);
    if (!index.isValid()) return;
    // The menu is about the item under the pointer: it is selected first, as a click would.
    if (!selectItem(Item::of(*CatalogueModel::nodeAt(index)))) return;
    QMenu menu(this);
    // These are the same action objects as in the menu bar, so what selectItem() has just greyed
    // out is grey here too. The menu does not own them, and they remain when it goes.
    for (QAction* a : contextActions()) {
        if (a)
            menu.addAction(a);
        else
            menu.addSeparator();
    }
    // A scroll area reports the position in its viewport's coordinates, so it is mapped from the
    // viewport; mapped from the view it would be off by the frame.
    menu.exec(view->viewport()->mapToGlobal(at));
}

QList<QAction*> MainWindow::contextActions() const {
    // Null stands for a separator.
    return {actRun,       actRunToNewFile, actRunHistory,    nullptr,        actNewFolder,
            actNewReport, actRename,       actDelete,        actRestore,     nullptr,
            actCheckOut,  actCheckIn,      actBreakCheckOut, actFolderRights};
}

// Null means either that the run has no window or that its window has been deleted; callers treat
// both alike.
RunWindow* MainWindow::runWindow(const RunJob* job) const {
    auto it = runWindows_.find(job);
    return it == runWindows_.end() ? nullptr : it->second.data();
}

void MainWindow::runStarted(const std::shared_ptr<RunJob>& job) {
    // Without this the map would keep a dead entry for each progress window that has been closed.
    std::erase_if(runWindows_, [](const auto& entry) { return entry.second.isNull(); });
    RunWindow* window = runWindow(job.get());
    if (!window) {
        window = new RunWindow(job, runs_.get(), this);
        runWindows_[job.get()] = window;
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void MainWindow::runEnded(const std::shared_ptr<RunJob>& job, const RunView& view) {
    // The person may have closed the progress window while the run went on; the end then shows in
    // the status bar's buttons alone.
    if (RunWindow* window = runWindow(job.get())) window->showEnd(view);
    const bool done = view.outcome == RunOutcome::Done;
    lastOpen_->setVisible(done);
    lastFolder_->setVisible(done);
    lastWarnings_->setVisible(done);
    // A run that is done with three warnings shows "Warnings (3)"; with none it shows "Warnings
    // (0)", greyed out. After another outcome the button is hidden.
    lastWarnings_->setEnabled(done && !view.result.warnings.empty());
    lastWarnings_->setText(
        tr("Warnings (%1)").arg(done ? static_cast<int>(view.result.warnings.size()) : 0));
    // A report's id means something only within its catalogue. A run started before a switch can
    // end after it, and its id may then belong to a different report here, so the addresses are
    // compared first.
    if (job->catalogueAddress() == address_)
        if (RunHistoryWindow* history = historyWindows_[job->idReport()].data()) history->reload();
    updateActions();
}

void MainWindow::openMacroLibrary() {
    Trapped(rt_, "MacroLibrary()", [&] {
        // The form's window goes away with the form.
        frmMacros macros(rt_);
        macros.LoadMe();
        macros.unload();
    });
}

void MainWindow::chooseCodePage() {
    const auto& choices = codePageChoices();
    const std::string current = rt_.regional().codePage;
    QStringList labels;
    int selected = -1;
    for (size_t i = 0; i < choices.size(); ++i) {
        labels << QString::fromUtf8(choices[i].label);
        if (current == choices[i].codePage) selected = static_cast<int>(i);
    }
    // A code page given by the variable that is not in the list is shown as it is.
    if (selected < 0) {
        // The extra label goes to the end, so its index equals choices.size(): with five choices
        // it is index 5, one past the last.
        labels << QString::fromStdString(current);
        selected = static_cast<int>(labels.size()) - 1;
    }
    QString prompt =
        tr("Code page of the SQL and macro files you import and export\n"
           "(a file that starts with a UTF-8 byte order mark is always read as "
           "UTF-8):");
    if (const char* v = std::getenv(kCodePageVariable); v && *v)
        prompt += tr("\n\n%1 is set, so it decides again at the next start.")
                      .arg(QString::fromLatin1(kCodePageVariable));
    bool ok = false;
    const QString picked = QInputDialog::getItem(this, tr("Text file code page"), prompt, labels,
                                                 selected, false, &ok);
    // indexOf() gives -1 for a text that is not in the list, which becomes a very large number as
    // size_t. Together with the extra label's index it fails the one test below, so picking the
    // extra label changes nothing.
    const auto index = static_cast<size_t>(labels.indexOf(picked));
    if (!ok || index >= choices.size()) return;
    // The choice holds from here on in the running program, even when writing it to the settings
    // fails.
    rt_.regional().codePage = choices[index].codePage;
    Trapped(rt_, "CodePage()", [&] { rememberCodePage(rt_.settings(), choices[index].codePage); });
    statusBar()->showMessage(tr("Text files are read and written as %1.").arg(picked));
}

void MainWindow::testDataSource() {
    const std::vector<DataSourceChoice> choices = session_.dataSourceChoices();
    if (choices.empty()) {
        statusBar()->showMessage(tr("The catalogue has no data sources to test."));
        return;
    }
    // The dialog returns a text and not an index, so the labels have to differ for indexOf() to
    // find the right choice. A second entry named "Sales" becomes "Sales (2)", and a third tries
    // "(2)", finds it taken and becomes "Sales (3)".
    QStringList labels;
    for (const DataSourceChoice& c : choices) {
        QString label =
            c.ofReport ? tr("%1 (the report's data source)").arg(QString::fromStdString(c.name))
                       : QString::fromStdString(c.name);
        // Two entries may share a name; the person still has to be able to pick either.
        for (int n = 2; labels.contains(label); ++n)
            label = QStringLiteral("%1 (%2)").arg(QString::fromStdString(c.name)).arg(n);
        labels << label;
    }
    bool ok = false;
    const QString picked = QInputDialog::getItem(
        this, tr("Test a data source"), tr("Connect to the data source:"), labels, 0, false, &ok);
    const auto index = labels.indexOf(picked);
    if (!ok || index < 0) return;
    session_.testDataSource(choices[static_cast<size_t>(index)]);
}

// ---- Catalogues ----

void MainWindow::setCatalogue(const std::string& address) {
    // Runs both for the first catalogue and after each switch, and leaves the session's library
    // alone: the caller has set that up before.
    address_ = address;
    runs_->setCatalogueAddress(address);
    // The jobs are the catalogue's: another catalogue has its own (or none). The window goes
    // with the list it shows.
    delete jobsWindow_.data();
    jobsWindow_ = nullptr;
    // Replaces the old TeamJobs only after the window above is gone, because that window held a
    // reference to it.
    teamJobs_ = std::make_unique<TeamJobs>(rt_, address);
    // The timer is made once and kept. pollJobs() looks at teamJobs_ on each tick and so follows
    // the change of catalogue.
    if (!jobsTimer_) {
        jobsTimer_ = new QTimer(this);
        jobsTimer_->setInterval(500);
        connect(jobsTimer_, &QTimer::timeout, this, [this] { pollJobs(); });
    }
    // Nothing is polled for this catalogue until runOnWorkers() or openJobs() starts the timer.
    jobsTimer_->stop();
    // Whether the catalogue has workers may have changed, and the status tips of the job commands
    // depend on it.
    if (actRunOnWorkers) updateActions();
    setWindowTitle(QStringLiteral("QELDocProp - %1")
                       .arg(QString::fromStdString(shownCatalogueAddress(address))));
}

// What can fail or be cancelled comes before the session is touched: with a missing file, a failed
// opening or a cancelled question the window still works on the old catalogue. Changes saved in
// confirmLeave() stay saved even when the opening then fails.
bool MainWindow::openCatalogueAt(const std::string& address) {
    if (!session_.confirmLeave()) return false;
    const std::string shown = shownCatalogueAddress(address);
    auto refuse = [&](const QString& why) {
        QMessageBox::critical(
            this, QStringLiteral("QELDocProp"),
            tr("The catalogue %1 cannot be opened: %2").arg(QString::fromStdString(shown), why));
        return false;
    };
    // Opening an existing catalogue must not make a new one where a file has gone.
    const std::string prefix = "sqlite:";
    // rfind() from position 0 tests the start of the address. "sqlite:/data/a.db" leaves
    // "/data/a.db" to look for on disk; an address with another prefix skips the test. A file that
    // is gone also leaves the list of recent catalogues.
    if (address.rfind(prefix, 0) == 0 && !std::filesystem::exists(address.substr(prefix.size()))) {
        forgetCatalogue(rt_.settings(), address);
        fillRecentMenu();
        return refuse(tr("the file does not exist (any more)."));
    }
    OpenedCatalogue opened;
    try {
        opened = openCatalogue(address);
    } catch (const std::exception& e) {
        return refuse(QString::fromStdString(e.what()));
    }
    std::optional<int32_t> user;
    try {
        user = chosenUser(*opened.app, rt_.settings(), std::nullopt);
        // A catalogue without users may be opened as nobody, when offerFirstUser() gives no one.
        // One that has users is opened only once the person is known to be one of them.
        if (!user && catalogueUsers(*opened.app).empty()) {
            user = offerFirstUser(rt_, *opened.app);
        } else if (!user) {
            user = askUser(*opened.app, this);
            if (!user) return false;  // the person did not say who they are there
        }
    } catch (const std::exception& e) {
        return refuse(QString::fromStdString(e.what()));
    }
    // Cleared before the switch, since the new tree reaches treeChanged() during it and equal ids
    // would take over the old folders' state.
    folderOpen_.clear();  // another catalogue's folders
    session_.switchCatalogue(opened.app, user, address);
    // Follows the switch, because it updates the actions from the session's rights, which by now
    // are those of the new catalogue.
    setCatalogue(address);
    // A history window reads the catalogue the window works on: the old one's go.
    for (auto& [id, window] : historyWindows_)
        if (window) window->close();
    historyWindows_.clear();
    // The catalogue is already open here, so a failure to write the settings must not turn into a
    // refusal.
    Trapped(rt_, "OpenCatalogue()", [&] {
        if (user) rememberUser(rt_.settings(), *user);
        rememberCatalogue(rt_.settings(), address);
    });
    fillRecentMenu();
    syncSelection();
    updateActions();
    statusBar()->showMessage(tr("Opened the catalogue %1.").arg(QString::fromStdString(shown)));
    return true;
}

void MainWindow::openCatalogueFile() {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Open;
    request.flags = ofn::kFileMustExist | ofn::kPathMustExist;
    request.title = "Open catalogue";
    request.filter = "Catalogues (*.db)|*.db|All files|*";
    // Seven is the length of "sqlite:". With "sqlite:/data/a.db" the dialog starts in "/data"; a
    // catalogue on a server gives no folder to start in.
    if (address_.rfind("sqlite:", 0) == 0)
        request.initDir = std::filesystem::path(address_.substr(7)).parent_path().string();
    std::optional<std::string> path = rt_.desktop().fileDialog(request);
    if (path && !path->empty()) openCatalogueAt("sqlite:" + *path);
}

void MainWindow::openPostgresCatalogue() {
    const std::string address = rt_.desktop().inputBox(
        "Address of the PostgreSQL catalogue, such as postgresql://user@host:5432/dbname\n"
        "(the password comes from ~/.pgpass or PGPASSWORD and is never remembered):",
        "Open PostgreSQL catalogue", "postgresql://");
    // The box opens with the scheme filled in. Confirming it unchanged counts as giving no
    // address, like an empty answer.
    if (address.empty() || address == "postgresql://") return;
    openCatalogueAt(address);
}

void MainWindow::fillRecentMenu() {
    recentMenu->clear();
    std::vector<std::string> list;
    Trapped(rt_, "RecentCatalogues()", [&] { list = recentCatalogues(rt_.settings()); });
    int n = 0;
    for (const std::string& address : list) {
        const QString label = QString::fromStdString(shownCatalogueAddress(address));
        // The first nine entries get a digit as their mnemonic, "&1" to "&9"; from the tenth on
        // the label stands alone.
        QAction* a =
            recentMenu->addAction(++n < 10 ? QStringLiteral("&%1 %2").arg(n).arg(label) : label);
        // The address is captured by value, as the list it comes from is gone when the person
        // clicks.
        connect(a, &QAction::triggered, this, [this, address] {
            openCatalogueAt(address);
            syncSelection();
            updateActions();
        });
    }
    // The list is empty when nothing is remembered and also when reading it failed; the menu is
    // then greyed out.
    recentMenu->setEnabled(!list.empty());
}

std::optional<int32_t> askUser(Application& app, QWidget* parent) {
    auto users = catalogueUsers(app);
    // A cancelled dialog gives nothing as well, so a caller that must tell the two apart checks
    // for users before calling.
    if (users.empty()) return std::nullopt;
    QStringList names;
    // The id keeps the labels apart when two users share a name, such as "Guest (3)" and "Guest
    // (7)", so that the picked text leads back to one user.
    for (const auto& u : users)
        names << QStringLiteral("%1 (%2)").arg(QString::fromStdString(u.second)).arg(u.first);
    bool ok = false;
    QString picked =
        QInputDialog::getItem(parent, QStringLiteral("QELDocProp"),
                              QObject::tr("Work as the catalogue user:"), names, 0, false, &ok);
    if (!ok) return std::nullopt;
    // The list cannot be edited, so after OK the text is one of the names and indexOf() finds it.
    return users[static_cast<size_t>(names.indexOf(picked))].first;
}

void MainWindow::about() {
    QMessageBox::about(
        this, tr("About QELDocProp"),
        tr("<b>QELDocProp %1</b><p>The document property panel of a report catalogue, its "
           "dialogs and its report library, shown with Qt %2.</p><p>Working as user %3.</p>")
            .arg(QStringLiteral(QELDOCPROP_VERSION), QString::fromLatin1(qVersion()))
            .arg(session_.user()));
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // Unsaved changes are asked about first; a cancelled question ends the closing before the
    // running reports are mentioned.
    if (!session_.confirmLeave()) {
        e->ignore();
        return;
    }
    const size_t going = runs_->active().size();
    // The second button, No, is the default: pressing Enter without reading leaves the reports
    // running.
    if (going > 0 && rt_.desktop().msgBox(
                         going == 1 ? "A report is still running. Cancel it and quit?"
                                    : std::to_string(going) +
                                          " reports are still running. Cancel them and quit?",
                         mb::kYesNo | mb::kQuestion | mb::kDefaultButton2, kAppTitle) != mb::kYes) {
        e->ignore();
        return;
    }
    // This asks the runs to stop. Their threads end in the destructor, which cancels again because
    // a window can also go without a close event.
    for (const auto& job : runs_->active()) job->cancel();
    e->accept();
}

}  // namespace qel::host
