#pragma once
// The history of a report or a library macro's text: every save keeps the state it replaces, so
// the versions are the stored one and each kept one, newest first. Restoring a version saves it
// as a new version through the usual version check.
#include <cstdint>
#include <string>
#include <vector>

#include "library/records.h"

namespace qel {

struct ReportVersion {
    int64_t version = 0;
    int32_t changedBy = 0;  // the user who saved this version, 0 for nobody
    std::string changedByName;
    double changedAt = 0;  // date serial, 0 when not known
    bool current = false;  // the version the catalogue holds now
    ReportRecord state;    // every part that version had
};

struct MacroTextVersion {
    int64_t version = 0;
    int32_t changedBy = 0;
    std::string changedByName;
    double changedAt = 0;
    bool current = false;
    std::string text;
};

// One field of a report that differs between two versions, with both values as the person
// reads them (a connection string with its secrets masked, a flag as "Yes" or "No").
struct FieldChange {
    std::string field;
    std::string before;
    std::string after;
};

// The fields in which `after` differs from `before`, in the order of the panel's tabs: General,
// Database (the SQL text named, not listed: a diff shows it), Excel settings, then each column
// ("Column 3: width"), columns added or removed, and the macro text (named only).
std::vector<FieldChange> changedFields(const ReportRecord& before, const ReportRecord& after);

// "Name, SQL, 2 columns" for a list of changes: what the history shows as a version's change.
std::string changeSummary(const std::vector<FieldChange>& changes);

}  // namespace qel
