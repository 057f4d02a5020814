#pragma once
// A forward-only cursor over rows the library returns. Values are kept column by column in typed
// vectors, so 100,000 rows cost a few flat arrays rather than a Variant per cell; a text column
// keeps all of its texts in one buffer. A field is read by name (a short scan over the few field
// names) or by an index looked up once; a loader that reads many rows reads the typed value
// (isNull, longAt, dateAt, textAt) without making a Variant.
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

    // One column of the result. `null[i]` marks row i as Null; the values of the field's type
    // hold a placeholder there (an empty text). Only the values of the field's type are used:
    // longs, dates, or the texts, which follow one another in `text`, row i's ending at ends[i].
    struct Field {
        std::string name;
        FieldType type = FieldType::Long;
        std::vector<int32_t> longs;
        std::vector<double> dates;
        std::string text;
        std::vector<size_t> ends;
        std::vector<uint8_t> null;

        void addText(std::string_view v) {
            text.append(v);
            ends.push_back(text.size());
        }
        std::string_view textOf(size_t row) const {
            const size_t begin = row == 0 ? 0 : ends[row - 1];
            return std::string_view(text).substr(begin, ends[row] - begin);
        }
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
    // The current row's value of a field of that type, without a Variant: Null reads as 0 or ""
    // (ask isNull first). Past the end 3021, an unknown field 3265, a field of another type 13.
    // A text stays valid while the record set lives.
    bool isNull(int32_t index) const {
        if (!readable(index)) refuse(index);
        return fields_[static_cast<size_t>(index)].null[row_] != 0;
    }
    int32_t longAt(int32_t index) const { return typed(index, FieldType::Long).longs[row_]; }
    double dateAt(int32_t index) const { return typed(index, FieldType::Date).dates[row_]; }
    std::string_view textAt(int32_t index) const {
        return typed(index, FieldType::String).textOf(row_);
    }
    // A Long field's value `ahead` rows after the current one, for a loader that prepares a
    // later row's work: false (and `value` untouched) past the last row or at a Null. The
    // cursor stays where it is; an unknown field 3265, a field of another type 13.
    bool peekLong(int32_t index, size_t ahead, int32_t& value) const;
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
    // A loader reads many values: the checks of a good read are here, the errors out of line.
    bool readable(int32_t index) const {
        return index >= 0 && static_cast<size_t>(index) < fields_.size() && !Eof();
    }
    const Field& typed(int32_t index, FieldType type) const {
        if (readable(index) && fields_[static_cast<size_t>(index)].type == type)
            return fields_[static_cast<size_t>(index)];
        refuse(index);
    }
    // Raises what reading the field now raises: 3265 for an unknown field, 3021 past the end,
    // else 13 (a field of another type).
    [[noreturn]] void refuse(int32_t index) const;
    // 13: the field holds values of another type.
    [[noreturn]] static void wrongType(const Field& f);
};

using RecordSetPtr = std::shared_ptr<RecordSet>;

// Error numbers of record sets.
namespace err {
inline constexpr int32_t kNoCurrentRecord = 3021;  // "Either BOF or EOF is True..."
inline constexpr int32_t kItemNotFound = 3265;     // "Item not found in this collection"
}  // namespace err

}  // namespace qel
