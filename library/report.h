#pragma once
// A document of the catalogue: a report (type 0) or a stored document (type 1). The properties
// change this object only; Save stores all of them in one transaction.
#include <cstdint>
#include <memory>
#include <string>

#include "library/data_settings.h"
#include "library/excel_settings.h"

namespace qel {

struct Catalogue;

class Report {
  public:
    explicit Report(std::shared_ptr<Catalogue> catalogue);

    // 0 for a blank report that is not in the catalogue.
    int32_t IdReport() const { return id_; }
    int32_t IdCateg() const { return idCateg_; }
    // The folder's name as it was when the report was read.
    const std::string& CategoryName() const { return categoryName_; }
    int32_t DocumentType() const { return documentType_; }

    const std::string& Name() const { return name_; }
    void setName(std::string v) { name_ = std::move(v); }
    const std::string& FilePath() const { return filePath_; }
    void setFilePath(std::string v) { filePath_ = std::move(v); }
    const std::string& Version() const { return version_; }
    void setVersion(std::string v) { version_ = std::move(v); }
    const std::string& Description() const { return description_; }
    void setDescription(std::string v) { description_ = std::move(v); }
    // The change time, a date serial (days since 30 Dec 1899).
    double Modified() const { return modified_; }
    void setModified(double v) { modified_ = v; }
    int32_t DeleteExistingSheets() const { return deleteExistingSheets_; }
    void setDeleteExistingSheets(int32_t v) { deleteExistingSheets_ = v; }

    // Never nothing.
    const std::shared_ptr<qel::ExcelSettings>& ExcelSettings() const { return excel_; }
    // Nothing when the report has no database part.
    const std::shared_ptr<qel::DataSettings>& DataSettings() const { return data_; }
    void setDataSettings(std::shared_ptr<qel::DataSettings> v) { data_ = std::move(v); }

    // Where a stored document lives in its document store.
    int32_t IdStoreDocument() const { return idStoreDocument_; }
    void setIdStoreDocument(int32_t v) { idStoreDocument_ = v; }
    const std::string& ExchangeLocation() const { return exchangeLocation_; }
    void setExchangeLocation(std::string v) { exchangeLocation_ = std::move(v); }
    const std::string& StoreInfo() const { return storeInfo_; }
    void setStoreInfo(std::string v) { storeInfo_ = std::move(v); }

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
    int64_t RowVersion() const { return rowVersion_; }
    // Bases the next Save on another version: a caller that re-reads the report just before
    // saving gives the version the person was shown, so that a save in between is caught.
    void setRowVersion(int64_t v) { rowVersion_ = v; }

    // Used by the library to fill an object it read.
    void assignFromStore(int32_t id, int32_t idCateg, std::string categoryName,
                         int32_t documentType, int64_t rowVersion = 0);

  private:
    std::shared_ptr<Catalogue> catalogue_;
    int32_t id_ = 0;
    int32_t idCateg_ = 0;
    std::string categoryName_;
    int32_t documentType_ = 0;
    std::string name_;
    std::string filePath_;
    std::string version_;
    std::string description_;
    double modified_ = 0;
    int32_t deleteExistingSheets_ = 0;
    std::shared_ptr<qel::ExcelSettings> excel_;
    std::shared_ptr<qel::DataSettings> data_;
    int32_t idStoreDocument_ = 0;
    std::string exchangeLocation_;
    std::string storeInfo_;
    int64_t rowVersion_ = 0;
};

// A folder of the catalogue.
class Category {
  public:
    explicit Category(std::shared_ptr<Catalogue> catalogue);

    // 0 for a blank category that is not in the catalogue.
    int32_t IdCateg() const { return id_; }
    // 0 at the top level.
    int32_t IdParent() const { return idParent_; }
    const std::string& Name() const { return name_; }
    void setName(std::string v) { name_ = std::move(v); }
    const std::string& Description() const { return description_; }
    void setDescription(std::string v) { description_ = std::move(v); }

    // Stores the name and the description. A blank category (id 0), an unknown id, an empty name
    // or bad text raise an error, and so does a folder someone else changed since this object
    // was read. True when stored.
    bool Save();

    // The catalogue version this object was read at (or last saved as).
    int64_t RowVersion() const { return rowVersion_; }
    // Bases the next Save on another version (see Report::setRowVersion).
    void setRowVersion(int64_t v) { rowVersion_ = v; }

    void assignFromStore(int32_t id, int32_t idParent, int64_t rowVersion = 0);

  private:
    std::shared_ptr<Catalogue> catalogue_;
    int32_t id_ = 0;
    int32_t idParent_ = 0;
    std::string name_;
    std::string description_;
    int64_t rowVersion_ = 0;
};

}  // namespace qel
