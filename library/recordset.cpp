/*
 * Holds the checks and the by-name and by-index reads of a cursor whose values lie in typed
 * vectors, one set per column. finish() fixes the row count that later reads are bounded by, so it
 * must run again after a store fills the fields directly. Fields() and refuse() test the column
 * before the row, so an unknown field is reported even past the end.
 */
#include "library/recordset.h"

#include "library/library_error.h"

namespace qel {

RecordSet::RecordSet(std::vector<Field> fields) : fields_(std::move(fields)) { finish(); }

void RecordSet::finish() {
    // The first column's null marks set the expected count; without columns there are no rows and
    // the cursor starts at Eof.
    rows_ = fields_.empty() ? 0 : fields_[0].null.size();
    // Reads index the null marks and the values without a bounds check, so both need one entry per
    // row. Three rows of text need three ends, a Null row's included.
    for (const auto& f : fields_) {
        size_t n = f.type == FieldType::Long   ? f.longs.size()
                   : f.type == FieldType::Date ? f.dates.size()
                                               : f.ends.size();
        if (f.null.size() != rows_ || n != rows_)
            throw libraryError(err::kInternal, "Record set field '" + f.name +
                                                   "' does not hold one value per row.");
    }
    // closed_ is left alone, so a closed set still reads as Eof after a recount.
    row_ = 0;
}

void RecordSet::checkRow() const {
    if (Eof())
        throw libraryError(err::kNoCurrentRecord,
                           "Either BOF or EOF is True, or the current record has been deleted.");
}

void RecordSet::MoveNext() {
    checkRow();
    ++row_;
}

int32_t RecordSet::FieldIndex(std::string_view name) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name == name) return static_cast<int32_t>(i);
    throw libraryError(err::kItemNotFound,
                       "Item cannot be found in the collection "
                       "corresponding to the requested name or ordinal: " +
                           std::string(name) + ".");
}

const std::string& RecordSet::FieldName(int32_t index) const {
    if (index < 0 || index >= FieldCount())
        throw libraryError(err::kItemNotFound, "No field " + std::to_string(index) + ".");
    return fields_[static_cast<size_t>(index)].name;
}

Variant RecordSet::Fields(std::string_view name) const { return Fields(FieldIndex(name)); }

Variant RecordSet::Fields(int32_t index) const {
    // Called only for its range check; the name is dropped.
    FieldName(index);
    checkRow();
    const Field& f = fields_[static_cast<size_t>(index)];
    if (f.null[row_]) return Variant::null();
    switch (f.type) {
        case FieldType::Long:
            return Variant(f.longs[row_]);
        case FieldType::Date:
            return Variant::date(f.dates[row_]);
        case FieldType::String:
            return Variant(std::string(f.textOf(row_)));
    }
    return Variant::null();
}

// Repeats the two checks in order to find which one failed; when both pass, only the type can be
// wrong.
void RecordSet::refuse(int32_t index) const {
    FieldName(index);
    checkRow();
    wrongType(fields_[static_cast<size_t>(index)]);
}

void RecordSet::wrongType(const Field& f) {
    throw libraryError(err::kTypeMismatch,
                       "Field '" + f.name + "' does not hold values of that type.");
}

bool RecordSet::peekLong(int32_t index, size_t ahead, int32_t& value) const {
    FieldName(index);
    const Field& f = fields_[static_cast<size_t>(index)];
    if (f.type != FieldType::Long) wrongType(f);
    // At row 2 of 5, ahead 2 reads row 4, and ahead 3 gives row 5 and false.
    const size_t row = row_ + ahead;
    if (closed_ || row >= rows_ || f.null[row]) return false;
    value = f.longs[row];
    return true;
}

}  // namespace qel
