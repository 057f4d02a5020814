#pragma once
// What the host's window does, without the window: which item the panel shows, the questions
// about unsaved changes, saving, and the catalogue commands (new folder, new report, new stored
// document, delete, check out, check in). The Qt main window only forwards the person's
// commands here and shows the results, so all of it runs headless in the tests.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/catalogue_tree.h"
#include "host/change_tracker.h"
#include "library/rights.h"
#include "library/search.h"

namespace qel {
class Application;
class Runtime;
class DocProp;
}  // namespace qel

namespace qel::host {

// An item of the catalogue the panel can show.
struct Item {
    bool folder = false;
    int32_t id = 0;
    std::string name;
    std::string checkOut;
    friend bool operator==(const Item& a, const Item& b) {
        return a.folder == b.folder && a.id == b.id;
    }
    static Item of(const CatalogueNode& node) {
        return {node.isFolder(), node.id, node.name, node.checkOut};
    }
};

inline constexpr const char* kAppTitle = "QELDocProp";

// A data source the person may test: the shown report's own copy, or an entry of the catalogue.
struct DataSourceChoice {
    bool ofReport = false;
    int32_t id = 0;  // the catalogue entry's id; the report's copy keeps the id it was made from
    std::string name;
    std::string connectionString;
};

// What the person may do now, from the session's rights and the level of the folder concerned;
// the window greys out the rest. Where rights are not enforced (SQLite), everything.
struct Allowed {
    bool create = false;         // a new folder, report or stored document where it would go
    bool change = false;         // save, rename and delete the shown item (not another's check-out)
    bool checkOut = false;       // check the shown document out or in
    bool restore = false;        // put the shown document of the recycle bin back
    bool emptyBin = false;       // delete for good what the recycle bin holds
    bool breakCheckOut = false;  // check in the shown document that another person has out
    bool administer = false;     // users, their logins and groups, folder rights
    bool dataSources = false;    // add, edit and delete the catalogue's data sources
};

class HostSession {
  public:
    HostSession(Runtime& rt, DocProp& panel);
    // Waits for the reads of the tree under way.
    ~HostSession();

    // The working user: the panel's IdAuthor and the library's current user.
    void setUser(int32_t idUser);
    int32_t user() const { return user_; }
    // The person chooses to work as another user (asked about unsaved changes first); the
    // shown item is loaded again, since what is locked depends on who works. False when they
    // cancel or the user cannot be set (the error is shown).
    bool workAs(int32_t idUser);

    // The catalogue as last read; refresh() reads it again (after every command that changes it).
    const CatalogueTree& tree() const { return tree_; }
    void refresh();
    // Called after the tree was read again, so the window can show it.
    std::function<void()> onTreeChanged;

    // Opens a library connection of its own to the catalogue at the address.
    using LibraryOpener = std::function<std::shared_ptr<Application>(const std::string& address)>;
    // Runs a function on the window's thread, later; callable from any thread.
    using Post = std::function<void(std::function<void()>)>;
    // Reads the folders now and the whole tree on a thread of its own, over a connection of its
    // own (`open`, by default Application::open), so that the first window need not wait for the
    // documents of a large catalogue. The whole tree takes the folders' place on the window's
    // thread (through `post`) and onTreeChanged is called again; a refresh in between reads the
    // catalogue as it is then, and the older read is dropped. A catalogue in memory, which no
    // other connection reaches, is read whole at once.
    void refreshLater(const std::string& address, Post post, LibraryOpener open = nullptr);
    // True while the tree holds the folders alone (their documents are being read).
    bool filling() const { return !tree_.whole(); }
    // Waits for the documents and shows the whole tree; nothing when it is whole. The commands
    // that need every document (emptying the recycle bin, search) call it first.
    void awaitTree();
    // Called once the tree is whole again after refreshLater.
    std::function<void()> onTreeFilled;
    // What this session may do, as read with the tree.
    const SessionRights& rights() const { return rights_; }
    Allowed allowed() const;

    const std::optional<Item>& current() const { return current_; }
    // The shown item when it is a report outside the recycle bin.
    std::optional<Item> currentReport() const;
    // Shows an item in the panel. With unsaved changes the person is asked first; false when
    // they cancel (the panel keeps showing the previous item).
    bool select(const Item& item);
    // Asks about unsaved changes: Yes saves (a failed save keeps the person here), No discards,
    // Cancel stays. True when the caller may go on.
    bool confirmLeave();
    bool hasUnsavedChanges() const;

    // Writes the panel back (WasSave reset first, then read back); true when it was saved.
    bool save();

    // Each asks for a name, creates the item in the selected folder (or the folder of the
    // selected document; the root in the recycle bin or with nothing selected) and shows it.
    // Nothing when the person cancels or the library refuses.
    std::optional<int32_t> newFolder();
    std::optional<int32_t> newReport();
    std::optional<int32_t> newStoredDocument();
    // Moves the selected document to the recycle bin (deletes it for good when it is already
    // there), or deletes the selected empty folder, after the person confirms; the question
    // names the documents that link to the document.
    bool deleteCurrent();
    // True when the selected item is a document in the recycle bin.
    bool canRestore() const;
    // Puts the selected document of the recycle bin back in the folder it came from (the root
    // when that folder is gone) and shows it there.
    bool restoreCurrent();
    // Deletes for good what the recycle bin holds, after a question that names how many items
    // go; documents checked out by another user stay, and the person is told so.
    bool emptyRecycleBin();
    // Check-out needs a user: working as nobody, the person is told so and nothing happens.
    bool checkOut();
    bool checkIn();
    // An administrator checks in the shown document that another person has checked out, after
    // a question that names them; what that person had not checked in is theirs to redo.
    bool breakCheckOut();
    // Gives the selected folder or document a new name, asked with the current one as the
    // default (the panel shows names read-only). False when the person cancels or the library
    // refuses (a document checked out by another user, a name with "#$#").
    bool rename();

    // Shows the history of the selected document (after asking about unsaved changes): its
    // versions, their differences and "Restore this version". A restore shows the document
    // again as stored. True when a version was restored.
    bool showHistory();
    // Shows the history of a library macro's text.
    bool showMacroHistory(int32_t idMacro, const std::string& name);

    // The search window, with `text` searched at once when it is not empty. Go to shows the
    // chosen folder or document (after asking about unsaved changes), or opens the macro
    // library on the chosen macro; History... shows the chosen document first, then its
    // history. True when the person went to an item.
    bool search(const std::string& text);

    // The shown report's data source first (when it has one), then the catalogue's entries by
    // name; nothing when the library cannot be read (the error is shown).
    std::vector<DataSourceChoice> dataSourceChoices();
    // Tries the connection of the chosen data source and tells the person how it went; true
    // when it connected. Without a tester the person is told that testing is not available.
    bool testDataSource(const DataSourceChoice& choice);

    // Works on another catalogue from now on: the runtime's library becomes `app`, the user
    // `user` (nobody when none), and the panel shows the new catalogue's first folder. The
    // caller asks about unsaved changes first (confirmLeave). A session that started with
    // refreshLater reads the new catalogue's documents the same way, over a connection of its
    // own to `address`; without an address, or in a session that reads at once, the whole tree
    // is read before this returns.
    void switchCatalogue(std::shared_ptr<Application> app, std::optional<int32_t> user,
                         const std::string& address = {});

    // The last outcome, for the status bar.
    const std::string& status() const { return status_; }
    std::function<void(const std::string&)> onStatus;
    // Puts a line in the status bar for the commands that live beside the session.
    void showStatus(std::string text) { setStatus(std::move(text)); }

  private:
    struct Fill;
    // Shows the tree the fill read, or reads it here when the fill failed.
    void takeFill();
    void fillEnded(const std::shared_ptr<Fill>& fill);
    // After the tree was read: the shown item's name and check-out text, then the window.
    void treeRead();
    std::optional<int32_t> newDocument(int32_t documentType);
    bool goTo(const SearchHit& hit);
    int32_t targetFolder() const;
    const CatalogueNode* currentNode() const;
    void show(const Item& item);
    void noteFoldersAbove(const CatalogueNode* node);
    // Shows the current item again (after its check-out state or name changed).
    void reloadCurrent();
    void setStatus(std::string text);
    int ask(const std::string& prompt, int style);

    Runtime& rt_;
    DocProp& panel_;
    ChangeTracker tracker_;
    CatalogueTree tree_;
    // The read of the whole tree under way, and older ones a refresh overtook (kept until their
    // threads end).
    std::shared_ptr<Fill> fill_;
    std::vector<std::shared_ptr<Fill>> overtaken_;
    // How refreshLater was asked to deliver and open, for the catalogues switched to later.
    Post post_;
    LibraryOpener open_;
    SessionRights rights_;
    std::optional<Item> current_;
    // The shown document is checked out by another user.
    bool currentLocked_ = false;
    // The folders above the shown item, nearest first, for when it is gone after a read.
    std::vector<int32_t> currentAbove_;
    int32_t user_ = 0;
    std::string status_;
};

}  // namespace qel::host
