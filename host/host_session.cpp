/*
 * Keeps one catalogue session: which folder or document is current, the tree it was read from, the
 * user's rights and the panel that shows the item. Most commands follow one path: take what they
 * need of the current node as an Item, ask about unsaved changes, call the application inside
 * Trapped, read the tree again, then show an item and set the status text. The tree can also be
 * filled by a second thread, whose result is taken over only in a posted callback or when a
 * command needs the whole tree. Each read replaces the tree, so a node pointer must not be used
 * after a refresh, nor after confirmLeave, which may save and refresh.
 */
#include "host/host_session.h"

#include <exception>
#include <thread>

#include "common/data_source_tester.h"
#include "common/modMain.h"
#include "common/referrers.h"
#include "common/runtime.h"
#include "dialogs/history_window.h"
#include "dialogs/macro_library.h"
#include "dialogs/password_prompt.h"
#include "docprop/docprop.h"
#include "host/search_window.h"
#include "host/startup.h"
#include "library/application.h"
#include "library/data_settings.h"
#include "library/report.h"

namespace qel::host {

namespace {
std::string quotedName(const std::string& name) { return "\"" + name + "\""; }

// Puts a number before the right form of the noun: 1 gives "1 item", while 0 and 3 give "0 items"
// and "3 items".
std::string counted(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The documents whose related or where-used lists hold the document, for the delete question.
std::string linksToText(Application& app, int32_t idReport) {
    const Application::LinksTo links = app.GetLinksTo(idReport);
    std::vector<Referrer> referrers;
    for (const IdName& d : links.related) referrers.push_back({d.name, "related"});
    for (const IdName& d : links.whereUsed) referrers.push_back({d.name, "where used"});
    return ReferrersText(referrers, "1 document links to it", "documents link to it");
}

// Counts everything under the node at any depth, but not the node itself: a bin holding one folder
// with two documents in it gives 1 + 2 = 3.
int countBelow(const CatalogueNode& node) {
    int n = 0;
    for (const auto& child : node.children) n += 1 + countBelow(*child);
    return n;
}
}  // namespace

// A read of the whole tree on its own thread. The thread fills `tree` or `error` and then posts
// its end; whoever takes the result joins the thread first.
struct HostSession::Fill {
    std::thread thread;
    // No lock guards this or `error`: the thread writes them, and the session may read them only
    // after joining it.
    std::optional<CatalogueTree> tree;
    std::exception_ptr error;
    ~Fill() {
        // A std::thread destroyed while still joinable ends the program, so the last owner to go
        // waits here for the read to finish. After takeFill the thread is joined already and there
        // is nothing to wait for.
        if (thread.joinable()) thread.join();
    }
};

HostSession::HostSession(Runtime& rt, DocProp& panel) : rt_(rt), panel_(panel), tracker_(panel) {}

// Dropping `fill_` and `overtaken_` joins their threads, so closing can last as long as a read
// still under way. A callback that is run later finds its weak pointer expired and leaves the
// session alone.
HostSession::~HostSession() = default;

// The application comes first: if it throws, the panel and `user_` still hold the former user. An
// id of 0 means working as nobody, which checkOut refuses.
void HostSession::setUser(int32_t idUser) {
    rt_.app().setIdCurrentUser(idUser);
    panel_.setIdAuthor(idUser);
    user_ = idUser;
}

// Unsaved changes are settled before the user changes, so they are saved under the user who made
// them. The refresh then brings the new user's rights and tree, and the panel is loaded again from
// them. If the user list cannot be read or lacks the id, the status names the user by number, such
// as "user 5".
bool HostSession::workAs(int32_t idUser) {
    if (!confirmLeave()) return false;
    if (!Trapped(rt_, "WorkAs()", [&] { setUser(idUser); })) return false;
    refresh();
    reloadCurrent();
    std::string name = "user " + std::to_string(idUser);
    Trapped(rt_, "WorkAs()", [&] {
        for (const auto& [id, shown] : catalogueUsers(rt_.app()))
            if (id == idUser) name = shown;
    });
    setStatus("Working as " + name + ".");
    return true;
}

void HostSession::refresh() {
    // Noted before `fill_` is moved away. It is true when the tree holds only folders so far, and
    // it makes this read announce the end of the filling in place of the thread it overtakes.
    const bool filling = fill_ || !tree_.whole();
    // What this read finds is newer than what the fill under way will bring.
    if (fill_) overtaken_.push_back(std::move(fill_));
    Trapped(rt_, "RefreshTree()", [&] {
        // The rights first: a right taken away since the last read shows in the tree as well.
        rights_ = rt_.app().RefreshRights();
        tree_ = CatalogueTree::read(rt_.app());
    });
    // Runs after a failed read as well; the tree is then still the former one, and the listeners
    // are told all the same.
    treeRead();
    if (filling && tree_.whole() && onTreeFilled) onTreeFilled();
}

// Reads the folders at once and leaves the documents to a thread with its own application object,
// so the window can be used meanwhile. Until that thread's tree is taken over, `tree_` is not
// whole, and a document missing from it may still exist.
void HostSession::refreshLater(const std::string& address, Post post, LibraryOpener open) {
    // An in-memory SQLite database belongs to the connection that opened it, so a second one
    // opened by the thread would not see this catalogue. The whole tree is read here instead.
    if (address == "sqlite::memory:") {
        refresh();
        return;
    }
    // Kept for switchCatalogue, which starts the same kind of read for another catalogue. The
    // copies must be made before the lambda below moves the parameters away.
    post_ = post;
    open_ = open;
    // The overtaken read is parked, not dropped: dropping its last owner would join the thread and
    // hold up the window until the old read ends. Its own callback removes it from the list later.
    if (fill_) overtaken_.push_back(std::move(fill_));
    if (!Trapped(rt_, "RefreshTree()", [&] {
            rights_ = rt_.app().RefreshRights();
            tree_ = CatalogueTree::readFolders(rt_.app());
        })) {
        treeRead();
        return;
    }
    auto fill = std::make_shared<Fill>();
    // The thread gets a weak pointer because a shared one could make it the last owner, and the
    // destructor would then have the thread join itself. The raw pointer stays valid while it
    // runs, since the destructor joins before the fields go. The user id is copied as well, so the
    // thread does not read `user_` while the session may change it.
    fill->thread = std::thread([raw = fill.get(), tie = std::weak_ptr<Fill>(fill), address,
                                open = std::move(open), post = std::move(post), user = user_,
                                this] {
        // An exception leaving a thread's function would end the program, so all of them stop
        // here. The missing `tree` is what tells takeFill that the read failed.
        try {
            std::shared_ptr<Application> app = open ? open(address) : Application::open(address);
            if (user != 0) app->setIdCurrentUser(user);
            raw->tree = CatalogueTree::read(*app);
        } catch (...) {
            raw->error = std::current_exception();
        }
        // The session is there while it holds the fill; it waits for this thread when it goes.
        post([tie, this] {
            if (std::shared_ptr<Fill> f = tie.lock()) fillEnded(f);
        });
    });
    // Set before treeRead, so whoever answers onTreeChanged already finds a fill under way, as
    // allowed() needs for the recycle bin.
    fill_ = std::move(fill);
    treeRead();
}

// Only the fill that is still current may replace the tree. One overtaken by a newer read is
// erased with its result unused, which joins its thread; that thread has nothing left to do after
// posting. If awaitTree took the fill earlier, the weak pointer has expired and this is not
// reached.
void HostSession::fillEnded(const std::shared_ptr<Fill>& fill) {
    if (fill == fill_)
        takeFill();
    else
        std::erase(overtaken_, fill);
}

void HostSession::takeFill() {
    // Emptying `fill_` first matters for the failure below: refresh() then does not park this fill
    // as overtaken. As the tree is still without its documents, that refresh also calls
    // onTreeFilled once it succeeds.
    std::shared_ptr<Fill> fill = std::move(fill_);
    fill->thread.join();
    if (!fill->tree) {
        // The read is done again here, where what goes wrong is shown to the person.
        refresh();
        return;
    }
    tree_ = std::move(*fill->tree);
    treeRead();
    if (onTreeFilled) onTreeFilled();
}

// For commands that need the documents too, such as counting the recycle bin. It blocks until the
// running read ends, or reads here when none is running and the tree is incomplete; with a whole
// tree it does nothing.
void HostSession::awaitTree() {
    if (fill_)
        takeFill();
    else if (!tree_.whole())
        refresh();
}

// Brings the current item in line with a tree just read. If the item is found, its name, check-out
// and lock are updated without loading the panel again, so edits in it survive. If a document is
// not found while the tree holds only folders, it stays current until the fill tells more. If it
// is really gone, the panel is cleared and a folder takes its place.
void HostSession::treeRead() {
    if (current_) {
        if (const CatalogueNode* node = currentNode()) {
            current_->name = node->name;
            current_->checkOut = node->checkOut;
            Ignoring(
                [&] { currentLocked_ = !current_->folder && rt_.app().IsReportLocked(node->id); });
            noteFoldersAbove(node);
        } else if (current_->folder || tree_.whole()) {
            // Deleted by someone, or no longer the person's to see: the panel does not keep
            // showing (or offer to save) what the tree no longer has.
            const std::string name = current_->name;
            current_.reset();
            tracker_.clear();
            const CatalogueNode* folder = nullptr;
            // The ids run from the nearest folder upwards, so the first one still in the tree
            // wins. For a document in folder 7, which lies in folder 3, with the ids 7, 3 and
            // folder 7 gone as well, folder 3 is shown. The first root is the last resort.
            for (int32_t id : currentAbove_)
                if (!folder) folder = tree_.findFolder(id);
            if (!folder && !tree_.roots().empty()) folder = tree_.roots().front().get();
            if (folder) show(Item::of(*folder));
            setStatus(quotedName(name) + " is no longer in the catalogue as you may see it.");
        }
    }
    if (onTreeChanged) onTreeChanged();
}

// Works out which commands apply to the current item from the rights and tree last read; it asks
// the catalogue nothing. With nothing selected, only creating, administering, data sources and
// emptying the bin are decided and the rest keep their defaults.
Allowed HostSession::allowed() const {
    const SessionRights& may = rights_;
    auto edits = [&](int32_t idFolder) {
        return may.edit && may.folder(idFolder) == FolderAccess::Edit;
    };
    Allowed a;
    a.create = edits(targetFolder());
    a.administer = may.admin;
    a.dataSources = may.dataSources;
    const CatalogueNode* bin = tree_.recycleBin();
    // While the documents are read, what the bin holds is not known yet.
    a.emptyBin = may.admin && bin && (!bin->children.empty() || filling());
    const CatalogueNode* node = currentNode();
    if (!node) return a;
    if (CatalogueTree::inRecycleBin(node)) {
        // What the bin holds is deleted for good by administrators alone; anyone who edits may
        // ask for a document back, and the folder it goes to decides.
        a.change = may.admin;
        a.restore = may.edit && !node->isFolder();
    } else {
        // A document someone else has checked out is theirs to change until they check it in
        // (or an administrator breaks the check-out).
        a.change = edits(node->folder()->id) && !currentLocked_;
        a.checkOut = !node->isFolder() && a.change;
    }
    a.breakCheckOut = may.admin && !node->isFolder() && currentLocked_;
    return a;
}

// Looks the item up again on each call, because nodes are replaced with every read. The folder
// flag picks the lookup, as the id alone does not say whether it names a folder or a document.
// Null means nothing is selected or the tree does not have it.
const CatalogueNode* HostSession::currentNode() const {
    if (!current_) return nullptr;
    return current_->folder ? tree_.findFolder(current_->id) : tree_.findDocument(current_->id);
}

int HostSession::ask(const std::string& prompt, int style) {
    return rt_.desktop().msgBox(prompt, style, kAppTitle);
}

void HostSession::setStatus(std::string text) {
    status_ = std::move(text);
    if (onStatus) onStatus(status_);
}

std::optional<Item> HostSession::currentReport() const {
    const CatalogueNode* node = currentNode();
    if (!node || node->kind != CatalogueNode::Kind::Report || CatalogueTree::inRecycleBin(node))
        return std::nullopt;
    return Item::of(*node);
}

bool HostSession::hasUnsavedChanges() const { return current_ && tracker_.changed(); }

// Remembers the ids of the folders above, nearest first, for treeRead to fall back on once the
// node itself is gone. A null node leaves the list empty.
void HostSession::noteFoldersAbove(const CatalogueNode* node) {
    currentAbove_.clear();
    for (const CatalogueNode* n = node ? node->parent : nullptr; n; n = n->parent)
        currentAbove_.push_back(n->id);
}

void HostSession::show(const Item& item) {
    noteFoldersAbove(item.folder ? tree_.findFolder(item.id) : tree_.findDocument(item.id));
    current_ = item;
    // Cleared first, so the lock of the item shown before cannot carry over if the question below
    // brings no answer.
    currentLocked_ = false;
    Ignoring([&] { currentLocked_ = !item.folder && rt_.app().IsReportLocked(item.id); });
    panel_.LoadMe(item.id, item.name, item.checkOut, item.folder);
    // Comes after LoadMe, so that filling the panel does not count as the person's change.
    tracker_.reset();
}

// Loads the panel afresh and so writes over what was typed there: callers settle unsaved changes
// with confirmLeave first.
void HostSession::reloadCurrent() {
    const CatalogueNode* node = currentNode();
    if (node) {
        show(Item::of(*node));
    } else {
        current_.reset();
        tracker_.clear();
    }
}

bool HostSession::select(const Item& item) {
    // Selecting the current item again neither asks about saving nor loads the panel, so edits in
    // progress stay.
    if (current_ && *current_ == item) return true;
    if (!confirmLeave()) return false;
    show(item);
    // Where everything is greyed out for the rights, the status bar says why.
    if (rights_.enforced && !allowed().change && !currentLocked_ &&
        !CatalogueTree::inRecycleBin(currentNode()))
        setStatus("You may only read " + quotedName(item.name) +
                  ": ask a catalogue administrator if you need to change it.");
    return true;
}

// True means the caller may go on. Yes goes on only if the save succeeded, No goes on without
// saving, and Cancel stops. After No the edits remain in the panel and still count as unsaved
// until another load replaces them, so a command given up later loses nothing.
bool HostSession::confirmLeave() {
    if (!hasUnsavedChanges()) return true;
    int answer = ask("Save the changes to " + quotedName(current_->name) + "?",
                     mb::kYesNoCancel | mb::kExclamation);
    if (answer == mb::kYes) return save();
    return answer == mb::kNo;
}

bool HostSession::save() {
    if (!current_) {
        setStatus("Nothing is selected, so nothing was saved.");
        return false;
    }
    // Save() gives its result through this flag alone, so it is lowered first; otherwise an
    // earlier success would be taken for this one.
    panel_.setWasSave(false);
    panel_.Save();
    if (!panel_.WasSave()) {
        setStatus(quotedName(current_->name) + " was not saved.");
        return false;
    }
    tracker_.reset();
    refresh();
    setStatus("Saved " + quotedName(current_->name) + ".");
    return true;
}

// Where something new goes. The root folder stands in when nothing is selected or the selection
// lies in the recycle bin, so nothing is created inside the bin.
int32_t HostSession::targetFolder() const {
    const CatalogueNode* node = currentNode();
    if (!node || CatalogueTree::inRecycleBin(node) || !node->folder()) return kRootCategory;
    return node->folder()->id;
}

std::optional<int32_t> HostSession::newFolder() {
    if (!confirmLeave()) return std::nullopt;
    std::string name = rt_.desktop().inputBox("Name of the new folder:", "New folder", "");
    if (name.empty()) return std::nullopt;
    int32_t id = 0;
    const int32_t parent = targetFolder();
    if (!Trapped(rt_, "NewFolder()", [&] { id = rt_.app().CreateCategory(parent, name); }))
        return std::nullopt;
    refresh();
    if (const CatalogueNode* node = tree_.findFolder(id)) show(Item::of(*node));
    setStatus("Created the folder " + quotedName(name) + ".");
    return id;
}

std::optional<int32_t> HostSession::newReport() { return newDocument(0); }
std::optional<int32_t> HostSession::newStoredDocument() { return newDocument(1); }

// Type 0 makes a report and 1 a stored document; the steps are the same and only the texts differ.
// An empty name, as when the box is cancelled, creates nothing. The id is returned even if the new
// document is not found in the tree read afterwards; the panel then keeps what it had.
std::optional<int32_t> HostSession::newDocument(int32_t documentType) {
    if (!confirmLeave()) return std::nullopt;
    const bool report = documentType == 0;
    std::string name =
        rt_.desktop().inputBox(report ? "Name of the new report:" : "Name of the new document:",
                               report ? "New report" : "New stored document", "");
    if (name.empty()) return std::nullopt;
    int32_t id = 0;
    const int32_t folder = targetFolder();
    if (!Trapped(rt_, report ? "NewReport()" : "NewStoredDocument()",
                 [&] { id = rt_.app().CreateReport(folder, name, documentType); }))
        return std::nullopt;
    refresh();
    if (const CatalogueNode* node = tree_.findDocument(id)) show(Item::of(*node));
    setStatus((report ? "Created the report " : "Created the stored document ") + quotedName(name) +
              ".");
    return id;
}

bool HostSession::deleteCurrent() {
    const CatalogueNode* node = currentNode();
    if (!node) {
        setStatus("Nothing is selected, so nothing was deleted.");
        return false;
    }
    // The item, the bin test and the parent's id are all taken before confirmLeave, since saving
    // there reads the tree again and `node` would point into the old one.
    const Item item = Item::of(*node);
    const bool inBin = CatalogueTree::inRecycleBin(node);
    const int32_t parent = node->parent ? node->parent->id : kRootCategory;
    if (item.folder && (item.id == kRootCategory || item.id == kRecycleBin)) {
        ask("The folder " + quotedName(item.name) + " cannot be deleted.",
            mb::kOKOnly | mb::kExclamation);
        return false;
    }
    if (!confirmLeave()) return false;
    std::string links;
    if (!item.folder && !Trapped(rt_, "Delete()", [&] { links = linksToText(rt_.app(), item.id); }))
        return false;
    std::string question =
        item.folder ? "Delete the folder " + quotedName(item.name) + "?"
        : inBin ? "Delete " + quotedName(item.name) + " for good? This cannot be undone." + links +
                      (links.empty() ? "" : "\n\nThese links go with it.")
                : "Move " + quotedName(item.name) + " to the recycle bin?" + links +
                      (links.empty() ? "" : "\n\nThe links stay until it is deleted for good.");
    if (ask(question, mb::kYesNo | mb::kQuestion | mb::kDefaultButton2) != mb::kYes) return false;

    // Two kinds of failure are kept apart: Trapped gives false when the call itself fails, while
    // `done` stays false when the catalogue declines, for a folder that is not empty or a document
    // checked out by someone else.
    bool done = false;
    if (!Trapped(rt_, "Delete()", [&] {
            done =
                item.folder ? rt_.app().DeleteCategory(item.id) : rt_.app().DeleteReport(item.id);
        }))
        return false;
    if (!done) {
        ask(item.folder ? "The folder " + quotedName(item.name) +
                              " is not empty: delete or move what it holds first."
                        : quotedName(item.name) + " is checked out by another user.",
            mb::kOKOnly | mb::kExclamation);
        return false;
    }
    refresh();
    // A document moved to the bin is still in the tree, and the refresh would keep it current
    // there. Showing the former parent keeps the person in the folder they were working in.
    if (const CatalogueNode* folder = tree_.findFolder(parent)) {
        show(Item::of(*folder));
    } else {
        current_.reset();
        tracker_.clear();
    }
    setStatus(item.folder || inBin ? "Deleted " + quotedName(item.name) + "."
                                   : "Moved " + quotedName(item.name) + " to the recycle bin.");
    return true;
}

bool HostSession::canRestore() const {
    const CatalogueNode* node = currentNode();
    return node && !node->isFolder() && CatalogueTree::inRecycleBin(node);
}

bool HostSession::restoreCurrent() {
    if (!canRestore()) {
        setStatus("Select a document in the recycle bin to restore.");
        return false;
    }
    const Item item = Item::of(*currentNode());
    if (!confirmLeave()) return false;
    // Zero is no folder here: RestoreReport gives it when another user has the document checked
    // out, otherwise the id of the folder the document went to.
    int32_t folder = 0;
    if (!Trapped(rt_, "Restore()", [&] { folder = rt_.app().RestoreReport(item.id); }))
        return false;
    if (folder == 0) {
        ask(quotedName(item.name) + " is checked out by another user, who must check it in first.",
            mb::kOKOnly | mb::kExclamation);
        return false;
    }
    refresh();
    reloadCurrent();
    const CatalogueNode* to = tree_.findFolder(folder);
    setStatus("Restored " + quotedName(item.name) +
              (to ? " to the folder " + quotedName(to->name) : std::string()) + ".");
    return true;
}

bool HostSession::emptyRecycleBin() {
    // While only the folders are read, the count below would miss the documents and could call a
    // full bin empty.
    awaitTree();
    const CatalogueNode* bin = tree_.recycleBin();
    const int items = bin ? countBelow(*bin) : 0;
    if (items == 0) {
        setStatus("The recycle bin is empty.");
        return false;
    }
    const CatalogueNode* node = currentNode();
    // Unsaved changes matter only when the item being edited lies in the bin itself; edits to an
    // item elsewhere are not touched by emptying it.
    if (node && CatalogueTree::inRecycleBin(node) && !confirmLeave()) return false;
    if (ask("Empty the recycle bin? " + counted(items, "item", "items") +
                (items == 1 ? " goes" : " go") + " for good. This cannot be undone.",
            mb::kYesNo | mb::kQuestion | mb::kDefaultButton2) != mb::kYes)
        return false;
    Application::EmptiedBin emptied;
    if (!Trapped(rt_, "EmptyRecycleBin()", [&] { emptied = rt_.app().EmptyRecycleBin(); }))
        return false;
    refresh();
    if (!currentNode()) {
        if (const CatalogueNode* b = tree_.recycleBin()) {
            show(Item::of(*b));
        } else {
            current_.reset();
            tracker_.clear();
        }
    }
    if (emptied.kept > 0)
        ask(emptied.kept == 1
                ? "1 document is checked out by another user and stays in the recycle bin."
                : std::to_string(emptied.kept) +
                      " documents are checked out by other users and stay in the recycle bin.",
            mb::kOKOnly | mb::kInformation);
    // The number comes from what the catalogue deleted, not from the count in the question, since
    // checked-out documents stay: with 5 items asked about and 1 kept, the two differ.
    setStatus("Deleted " + counted(static_cast<size_t>(emptied.deleted), "item", "items") +
              " for good.");
    return true;
}

bool HostSession::checkOut() {
    const CatalogueNode* node = currentNode();
    if (!node || node->isFolder()) {
        setStatus("Select a document to check out.");
        return false;
    }
    if (user_ == 0) {
        ask("You are working as nobody, and a check-out says who has the document: choose "
            "or add yourself under Tools > Users... and work as that user.",
            mb::kOKOnly | mb::kExclamation);
        return false;
    }
    const Item item = Item::of(*node);
    if (!confirmLeave()) return false;
    bool done = false;
    if (!Trapped(rt_, "CheckOut()", [&] { done = rt_.app().CheckOut(item.id); })) return false;
    if (!done) {
        // The holder's name is from the tree as read before the attempt. It is empty if someone
        // took the document since then, hence the general wording.
        ask(quotedName(item.name) + " is checked out by " +
                (item.checkOut.empty() ? std::string("another user") : item.checkOut) + ".",
            mb::kOKOnly | mb::kExclamation);
        return false;
    }
    refresh();
    reloadCurrent();
    setStatus("Checked out " + quotedName(item.name) + ".");
    return true;
}

bool HostSession::checkIn() {
    const CatalogueNode* node = currentNode();
    if (!node || node->isFolder()) {
        setStatus("Select a document to check in.");
        return false;
    }
    const Item item = Item::of(*node);
    if (!confirmLeave()) return false;
    bool done = false;
    if (!Trapped(rt_, "CheckIn()", [&] { done = rt_.app().CheckIn(item.id); })) return false;
    if (!done) {
        ask(quotedName(item.name) + " is checked out by " +
                (item.checkOut.empty() ? std::string("another user") : item.checkOut) +
                ", who must check it in.",
            mb::kOKOnly | mb::kExclamation);
        return false;
    }
    refresh();
    reloadCurrent();
    setStatus("Checked in " + quotedName(item.name) + ".");
    return true;
}

bool HostSession::breakCheckOut() {
    const CatalogueNode* node = currentNode();
    if (!node || node->isFolder() || node->checkOut.empty()) {
        setStatus("Select a document that another user has checked out.");
        return false;
    }
    const Item item = Item::of(*node);
    if (!confirmLeave()) return false;
    if (ask("Break the check-out of " + quotedName(item.name) + "? " + item.checkOut +
                " has it checked out; afterwards anyone who may edit it can check it out and "
                "change it.",
            mb::kYesNo | mb::kQuestion | mb::kDefaultButton2) != mb::kYes)
        return false;
    // Stays false if the check-out ended between the last read and the call. The tree and the
    // panel are still read again, as both showed a check-out that is gone.
    bool done = false;
    if (!Trapped(rt_, "BreakCheckOut()", [&] { done = rt_.app().BreakCheckOut(item.id); }))
        return false;
    refresh();
    reloadCurrent();
    setStatus(done ? "Broke the check-out of " + quotedName(item.name) + "."
                   : quotedName(item.name) + " was no longer checked out.");
    return done;
}

bool HostSession::rename() {
    const CatalogueNode* node = currentNode();
    if (!node) {
        setStatus("Select a folder or a document to rename.");
        return false;
    }
    const Item item = Item::of(*node);
    if (!confirmLeave()) return false;
    std::string name = rt_.desktop().inputBox(
        item.folder ? "New name of the folder:" : "New name of the document:", "Rename", item.name);
    // Covers a cancelled box, a cleared name and an unchanged one, so none of them causes a store
    // or a refresh.
    if (name.empty() || name == item.name) return false;
    if (!Trapped(rt_, "Rename()", [&] {
            if (item.folder) {
                rt_.app().RenameCategory(item.id, name);
            } else {
                std::shared_ptr<Report> report = rt_.app().GetReport(item.id, true);
                report->setName(name);
                report->Save();
            }
        }))
        return false;
    refresh();
    reloadCurrent();
    setStatus("Renamed " + quotedName(item.name) + " to " + quotedName(name) + ".");
    return true;
}

// Lists the current report's own data source first, marked as the report's, and then those of the
// catalogue. The report's is left out when it has no settings or an empty connection string. If a
// call fails midway, the choices gathered so far are returned.
std::vector<DataSourceChoice> HostSession::dataSourceChoices() {
    std::vector<DataSourceChoice> choices;
    Trapped(rt_, "TestDataSource()", [&] {
        const CatalogueNode* node = currentNode();
        if (node && node->kind == CatalogueNode::Kind::Report) {
            std::shared_ptr<Report> report = rt_.app().GetReport(node->id, false);
            const auto& settings = report ? report->DataSettings() : nullptr;
            if (settings && settings->DataSource() &&
                !settings->DataSource()->ConnectionString().empty()) {
                const DataSource& ds = *settings->DataSource();
                choices.push_back({true, ds.IdDataSource(), ds.Name(), ds.ConnectionString()});
            }
        }
        for (const auto& ds : rt_.app().DataSources())
            choices.push_back({false, ds->IdDataSource(), ds->Name(), ds->ConnectionString()});
    });
    return choices;
}

bool HostSession::testDataSource(const DataSourceChoice& choice) {
    if (!rt_.dataSourceTester()) {
        ask("Testing data sources is not available here.", mb::kOKOnly | mb::kExclamation);
        return false;
    }
    std::unique_ptr<TrialOutcome> outcome;
    std::string connection = choice.connectionString;
    // Captures `connection` by reference, so a second call tries the string with the password the
    // person has just given.
    auto tryIt = [&] {
        return Trapped(
            rt_, "TestDataSource()", [&] { outcome = TryDataSource(rt_, choice.name, connection); },
            /*restorePointer=*/true);
    };
    if (!tryIt()) return false;
    if (!outcome->connected && outcome->needsPassword) {
        // The person has no password for it on this computer yet: ask, then try again.
        std::optional<std::string> answered;
        const std::optional<Item> report = choice.ofReport ? currentReport() : std::nullopt;
        Trapped(rt_, "TestDataSource()", [&] {
            answered = AskDataSourcePassword(
                rt_, DataSourcePasswordRequest(rt_.app(), choice.id, choice.name, connection,
                                               report ? report->id : 0));
        });
        // The password is asked for once at most. If the person gives none, the outcome of the
        // first try is shown; if the second try fails to connect too, its outcome is.
        if (answered) {
            connection = *answered;
            if (!tryIt()) return false;
        }
    }
    ShowTrialOutcome(rt_, choice.name, *outcome);
    setStatus(outcome->connected ? TrialText(choice.name, *outcome) + "."
                                 : "Could not connect to " + quotedName(choice.name) + ".");
    return outcome->connected;
}

void HostSession::switchCatalogue(std::shared_ptr<Application> app, std::optional<int32_t> user,
                                  const std::string& address) {
    rt_.setApplication(std::move(app));
    // The current item is dropped before the new tree is read: its id belongs to the old catalogue
    // and could name something else in the new one. The user starts as nobody and stays so if
    // setting the given one fails.
    current_.reset();
    tracker_.clear();
    user_ = 0;
    panel_.setIdAuthor(0);
    if (user) Trapped(rt_, "SetUser()", [&] { setUser(*user); });
    // Reading in the background needs the Post kept by an earlier refreshLater and an address the
    // thread can open; without either, the whole tree is read here. Both ways overtake a fill
    // still running for the old catalogue, so its tree is never shown.
    if (post_ && !address.empty())
        refreshLater(address, post_, open_);
    else
        refresh();
    if (!tree_.roots().empty()) show(Item::of(*tree_.roots().front()));
}

bool HostSession::showHistory() {
    const CatalogueNode* node = currentNode();
    if (!node || node->isFolder()) {
        setStatus("Select a report to see its history.");
        return false;
    }
    const Item item = Item::of(*node);
    if (!confirmLeave()) return false;
    bool restored = false;
    Trapped(rt_, "History()", [&] {
        frmHistory history(rt_);
        // Declared after the window and so destroyed before it: the window is unloaded even when
        // LoadMe throws.
        UnloadOnExit unload{history};
        history.LoadMe("r", item.id, item.name);
        restored = history.isRestored;
    });
    if (!restored) return false;
    refresh();
    reloadCurrent();
    setStatus("Restored an earlier version of " + quotedName(item.name) + ".");
    return true;
}

bool HostSession::search(const std::string& text) {
    awaitTree();  // the hits in the recycle bin are marked from the tree
    std::optional<SearchHit> chosen;
    Trapped(rt_, "Search()", [&] {
        frmSearch window(rt_);
        UnloadOnExit unload{window};
        // The tree as last read; it is read again after every command that changes it.
        window.isInRecycleBin = [this](const SearchHit& hit) {
            const CatalogueNode* node = hit.kind == ItemKind::Folder   ? tree_.findFolder(hit.id)
                                        : hit.kind == ItemKind::Report ? tree_.findDocument(hit.id)
                                                                       : nullptr;
            return node && CatalogueTree::inRecycleBin(node);
        };
        window.onHistory = [this](const SearchHit& hit) {
            if (hit.kind == ItemKind::Macro) return showMacroHistory(hit.id, hit.name);
            // A search hit may be older or newer than the tree, so the tree is read before the
            // lookup. select() may ask about unsaved changes, and a Cancel there keeps the history
            // from opening.
            refresh();
            const CatalogueNode* node = tree_.findDocument(hit.id);
            return node && select(Item::of(*node)) && showHistory();
        };
        window.LoadMe(text);
        chosen = window.chosen;
    });
    // Reached after the search window is gone, so goTo can open the macro library or ask about
    // unsaved changes without it. Closing the search without a choice gives false.
    return chosen && goTo(*chosen);
}

bool HostSession::goTo(const SearchHit& hit) {
    if (hit.kind == ItemKind::Macro) {
        Trapped(rt_, "MacroLibrary()", [&] {
            frmMacros macros(rt_);
            UnloadOnExit unload{macros};
            macros.LoadMe(hit.idParent, hit.id);
        });
        return true;
    }
    refresh();
    const CatalogueNode* node =
        hit.kind == ItemKind::Folder ? tree_.findFolder(hit.id) : tree_.findDocument(hit.id);
    if (!node) {
        setStatus(quotedName(hit.name) + " is no longer in the catalogue.");
        return false;
    }
    return select(Item::of(*node));
}

// Needs neither confirmLeave nor a refresh, unlike showHistory: the macro is not the item in the
// panel.
bool HostSession::showMacroHistory(int32_t idMacro, const std::string& name) {
    bool restored = false;
    Trapped(rt_, "MacroHistory()", [&] {
        frmHistory history(rt_);
        UnloadOnExit unload{history};
        history.LoadMe("m", idMacro, name);
        restored = history.isRestored;
    });
    if (restored) setStatus("Restored an earlier text of the macro " + quotedName(name) + ".");
    return restored;
}

}  // namespace qel::host
