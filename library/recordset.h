#pragma once
// A forward-only cursor over rows the library returns. Values are kept column by column in typed
// vectors, so 100,000 rows cost a few flat arrays rather than a Variant per cell; a field is read
// by name (a short scan over the few field names) or by an index looked up once.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/variant.h"

namespace qel {

class RecordSet {
  public:
    enum class FieldType { Long, Date, String };

    // One column of the result. `null[i]` marks row i as Null; the value vector of the field's
    // type holds a placeholder there. Only the vector of the field's type is used.
    struct Field {
        std::string name;
        FieldType type = FieldType::Long;
        std::vector<int32_t> longs;
        std::vector<double> dates;
        std::vector<std::string> strings;
        std::vector<uint8_t> null;
    };

    RecordSet() = default;
    explicit RecordSet(std::vector<Field> fields);

    // The "EOF" of a record set: True once the cursor has passed the last row (at once for an
    // empty result). Spelled Eof because EOF is a macro of the C library.
    bool Eof() const { return closed_ || row_ >= rows_; }
    void MoveNext();
    // The current row's value: Long, Date (a date serial) or String, or Null. Reading past the
    // end or an unknown field raises an error (3021 / 3265, as data-access record sets do).
    Variant Fields(std::string_view name) const;
    Variant Fields(int32_t index) const;
    // The position of a field by name, to read many rows without a name lookup each time.
    int32_t FieldIndex(std::string_view name) const;
    int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
    const std::string& FieldName(int32_t index) const;
    int64_t RecordCount() const { return static_cast<int64_t>(rows_); }
    void Close() { closed_ = true; }
    bool isClosed() const { return closed_; }

    // Direct access for the stores that fill a record set.
    std::vector<Field>& fields() { return fields_; }
    const std::vector<Field>& fields() const { return fields_; }
    // Recounts the rows after the fields were filled; every field must hold the same number.
    void finish();

  private:
    std::vector<Field> fields_;
    size_t rows_ = 0;
    size_t row_ = 0;
    bool closed_ = false;

    void checkRow() const;
};

using RecordSetPtr = std::shared_ptr<RecordSet>;

// Error numbers of record sets.
namespace err {
inline constexpr int32_t kNoCurrentRecord = 3021;  // "Either BOF or EOF is True..."
inline constexpr int32_t kItemNotFound = 3265;     // "Item not found in this collection"
}  // namespace err

}  // namespace qel
