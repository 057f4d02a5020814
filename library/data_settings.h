#pragma once
// A report's database part (its query and its own copy of a data source) and the entries of the
// data source catalogue.
#include <cstdint>
#include <memory>
#include <string>

#include "library/records.h"

namespace qel {

struct Catalogue;

class Query {
  public:
    const std::string& SQLString() const { return sqlString_; }
    void setSQLString(std::string v) { sqlString_ = std::move(v); }
    // The report that owns the query; written by the caller, stored with the report.
    int32_t IdReport() const { return idReport_; }
    void setIdReport(int32_t v) { idReport_ = v; }

  private:
    std::string sqlString_;
    int32_t idReport_ = 0;
};

// A data source: an entry of the catalogue, or a report's copy of one. Save and Delete act on the
// catalogue entry with this object's IdDataSource.
class DataSource {
  public:
    explicit DataSource(std::shared_ptr<Catalogue> catalogue);
    // An entry as the library read it.
    DataSource(std::shared_ptr<Catalogue> catalogue, DataSourceRecord rec);

    int32_t IdDataSource() const { return rec_.id; }
    // Pointing the object at another entry forgets the version it was read at.
    void setIdDataSource(int32_t v) {
        if (v != rec_.id) rec_.stamp = {};
        rec_.id = v;
    }
    const std::string& Name() const { return rec_.name; }
    void setName(std::string v) { rec_.name = std::move(v); }
    const std::string& Description() const { return rec_.description; }
    void setDescription(std::string v) { rec_.description = std::move(v); }
    const std::string& ConnectionString() const { return rec_.connectionString; }
    void setConnectionString(std::string v) { rec_.connectionString = std::move(v); }
    const std::string& ConnectionStringNet() const { return rec_.connectionStringNet; }
    void setConnectionStringNet(std::string v) { rec_.connectionStringNet = std::move(v); }
    // A check box state: 0 or 1; any other value raises error 380 and keeps the old one.
    int16_t Jet() const { return rec_.jet; }
    void setJet(int16_t v);

    // Id 0 adds a new entry and takes its id; an id above 0 rewrites that entry. A missing name
    // or connection string, a "#$#" in the name, connection string or description (they travel
    // packed) or an unknown id raise an error. An entry read from the catalogue that someone else
    // changed since raises the "changed" error; an object that was not read (its id set by
    // hand) rewrites the entry as it is. True when stored.
    //
    // The catalogue keeps both strings without their secret pairs (ConnectionString::IsSecretKey);
    // those go to the person's own credential store, and this object keeps the strings as typed.
    // When they could not be kept there, Save still stores the entry and SecretNote() says so.
    bool Save();
    // Empty, or the message for the person from the last Save about their password.
    const std::string& SecretNote() const { return secretNote_; }

    // The catalogue version this object was read at (or last saved as); 0 when not read.
    int64_t RowVersion() const { return rec_.stamp.version; }
    // Removes the entry with this IdDataSource; False when there is none. Reports keep their own
    // copies, so deleting an entry changes no report.
    bool Delete();

    const DataSourceRecord& record() const { return rec_; }

  private:
    std::shared_ptr<Catalogue> catalogue_;
    DataSourceRecord rec_;
    std::string secretNote_;
};

class DataSettings {
  public:
    // Either may be nothing.
    const std::shared_ptr<qel::Query>& Query() const { return query_; }
    void setQuery(std::shared_ptr<qel::Query> v) { query_ = std::move(v); }
    const std::shared_ptr<qel::DataSource>& DataSource() const { return dataSource_; }
    void setDataSource(std::shared_ptr<qel::DataSource> v) { dataSource_ = std::move(v); }

  private:
    std::shared_ptr<qel::Query> query_;
    std::shared_ptr<qel::DataSource> dataSource_;
};

}  // namespace qel
