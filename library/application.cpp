/*
 * Gives callers one object for a catalogue: documents, folders, links, macros, history, check-out
 * and users, all over one shared Catalogue that holds the store, the launcher, the credentials and
 * the current user. Changes follow one pattern: arguments are checked first, then a block passed
 * to write() looks up or locks the rows it depends on, tests the rules and changes the store. A
 * broken rule is thrown as an Error, while a document held by another user is reported by a return
 * value. The constructor prepares credentials and rights before any other call, and macro text
 * saves rely on the versions remembered by earlier reads.
 */
#include "library/application.h"

#include <charconv>
#include <set>

#include <xlsxwriter.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "library/catalogue.h"
#include "library/connection_string.h"
#include "library/packed.h"
#include "library/validation.h"
#include "toolkit/textfile.h"

namespace qel {

namespace {

// Returns the error instead of throwing it, so that `throw` stands at the caller and the end of
// that path is visible there. For "Report" and 7 the text is "Report 7 does not exist."
Error notFound(const std::string& what, int32_t id) {
    return libraryError(liberr::kNotFound, what + " " + std::to_string(id) + " does not exist.");
}

// Either name may be missing, but not both. A name that is given but empty counts as missing here,
// so two empty texts are refused like two absent ones.
void checkUserNames(const std::optional<std::string>& firstName,
                    const std::optional<std::string>& lastName) {
    if (firstName) checkName("The user's first name", *firstName);
    if (lastName) checkName("The user's last name", *lastName);
    if ((!firstName || firstName->empty()) && (!lastName || lastName->empty()))
        throw libraryError(liberr::kRequired, "A user needs a first or a last name.");
}

// "First Last" as the lists show it.
std::string userName(const UserRecord& u) {
    // A missing name leaves no stray blank: a last name alone comes out bare.
    std::string name = u.firstName.value_or("");
    if (u.lastName && !u.lastName->empty()) name += (name.empty() ? "" : " ") + *u.lastName;
    return name;
}

// The ids a caller hands in as a collection; a value that is no whole number is refused.
std::vector<int32_t> idsOf(const Collection& items, const std::string& what) {
    // Order and repeated ids are kept as handed in. Callers run this before write(), so a bad item
    // is refused before any row is locked.
    std::vector<int32_t> ids;
    ids.reserve(static_cast<size_t>(items.Count()));
    // Collections count from 1, and the same number is used in the message, so the caller can find
    // the item.
    for (int32_t i = 1; i <= items.Count(); ++i) {
        try {
            ids.push_back(items.Item(i).toLong());
        } catch (const Error&) {
            // Replaces the conversion's own error, which would not tell which item or which list
            // was at fault.
            throw libraryError(liberr::kInvalidValue,
                               "Item " + std::to_string(i) + " of the " + what + " is not an id.");
        }
    }
    return ids;
}

// Packs each row as id, separator and name in one text, the form in which macro lists leave the
// library. Reserving the exact size lets each text be built with a single allocation.
Collection packedList(const IdNameList& rows) {
    Collection out;
    out.reserve(rows.size());
    char id[16];
    for (size_t i = 0; i < rows.size(); ++i) {
        // to_chars writes no closing zero, so the length has to come from the pointer it returns.
        // Sixteen characters are enough for a 32-bit id: the longest, -2147483648, takes 11.
        const size_t idSize =
            static_cast<size_t>(std::to_chars(id, id + sizeof id, rows.id(i)).ptr - id);
        const std::string_view name = rows.name(i);
        std::string packed;
        packed.reserve(idSize + kPackSeparator.size() + name.size());
        packed.append(id, idSize).append(kPackSeparator).append(name);
        out.Add(Variant(std::move(packed)));
    }
    return out;
}

// The same packing for rows held as a plain vector; both forms must stay alike, since callers
// unpack them in one way.
Collection packedList(const std::vector<IdName>& rows) {
    Collection out;
    out.reserve(rows.size());
    char id[16];
    for (const IdName& r : rows) {
        const size_t idSize = static_cast<size_t>(std::to_chars(id, id + sizeof id, r.id).ptr - id);
        std::string packed;
        packed.reserve(idSize + kPackSeparator.size() + r.name.size());
        packed.append(id, idSize).append(kPackSeparator).append(r.name);
        out.Add(Variant(std::move(packed)));
    }
    return out;
}

// Only the exact small letters are accepted; "R" or an empty code throws before the store is asked
// anything.
OwnerKind ownerKind(const std::string& code) {
    if (code == "r") return OwnerKind::Report;
    if (code == "m") return OwnerKind::Macro;
    throw libraryError(liberr::kInvalidValue,
                       "Unknown owner code '" + code + "': expected \"r\" or \"m\".");
}

void checkDocumentType(int32_t type) {
    if (type != 0 && type != 1)
        throw libraryError(liberr::kInvalidValue,
                           "A document type is 0 (report) or 1 (stored "
                           "document), not " +
                               std::to_string(type) + ".");
}

}  // namespace

// The order matters: the store comes first because settings are read from it, and the credential
// store and catalogue id must be in place before moveSecretsOut files anything under them. A null
// store is refused, while a null launcher is replaced by the default one.
Application::Application(std::shared_ptr<Store> store, std::shared_ptr<Launcher> launcher)
    : catalogue_(std::make_shared<Catalogue>()) {
    if (!store) throw Error::standard(err::kObjectNotSet, kLibrarySource);
    catalogue_->store = std::move(store);
    catalogue_->launcher = launcher ? std::move(launcher) : defaultLauncher();
    catalogue_->credentials = personalCredentialStore();
    catalogue_->catalogueId = catalogue_->store->setting("catalogue_id").value_or("");
    // A catalogue without this setting counts as "0", so nothing is searched or moved there.
    if (catalogue_->store->setting("secrets_in_catalogue").value_or("0") != "0")
        secretsNote_ = moveSecretsOut();
    RefreshRights();
}

// A catalogue from before secrets were kept apart still holds some: they go to the store of the
// person who opens it first, and leave the catalogue. Nothing leaves it unless it was kept.
std::string Application::moveSecretsOut() {
    // Works in two passes: first every secret is kept in the person's store, then one write strips
    // all the strings. An error becomes the returned note instead of an exception, so the
    // catalogue still opens, and the setting is not cleared, so the next opening tries again.
    Catalogue& cat = *catalogue_;
    try {
        std::vector<ConnectionRow> holding;
        for (ConnectionRow& row : cat.store->connectionRows())
            if (ConnectionString::HoldsSecret(row.connectionString) ||
                ConnectionString::HoldsSecret(row.connectionStringNet))
                holding.push_back(std::move(row));
        // The ids whose main string had a secret that has been kept. Several reports can share the
        // id secretsIdOfCopy gives, so the first secret kept under an id wins.
        std::set<int32_t> kept;
        for (const ConnectionRow& row : holding) {
            // A data source's own strings come first; a report's copy only when its data source
            // had none.
            const int32_t id = row.reportCopy ? secretsIdOfCopy(row.dataSource, row.id) : row.id;
            if (row.reportCopy && kept.count(id)) continue;
            std::string note = cat.keepSecrets(id, "", row.connectionString);
            if (note.empty() && !row.reportCopy) {
                // The second string's secrets are filed under the catalogue id with ":net" added,
                // through a changed copy of the Catalogue. Under the plain id they would share a
                // key with those of the first string. Application::withSecrets uses the same
                // suffix to find them again.
                Catalogue net = cat;
                net.catalogueId = cat.catalogueId + ":net";
                note = net.keepSecrets(id, "", row.connectionStringNet);
            }
            // A note that is not empty says why a secret was not kept. Throwing here leaves before
            // the stripping below, so no secret is taken out without a copy.
            if (!note.empty()) throw libraryError(liberr::kCredentials, note);
            if (ConnectionString::HoldsSecret(row.connectionString)) kept.insert(id);
        }
        // Stripping the strings and clearing the setting belong in one write: a cleared setting
        // with secrets still in the rows would stop later openings from looking for them.
        cat.write([&] {
            // Each row is copied because it is changed here, while `holding` is still counted for
            // the message below.
            for (ConnectionRow row : holding) {
                row.connectionString = ConnectionString::SplitSecrets(row.connectionString).shared;
                row.connectionStringNet =
                    ConnectionString::SplitSecrets(row.connectionStringNet).shared;
                cat.store->updateConnectionRow(row);
            }
            cat.store->setSetting("secrets_in_catalogue", "0");
        });
        // Nothing was found, so there is nothing to tell the person, but the setting is now "0"
        // and later openings skip the search.
        if (holding.empty()) return "";
        return "The passwords found in the catalogue's connection strings (" +
               std::to_string(holding.size()) + ") were moved into " + cat.credentials->describe() +
               " and taken out of the catalogue. Old backups and copies of the catalogue still "
               "hold them: change those passwords at their databases.";
    } catch (const Error& e) {
        return "The passwords in the catalogue's connection strings could not be moved out of it "
               "and stay there for now: " +
               e.Description();
    }
}

std::shared_ptr<Application> Application::open(const std::string& address,
                                               std::shared_ptr<Launcher> launcher) {
    return std::make_shared<Application>(openStore(address), std::move(launcher));
}

Application::~Application() = default;

const std::shared_ptr<Store>& Application::store() const { return catalogue_->store; }

// --- blank objects ---

std::shared_ptr<Report> Application::NewReport() const {
    // Blank reports, folders and data sources are handed the shared catalogue_, while settings,
    // queries and column lists are made without one.
    return std::make_shared<Report>(catalogue_);
}
std::shared_ptr<Category> Application::NewCategory() const {
    return std::make_shared<Category>(catalogue_);
}
std::shared_ptr<qel::DataSettings> Application::NewDataSettings() const {
    return std::make_shared<qel::DataSettings>();
}
std::shared_ptr<qel::Query> Application::NewQuery() const { return std::make_shared<qel::Query>(); }
std::shared_ptr<qel::DataSource> Application::NewDataSource() const {
    return std::make_shared<qel::DataSource>(catalogue_);
}
std::shared_ptr<ColumnList> Application::NewColumnList() const {
    return std::make_shared<ColumnList>();
}

// --- documents and folders ---

std::shared_ptr<Report> Application::GetReport(int32_t idReport, bool mustExist) {
    // `mustExist` chooses how a missing report is told: by an error, or by a null pointer for
    // callers that only want to know.
    auto rec = catalogue_->store->report(idReport);
    if (!rec) {
        if (mustExist) throw notFound("Report", idReport);
        return nullptr;
    }
    return std::make_shared<Report>(catalogue_, std::move(*rec));
}

std::shared_ptr<Category> Application::GetCategory(int32_t idCateg, bool mustExist) {
    // Follows the same rule as GetReport: an error or a null pointer, as `mustExist` says.
    auto rec = catalogue_->store->category(idCateg);
    if (!rec) {
        if (mustExist) throw notFound("Folder", idCateg);
        return nullptr;
    }
    return std::make_shared<Category>(catalogue_, std::move(*rec));
}

int32_t Application::GetDocumentType(int32_t idReport) {
    auto type = catalogue_->store->documentType(idReport);
    if (!type) throw notFound("Document", idReport);
    return *type;
}

// Tells whether someone else holds the document. With current user 5, an owner of 0 or 5 gives
// false and 7 gives true. A document that does not exist also gives false, so this is no test of
// existence.
bool Application::IsReportLocked(int32_t idReport) {
    auto owner = catalogue_->store->checkedOutBy(idReport);
    return owner && *owner != 0 && *owner != catalogue_->idCurrentUser;
}

void Application::OpenReportFile(const std::string& path) {
    if (path.empty())
        throw libraryError(liberr::kNothingToOpen, "No report file is named, so none was opened.");
    // The form with an error code does not throw: a path that cannot be examined counts as not
    // found and gives the library's own message.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        throw libraryError(err::kFileNotFound, "File not found: " + path);
    catalogue_->launcher->open(path);
}

namespace {

// Why no file can be made at `path`, or nothing when its folder takes one.
std::optional<std::string> templateFolderProblem(const std::string& path) {
    namespace fs = std::filesystem;
    // Tests from the outside in, so the first reason found is the one to mend first: the folder
    // can be reached, it is a folder, it can be written to, and the path itself is not a folder.
    const fs::path target(path);
    // A bare name such as "book.xlsx" has no parent path; it would be made in the current folder,
    // so "." is checked.
    const std::string folder =
        target.has_parent_path() ? target.parent_path().string() : std::string(".");
    struct stat st {};
    // errno is read straight after the failed call, before another system call could change it.
    if (::stat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT) return "the folder " + folder + " does not exist";
        if (errno == ENOTDIR) return folder + " is not a folder";
        if (errno == EACCES) return "there is no permission to reach the folder " + folder;
        return "the folder " + folder + " cannot be read (" + std::strerror(errno) + ")";
    }
    if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
    // Making a file in a folder takes the right to write in it and the right to pass through it;
    // with one of the two the later write would fail.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        if (errno == EROFS) return "the folder " + folder + " is on a read-only disk";
        return "there is no permission to write in the folder " + folder;
    }
    // Reuses `st` for the target itself. A failing stat is fine here, since it mostly means the
    // file is new, and an existing plain file is no problem either.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path + " is a folder";
    return std::nullopt;
}

// An empty workbook with one sheet, made in a private folder of its own so that the writer
// library never meets the person's folder (its complaints go to stderr); the bytes are then
// written where the person asked.
std::string emptyWorkbook() {
    // mkdtemp replaces the six X's in place, so `base` holds the real folder name afterwards. It
    // is not changed again, because options.tmpdir below points into its characters.
    std::string base = std::filesystem::temp_directory_path().string() + "/qel_template_XXXXXX";
    if (!::mkdtemp(base.data()))
        throw libraryError(
            liberr::kTemplate,
            std::string("No temporary folder for a new workbook (") + std::strerror(errno) + ").");
    // Removes the folder on every way out, the throws included. The error code form of remove_all
    // keeps the destructor from throwing while another error is on its way.
    struct Remove {
        std::string dir;
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } remove{base};
    const std::string file = base + "/book.xlsx";
    lxw_workbook_options options{};
    // Sends the writer library's own temporary files into the same private folder, so they are
    // removed with it.
    options.tmpdir = base.data();
    lxw_workbook* workbook = workbook_new_opt(file.c_str(), &options);
    if (!workbook) throw libraryError(liberr::kTemplate, "An empty workbook could not be made.");
    if (!workbook_add_worksheet(workbook, nullptr)) {
        // Closing is also what frees the workbook, so it is needed on this failing path too.
        workbook_close(workbook);
        throw libraryError(liberr::kTemplate, "An empty workbook could not be made.");
    }
    // The library writes the file only when the workbook is closed, so a full disk or a failed
    // write turns up here and not in the calls above.
    if (lxw_error result = workbook_close(workbook); result != LXW_NO_ERROR) {
        // The closing dots of the library's text are cut because the message adds its own.
        std::string why = lxw_strerror(result);
        while (!why.empty() && why.back() == '.') why.pop_back();
        throw libraryError(liberr::kTemplate, "An empty workbook could not be made: " + why + ".");
    }
    // The bytes are read into the result before `remove` is destroyed and takes the file with it.
    return readFileBytes(file);
}

}  // namespace

void Application::CreateReportTemplate(const std::string& path) {
    // Goes from cheap to costly: the path's text, then the state of the folder, then building the
    // workbook, and only at the end does the person's folder get a file. A file already at the
    // path is not refused.
    if (path.empty())
        throw libraryError(liberr::kRequired, "No path is given for the new report workbook.");
    checkText("The workbook path", path, kMaxShortText);
    if (auto problem = templateFolderProblem(path))
        throw libraryError(liberr::kTemplate,
                           "The workbook " + path + " could not be created: " + *problem + ".");
    // Stays outside the try block so that an error in making the workbook keeps its own text and
    // is not reported as a failed write.
    const std::string bytes = emptyWorkbook();
    try {
        writeFileAtomically(path, bytes);
    } catch (const Error& e) {
        throw libraryError(liberr::kTemplate, "The workbook " + path + " could not be written: " +
                                                  e.Description() + ".");
    }
}

int32_t Application::StorageMode() { return catalogue_->store->storageMode(); }

void Application::setStorageMode(int32_t mode) {
    catalogue_->write([&] { catalogue_->store->setStorageMode(mode); });
}

int32_t Application::IdCurrentUser() const { return catalogue_->idCurrentUser; }

// Sets whom later calls act for; 0 means nobody and is accepted even where rights are enforced.
// The id is stored only after all the tests, so a refused change leaves the former user in place.
void Application::setIdCurrentUser(int32_t idUser) {
    const Catalogue& cat = *catalogue_;
    // Comes before the user is looked up, so a login asking for someone else's id gets this
    // refusal whether or not that user exists.
    if (cat.rightsEnforced && idUser != 0 && idUser != cat.rightsUser)
        throw libraryError(liberr::kNotAllowed,
                           "The login " + cat.rightsLogin + " works in this catalogue as " +
                               (cat.rightsUser ? "user " + std::to_string(cat.rightsUser)
                                               : std::string("no user")) +
                               ", so it may not work as user " + std::to_string(idUser) +
                               ": ask a catalogue administrator.");
    if (idUser != 0) {
        auto user = catalogue_->store->user(idUser);
        if (!user) throw notFound("User", idUser);
        // The store can still return a removed user, so finding the record is not enough.
        if (user->removed)
            throw libraryError(liberr::kNotFound,
                               "User " + std::to_string(idUser) + " was removed.");
    }
    catalogue_->idCurrentUser = idUser;
}

// --- data sources ---

CredentialKey Application::CredentialKeyOf(int32_t idDataSource, const std::string& connection,
                                           int32_t idReport) const {
    // A report with its own copy of a connection gets an id derived from both the data source and
    // the report, so its secrets stay apart from the data source's. The user named in the
    // connection is part of the key, so two users of one source have separate entries.
    const int32_t id = idReport != 0 ? secretsIdOfCopy(idDataSource, idReport) : idDataSource;
    return {catalogue_->catalogueId, id, CredentialUser(ConnectionString::Parse(connection))};
}

DataSourceRecord Application::withSecrets(DataSourceRecord r) const {
    // The record read from the store is filled up with the person's own secrets before a
    // DataSource is built from it. It is taken by value, so the caller's record stays without
    // them.
    r.connectionString = catalogue_->withSecrets(r.id, r.connectionString);
    // The copy changes only the id under which secrets are looked up; it has to match the ":net"
    // suffix used by moveSecretsOut.
    Catalogue net = *catalogue_;
    net.catalogueId = catalogue_->catalogueId + ":net";
    r.connectionStringNet = net.withSecrets(r.id, r.connectionStringNet);
    return r;
}

std::vector<std::shared_ptr<qel::DataSource>> Application::DataSources() {
    std::vector<std::shared_ptr<qel::DataSource>> out;
    for (const DataSourceRecord& r : catalogue_->store->dataSources())
        out.push_back(std::make_shared<qel::DataSource>(catalogue_, withSecrets(r)));
    return out;
}

std::shared_ptr<qel::DataSource> Application::GetDataSource(int32_t idDataSource) {
    // An unknown id gives a null pointer, not an error, unlike GetReport when its report must
    // exist.
    auto r = catalogue_->store->dataSource(idDataSource);
    return r ? std::make_shared<qel::DataSource>(catalogue_, withSecrets(std::move(*r))) : nullptr;
}

// --- links ---

RecordSetPtr Application::GetRelatedDocuments(int32_t idReport, bool allReports) {
    // `allReports` switches from the documents already linked to the candidates for a link, which
    // a chooser can offer.
    return allReports ? catalogue_->store->linkCandidates(LinkKind::Related, idReport)
                      : catalogue_->store->linkedDocuments(LinkKind::Related, idReport);
}

RecordSetPtr Application::GetWhereUsedDocuments(int32_t idReport, bool allReports) {
    return allReports ? catalogue_->store->linkCandidates(LinkKind::WhereUsed, idReport)
                      : catalogue_->store->linkedDocuments(LinkKind::WhereUsed, idReport);
}

namespace {

void deleteLinks(Catalogue& cat, LinkKind kind, int32_t idReport, const Collection& documents) {
    // The ids are converted before the write starts, so a bad item fails without having locked the
    // document.
    std::vector<int32_t> ids = idsOf(documents, "documents to unlink");
    cat.write([&] {
        // Locking the owner makes concurrent changes of its set take turns.
        if (!cat.store->lockRow(RowKind::Document, idReport)) throw notFound("Document", idReport);
        cat.store->deleteLinks(kind, idReport, ids);
    });
}

void saveLinks(Catalogue& cat, LinkKind kind, const Collection& documents, int32_t idReport) {
    // What is handed in becomes the whole set, so an empty collection removes all links of this
    // kind from the document.
    std::vector<int32_t> ids = idsOf(documents, "documents to link");
    cat.write([&] {
        // Locking the owner makes two replacements of its set take turns: the set stored is
        // one of them whole, never a mix.
        if (!cat.store->lockRow(RowKind::Document, idReport)) throw notFound("Document", idReport);
        // Every id is tested before anything is replaced, so one bad document leaves the stored
        // links as they were.
        for (int32_t id : ids) {
            if (id == idReport)
                throw libraryError(
                    liberr::kInvalidValue,
                    "A document cannot be linked to itself (document " + std::to_string(id) + ").");
            if (!cat.store->documentType(id)) throw notFound("Document", id);
        }
        cat.store->replaceLinks(kind, idReport, ids);
    });
}

}  // namespace

void Application::DeleteRelatedDocuments(int32_t idReport, const Collection& documents) {
    deleteLinks(*catalogue_, LinkKind::Related, idReport, documents);
}
void Application::DeleteWhereUsedDocuments(int32_t idReport, const Collection& documents) {
    deleteLinks(*catalogue_, LinkKind::WhereUsed, idReport, documents);
}
void Application::SaveRelatedDocuments(const Collection& documents, int32_t idReport) {
    saveLinks(*catalogue_, LinkKind::Related, documents, idReport);
}
void Application::SaveWhereUsedDocuments(const Collection& documents, int32_t idReport) {
    saveLinks(*catalogue_, LinkKind::WhereUsed, documents, idReport);
}

RecordSetPtr Application::GetCategories(int32_t idRoot, int32_t maxDepth, int32_t reserved) {
    // -1 is the one value of `idRoot` that names no folder and skips the look-up below; 0 and -2
    // are refused here, as is any `reserved` other than 0.
    if (reserved != 0 || maxDepth < 0 || (idRoot != -1 && idRoot <= 0))
        throw libraryError(liberr::kInvalidValue,
                           "GetCategories takes a folder id or -1, a depth of 0 or more, and 0.");
    if (idRoot != -1 && !catalogue_->store->category(idRoot)) throw notFound("Folder", idRoot);
    return catalogue_->store->categories(idRoot, maxDepth);
}

// --- macro library ---

Collection Application::GetMacroReferences(int32_t ownerId, const std::string& ownerCode) {
    return packedList(catalogue_->store->macroReferences(ownerKind(ownerCode), ownerId));
}

void Application::SaveMacroReferences(int32_t ownerId, const Collection& macroIds,
                                      const std::string& ownerCode) {
    // The owner code is resolved first, because it decides which kind of row is locked, what the
    // messages call it and where the references are stored.
    OwnerKind kind = ownerKind(ownerCode);
    std::vector<int32_t> ids = idsOf(macroIds, "macro references");
    Catalogue& cat = *catalogue_;
    cat.write([&] {
        // The lock serves as the test of existence too: no row means no owner. Holding it makes
        // two replacements of the same owner's references take turns.
        if (!cat.store->lockRow(kind == OwnerKind::Report ? RowKind::Document : RowKind::Macro,
                                ownerId))
            throw notFound(kind == OwnerKind::Report ? "Report" : "Macro", ownerId);
        // All the macros are checked before the old references are replaced, so an unknown id
        // cannot leave a half-stored list.
        for (int32_t id : ids)
            if (!cat.store->ownerExists(OwnerKind::Macro, id)) throw notFound("Macro", id);
        cat.store->replaceMacroReferences(kind, ownerId, ids);
    });
}

Collection Application::GetMacroCategories() {
    return packedList(catalogue_->store->macroCategories());
}

Collection Application::GetMacros(int32_t idCateg) {
    return packedList(catalogue_->store->macroList(idCateg));
}

std::vector<IdName> Application::MacroCategoryRows() {
    return catalogue_->store->macroCategories();
}

std::vector<IdName> Application::MacroRows(int32_t idCateg) {
    return catalogue_->store->macros(idCateg);
}

int32_t Application::SaveMacroCategory(const std::string& name, int32_t idCateg) {
    checkRequiredName("The macro category's name", name);
    Catalogue& cat = *catalogue_;
    return cat.write([&] {
        // An id of 0 asks for a new category and gives back the id the store assigns; any other id
        // is a rename and comes back unchanged.
        if (idCateg == 0) return cat.store->insertMacroCategory(name);
        if (!cat.store->renameMacroCategory(idCateg, name))
            throw notFound("Macro category", idCateg);
        return idCateg;
    });
}

bool Application::DeleteMacroCategory(int32_t idCateg) {
    return catalogue_->write([&] { return catalogue_->store->deleteMacroCategory(idCateg); });
}

int32_t Application::SaveMacro(const std::string& name, int32_t idCateg, int32_t idMacro) {
    // A macro id of 0 adds a macro, any other updates one. For a new macro the category is
    // required; for an existing one a category of 0 passes the check and goes to the store as it
    // is.
    checkRequiredName("The macro's name", name);
    Catalogue& cat = *catalogue_;
    return cat.write([&] {
        // Tested inside the write, together with the change that relies on it.
        if (idCateg != 0 && !cat.store->macroCategoryExists(idCateg))
            throw notFound("Macro category", idCateg);
        if (idMacro == 0) {
            if (idCateg == 0)
                throw libraryError(liberr::kRequired, "A new macro needs a macro category.");
            return cat.store->insertMacro(idCateg, name);
        }
        if (!cat.store->updateMacro(idMacro, name, idCateg)) throw notFound("Macro", idMacro);
        return idMacro;
    });
}

bool Application::DeleteMacro(int32_t idMacro) {
    bool deleted = catalogue_->write([&] { return catalogue_->store->deleteMacro(idMacro); });
    // Forgets the version read for this macro, so it is not compared against another text later.
    // When the delete throws, this line is not reached and the version stays.
    catalogue_->macroTextVersions.erase(idMacro);
    return deleted;
}

// Reading is the first half of a guarded save: the version remembered here is what SaveMacroText
// hands on for comparison.
std::string Application::GetMacroText(int32_t idMacro) {
    // The version first: a save slipping in between makes the next save here a refused one,
    // never a silent overwrite.
    auto stamp = catalogue_->store->rowStamp(RowKind::Macro, idMacro);
    auto text = catalogue_->store->macroText(idMacro);
    if (!stamp || !text) throw notFound("Macro", idMacro);
    // Remembered only when both the version and the text were found, so a failed read does not
    // change what the next save compares with.
    catalogue_->macroTextVersions[idMacro] = stamp->version;
    return *text;
}

// Takes the version from the last read or save in this Application, or 0 when there was none. The
// result is true whenever it returns; a refused save comes as an Error.
bool Application::SaveMacroText(int32_t idMacro, const std::string& text) {
    auto read = catalogue_->macroTextVersions.find(idMacro);
    int64_t readVersion = read == catalogue_->macroTextVersions.end() ? 0 : read->second;
    saveMacroText(idMacro, text, readVersion);
    return true;
}

// For example, a text read at version 4 while the row still has 4 is saved, and 5 is remembered,
// so a second save needs no new read. If someone else saved in between, the row has 5 while 4 was
// read, and the check refuses.
void Application::saveMacroText(int32_t idMacro, const std::string& text, int64_t readVersion) {
    checkText("The macro text", text, kMaxLongText);
    Catalogue& cat = *catalogue_;
    int64_t version = cat.write([&] {
        // The lock comes before the comparison; without it another save could land between the
        // check and the write and be overwritten.
        auto now = cat.store->lockRow(RowKind::Macro, idMacro);
        if (!now) throw notFound("Macro", idMacro);
        cat.checkUnchanged("The text of macro " + std::to_string(idMacro), readVersion, now->stamp);
        // The present text has to be kept before setMacroText replaces it, or it would be missing
        // from the history.
        cat.store->keepMacroTextVersion(idMacro);
        if (!cat.store->setMacroText(idMacro, text, cat.change())) throw notFound("Macro", idMacro);
        return now->stamp.version + 1;
    });
    // Updated only after write() has returned, so a failed save leaves the version that was really
    // read.
    cat.macroTextVersions[idMacro] = version;
}

// --- search ---

std::vector<SearchHit> Application::Search(const std::string& text, int32_t maxItems) {
    checkText("The search text", text, kMaxShortText);
    const std::vector<std::string> terms = searchTerms(text);
    std::vector<SearchHit> hits;
    // A text without usable terms finds nothing, and the store is not asked.
    if (terms.empty()) return hits;
    // `maxItems` is passed on for the records to be searched out. One record can give several
    // hits, so the result may be longer than that.
    for (const SearchRecord& item : catalogue_->store->search(terms, maxItems))
        for (SearchHit& h : hitsOf(item, terms)) hits.push_back(std::move(h));
    return hits;
}

// --- history ---

std::vector<ReportVersion> Application::GetReportHistory(int32_t idReport) {
    // Returns the current state first and then the kept ones in the store's order, each with its
    // full record and the name of who changed it.
    Catalogue& cat = *catalogue_;
    // The stored report first: a save slipping in before the kept ones are read then shows as
    // a kept version at or above the current one, which is left out, so none is missed.
    auto current = cat.store->report(idReport);
    if (!current) throw notFound("Report", idReport);
    std::vector<ReportVersion> out;
    auto add = [&](ReportRecord rec, bool isCurrent) {
        // The stamp's fields are copied out before `rec` is moved into the state at the end.
        ReportVersion v;
        v.version = rec.stamp.version;
        v.changedBy = rec.stamp.changedBy;
        v.changedByName = cat.userName(rec.stamp.changedBy);
        v.changedAt = rec.stamp.changedAt;
        v.current = isCurrent;
        v.state = std::move(rec);
        out.push_back(std::move(v));
    };
    // Taken now, because the next line moves the record away.
    const int64_t now = current->stamp.version;
    add(std::move(*current), true);
    // If 5 is current and a save then makes 6 and keeps 5, the kept list holds 5 as well; only
    // versions below 5 are added, so 5 is not shown twice.
    for (ReportRecord& rec : cat.store->reportVersions(idReport))
        if (rec.stamp.version < now) add(std::move(rec), false);
    return out;
}

std::vector<MacroTextVersion> Application::GetMacroTextHistory(int32_t idMacro) {
    Catalogue& cat = *catalogue_;
    // The version read here is the line between current and kept texts: the loop below leaves out
    // kept versions that are not older, as GetReportHistory does.
    auto stamp = cat.store->rowStamp(RowKind::Macro, idMacro);
    auto text = cat.store->macroText(idMacro);
    if (!stamp || !text) throw notFound("Macro", idMacro);
    std::vector<MacroTextVersion> out;
    auto add = [&](const RowStamp& s, std::string t, bool isCurrent) {
        out.push_back({s.version, s.changedBy, cat.userName(s.changedBy), s.changedAt, isCurrent,
                       std::move(t)});
    };
    add(*stamp, std::move(*text), true);
    for (MacroTextVersionRecord& v : cat.store->macroTextVersions(idMacro))
        if (v.stamp.version < stamp->version) add(v.stamp, std::move(v.text), false);
    return out;
}

void Application::RestoreReportVersion(int32_t idReport, int64_t version, int64_t basedOnVersion) {
    Catalogue& cat = *catalogue_;
    // Restoring is an ordinary save of an old state, so it goes through the same checks as an
    // edit. To bring back version 3 while the person sees 7, pass 3 as `version` and 7 as
    // `basedOnVersion`.
    auto kept = cat.store->reportVersion(idReport, version);
    if (!kept)
        throw libraryError(liberr::kNotFound, "Version " + std::to_string(version) + " of report " +
                                                  std::to_string(idReport) + " is not kept.");
    // The saved parts come from the kept version; the save compares against the version the
    // person saw, so a save by someone else in between is refused, not overwritten.
    kept->stamp = RowStamp{basedOnVersion, 0, 0};
    // The report counts as modified now, not at the time the old version was made.
    kept->modified = nowSerial();
    Report restored(catalogue_, std::move(*kept));
    restored.Save();
}

void Application::RestoreMacroTextVersion(int32_t idMacro, int64_t version,
                                          int64_t basedOnVersion) {
    // Looks the version up among the kept texts and saves it through saveMacroText, so the text it
    // replaces is itself kept and can be brought back in turn.
    for (MacroTextVersionRecord& v : catalogue_->store->macroTextVersions(idMacro))
        if (v.stamp.version == version) {
            saveMacroText(idMacro, v.text, basedOnVersion);
            return;
        }
    throw libraryError(liberr::kNotFound, "Version " + std::to_string(version) +
                                              " of the text of macro " + std::to_string(idMacro) +
                                              " is not kept.");
}

// --- administration ---

int32_t Application::CreateCategory(int32_t idParent, const std::string& name,
                                    const std::string& description) {
    // The texts are checked before the write, the parent inside it, next to the insert that
    // depends on it.
    checkRequiredName("The folder's name", name);
    checkText("The folder's description", description, kMaxShortText);
    Catalogue& cat = *catalogue_;
    return cat.write([&] {
        if (!cat.store->category(idParent)) throw notFound("Folder", idParent);
        // The leading 0 stands for a record without an id yet; the store's insert returns the real
        // one.
        return cat.store->insertCategory({0, idParent, name, description, cat.change()});
    });
}

void Application::RenameCategory(int32_t idCateg, const std::string& name) {
    checkRequiredName("The folder's name", name);
    Catalogue& cat = *catalogue_;
    cat.write([&] {
        // The record is read after its row is locked and then written back whole. Read before the
        // lock, it could carry old values over another person's change.
        auto rec = cat.store->lockRow(RowKind::Category, idCateg) ? cat.store->category(idCateg)
                                                                  : std::nullopt;
        if (!rec) throw notFound("Folder", idCateg);
        rec->name = name;
        rec->stamp = cat.change();
        cat.store->updateCategory(*rec);
    });
}

void Application::MoveCategory(int32_t idCateg, int32_t idNewParent) {
    Catalogue& cat = *catalogue_;
    cat.write([&] {
        // Both folders are fixed points for other code here: the root takes restored documents
        // without a home, and the bin marks what counts as deleted.
        if (idCateg == kRootCategory || idCateg == kRecycleBin)
            throw libraryError(liberr::kInvalidValue,
                               "The root folder and the recycle bin cannot be moved.");
        // Moves take turns on the root's row: two moves at once could otherwise each pass the
        // check below and together make a loop.
        cat.store->lockRow(RowKind::Category, kRootCategory);
        auto rec = cat.store->lockRow(RowKind::Category, idCateg) ? cat.store->category(idCateg)
                                                                  : std::nullopt;
        if (!rec) throw notFound("Folder", idCateg);
        if (!cat.store->category(idNewParent)) throw notFound("Folder", idNewParent);
        // Walks from the new parent: with B inside A, moving A under B finds B in A's subtree and
        // is refused. Naming the folder as its own parent is refused by the same test, as the
        // message says.
        if (cat.store->isInSubtree(idNewParent, idCateg))
            throw libraryError(liberr::kInvalidValue,
                               "A folder cannot be moved into itself or below itself.");
        rec->idParent = idNewParent;
        rec->stamp = cat.change();
        cat.store->updateCategory(*rec);
    });
}

// False means the folder still has children and was left alone; a folder that does not exist is an
// error instead.
bool Application::DeleteCategory(int32_t idCateg) {
    if (idCateg == kRootCategory || idCateg == kRecycleBin)
        throw libraryError(liberr::kInvalidValue,
                           "The root folder and the recycle bin cannot be deleted.");
    Catalogue& cat = *catalogue_;
    return cat.write([&] {
        if (!cat.store->category(idCateg)) throw notFound("Folder", idCateg);
        if (cat.store->countCategoryChildren(idCateg) > 0) return false;
        cat.store->deleteCategory(idCateg);
        return true;
    });
}

int32_t Application::CreateReport(int32_t idCateg, const std::string& name, int32_t documentType) {
    // The new document is stamped with the current change and the present time, and gets its id
    // from the store.
    checkRequiredName("The report's name", name);
    checkDocumentType(documentType);
    Catalogue& cat = *catalogue_;
    return cat.write([&] {
        if (!cat.store->category(idCateg)) throw notFound("Folder", idCateg);
        ReportRecord rec;
        rec.idCateg = idCateg;
        rec.documentType = documentType;
        rec.name = name;
        rec.modified = nowSerial();
        rec.stamp = cat.change();
        return cat.store->insertDocument(rec);
    });
}

void Application::SetDocumentType(int32_t idReport, int32_t documentType) {
    checkDocumentType(documentType);
    Catalogue& cat = *catalogue_;
    cat.write([&] {
        if (!cat.store->documentType(idReport)) throw notFound("Document", idReport);
        cat.store->setDocumentType(idReport, documentType);
    });
}

void Application::MoveReport(int32_t idReport, int32_t idCateg) {
    Catalogue& cat = *catalogue_;
    cat.write([&] {
        if (!cat.store->documentType(idReport)) throw notFound("Document", idReport);
        if (!cat.store->category(idCateg)) throw notFound("Folder", idCateg);
        // Read before the move, which overwrites it. A document moved from folder 12 into the bin
        // stores 12; moved on to another folder in the bin it still stores 12; moved out it stores
        // 0.
        auto from = cat.store->deletedFrom(idReport);
        auto rec = cat.store->report(idReport);
        const bool wasInBin = cat.store->isInSubtree(rec->idCateg, kRecycleBin);
        const bool intoBin = cat.store->isInSubtree(idCateg, kRecycleBin);
        // Into the bin it remembers where it came from; within the bin it keeps that; out of
        // it, there is nothing to remember.
        const int32_t deletedFrom = !intoBin ? 0 : wasInBin ? from.value_or(0) : rec->idCateg;
        cat.store->setDocumentCategory(idReport, idCateg, deletedFrom);
    });
}

// Deleting has two steps: a document outside the bin is only moved there, with its folder
// remembered for RestoreReport, and one already in the bin is deleted for good. False means
// another user has it checked out and nothing changed.
bool Application::DeleteReport(int32_t idReport) {
    Catalogue& cat = *catalogue_;
    return cat.write([&] {
        // Locked before the record is read, so the owner and the folder tested below cannot change
        // until the write ends.
        auto locked = cat.store->lockRow(RowKind::Document, idReport);
        auto rec = locked ? cat.store->report(idReport) : std::nullopt;
        if (!rec) throw notFound("Document", idReport);
        if (rec->checkedOutBy != 0 && rec->checkedOutBy != cat.idCurrentUser) return false;
        if (cat.store->isInSubtree(rec->idCateg, kRecycleBin))
            cat.store->deleteDocument(idReport);
        else
            cat.store->setDocumentCategory(idReport, kRecycleBin, rec->idCateg);
        return true;
    });
}

// Gives the folder the document went back to, or 0 when another user has it checked out. A
// document outside the bin is an error, so 0 has just one meaning.
int32_t Application::RestoreReport(int32_t idReport) {
    Catalogue& cat = *catalogue_;
    return cat.write([&]() -> int32_t {
        auto locked = cat.store->lockRow(RowKind::Document, idReport);
        auto rec = locked ? cat.store->report(idReport) : std::nullopt;
        if (!rec) throw notFound("Document", idReport);
        if (!cat.store->isInSubtree(rec->idCateg, kRecycleBin))
            throw libraryError(liberr::kInvalidValue,
                               "\"" + rec->name + "\" is not in the recycle bin.");
        if (rec->checkedOutBy != 0 && rec->checkedOutBy != cat.idCurrentUser) return 0;
        // The folder it came from, when it is still there and not in the bin itself; the
        // folder's row lock keeps it from being deleted meanwhile.
        int32_t target = cat.store->deletedFrom(idReport).value_or(0);
        // The tests run from left to right: a remembered folder must be set, then still exist,
        // which the lock shows, and only then is its place looked at. When any of them fails the
        // root is used, so a restore does not fail for want of a folder.
        if (target == 0 || !cat.store->lockRow(RowKind::Category, target) ||
            cat.store->isInSubtree(target, kRecycleBin))
            target = kRootCategory;
        // The remembered folder is cleared with 0, since the document is no longer in the bin.
        cat.store->setDocumentCategory(idReport, target, 0);
        return target;
    });
}

// Deletes what it can and counts the rest: documents held by other users stay, and so do the
// folders on the way to them. `deleted` counts documents and folders together, `kept` only
// documents.
Application::EmptiedBin Application::EmptyRecycleBin() {
    Catalogue& cat = *catalogue_;
    return cat.write([&] {
        EmptiedBin out;
        // Parents come first in the list, so children are deleted before their folders.
        std::vector<int32_t> folders;
        // The ids are gathered before anything is deleted, so no record set is being read while
        // its rows disappear. The documents below are handled the same way.
        for (RecordSetPtr rs = cat.store->categories(kRecycleBin, 0); !rs->Eof(); rs->MoveNext())
            folders.push_back(rs->Fields("IdCateg").toLong());
        // Going backwards turns parents first into children first: a list of bin, A, A's child B
        // is handled as B, A, bin.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            std::vector<int32_t> documents;
            for (RecordSetPtr rs = cat.store->documents(*it); !rs->Eof(); rs->MoveNext())
                documents.push_back(rs->Fields("IdReport").toLong());
            for (int32_t id : documents) {
                auto row = cat.store->lockRow(RowKind::Document, id);
                // The document was deleted by someone else after the list was read, so it counts
                // neither as deleted nor as kept.
                if (!row) continue;
                if (row->checkedOutBy != 0 && row->checkedOutBy != cat.idCurrentUser) {
                    ++out.kept;
                    continue;
                }
                cat.store->deleteDocument(id);
                ++out.deleted;
            }
            // A kept document leaves its folder with a child, so that folder stays, and then its
            // parent has a child too and stays as well. The bin itself is never deleted.
            if (*it != kRecycleBin && cat.store->countCategoryChildren(*it) == 0) {
                cat.store->deleteCategory(*it);
                ++out.deleted;
            }
        }
        return out;
    });
}

Application::LinksTo Application::GetLinksTo(int32_t idReport) {
    Store& store = *catalogue_->store;
    // Without this test an unknown id would give two empty lists, the same answer as for a
    // document nothing links to.
    if (!store.documentType(idReport)) throw notFound("Document", idReport);
    return {store.documentsLinkingTo(LinkKind::Related, idReport),
            store.documentsLinkingTo(LinkKind::WhereUsed, idReport)};
}

Application::MacroUsers Application::GetMacroUsers(int32_t idMacro) {
    Store& store = *catalogue_->store;
    // The text is read only to learn whether the macro exists; an unknown id is an error and not
    // two empty lists.
    if (!store.macroText(idMacro)) throw notFound("Macro", idMacro);
    return {store.macroReferrers(OwnerKind::Report, idMacro),
            store.macroReferrers(OwnerKind::Macro, idMacro)};
}

bool Application::CheckOut(int32_t idReport) {
    Catalogue& cat = *catalogue_;
    // An owner of 0 means "not checked out", so storing it for nobody would look like success and
    // hold nothing.
    if (cat.idCurrentUser == 0)
        throw libraryError(liberr::kRequired,
                           "No current user is set, so nobody can check the document out.");
    return cat.write([&] {
        // The row lock makes two check-outs at once take turns: the second sees the first's
        // owner and is refused, so a document never has two owners.
        auto row = cat.store->lockRow(RowKind::Document, idReport);
        if (!row) throw notFound("Document", idReport);
        // Checking out again what one already holds goes through and gives true.
        if (row->checkedOutBy != 0 && row->checkedOutBy != cat.idCurrentUser) return false;
        cat.store->setCheckedOutBy(idReport, cat.idCurrentUser);
        return true;
    });
}

// Gives the document up for the current user. One that nobody holds also gives true; one held by
// another user gives false and stays held.
bool Application::CheckIn(int32_t idReport) {
    Catalogue& cat = *catalogue_;
    return cat.write([&] {
        auto row = cat.store->lockRow(RowKind::Document, idReport);
        if (!row) throw notFound("Document", idReport);
        if (row->checkedOutBy != 0 && row->checkedOutBy != cat.idCurrentUser) return false;
        cat.store->setCheckedOutBy(idReport, 0);
        return true;
    });
}

// 0 means that nobody holds the document. Unlike IsReportLocked, this treats an unknown document
// as an error.
int32_t Application::CheckedOutBy(int32_t idReport) {
    auto owner = catalogue_->store->checkedOutBy(idReport);
    if (!owner) throw notFound("Document", idReport);
    return *owner;
}

int32_t Application::CreateUser(const std::optional<std::string>& firstName,
                                const std::optional<std::string>& lastName) {
    checkUserNames(firstName, lastName);
    return catalogue_->write([&] {
        // The 0 stands for the id the store has yet to assign; the insert returns it.
        return catalogue_->store->insertUser({0, firstName, lastName});
    });
}

// Both names are replaced together: a name left out is passed on as absent and does not mean "keep
// the old one".
void Application::RenameUser(int32_t idUser, const std::optional<std::string>& firstName,
                             const std::optional<std::string>& lastName) {
    checkUserNames(firstName, lastName);
    Catalogue& cat = *catalogue_;
    cat.write([&] {
        auto user = cat.store->user(idUser);
        if (!user || user->removed) throw notFound("User", idUser);
        cat.store->updateUser({idUser, firstName, lastName});
    });
}

// Refuses for the user working now and for one who still has documents checked out. Both tests
// stand in the same write as the removal.
void Application::RemoveUser(int32_t idUser) {
    Catalogue& cat = *catalogue_;
    cat.write([&] {
        auto user = cat.store->user(idUser);
        if (!user || user->removed) throw notFound("User", idUser);
        const std::string name = userName(*user);
        if (idUser == cat.idCurrentUser)
            throw libraryError(liberr::kInvalidValue,
                               name + " is the user working now and cannot be removed.");
        // CheckIn gives false to anyone but the owner, so documents left with a removed user could
        // no longer be checked in by the others.
        const std::vector<IdName> held = cat.store->checkedOutDocuments(idUser);
        if (!held.empty()) {
            std::string list;
            // The opening quote is part of the separator, so two documents read as "Sales",
            // "Stock" in the message.
            for (const IdName& d : held) list += (list.empty() ? "\"" : ", \"") + d.name + "\"";
            throw libraryError(liberr::kLocked,
                               name + " still has " + std::to_string(held.size()) +
                                   (held.size() == 1 ? " document" : " documents") +
                                   " checked out (" + list +
                                   "); they must be checked in before the user is removed.");
        }
        // The store may still return the record afterwards, marked as removed, which is why
        // setIdCurrentUser and RenameUser test that mark and do not rely on the record being gone.
        cat.store->removeUser(idUser);
    });
}

RecordSetPtr Application::GetUsers() { return catalogue_->store->users(); }

RecordSetPtr Application::GetDocuments(int32_t idCateg) {
    return catalogue_->store->documents(idCateg);
}

}  // namespace qel
