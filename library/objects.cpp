// The object model's own behaviour: column lists, data sources, reports and categories.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "library/catalogue.h"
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
    auto secs = static_cast<int64_t>(std::llround(serial * 86400.0));
    auto day = static_cast<int64_t>(std::floor(static_cast<double>(secs) / 86400.0));
    int64_t inDay = secs - day * 86400;
    year_month_day ymd{sys_days{year{1899} / December / 30} + days{day}};
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60),
                  static_cast<int>(inDay % 60));
    return out;
}

}  // namespace

RowStamp Catalogue::change() const { return RowStamp{0, idCurrentUser, nowSerial()}; }

void Catalogue::checkUnchanged(const std::string& what, int64_t readVersion, const RowStamp& now) {
    if (readVersion == 0 || readVersion == now.version) return;
    std::string who = "someone with no user set";
    if (now.changedBy != 0) {
        auto u = store->user(now.changedBy);
        std::string name;
        if (u) {
            name = u->firstName.value_or("");
            std::string last = u->lastName.value_or("");
            if (!last.empty()) name += (name.empty() ? "" : " ") + last;
        }
        who = name.empty() ? "user " + std::to_string(now.changedBy) : name;
    }
    std::string when = now.changedAt > 0 ? " on " + serialText(now.changedAt) : "";
    throw libraryError(liberr::kChanged,
                       what + " was changed by " + who + when +
                           " after you read it, so your changes were not saved. Read it again "
                           "to see that change, then make yours.");
}

// --- ColumnList ---

std::shared_ptr<Column> ColumnList::Add(const std::string& name, const std::string& colType,
                                        int32_t width, bool hide, bool autosum,
                                        const std::string& key) {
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

std::shared_ptr<Column> ColumnList::Item(int32_t index) const {
    if (index < 1 || index > Count()) throw Error::standard(err::kSubscript);
    return columns_[static_cast<size_t>(index - 1)];
}

std::shared_ptr<Column> ColumnList::Item(const std::string& key) const {
    auto it = byKey_.find(key);
    if (it == byKey_.end()) throw Error::standard(err::kInvalidCall);
    return it->second;
}

// --- DataSource ---

DataSource::DataSource(std::shared_ptr<Catalogue> catalogue) : catalogue_(std::move(catalogue)) {}

void DataSource::setJet(int16_t v) {
    if (v != 0 && v != 1) throw Error::standard(err::kInvalidProperty);
    jet_ = v;
}

bool DataSource::Save() {
    if (!catalogue_) throw Error::standard(err::kObjectNotSet, kLibrarySource);
    checkRequiredName("The data source's name", name_);
    checkRequiredName("The data source's connection string", connectionString_);
    checkName("The data source's description", description_);
    checkText("The data source's .Net connection string", connectionStringNet_, kMaxShortText);
    if (id_ < 0)
        throw libraryError(liberr::kNotFound,
                           "Data source " + std::to_string(id_) + " does not exist.");
    DataSourceRecord rec{id_,  name_, connectionString_, connectionStringNet_, description_,
                         jet_, {}};
    Catalogue& cat = *catalogue_;
    rec.stamp = cat.change();
    int64_t version = 1;
    int32_t id = cat.write([&] {
        if (rec.id == 0) return cat.store->insertDataSource(rec);
        auto now = cat.store->lockRow(RowKind::DataSource, rec.id);
        if (!now)
            throw libraryError(liberr::kNotFound,
                               "Data source " + std::to_string(rec.id) + " does not exist.");
        cat.checkUnchanged("Data source " + std::to_string(rec.id), rowVersion_, now->stamp);
        cat.store->updateDataSource(rec);
        version = now->stamp.version + 1;
        return rec.id;
    });
    id_ = id;
    rowVersion_ = version;
    return true;
}

bool DataSource::Delete() {
    if (!catalogue_) throw Error::standard(err::kObjectNotSet, kLibrarySource);
    if (id_ <= 0) return false;
    return catalogue_->write([&] { return catalogue_->store->deleteDataSource(id_); });
}

// --- Report ---

Report::Report(std::shared_ptr<Catalogue> catalogue)
    : catalogue_(std::move(catalogue)), excel_(std::make_shared<qel::ExcelSettings>()) {}

void Report::assignFromStore(int32_t id, int32_t idCateg, std::string categoryName,
                             int32_t documentType, int64_t rowVersion) {
    rowVersion_ = rowVersion;
    id_ = id;
    idCateg_ = idCateg;
    categoryName_ = std::move(categoryName);
    documentType_ = documentType;
}

namespace {

void checkDataSourceCopy(const DataSource& ds) {
    checkName("The report's data source name", ds.Name());
    checkName("The report's data source connection string", ds.ConnectionString());
    checkName("The report's data source description", ds.Description());
}

}  // namespace

bool Report::Save() {
    if (id_ <= 0)
        throw libraryError(liberr::kRequired,
                           "This report is not in the catalogue (it has no id), so it cannot be "
                           "saved. Create it in a folder first.");
    checkName("The report's name", name_);
    checkText("The report's file path", filePath_, kMaxShortText);
    checkText("The report's version", version_, kMaxShortText);
    checkText("The report's description", description_, kMaxShortText);
    checkText("The report's exchange location", exchangeLocation_, kMaxShortText);
    checkText("The report's store information", storeInfo_, kMaxShortText);
    if (deleteExistingSheets_ != 0 && deleteExistingSheets_ != 1)
        throw libraryError(liberr::kInvalidValue, "DeleteExistingSheets must be 0 or 1, not " +
                                                      std::to_string(deleteExistingSheets_) + ".");

    ReportRecord rec;
    rec.id = id_;
    rec.name = name_;
    rec.filePath = filePath_;
    rec.version = version_;
    rec.description = description_;
    rec.modified = modified_;
    rec.deleteExistingSheets = deleteExistingSheets_;
    rec.idStoreDocument = idStoreDocument_;
    rec.exchangeLocation = exchangeLocation_;
    rec.storeInfo = storeInfo_;

    const qel::ExcelSettings& x = *excel_;
    checkText("The macro text", x.MacroText(), kMaxLongText);
    checkText("The report title", x.ReportTitle(), kMaxShortText);
    checkText("The sheet name", x.SheetName(), kMaxShortText);
    checkText("The font name", x.FontName(), kMaxShortText);
    checkText("FreezePanes", x.FreezePanes(), kMaxShortText);
    checkText("GroupCols", x.GroupCols(), kMaxShortText);
    if (x.FontSize() < 1 || x.FontSize() > 409)
        throw libraryError(liberr::kInvalidValue, "The font size must lie between 1 and 409, not " +
                                                      std::to_string(x.FontSize()) + ".");
    rec.excel =
        ExcelRecord{x.MacroText(), x.ReportTitle(), x.SheetName(),  x.FontName(),    x.FontSize(),
                    x.GridLines(), x.ToolTips(),    x.AutoFilter(), x.FreezePanes(), x.GroupCols()};
    const ColumnList& cols = *x.Columns();
    rec.columns.reserve(static_cast<size_t>(cols.Count()));
    for (int32_t i = 1; i <= cols.Count(); ++i) {
        const Column& c = *cols.Item(i);
        checkText("A column name", c.Name(), kMaxShortText);
        checkText("A column type", c.ColType(), kMaxShortText);
        rec.columns.push_back({c.Name(), c.ColType(), c.Width(), c.Hide(), c.Autosum()});
    }

    if (data_) {
        DataSettingsRecord d;
        if (const auto& q = data_->Query()) {
            checkText("The SQL text", q->SQLString(), kMaxLongText);
            d.hasQuery = true;
            d.sqlString = q->SQLString();
            d.queryIdReport = q->IdReport();
        }
        if (const auto& ds = data_->DataSource()) {
            checkDataSourceCopy(*ds);
            d.hasDataSource = true;
            d.dataSource.id = ds->IdDataSource();
            d.dataSource.name = ds->Name();
            d.dataSource.connectionString = ds->ConnectionString();
            d.dataSource.description = ds->Description();
        }
        rec.data = std::move(d);
    }

    Catalogue& cat = *catalogue_;
    rec.stamp = cat.change();
    int64_t version = cat.write([&] {
        // The row stays locked to the end of the transaction, so nobody can check it out or
        // save it in between.
        auto now = cat.store->lockRow(RowKind::Document, rec.id);
        if (!now)
            throw libraryError(liberr::kNotFound, "Report " + std::to_string(rec.id) +
                                                      " is no longer in the catalogue.");
        if (now->checkedOutBy != 0 && now->checkedOutBy != cat.idCurrentUser)
            throw libraryError(liberr::kLocked, "Report " + std::to_string(rec.id) +
                                                    " is checked out by another user; it was "
                                                    "not saved.");
        cat.checkUnchanged("Report " + std::to_string(rec.id), rowVersion_, now->stamp);
        cat.store->updateDocument(rec);
        cat.store->replaceColumns(rec.id, rec.columns);
        cat.store->replaceDataSettings(rec.id, rec.data);
        return now->stamp.version + 1;
    });
    rowVersion_ = version;
    return true;
}

bool Report::OpenReport(bool, bool, bool, bool) {
    if (filePath_.empty())
        throw libraryError(liberr::kNothingToOpen,
                           "Report '" + name_ + "' names no workbook to open.");
    std::error_code ec;
    if (!std::filesystem::exists(filePath_, ec))
        throw libraryError(err::kFileNotFound, "File not found: " + filePath_);
    catalogue_->launcher->open(filePath_);
    return true;
}

// --- Category ---

Category::Category(std::shared_ptr<Catalogue> catalogue) : catalogue_(std::move(catalogue)) {}

void Category::assignFromStore(int32_t id, int32_t idParent, int64_t rowVersion) {
    rowVersion_ = rowVersion;
    id_ = id;
    idParent_ = idParent;
}

bool Category::Save() {
    if (id_ <= 0)
        throw libraryError(liberr::kRequired,
                           "This folder is not in the catalogue (it has no id), so it cannot be "
                           "saved. Create it first.");
    checkRequiredName("The folder's name", name_);
    checkText("The folder's description", description_, kMaxShortText);
    Catalogue& cat = *catalogue_;
    Store& store = *cat.store;
    int64_t version = cat.write([&] {
        auto now = store.lockRow(RowKind::Category, id_);
        auto current = store.category(id_);
        if (!now || !current)
            throw libraryError(liberr::kNotFound,
                               "Folder " + std::to_string(id_) + " is no longer in the catalogue.");
        cat.checkUnchanged("Folder " + std::to_string(id_), rowVersion_, now->stamp);
        current->name = name_;
        current->description = description_;
        current->stamp = cat.change();
        store.updateCategory(*current);
        return now->stamp.version + 1;
    });
    rowVersion_ = version;
    return true;
}

}  // namespace qel
