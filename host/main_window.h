#pragma once
// The main window of qeldocprop: the catalogue tree and the recycle bin on the left, the panel
// on the right, the commands in a menu and a toolbar, the outcome in the status bar.
#include <QMainWindow>

#include "host/catalogue_model.h"
#include "host/host_session.h"

class QAction;
class QTreeView;

namespace qel {
class DocProp;
class Runtime;
}  // namespace qel

namespace qel::host {

class MainWindow : public QMainWindow {
  public:
    // The runtime, the panel and the session must outlive the window.
    MainWindow(Runtime& rt, DocProp& panel, HostSession& session, const QString& catalogueName);

    // Selects the item in its tree, as when the person clicks it; false when they cancel.
    bool selectItem(const Item& item);
    void openMacroLibrary();
    // Lets the person choose the code page of imported and exported text files.
    void chooseCodePage();
    void about();
    // Lets the person choose the shown report's data source or a catalogue entry, and tries it.
    void testDataSource();

    QAction* actSave = nullptr;
    QAction* actNewFolder = nullptr;
    QAction* actNewReport = nullptr;
    QAction* actNewDocument = nullptr;
    QAction* actDelete = nullptr;
    QAction* actRename = nullptr;
    QAction* actCheckOut = nullptr;
    QAction* actCheckIn = nullptr;
    QAction* actMacros = nullptr;
    QAction* actTestDataSource = nullptr;
    QAction* actCodePage = nullptr;
    QAction* actAbout = nullptr;
    QAction* actQuit = nullptr;

  protected:
    void closeEvent(QCloseEvent* e) override;

  private:
    void buildActions();
    void treeChanged();
    // Puts the tree selection on the item the session shows (without asking anything).
    void syncSelection();
    void personSelected(QTreeView* view, const QModelIndex& index);
    void updateActions();

    Runtime& rt_;
    DocProp& panel_;
    HostSession& session_;
    CatalogueModel catalogueModel_;
    CatalogueModel binModel_;
    QTreeView* catalogueView_ = nullptr;
    QTreeView* binView_ = nullptr;
    bool syncing_ = false;
};

}  // namespace qel::host
