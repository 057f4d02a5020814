// The object model's own behaviour: column lists, data sources, reports and categories.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "library/catalogue.h"
#include "library/connection_string.h"
#include "library/data_settings.h"
#include "library/excel_settings.h"
#include "library/library_error.h"
#include "library/report.h"
#include "library/validation.h"
#include "toolkit/regional.h"

namespace qel {

// --- versions ---

namespace {

// "2024-03-05 14:30:15": unambiguous in every regional setting.
std::string serialText(double serial) {
    using namespace std::chrono;
    // Rounding to whole seconds comes before the split into day and time, so a serial just short
    // of midnight moves to the next day at 00:00:00 instead of showing a 60th second.
    auto secs = static_cast<int64_t>(std::llround(serial * 86400.0));
    // floor, not truncation, keeps inDay between 0 and 86399 for negative serials too: -1 second
    // gives day -1 and 86399.
    auto day = static_cast<int64_t>(std::floor(static_cast<double>(secs) / 86400.0));
    int64_t inDay = secs - day * 86400;
    // Day 0 is 30 December 1899, so the serial 1.5 prints as "1899-12-31 12:00:00".
    year_month_day ymd{sys_days{year{1899} / December / 30} + days{day}};
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60),
                  static_cast<int>(inDay % 60));
    return out;
}

}  // namespace

// The version is 0 here because the new number is known only once the row has been locked; each
// Save puts it in after its write.
RowStamp Catalogue::change() const { return RowStamp{0, idCurrentUser, nowSerial()}; }

// Gives a name fit for a message in every case: a user who is not found, or whose first and last
// names are both empty, becomes "user 7".
std::string Catalogue::userName(int32_t idUser) {
    if (idUser == 0) return "someone with no user set";
    auto u = store->user(idUser);
    std::string name;
    if (u) {
        name = u->firstName.value_or("");
        std::string last = u->lastName.value_or("");
        if (!last.empty()) name += (name.empty() ? "" : " ") + last;
    }
    return name.empty() ? "user " + std::to_string(idUser) : name;
}

// Guards against overwriting someone else's save. The Save methods call it inside their write with
// the stamp of the row they have just locked: an object read at version 4 is refused when the row
// is at 5. A readVersion of 0 means no version is known, and the check is skipped.
void Catalogue::checkUnchanged(const std::string& what, int64_t readVersion, const RowStamp& now) {
    if (readVersion == 0 || readVersion == now.version) return;
    std::string who = userName(now.changedBy);
    // A stamp without a time leaves the date out of the message rather than printing the day the
    // serials start from.
    std::string when = now.changedAt > 0 ? " on " + serialText(now.changedAt) : "";
    throw libraryError(liberr::kChanged,
                       what + " was changed by " + who + when +
                           " after you read it, so your changes were not saved. Read it again "
                           "to see that change, then make yours.");
}

// --- personal secrets ---

namespace {

// The .Net connection string's secrets are kept beside the other string's, under a key of their
// own.
std::string netCatalogue(const std::string& catalogueId) { return catalogueId + ":net"; }

// A secret key that is present with an empty value counts as a wish to clear the stored secret; a
// string that lacks the key says nothing about it.
bool forgetsSecret(const ConnectionString& cs) {
    for (const auto& part : cs.parts())
        if (ConnectionString::IsSecretKey(part.key) && part.value.empty()) return true;
    return false;
}

}  // namespace

// Looks the person's secrets up by catalogue, data source and the user taken from the connection
// string, then merges them in. keepSecrets must build its key from the same three parts, or what
// it stored would not be found. Without a store or a catalogue id the string comes back as it was.
std::string Catalogue::withSecrets(int32_t idDataSource, const std::string& shared) const {
    if (!credentials || catalogueId.empty()) return shared;
    ConnectionString cs = ConnectionString::Parse(shared);
    try {
        auto kept = credentials->find({catalogueId, idDataSource, CredentialUser(cs)});
        // Nothing stored under the key is no error; the shared string is used alone.
        return kept ? ConnectionString::MergeSecrets(shared, *kept) : shared;
    } catch (const Error&) {
        // An unusable store (a credentials file others may read) gives the string without.
        return shared;
    }
}

// Returns an empty text when all went well or there was nothing to do, and otherwise a sentence
// for the person. An Error from the store is turned into that text because the callers have
// already written the catalogue row, which stands.
std::string Catalogue::keepSecrets(int32_t idDataSource, const std::string& name,
                                   const std::string& typed) {
    if (!credentials || catalogueId.empty()) return "";
    ConnectionString cs = ConnectionString::Parse(typed);
    auto split = ConnectionString::SplitSecrets(typed);
    CredentialKey key{catalogueId, idDataSource, CredentialUser(cs)};
    try {
        // There are three cases: typed secrets replace the stored ones, an emptied secret key
        // removes them, and a string that mentions no secret leaves the store as it is.
        if (!split.secrets.empty())
            credentials->save(key, split.secrets);
        else if (forgetsSecret(cs))
            credentials->forget(key);
        return "";
    } catch (const Error& e) {
        return "Your password for '" + name +
               "' could not be stored on this computer: " + e.Description() +
               " The data source was saved without it.";
    }
}

// --- ColumnList ---

std::shared_ptr<Column> ColumnList::Add(const std::string& name, const std::string& colType,
                                        int32_t width, bool hide, bool autosum,
                                        const std::string& key) {
    // The duplicate test comes before anything is added, so a refused key leaves the list as it
    // was. An empty key is not recorded, and such a column can be reached by its index only.
    if (!key.empty() && byKey_.count(key)) throw Error::standard(err::kKeyExists);
    auto column = std::make_shared<Column>();
    column->setName(name);
    column->setColType(colType);
    column->setWidth(width);
    column->setHide(hide);
    column->setAutosum(autosum);
    columns_.push_back(column);
    if (!key.empty()) byKey_.emplace(key, column);
    return column;
}

// Indexes count from 1: with three columns, 1 to 3 are valid and Item(1) is columns_[0].
std::shared_ptr<Column> ColumnList::Item(int32_t index) const {
    if (index < 1 || index > Count()) throw Error::standard(err::kSubscript);
    return columns_[static_cast<size_t>(index - 1)];
}

// Finds only columns that were added with a key; an unknown key raises a different error number
// from an index out of range.
std::shared_ptr<Column> ColumnList::Item(const std::string& key) const {
    auto it = byKey_.find(key);
    if (it == byKey_.end()) throw Error::standard(err::kInvalidCall);
    return it->second;
}

// --- DataSource ---

DataSource::DataSource(std::shared_ptr<Catalogue> catalogue) : catalogue_(std::move(catalogue)) {}

DataSource::DataSource(std::shared_ptr<Catalogue> catalogue, DataSourceRecord rec)
    : catalogue_(std::move(catalogue)), rec_(std::move(rec)) {}

// Refuses a bad value before rec_ is touched, so the old setting survives.
void DataSource::setJet(int16_t v) {
    if (v != 0 && v != 1) throw Error::standard(err::kInvalidProperty);
    rec_.jet = v;
}

// Works in three stages: checks that touch nothing, one write to the catalogue, then the update of
// this object and the person's secret store. When the write throws, rec_ is still as it was and
// can be saved again.
bool DataSource::Save() {
    if (!catalogue_) throw Error::standard(err::kObjectNotSet, kLibrarySource);
    checkRequiredName("The data source's name", rec_.name);
    checkRequiredName("The data source's connection string", rec_.connectionString);
    checkName("The data source's description", rec_.description);
    checkText("The data source's .Net connection string", rec_.connectionStringNet, kMaxShortText);
    // Id 0 marks a data source not stored yet, which is inserted below; a positive id is updated.
    if (rec_.id < 0)
        throw libraryError(liberr::kNotFound,
                           "Data source " + std::to_string(rec_.id) + " does not exist.");
    Catalogue& cat = *catalogue_;
    // The work is done on a copy, so rec_ keeps the full connection strings with their secrets for
    // keepSecrets below.
    DataSourceRecord rec = rec_;
    // The catalogue keeps the strings without their secrets; the person's store keeps those.
    rec.connectionString = ConnectionString::SplitSecrets(rec_.connectionString).shared;
    rec.connectionStringNet = ConnectionString::SplitSecrets(rec_.connectionStringNet).shared;
    rec.stamp = cat.change();
    // Stands for a newly inserted row; the update path replaces it with the locked row's version
    // plus one.
    int64_t version = 1;
    int32_t id = cat.write([&] {
        if (rec.id == 0) return cat.store->insertDataSource(rec);
        auto now = cat.store->lockRow(RowKind::DataSource, rec.id);
        if (!now)
            throw libraryError(liberr::kNotFound,
                               "Data source " + std::to_string(rec.id) + " does not exist.");
        // The version compared is the one in rec_. The stamp in rec is already the new one with
        // version 0, which would switch the check off.
        cat.checkUnchanged("Data source " + std::to_string(rec.id), rec_.stamp.version, now->stamp);
        cat.store->updateDataSource(rec);
        version = now->stamp.version + 1;
        return rec.id;
    });
    // Taking over id and version lets a second Save on this object update the same row and pass
    // the check against its own earlier save.
    rec_.id = id;
    rec_.stamp = rec.stamp;
    rec_.stamp.version = version;
    // The secrets can be stored only now, because a new data source has no id to file them under
    // before the insert. A failure becomes a note and does not undo the save.
    secretNote_ = cat.keepSecrets(id, rec_.name, rec_.connectionString);
    // A note from the first string is not overwritten by the second. The test for an empty id is
    // needed because the ":net" suffix would make it non-empty and so get past the guard in
    // keepSecrets.
    if (secretNote_.empty() && !cat.catalogueId.empty()) {
        // The changed id goes into a copy, since the catalogue itself is shared with other
        // objects.
        Catalogue net = cat;
        net.catalogueId = netCatalogue(cat.catalogueId);
        secretNote_ = net.keepSecrets(id, rec_.name, rec_.connectionStringNet);
    }
    return true;
}

// A data source that was never stored gives false without a call to the catalogue; otherwise the
// answer is the store's.
bool DataSource::Delete() {
    if (!catalogue_) throw Error::standard(err::kObjectNotSet, kLibrarySource);
    if (rec_.id <= 0) return false;
    return catalogue_->write([&] { return catalogue_->store->deleteDataSource(rec_.id); });
}

// --- Report ---

Report::Report(std::shared_ptr<Catalogue> catalogue)
    : catalogue_(std::move(catalogue)), excel_(std::make_shared<qel::ExcelSettings>()) {}

// Spreads a stored record over live objects: the Excel part and the columns go to excel_, the
// query and data source to data_, and the rest stays in rec_. record() puts them together again,
// so a field added here has to be added there as well.
Report::Report(std::shared_ptr<Catalogue> catalogue, ReportRecord stored)
    : catalogue_(std::move(catalogue)),
      excel_(std::make_shared<qel::ExcelSettings>(std::move(stored.excel))) {
    for (ColumnRecord& c : stored.columns)
        excel_->Columns()->Add(c.name, c.colType, c.width, c.hide, c.autosum);
    // A report stored without data settings leaves data_ null, which record() and Save test for.
    if (stored.data) {
        // The copy's connection string is completed with the person's secrets, filed under an id
        // derived from the data source's and the report's ids. Save derives it the same way, so
        // each report's copy finds what was saved for it.
        DataSettingsRecord& d = *stored.data;
        data_ = std::make_shared<qel::DataSettings>();
        if (d.hasQuery) {
            auto q = std::make_shared<qel::Query>();
            q->setSQLString(std::move(d.sqlString));
            q->setIdReport(d.queryIdReport);
            data_->setQuery(std::move(q));
        }
        // The report's copy of a catalogue entry carries no version of its own.
        if (d.hasDataSource)
            data_->setDataSource(std::make_shared<qel::DataSource>(
                catalogue_,
                DataSourceRecord{d.dataSource.id,
                                 std::move(d.dataSource.name),
                                 catalogue_ ? catalogue_->withSecrets(
                                                  secretsIdOfCopy(d.dataSource.id, stored.id),
                                                  d.dataSource.connectionString)
                                            : d.dataSource.connectionString,
                                 "",
                                 std::move(d.dataSource.description),
                                 0,
                                 {}}));
    }
    // The live objects hold these parts from here on; emptying them keeps rec_ from carrying a
    // second, ageing copy.
    stored.columns.clear();
    stored.data.reset();
    rec_ = std::move(stored);
}

// Makes Save compare against the version the person was shown, not the one this object was read
// at. If version 3 was shown and this object was read at 5, the save is then refused. Another
// report, or one without a version, changes nothing.
void Report::basedOn(const Report& shown) {
    if (shown.rec_.id == rec_.id && shown.rec_.stamp.version != 0) rec_.stamp = shown.rec_.stamp;
}

// Collects the current state of the live objects into one record that can be stored as it is: the
// data source's secrets are already split off.
ReportRecord Report::record() const {
    ReportRecord rec = rec_;
    rec.excel = excel_->record();
    const ColumnList& cols = *excel_->Columns();
    rec.columns.reserve(static_cast<size_t>(cols.Count()));
    for (int32_t i = 1; i <= cols.Count(); ++i) rec.columns.push_back(cols.Item(i)->record());
    // Without data_ the record's data stays empty, and Save passes that on as the report's data
    // settings.
    if (data_) {
        DataSettingsRecord d;
        if (const auto& q = data_->Query()) {
            d.hasQuery = true;
            d.sqlString = q->SQLString();
            d.queryIdReport = q->IdReport();
        }
        if (const auto& ds = data_->DataSource()) {
            d.hasDataSource = true;
            d.dataSource.id = ds->IdDataSource();
            d.dataSource.name = ds->Name();
            d.dataSource.connectionString =
                ConnectionString::SplitSecrets(ds->ConnectionString()).shared;
            d.dataSource.description = ds->Description();
        }
        rec.data = std::move(d);
    }
    return rec;
}

namespace {

// Takes the live object rather than the record, so the connection string is checked with its
// secrets still in it.
void checkDataSourceCopy(const DataSource& ds) {
    checkName("The report's data source name", ds.Name());
    checkName("The report's data source connection string", ds.ConnectionString());
    checkName("The report's data source description", ds.Description());
}

}  // namespace

// Checks a snapshot of the report first and opens the write only when all of it passes. Inside the
// write the order is lock, check-out, version, keep the old state, then replace; rec_ gets its new
// stamp only after the write has returned.
bool Report::Save() {
    if (rec_.id <= 0)
        throw libraryError(liberr::kRequired,
                           "This report is not in the catalogue (it has no id), so it cannot be "
                           "saved. Create it in a folder first.");
    // All checks and the write use this one snapshot.
    ReportRecord rec = record();
    checkName("The report's name", rec.name);
    checkText("The report's file path", rec.filePath, kMaxShortText);
    checkText("The report's version", rec.version, kMaxShortText);
    checkText("The report's description", rec.description, kMaxShortText);
    checkText("The report's exchange location", rec.exchangeLocation, kMaxShortText);
    checkText("The report's store information", rec.storeInfo, kMaxShortText);
    if (rec.deleteExistingSheets != 0 && rec.deleteExistingSheets != 1)
        throw libraryError(liberr::kInvalidValue, "DeleteExistingSheets must be 0 or 1, not " +
                                                      std::to_string(rec.deleteExistingSheets) +
                                                      ".");
    const ExcelRecord& x = rec.excel;
    checkText("The macro text", x.macroText, kMaxLongText);
    checkText("The report title", x.reportTitle, kMaxShortText);
    checkText("The sheet name", x.sheetName, kMaxShortText);
    checkText("The font name", x.fontName, kMaxShortText);
    checkText("FreezePanes", x.freezePanes, kMaxShortText);
    checkText("GroupCols", x.groupCols, kMaxShortText);
    if (x.fontSize < 1 || x.fontSize > 409)
        throw libraryError(liberr::kInvalidValue, "The font size must lie between 1 and 409, not " +
                                                      std::to_string(x.fontSize) + ".");
    for (const ColumnRecord& c : rec.columns) {
        checkText("A column name", c.name, kMaxShortText);
        checkText("A column type", c.colType, kMaxShortText);
    }
    if (rec.data) {
        if (rec.data->hasQuery) checkText("The SQL text", rec.data->sqlString, kMaxLongText);
        // record() sets hasDataSource only when data_ and its data source exist, so the pointers
        // can be followed here.
        if (rec.data->hasDataSource) checkDataSourceCopy(*data_->DataSource());
    }

    Catalogue& cat = *catalogue_;
    // Only the snapshot gets the new stamp; rec_ still holds the version that was read, which
    // checkUnchanged needs.
    rec.stamp = cat.change();
    int64_t version = cat.write([&] {
        // The row stays locked to the end of the transaction, so nobody can check it out or
        // save it in between.
        auto now = cat.store->lockRow(RowKind::Document, rec.id);
        if (!now)
            throw libraryError(liberr::kNotFound, "Report " + std::to_string(rec.id) +
                                                      " is no longer in the catalogue.");
        // 0 means nobody has the report checked out, and the current user's own check-out does not
        // block the save.
        if (now->checkedOutBy != 0 && now->checkedOutBy != cat.idCurrentUser)
            throw libraryError(liberr::kLocked, "Report " + std::to_string(rec.id) +
                                                    " is checked out by another user; it was "
                                                    "not saved.");
        cat.checkUnchanged("Report " + std::to_string(rec.id), rec_.stamp.version, now->stamp);
        // The state this save replaces is kept as the report's previous version, in the same
        // transaction: no save without its version.
        auto replaced = cat.store->report(rec.id);
        // The stored report must be read and kept before updateDocument, or the kept version would
        // be the new state.
        if (replaced) cat.store->keepReportVersion(*replaced);
        cat.store->updateDocument(rec);
        // Columns and data settings are handed over as whole sets, not as differences, so a column
        // no longer in the list is simply absent from the new set.
        cat.store->replaceColumns(rec.id, rec.columns);
        cat.store->replaceDataSettings(rec.id, rec.data);
        return now->stamp.version + 1;
    });
    rec_.stamp = rec.stamp;
    rec_.stamp.version = version;
    // The report's copy went to the catalogue without its secrets; the person keeps them.
    if (data_ && data_->DataSource())
        cat.keepSecrets(secretsIdOfCopy(data_->DataSource()->IdDataSource(), rec_.id),
                        data_->DataSource()->Name(), data_->DataSource()->ConnectionString());
    return true;
}

bool Report::OpenReport(bool, bool, bool, bool) {
    if (rec_.filePath.empty())
        throw libraryError(liberr::kNothingToOpen,
                           "Report '" + rec_.name + "' names no workbook to open.");
    // With an error code, exists() answers false instead of throwing, so a path that cannot be
    // examined is reported as not found too.
    std::error_code ec;
    if (!std::filesystem::exists(rec_.filePath, ec))
        throw libraryError(err::kFileNotFound, "File not found: " + rec_.filePath);
    catalogue_->launcher->open(rec_.filePath);
    return true;
}

// --- Category ---

Category::Category(std::shared_ptr<Catalogue> catalogue) : catalogue_(std::move(catalogue)) {}

Category::Category(std::shared_ptr<Catalogue> catalogue, CategoryRecord stored)
    : catalogue_(std::move(catalogue)), rec_(std::move(stored)) {}

// The same rule as Report::basedOn, for the version check in Category::Save.
void Category::basedOn(const Category& shown) {
    if (shown.rec_.id == rec_.id && shown.rec_.stamp.version != 0) rec_.stamp = shown.rec_.stamp;
}

// Follows the pattern of Report::Save, but lays only the name and description over the stored
// folder instead of writing back this object's whole record.
bool Category::Save() {
    if (rec_.id <= 0)
        throw libraryError(liberr::kRequired,
                           "This folder is not in the catalogue (it has no id), so it cannot be "
                           "saved. Create it first.");
    checkRequiredName("The folder's name", rec_.name);
    checkText("The folder's description", rec_.description, kMaxShortText);
    Catalogue& cat = *catalogue_;
    Store& store = *cat.store;
    RowStamp change = cat.change();
    int64_t version = cat.write([&] {
        // The lock comes before the read, so the folder changed below is the one whose stamp is
        // checked.
        auto now = store.lockRow(RowKind::Category, rec_.id);
        auto current = store.category(rec_.id);
        if (!now || !current)
            throw libraryError(liberr::kNotFound, "Folder " + std::to_string(rec_.id) +
                                                      " is no longer in the catalogue.");
        cat.checkUnchanged("Folder " + std::to_string(rec_.id), rec_.stamp.version, now->stamp);
        // The parent stays as stored: a folder moves only through MoveCategory.
        current->name = rec_.name;
        current->description = rec_.description;
        current->stamp = change;
        store.updateCategory(*current);
        return now->stamp.version + 1;
    });
    // Reached only when the write succeeded; after a refusal the old version stays, and a retry is
    // refused again until the folder is read anew.
    rec_.stamp = change;
    rec_.stamp.version = version;
    return true;
}

}  // namespace qel
