#pragma once
// The sample a new catalogue is seeded with, so that a first start shows something real:
// folders, reports with SQL, columns and sheet settings, links both ways, data sources, macro
// categories and macros with texts and references, a stored document, a report checked out by
// another user, one in the recycle bin, and a small SQLite database of sales that the reports
// query.
#include <cstdint>
#include <string>
#include <vector>

namespace qel {
class Application;
}

namespace qel::host {

// Writes the sample sales database (regions, customers, products, sales) at `path`. An
// existing file is replaced. Errors are raised as qel::Error.
void createSalesDatabase(const std::string& path);

// The sample report large enough to watch a run.
inline constexpr const char* kLargeSampleReport = "Order lines, simulated";

struct SampleCatalogue {
    int32_t idUser = 0;        // the user a first start works as
    int32_t idOtherUser = 0;   // has one report checked out
    int32_t idShowcase = 0;    // a report with every tab filled
    int32_t idCheckedOut = 0;  // checked out by the other user
    int32_t idStoredDocument = 0;
    int32_t idSalesSource = 0;  // the data source of the sales database
    int32_t idLarge = 0;        // a million rows, to watch a run
    // Every sample report of type 0 outside the recycle bin but the large one.
    std::vector<int32_t> reports;
    std::string salesDatabase;
};

// True when the catalogue holds no document, no user and no folder besides the two it is made
// with: a catalogue that was just created.
bool isEmptyCatalogue(Application& app);

// Seeds the catalogue. The sales database, workbooks and the stored document's file go into
// `filesDir` (made when missing), named after `stem`. Leaves the library's current user as it
// found it.
SampleCatalogue seedSample(Application& app, const std::string& filesDir,
                           const std::string& stem = "catalogue");

// The connection string of a data source over an SQLite database file, and back; empty when
// the text is no such connection string.
std::string sqliteConnectionString(const std::string& path);
std::string sqlitePathOf(const std::string& connectionString);

}  // namespace qel::host
