#pragma once
// Errors the report library raises, and the size limits it enforces on texts. Every library error
// carries the source "QEL" and a description that names the field or id involved.
#include <cstddef>
#include <cstdint>
#include <string>

#include "toolkit/error.h"

namespace qel {

inline constexpr const char* kLibrarySource = "QEL";

namespace liberr {
// Library errors live above the object-error base, as the library's numbers always have.
inline constexpr int32_t kBase = -2147221504;             // vbObjectError
inline constexpr int32_t kCatalogueBusy = kBase + 1001;   // another program holds the catalogue
inline constexpr int32_t kCatalogue = kBase + 1002;       // the catalogue cannot be read or written
inline constexpr int32_t kSchemaTooNew = kBase + 1003;    // written by a newer library
inline constexpr int32_t kNotFound = kBase + 1004;        // no entry with that id
inline constexpr int32_t kInvalidText = kBase + 1005;     // not UTF-8, or a "#$#" in a name
inline constexpr int32_t kTextTooLong = kBase + 1006;     // over the limit below
inline constexpr int32_t kRequired = kBase + 1007;        // a required value is missing
inline constexpr int32_t kInvalidValue = kBase + 1008;    // a value outside its range
inline constexpr int32_t kLocked = kBase + 1009;          // checked out by another user
inline constexpr int32_t kNothingToOpen = kBase + 1010;   // no file named to open
inline constexpr int32_t kLaunch = kBase + 1011;          // the desktop could not open it
inline constexpr int32_t kTemplate = kBase + 1012;        // the workbook could not be written
inline constexpr int32_t kChanged = kBase + 1013;         // changed by someone else since read
inline constexpr int32_t kConnectionLost = kBase + 1014;  // the catalogue server went away
// Running a report.
inline constexpr int32_t kConnect = kBase + 1015;        // the data source could not be reached
inline constexpr int32_t kQuery = kBase + 1016;          // the report's query failed
inline constexpr int32_t kCancelled = kBase + 1017;      // the run was cancelled
inline constexpr int32_t kRowLimit = kBase + 1018;       // more rows than the run may write
inline constexpr int32_t kDriverRefused = kBase + 1019;  // a driver or key refused before loading
inline constexpr int32_t kWorkbookWrite = kBase + 1020;  // the output workbook could not be written
// The job queue of a shared catalogue.
inline constexpr int32_t kNeedsSharedCatalogue = kBase + 1021;  // the queue is PostgreSQL's only
inline constexpr int32_t kWorkerLost =
    kBase + 1022;  // the job's worker stopped giving signs of life
// Personal credentials of data sources.
inline constexpr int32_t kCredentials = kBase + 1023;  // the person's store cannot be used
// Rights of a shared catalogue.
inline constexpr int32_t kNotAllowed = kBase + 1024;  // the person's rights do not allow it
// The person's own passwords.
inline constexpr int32_t kNoPassword = kBase + 1025;  // the database asks a password not given
}  // namespace liberr

// Size limits, in bytes of UTF-8. Longer texts are refused, never cut.
inline constexpr size_t kMaxLongText = size_t{16} * 1024 * 1024;  // SQL and macro texts
inline constexpr size_t kMaxShortText = size_t{64} * 1024;        // every other text

// An error of the library with the source "QEL".
Error libraryError(int32_t number, std::string description);

}  // namespace qel
