#pragma once
// The main window of qeldocprop: the catalogue tree and the recycle bin on the left, the panel
// on the right, the commands in a menu and a toolbar, the outcome in the status bar.
#include <QMainWindow>

#include <QPointer>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/catalogue_model.h"
#include "host/host_session.h"
#include "host/report_runs.h"
#include "host/team_jobs.h"

class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolBar;
class QTreeView;

namespace qel {
class Application;
class DocProp;
class Runtime;
}  // namespace qel

namespace qel::host {

class MainWindow : public QMainWindow {
  public:
    // The runtime, the panel and the session must outlive the window.
    MainWindow(Runtime& rt, DocProp& panel, HostSession& session, const QString& catalogueName);
    // Cancels the runs that go on and waits for them, before anything they report to is gone.
    ~MainWindow() override;

    // Selects the item in its tree, as when the person clicks it; false when they cancel.
    bool selectItem(const Item& item);
    void openMacroLibrary();
    // The Users window: add, rename and remove users, and choose whom to work as.
    void openUsers();
    void openCredentials();
    // Who may read and edit the selected folder (the folder of the selected document).
    void openFolderRights();
    // The commands the tree's context menu offers on the selected item (null: a separator).
    QList<QAction*> contextActions() const;
    // Lets the person choose the code page of imported and exported text files.
    void chooseCodePage();
    void about();
    // Lets the person choose the shown report's data source or a catalogue entry, and tries it.
    void testDataSource();

    // The catalogue the window works on: its address (shown without secrets in the title).
    void setCatalogue(const std::string& address);
    // Opens another catalogue after asking about unsaved changes; the window then works on it
    // and it goes first in the recent list. False when the person cancels or it cannot be
    // opened (the reason is shown; a recent entry whose file is gone is taken off the list).
    bool openCatalogueAt(const std::string& address);
    // File > Open catalogue: an SQLite catalogue file, chosen in the file dialog.
    void openCatalogueFile();
    // File > Open PostgreSQL catalogue: an address, typed.
    void openPostgresCatalogue();
    // The File menu's list of recent catalogues, from the settings store.
    void fillRecentMenu();

    // The runs of reports started from this window, and the progress window of each.
    ReportRuns& runs() { return *runs_; }
    class RunWindow* runWindow(const RunJob* job) const;
    // The run history of the shown report, in a window of its own.
    class RunHistoryWindow* openRunHistory();

    QAction* actSave = nullptr;
    QAction* actNewFolder = nullptr;
    QAction* actNewReport = nullptr;
    QAction* actNewDocument = nullptr;
    QAction* actDelete = nullptr;
    QAction* actRestore = nullptr;
    QAction* actEmptyBin = nullptr;
    QAction* actUsers = nullptr;
    QAction* actCredentials = nullptr;
    QAction* actRename = nullptr;
    QAction* actCheckOut = nullptr;
    QAction* actCheckIn = nullptr;
    QAction* actBreakCheckOut = nullptr;
    QAction* actFolderRights = nullptr;
    QAction* actMacros = nullptr;
    QAction* actHistory = nullptr;
    QAction* actSearch = nullptr;
    QLineEdit* searchField = nullptr;  // in the toolbar; Enter searches
    QAction* actTestDataSource = nullptr;
    QAction* actCodePage = nullptr;
    QAction* actAbout = nullptr;
    QAction* actQuit = nullptr;
    QAction* actOpenCatalogue = nullptr;
    QAction* actOpenPostgres = nullptr;
    QAction* actRun = nullptr;
    QAction* actRunToNewFile = nullptr;
    QAction* actOpenWhenDone = nullptr;
    QAction* actRunHistory = nullptr;
    // On a shared catalogue: the shown report queued for the team's workers, and their jobs.
    QAction* actRunOnWorkers = nullptr;
    QAction* actJobs = nullptr;
    QMenu* recentMenu = nullptr;

    // Queues the shown report for the team's workers; the job's id.
    std::optional<int64_t> runOnWorkers();
    class JobsWindow* openJobs();
    TeamJobs& teamJobs() { return *teamJobs_; }
    // Reads the jobs again when news came (or now and then): the Jobs window follows, and a job
    // queued here that is done has its workbook opened.
    void pollJobs(bool now = false);

  protected:
    void closeEvent(QCloseEvent* e) override;

  private:
    void buildActions();
    // The tool tip of each command names its shortcut, so the keyboard can be learnt there.
    void showShortcutsInToolTips(QToolBar* bar);
    void treeChanged();
    // Puts the tree selection on the item the session shows (without asking anything).
    void syncSelection();
    void personSelected(QTreeView* view, const QModelIndex& index);
    void updateActions();
    void showContextMenu(QTreeView* view, const QPoint& at);
    // A run started, goes on already or ended: its progress window and the status bar.
    void runStarted(const std::shared_ptr<RunJob>& job);
    void runEnded(const std::shared_ptr<RunJob>& job, const RunView& view);

    Runtime& rt_;
    DocProp& panel_;
    HostSession& session_;
    CatalogueModel catalogueModel_;
    CatalogueModel binModel_;
    QTreeView* catalogueView_ = nullptr;
    QTreeView* binView_ = nullptr;
    bool syncing_ = false;
    // The folders the person opened or closed in the catalogue tree (by id), kept when the tree
    // is read again; the others show the top two levels open.
    std::map<int32_t, bool> folderOpen_;
    std::string address_;
    std::unique_ptr<ReportRuns> runs_;
    std::map<const RunJob*, QPointer<class RunWindow>> runWindows_;
    std::map<int32_t, QPointer<class RunHistoryWindow>> historyWindows_;
    std::unique_ptr<TeamJobs> teamJobs_;
    QPointer<class JobsWindow> jobsWindow_;
    class QTimer* jobsTimer_ = nullptr;
    int jobsTicks_ = 0;
    // The status bar's actions on the run that ended last.
    QPushButton* lastOpen_ = nullptr;
    QPushButton* lastFolder_ = nullptr;
    QPushButton* lastWarnings_ = nullptr;
};

// Asks the person who they are, among the catalogue's users; nothing when they cancel.
std::optional<int32_t> askUser(Application& app, QWidget* parent = nullptr);

}  // namespace qel::host
