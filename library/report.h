#pragma once
// A document of the catalogue: a report (type 0) or a stored document (type 1). The properties
// change this object only; Save stores all of them in one transaction.
#include <cstdint>
#include <memory>
#include <string>

#include "library/data_settings.h"
#include "library/excel_settings.h"
#include "library/records.h"

namespace qel {

struct Catalogue;

class Report {
  public:
    explicit Report(std::shared_ptr<Catalogue> catalogue);
    // A report as the library read it, with its Excel settings, columns and data settings.
    Report(std::shared_ptr<Catalogue> catalogue, ReportRecord stored);

    // 0 for a blank report that is not in the catalogue.
    int32_t IdReport() const { return rec_.id; }
    int32_t IdCateg() const { return rec_.idCateg; }
    // The folder's name as it was when the report was read.
    const std::string& CategoryName() const { return rec_.categoryName; }
    int32_t DocumentType() const { return rec_.documentType; }

    const std::string& Name() const { return rec_.name; }
    void setName(std::string v) { rec_.name = std::move(v); }
    const std::string& FilePath() const { return rec_.filePath; }
    void setFilePath(std::string v) { rec_.filePath = std::move(v); }
    const std::string& Version() const { return rec_.version; }
    void setVersion(std::string v) { rec_.version = std::move(v); }
    const std::string& Description() const { return rec_.description; }
    void setDescription(std::string v) { rec_.description = std::move(v); }
    // The change time, a date serial (days since 30 Dec 1899).
    double Modified() const { return rec_.modified; }
    void setModified(double v) { rec_.modified = v; }
    int32_t DeleteExistingSheets() const { return rec_.deleteExistingSheets; }
    void setDeleteExistingSheets(int32_t v) { rec_.deleteExistingSheets = v; }

    // Never nothing.
    const std::shared_ptr<qel::ExcelSettings>& ExcelSettings() const { return excel_; }
    // Nothing when the report has no database part.
    const std::shared_ptr<qel::DataSettings>& DataSettings() const { return data_; }
    void setDataSettings(std::shared_ptr<qel::DataSettings> v) { data_ = std::move(v); }

    // Where a stored document lives in its document store.
    int32_t IdStoreDocument() const { return rec_.idStoreDocument; }
    void setIdStoreDocument(int32_t v) { rec_.idStoreDocument = v; }
    const std::string& ExchangeLocation() const { return rec_.exchangeLocation; }
    void setExchangeLocation(std::string v) { rec_.exchangeLocation = std::move(v); }
    const std::string& StoreInfo() const { return rec_.storeInfo; }
    void setStoreInfo(std::string v) { rec_.storeInfo = std::move(v); }

    // Stores every part: the fields above, DeleteExistingSheets, the Excel settings with every
    // column and the macro text, and the data settings (query and data-source copy), all or
    // nothing. A blank report (id 0), a report that is gone, bad text (not UTF-8, over the size
    // limit, "#$#" in the name or the data-source copy) raise an error and store nothing, and so
    // does a report checked out by another user than the library's current one. True when stored.
    bool Save();

    // Opens the report's workbook (FilePath) for the person. The four flags are accepted for the
    // callers' sake; opening the workbook is all this library does with a report. An empty path
    // raises "nothing to open", a missing file error 53. True when the desktop was asked.
    bool OpenReport(bool showWindow, bool runQuery, bool activate, bool readOnly);

    // The catalogue version this object was read at (or last saved as). Save refuses, with
    // the "changed" error, when the stored report has moved on since: someone else saved it.
    int64_t RowVersion() const { return rec_.stamp.version; }
    // Bases the next Save on the report as `shown` was read (or last saved): a caller that reads
    // the report again just before saving passes what the person was shown, so that a save by
    // someone else in between is refused rather than overwritten. Another report, or one not
    // read from the catalogue, changes nothing.
    void basedOn(const Report& shown);

    // Every part as the store takes it.
    ReportRecord record() const;

  private:
    std::shared_ptr<Catalogue> catalogue_;
    // The report's own fields and its row stamp; its Excel settings, columns and data settings
    // live in the objects below, and record() puts them together.
    ReportRecord rec_;
    std::shared_ptr<qel::ExcelSettings> excel_;
    std::shared_ptr<qel::DataSettings> data_;
};

// A folder of the catalogue.
class Category {
  public:
    explicit Category(std::shared_ptr<Catalogue> catalogue);
    // A folder as the library read it.
    Category(std::shared_ptr<Catalogue> catalogue, CategoryRecord stored);

    // 0 for a blank category that is not in the catalogue.
    int32_t IdCateg() const { return rec_.id; }
    // 0 at the top level.
    int32_t IdParent() const { return rec_.idParent; }
    const std::string& Name() const { return rec_.name; }
    void setName(std::string v) { rec_.name = std::move(v); }
    const std::string& Description() const { return rec_.description; }
    void setDescription(std::string v) { rec_.description = std::move(v); }

    // Stores the name and the description. A blank category (id 0), an unknown id, an empty name
    // or bad text raise an error, and so does a folder someone else changed since this object
    // was read. True when stored.
    bool Save();

    // The catalogue version this object was read at (or last saved as).
    int64_t RowVersion() const { return rec_.stamp.version; }
    // Bases the next Save on the folder as `shown` was read (see Report::basedOn).
    void basedOn(const Category& shown);

  private:
    std::shared_ptr<Catalogue> catalogue_;
    CategoryRecord rec_;
};

}  // namespace qel
