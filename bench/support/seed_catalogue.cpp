#include "bench/support/seed_catalogue.h"

#include <sqlite3.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "bench/support/bench_helpers.h"
#include "library/application.h"
#include "library/sqlite_store.h"

namespace qel::bench {

namespace {

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
}

void exec(sqlite3* db, const std::string& text) {
    check(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), db);
}

// The files of this run, named after the process so that two runs on one machine keep apart,
// and removed when the run ends.
struct RunFiles {
    std::map<CatalogueShape, std::string> made;
    ~RunFiles() {
        std::error_code ignored;
        for (const auto& [shape, path] : made)
            for (const char* suffix : {"", "-wal", "-shm"})
                std::filesystem::remove(path + suffix, ignored);
    }
};

}  // namespace

std::string seededCatalogue(const CatalogueShape& shape) {
    static RunFiles files;
    std::map<CatalogueShape, std::string>& made = files.made;
    if (auto it = made.find(shape); it != made.end()) return it->second;
    const int64_t n = shape.reports;
    std::string path =
        (std::filesystem::temp_directory_path() /
         ("qel_bench_" + std::to_string(getpid()) + "_" + std::to_string(n) + "_" +
          std::to_string(shape.macroCategories) + "_" + std::to_string(shape.macros) + ".db"))
            .string();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    made[shape] = path;  // removed at the end from here on

    // A copy of a kept seed, when one of this shape and schema is there.
    std::string kept;
    if (const char* dir = std::getenv("QELDOCPROP_BENCH_CACHE"); dir && *dir) {
        kept = (std::filesystem::path(dir) /
                ("qel_bench_schema" + std::to_string(kCatalogueSchemaVersion) + "_" +
                 std::to_string(n) + "_" + std::to_string(shape.macroCategories) + "_" +
                 std::to_string(shape.macros) + ".db"))
                   .string();
        if (std::filesystem::exists(kept)) {
            std::filesystem::copy_file(kept, path);
            return path;
        }
    }

    { SqliteStore schema(path); }  // the schema, exactly as the library makes it

    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    exec(db, "PRAGMA synchronous = OFF; BEGIN");
    exec(db,
         "INSERT INTO users (first_name, last_name) VALUES ('Ann','Lee'),('Bob',NULL),"
         "(NULL,'Ray'),('Cy','Dee')");
    const int64_t folders = n / 100 > 10 ? n / 100 : 10;
    const int64_t top = folders / 10, binned = folders / 100 > 0 ? folders / 100 : 1;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO categories (id, parent_id, name) VALUES (?, ?, ?)", -1, &st,
                       nullptr);
    for (int64_t i = 0; i < folders; ++i) {
        // The first folders in the bin, a tenth at the top, the rest below those.
        int64_t parent = i < binned ? 2 : i < top ? 1 : 100 + top / 2 + i % (top - top / 2);
        std::string name = "Folder " + std::to_string((i * 7919) % folders);
        sqlite3_bind_int64(st, 1, 100 + i);
        sqlite3_bind_int64(st, 2, parent);
        sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(st), db);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db,
                       "INSERT INTO documents (id, category_id, name, modified, checked_out_by,"
                       " file_path, description) VALUES (?, ?, ?, ?, ?, ?, ?)",
                       -1, &st, nullptr);
    for (int64_t i = 1; i <= n; ++i) {
        std::string name = "Quarterly report " + std::to_string((i * 104729) % n);
        std::string file = "/srv/reports/" + name + ".xlsx";
        sqlite3_bind_int64(st, 1, i);
        sqlite3_bind_int64(st, 2, i == kLinkedReport ? 1 : 100 + (i % folders));
        sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 4, 45000.0 + static_cast<double>(i) / 1000.0);
        if (i % 20 == 0)
            sqlite3_bind_int64(st, 5, 1 + (i / 20) % 4);
        else
            sqlite3_bind_null(st, 5);
        sqlite3_bind_text(st, 6, file.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 7, "A seeded report", -1, SQLITE_STATIC);
        check(sqlite3_step(st), db);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(db, "INSERT INTO document_links (kind, document_id, linked_id) SELECT 'R', " +
                 std::to_string(kLinkedReport) + ", id FROM documents WHERE id > " +
                 std::to_string(kLinkedReport) + " ORDER BY id LIMIT " + std::to_string(n / 10));
    exec(db, "INSERT INTO document_links (kind, document_id, linked_id) SELECT 'W', " +
                 std::to_string(kLinkedReport) + ", id FROM documents WHERE id > " +
                 std::to_string(kLinkedReport) + " ORDER BY id DESC LIMIT " +
                 std::to_string(n / 10));
    if (shape.macroCategories > 0) {
        const std::string cats = std::to_string(shape.macroCategories);
        exec(db, "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                     cats +
                     ") INSERT INTO macro_categories (id, name) SELECT i, 'Macro category ' || i "
                     "FROM c");
        exec(db, "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                     std::to_string(shape.macros) +
                     ") INSERT INTO macros (id, category_id, name, macro_text) SELECT i, 1 + i % " +
                     cats + ", 'Macro ' || ((i * 7919) % " + std::to_string(shape.macros) +
                     "), 'Sub M()' FROM c");
    }
    exec(db, "COMMIT; ANALYZE; PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    // The reports the benchmarks read whole carry their 500 columns and a query from the start,
    // saved through the library, so no benchmark depends on another having saved them.
    {
        auto app = Application::open("sqlite:" + path);
        for (int32_t id : {kLinkedReport, kEditedReport})
            if (id <= n) reportWith500Columns(*app, id)->Save();
    }
    if (!kept.empty()) {
        // The log folded into the file first, so that the file alone is the whole seed. It is
        // written under a name of this run's and renamed, so a reader never sees half of it.
        check(sqlite3_open(path.c_str(), &db), db);
        exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        sqlite3_close(db);
        const std::string part = kept + "." + std::to_string(getpid());
        std::filesystem::create_directories(std::filesystem::path(kept).parent_path());
        std::filesystem::copy_file(path, part, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(part, kept);
    }
    return path;
}

}  // namespace qel::bench
