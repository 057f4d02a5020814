// The PostgreSQL store against the SQLite store on the library benchmark's operations, and each
// store against the raw SQL the operation sent, in one run: BM_Pg<Op> / BM_Pg<Op>_Baseline and
// BM_Sqlite<Op> / BM_Sqlite<Op>_Baseline. A baseline is what one library call sent to its store,
// captured from the library's own connection and replayed on a raw one that reads every column
// of every row (libpq: support/pg_replay, transaction control included; SQLite:
// support/sql_replay); the counter "statements" says how many. The report save's baselines are
// the statements the store sends, written out (a replay of captured writes would find the row
// versions moved). The PostgreSQL figures need a server: QELDOCPROP_BENCH_PG or
// QELDOCPROP_TEST_PG (postgresql://user@host:port/dbname, password in PGPASSWORD or ~/.pgpass);
// without one they are skipped. The catalogues are seeded alike: n reports, n/100 folders, n/10
// links on report 1, n/2 macros, every 20th report checked out, report 7 with 500 columns. The
// PostgreSQL one lives in a schema of its own, dropped at the end; the SQLite file and the schema
// carry the process id.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include "bench/support/bench_helpers.h"
#include "bench/support/pg_replay.h"
#include "bench/support/sql_replay.h"
#include "library/application.h"
#include "library/postgres_store.h"
#include "library/sqlite_store.h"
#include "toolkit/process_heap.h"

using namespace qel;

namespace {

// Both seeds write the links with a literal 1 as document_id, so this value has to change together
// with them; otherwise RelatedLinked would ask for a report the seeds gave no links.
constexpr int32_t kLinked = 1;  // the report that carries the links
constexpr int32_t kEdited = 7;  // the report read and saved
// Names of this run's own, so that two runs on one machine or server keep apart.
const std::string kRun = std::to_string(getpid());
// Has to stay below kRun: objects at namespace scope in one file are initialised in the order they
// are written. The name goes unquoted into SQL and into connection options, so it is kept to
// lower-case letters, digits and underscores.
const std::string kSchema = "qel_bench_" + kRun;

// The first variable that is set and not empty wins, so the bench variable overrides the test one.
// An empty result means "no server", and callers test for that before they build an address from
// it.
std::string server() {
    for (const char* name : {"QELDOCPROP_BENCH_PG", "QELDOCPROP_TEST_PG"})
        if (const char* v = std::getenv(name); v && *v) return v;
    return "";
}

// The options parameter makes each session opened with this address look up unqualified table
// names in the run's schema, so the seed and the baselines need no schema prefix. %3D is an
// encoded equals sign, which keeps the setting inside the parameter's value. An address without a
// query gets "?options=...", one that already has parameters gets "&options=...".
std::string pgAddress() {
    std::string s = server();
    return s + (s.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" +
           kSchema;
}

// The caller owns the connection. Raising the message level keeps notices, such as the one DROP
// SCHEMA IF EXISTS gives for a schema that is not there, out of the benchmark's output.
PGconn* pgConnect(const std::string& address) {
    PGconn* c = PQconnectdb(address.c_str());
    if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
    PQclear(PQexec(c, "SET client_min_messages = warning"));
    return c;
}

// Takes several statements in one text, since PQexec uses the simple protocol: it stops at the
// first one that fails and returns the last result, so one status check covers them all. The
// message is copied before PQclear because the result owns its text.
void pgExec(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    ExecStatusType st = PQresultStatus(r);
    std::string message = PQresultErrorMessage(r);
    PQclear(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(message);
}

// The seed, written once for both dialects: {n}, {folders}, {links}, {macros} are filled in.
std::string fill(std::string text, int64_t n) {
    // For n = 100,000 this gives 1,000 folders, 100 of them at the top, 10,000 links and 50,000
    // macros. {top} is at least 1 because the seeds use it as a divisor in i % {top}.
    const std::map<std::string, int64_t> values{{"{n}", n},
                                                {"{folders}", n / 100},
                                                {"{top}", n / 1000 ? n / 1000 : 1},
                                                {"{links}", n / 10},
                                                {"{macros}", n / 2}};
    // Each search starts again from the front, so a placeholder used several times is replaced
    // everywhere. It ends because the digits put in can never form a placeholder again.
    for (const auto& [key, value] : values)
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), std::to_string(value));
    return text;
}

// The ids 1 to 4 are the ones the documents' checked_out_by expression yields, 1 + (i / 20) % 4:
// report 20 gets user 2 and report 80 gets user 1 again. Users 2 and 3 lack a last or a first
// name, so both kinds of partial name occur in the lists.
const char* kSeedUsers =
    "INSERT INTO users (id, first_name, last_name) VALUES (1,'Ann','Lee'),(2,'Bob',NULL),"
    "(3,NULL,'Ray'),(4,'Cy','Dee');";
// Parent: a tenth of the folders at the top, the rest below them.
const char* kSeedPg =
    "INSERT INTO categories (id, parent_id, name) SELECT 100 + i, CASE WHEN i < {top} THEN 1"
    " ELSE 100 + i % {top} END, 'Folder ' || ((i * 7919) % {folders}) FROM"
    " generate_series(0::bigint, {folders} - 1) i;"
    "INSERT INTO documents (id, category_id, name, modified, checked_out_by, file_path,"
    " description) SELECT i, 100 + i % {folders}, 'Report ' || ((i * 104729) % {n}),"
    " 45000.0 + i / 1000.0, CASE WHEN i % 20 = 0 THEN 1 + (i / 20) % 4 END,"
    " '/srv/reports/Report ' || ((i * 104729) % {n}) || '.xlsx', 'A seeded report'"
    " FROM generate_series(1::bigint, {n}) i;"
    "INSERT INTO document_links (kind, document_id, linked_id) SELECT 'R', 1, i"
    " FROM generate_series(2, {links} + 1) i;"
    "INSERT INTO macro_categories (id, name) SELECT i, 'Macro category ' || i"
    " FROM generate_series(1, 50) i;"
    "INSERT INTO macros (id, category_id, name, macro_text) SELECT i, 1 + i % 50,"
    " 'Macro ' || ((i * 7919) % {macros}), 'Sub M()' FROM generate_series(1::bigint, {macros}) i;"
    "ANALYZE;";
// Has to produce the same rows as kSeedPg, with recursive queries in place of generate_series, or
// the two stores are no longer compared on equal data. With 1,000 folders, i * 7919 % 1000 gives
// 919 for folder 1 and 838 for folder 2: each name occurs once, but not in id order. The
// PostgreSQL text casts the documents' series to bigint because 100,000 * 104,729 does not fit 32
// bits; SQLite's integers are 64 bits wide anyway.
const char* kSeedSqlite =
    "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < {folders} - 1)"
    " INSERT INTO categories (id, parent_id, name) SELECT 100 + i, CASE WHEN i < {top} THEN 1"
    " ELSE 100 + i % {top} END, 'Folder ' || ((i * 7919) % {folders}) FROM s;"
    "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < {n})"
    " INSERT INTO documents (id, category_id, name, modified, checked_out_by, file_path,"
    " description) SELECT i, 100 + i % {folders}, 'Report ' || ((i * 104729) % {n}),"
    " 45000.0 + i / 1000.0, CASE WHEN i % 20 = 0 THEN 1 + (i / 20) % 4 END,"
    " '/srv/reports/Report ' || ((i * 104729) % {n}) || '.xlsx', 'A seeded report' FROM s;"
    "WITH RECURSIVE s(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM s WHERE i < {links} + 1)"
    " INSERT INTO document_links (kind, document_id, linked_id) SELECT 'R', 1, i FROM s;"
    "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 50)"
    " INSERT INTO macro_categories (id, name) SELECT i, 'Macro category ' || i FROM s;"
    "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < {macros})"
    " INSERT INTO macros (id, category_id, name, macro_text) SELECT i, 1 + i % 50,"
    " 'Macro ' || ((i * 7919) % {macros}), 'Sub M()' FROM s;"
    "ANALYZE;";

// The library's connections and the raw ones onto the same data, for one size. An empty pg is the
// sign that no server was named.
struct Catalogues {
    std::shared_ptr<Application> sqlite, pg;
    std::string sqlitePath;
    sqlite3* rawSqlite = nullptr;
    PGconn* rawPg = nullptr;
    // Maps an SQL text to the name it was prepared under. Prepared statements belong to one
    // session, so the map is valid for this rawPg only and must not be shared between connections.
    std::map<std::string, std::string> pgPrepared;
    std::map<std::string, sqlite3_stmt*> sqlitePrepared;
};

std::vector<std::string> madeFiles;  // the SQLite catalogues, removed at the end

// Builds the catalogue on the first request for a size and hands out the same one afterwards.
// References stay valid while other sizes are added, because a std::map does not move its entries.
// Benchmarks call this ahead of their timed loop, so seeding is not measured.
Catalogues& cataloguesFor(int64_t n) {
    static std::map<int64_t, Catalogues> made;
    auto it = made.find(n);
    if (it != made.end()) return it->second;
    Catalogues& c = made[n];
    std::string path = (std::filesystem::temp_directory_path() /
                        ("qel_postgres_bench_" + kRun + "_" + std::to_string(n) + ".db"))
                           .string();
    // A file left by an earlier process with the same id would make the seed's fixed ids collide.
    // The -wal and -shm files go with it, since they belong to that old database. Removing a file
    // that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    madeFiles.push_back(path);
    { SqliteStore schema(path); }
    sqlite3_open(path.c_str(), &c.rawSqlite);
    bench::addCatalogueFunctions(c.rawSqlite);
    // The seed inserts into tables it does not create, so the store above has to have set up the
    // schema first. One transaction around it spares a commit for each statement, and its final
    // ANALYZE gives the query planner statistics on the full tables.
    std::string seed = std::string("BEGIN;") + kSeedUsers + fill(kSeedSqlite, n) + "COMMIT;";
    char* msg = nullptr;
    if (sqlite3_exec(c.rawSqlite, seed.c_str(), nullptr, nullptr, &msg) != SQLITE_OK)
        throw std::runtime_error(msg ? msg : "sqlite seed failed");
    // The setting belongs to this connection, whose commits the save baseline times. It comes
    // after the seed's COMMIT because SQLite does not change it inside a transaction.
    sqlite3_exec(c.rawSqlite, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    // The library's connections are traced, so that a baseline can replay what an operation sent.
    bench::installSqlCapture();
    c.sqlite = Application::open("sqlite:" + path);
    c.sqlitePath = path;
    // The read report carries its 500 columns from the start, whichever benchmark runs first.
    bench::reportWith500Columns(*c.sqlite, kEdited)->Save();
    if (!server().empty()) {
        // Connects with the plain address, as the schema is only being made here. The order
        // matters: first the schema, then the store's tables in it, then the seed on the raw
        // connection, and the library's own connection once the data is there.
        PGconn* admin = pgConnect(server());
        pgExec(admin, std::string("DROP SCHEMA IF EXISTS ") + kSchema + " CASCADE; CREATE SCHEMA " +
                          kSchema);
        PQfinish(admin);
        { PostgresStore schema(pgAddress()); }
        c.rawPg = pgConnect(pgAddress());
        pgExec(c.rawPg, std::string("BEGIN;") + kSeedUsers + fill(kSeedPg, n) + "COMMIT;");
        c.pg = Application::open(pgAddress());
        bench::reportWith500Columns(*c.pg, kEdited)->Save();
    }
    return c;
}

// Steps through every row and touches every column, the least any reader does.
int64_t pgRead(Catalogues& c, const std::string& sql, const std::vector<std::string>& params) {
    // The lookup inserts the entry before its size is read, so the first text is named "b1" and
    // the second "b2". Entries are not removed, which keeps the names unique. If preparing fails,
    // the call below fails as well and throws with the server's message.
    auto& name = c.pgPrepared[sql];
    if (name.empty()) {
        name = "b" + std::to_string(c.pgPrepared.size());
        PQclear(PQprepare(c.rawPg, name.c_str(), sql.c_str(), static_cast<int>(params.size()),
                          nullptr));
    }
    // These pointers refer to the strings in params, which outlive the call. All values travel as
    // text with no type given, so the server infers each type from the statement, and a statement
    // with nothing to infer it from needs a cast such as $1::integer.
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    PGresult* r = PQexecPrepared(c.rawPg, name.c_str(), static_cast<int>(values.size()),
                                 values.data(), nullptr, nullptr, 0);
    // Rows come back from a SELECT, a bare command status from an UPDATE, INSERT or DELETE; both
    // count as success, so this function serves reads and writes alike.
    if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK)
        throw std::runtime_error(PQresultErrorMessage(r));
    // Adds the length and the first byte of each value, so that the data is really read: "North"
    // adds 5 + 78 = 83. Nulls add nothing.
    int64_t touched = 0;
    const int rows = PQntuples(r), cols = PQnfields(r);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            if (!PQgetisnull(r, i, j)) touched += PQgetlength(r, i, j) + *PQgetvalue(r, i, j);
    PQclear(r);
    return touched;
}

// The SQLite counterpart of pgRead. The statement is prepared on its first use and then found by
// its text, so callers have to pass identical text each time to reuse it. Parameters count from 1
// and are bound as text; the column's affinity turns them into numbers where the column holds
// numbers.
int64_t sqliteRead(Catalogues& c, const std::string& sql, const std::vector<std::string>& params) {
    auto& st = c.sqlitePrepared[sql];
    if (!st) sqlite3_prepare_v2(c.rawSqlite, sql.c_str(), -1, &st, nullptr);
    for (size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    int64_t touched = 0;
    const int cols = sqlite3_column_count(st);
    // The type is asked for before the text, because reading a number as text converts the value
    // in place and its type is no longer defined after that.
    while (sqlite3_step(st) == SQLITE_ROW)
        for (int j = 0; j < cols; ++j)
            if (sqlite3_column_type(st, j) != SQLITE_NULL)
                touched += sqlite3_column_bytes(st, j) + *sqlite3_column_text(st, j);
    // Without the reset, the next call could not bind new parameters to the cached statement, and
    // a statement that is not finished would keep its transaction open.
    sqlite3_reset(st);
    return touched;
}

// An operation: the library call, walked as a reader walks it. Its baseline is what one call
// sent to the store, captured from the library's own connection and replayed raw.
struct Operation {
    // Forms part of the benchmark's name and is the key of the replay caches, so it must be
    // unique. registerReader also picks its operations by it.
    std::string name;
    std::function<int64_t(Application&)> library;
};

// Category 0 asks for the macros of all categories. The result is a Collection, which counts from
// 1, so the loop runs up to and including Count().
int64_t walkMacros(Application& a) {
    Collection c = a.GetMacros(0);
    int64_t touched = 0;
    for (int32_t i = 1; i <= c.Count(); ++i)
        touched += static_cast<int64_t>(c.Item(i).str().size());
    return touched;
}

// The record sets are walked inside the same expression that fetches them, so the returned pointer
// lives until the walk is done. Each function returns a number for the timed loop to hand to
// DoNotOptimize.
std::vector<Operation> operations() {
    return {
        {"GetCategories", [](Application& a) { return bench::walk(*a.GetCategories(-1, 0, 0)); }},
        {"RelatedAll",
         [](Application& a) { return bench::walk(*a.GetRelatedDocuments(kLinked, true)); }},
        {"RelatedLinked",
         [](Application& a) { return bench::walk(*a.GetRelatedDocuments(kLinked, false)); }},
        {"GetMacros", walkMacros},
        {"GetReport", [](Application& a) { return a.GetReport(kEdited, true) ? int64_t{1} : 0; }},
    };
}

// One replay per store, operation and size, made from the operation's first call.
bench::SqlReplay& sqliteReplayOf(Catalogues& c, const Operation& op, int64_t n) {
    // The capture is open only around one library call, made before the caller's timed loop, so
    // the replay holds the statements of exactly one call. The size is part of the key because
    // each size has its own database file.
    static std::map<std::pair<std::string, int64_t>, std::unique_ptr<bench::SqlReplay>> made;
    auto& r = made[{op.name, n}];
    if (!r) {
        bench::SqlCapture capture;
        op.library(*c.sqlite);
        r = std::make_unique<bench::SqlReplay>(c.sqlitePath, capture.statements());
    }
    return *r;
}

// Needs c.pg, so callers check for a server first. The replay runs on rawPg, whose search path
// names the same schema as the library's connection, so the captured statements find the same
// tables.
bench::PgReplay& pgReplayOf(Catalogues& c, const Operation& op, int64_t n) {
    static std::map<std::pair<std::string, int64_t>, std::unique_ptr<bench::PgReplay>> made;
    auto& r = made[{op.name, n}];
    if (!r) {
        bench::PgCapture capture(c.rawPg);
        op.library(*c.pg);
        r = std::make_unique<bench::PgReplay>(c.rawPg, capture.statements());
    }
    return *r;
}

// SkipWithError only marks the run as skipped and does not leave the benchmark, so each caller has
// to return by itself before it uses c.pg.
void skipWithoutServer(benchmark::State& state, Catalogues& c) {
    if (!c.pg) state.SkipWithError("no PostgreSQL server: set QELDOCPROP_BENCH_PG");
}

// Registers four benchmarks for each operation. The lambdas copy op, because the list from
// operations() is gone once this function returns, while they run later from
// RunSpecifiedBenchmarks.
void registerAll() {
    for (const Operation& op : operations()) {
        benchmark::RegisterBenchmark(("BM_Pg" + op.name).c_str(),
                                     [op](benchmark::State& s) {
                                         Catalogues& c = cataloguesFor(s.range(0));
                                         skipWithoutServer(s, c);
                                         if (!c.pg) return;
                                         for (auto _ : s)
                                             benchmark::DoNotOptimize(op.library(*c.pg));
                                     })
            ->Arg(100000)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Pg" + op.name + "_Baseline").c_str(),
                                     [op](benchmark::State& s) {
                                         Catalogues& c = cataloguesFor(s.range(0));
                                         skipWithoutServer(s, c);
                                         if (!c.pg) return;
                                         // Made outside the timed loop. The library may call this
                                         // function several times while it looks for an iteration
                                         // count, and the cached replay keeps the later calls from
                                         // capturing again.
                                         bench::PgReplay& raw = pgReplayOf(c, op, s.range(0));
                                         for (auto _ : s) benchmark::DoNotOptimize(raw.run());
                                         s.counters["statements"] = static_cast<double>(raw.size());
                                     })
            ->Arg(100000)
            ->Unit(benchmark::kMillisecond);
        // Needs no check for a server: cataloguesFor fills in the SQLite side in either case.
        benchmark::RegisterBenchmark(("BM_Sqlite" + op.name).c_str(),
                                     [op](benchmark::State& s) {
                                         Catalogues& c = cataloguesFor(s.range(0));
                                         for (auto _ : s)
                                             benchmark::DoNotOptimize(op.library(*c.sqlite));
                                     })
            ->Arg(100000)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Sqlite" + op.name + "_Baseline").c_str(),
                                     [op](benchmark::State& s) {
                                         Catalogues& c = cataloguesFor(s.range(0));
                                         bench::SqlReplay& raw = sqliteReplayOf(c, op, s.range(0));
                                         for (auto _ : s) benchmark::DoNotOptimize(raw.run());
                                         s.counters["statements"] = static_cast<double>(raw.size());
                                     })
            ->Arg(100000)
            ->Unit(benchmark::kMillisecond);
    }
}

void BM_PgSaveReport500Columns(benchmark::State& s) {
    Catalogues& c = cataloguesFor(s.range(0));
    skipWithoutServer(s, c);
    if (!c.pg) return;
    auto r = bench::reportWith500Columns(*c.pg, kEdited);
    for (auto _ : s) {
        // Moves the modified value on by one in each round, so that successive saves never write
        // the same value; the baseline does the same with its own counter.
        r->setModified(r->Modified() + 1);
        benchmark::DoNotOptimize(r->Save());
    }
}
// The same statements the store sends, prepared once: lock, update, columns as arrays, data.
void BM_PgSaveReport500Columns_Baseline(benchmark::State& s) {
    Catalogues& c = cataloguesFor(s.range(0));
    skipWithoutServer(s, c);
    if (!c.pg) return;
    // Builds five PostgreSQL array literals with one element per column, so that 500 rows travel
    // as five parameters of a single statement. Element 0 is "Column 0", Number, width 10, hide 1,
    // autosum 1; element 31 is "Column 31", Text, width 11, hide 0, autosum 0. The SQLite baseline
    // uses the same formulas and has to change with these.
    std::string names = "{", types = "{", widths = "{", hides = "{", sums = "{";
    for (int i = 0; i < 500; ++i) {
        const char* sep = i ? "," : "";
        names += sep + std::string("\"Column ") + std::to_string(i) + "\"";
        types += sep + std::string(i % 2 ? "Text" : "Number");
        widths += sep + std::to_string(10 + i % 30);
        hides += sep + std::to_string(i % 7 == 0);
        sums += sep + std::to_string(i % 5 == 0);
    }
    for (auto* a : {&names, &types, &widths, &hides, &sums}) *a += "}";
    const std::string id = std::to_string(kEdited);
    double modified = 50000;
    for (auto _ : s) {
        pgExec(c.rawPg, "BEGIN");
        // FOR NO KEY UPDATE holds the row against other writers until COMMIT, yet lets foreign key
        // checks from other tables pass.
        pgRead(c,
               "SELECT row_version, changed_by, changed_at, checked_out_by FROM documents"
               " WHERE id = $1 FOR NO KEY UPDATE",
               {id});
        modified += 1;
        pgRead(c,
               "UPDATE documents SET name = $1, file_path = '', version = '', description = '',"
               " modified = $2, macro_text = '', row_version = row_version + 1 WHERE id = $3",
               {"Report 7", std::to_string(modified), id});
        // The columns are replaced as a whole: without the delete, the previous round's 500 rows
        // would still be there when the new ones arrive. The transaction keeps others from seeing
        // the report without columns.
        pgRead(c, "DELETE FROM report_columns WHERE report_id = $1", {id});
        // unnest walks the five arrays side by side, and WITH ORDINALITY appends a row number from
        // 1, which is why pos stands last in the alias. "Column 0" gets position 1 and "Column
        // 499" position 500.
        pgRead(c,
               "INSERT INTO report_columns (report_id, position, name, col_type, width, hide,"
               " autosum) SELECT $1::integer, u.pos, u.n, u.t, u.w, u.h, u.s FROM"
               " unnest($2::text[], $3::text[], $4::integer[], $5::integer[], $6::integer[])"
               " WITH ORDINALITY AS u(n, t, w, h, s, pos)",
               {id, names, types, widths, hides, sums});
        pgRead(c, "DELETE FROM report_data WHERE report_id = $1", {id});
        pgRead(c,
               "INSERT INTO report_data (report_id, has_query, sql_text, query_id_report,"
               " has_data_source, ds_id, ds_name, ds_connection, ds_description)"
               " VALUES ($1, 1, $2, 0, 0, 0, '', '', '')",
               {id, "SELECT a, b, c FROM sales WHERE region = 'North'"});
        pgExec(c.rawPg, "COMMIT");
    }
}
void BM_SqliteSaveReport500Columns(benchmark::State& s) {
    Catalogues& c = cataloguesFor(s.range(0));
    auto r = bench::reportWith500Columns(*c.sqlite, kEdited);
    for (auto _ : s) {
        r->setModified(r->Modified() + 1);
        benchmark::DoNotOptimize(r->Save());
    }
}
void BM_SqliteSaveReport500Columns_Baseline(benchmark::State& s) {
    Catalogues& c = cataloguesFor(s.range(0));
    const std::string id = std::to_string(kEdited);
    double modified = 50000;
    for (auto _ : s) {
        // Takes the write lock at once instead of at the first write. SQLite has no row locks, so
        // this stands where the PostgreSQL baseline locks the row in its SELECT.
        sqlite3_exec(c.rawSqlite, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqliteRead(c,
                   "SELECT row_version, changed_by, changed_at, checked_out_by FROM documents"
                   " WHERE id = ?1",
                   {id});
        modified += 1;
        sqliteRead(c,
                   "UPDATE documents SET name = ?1, file_path = '', version = '',"
                   " description = '', modified = ?2, macro_text = '',"
                   " row_version = row_version + 1 WHERE id = ?3",
                   {"Report 7", std::to_string(modified), id});
        sqliteRead(c, "DELETE FROM report_columns WHERE report_id = ?1", {id});
        // SQLite has no array parameters, so the columns go in one by one through a single cached
        // statement. Positions are i + 1, to match the numbering WITH ORDINALITY gives on the
        // other side.
        for (int i = 0; i < 500; ++i)
            sqliteRead(c,
                       "INSERT INTO report_columns (report_id, position, name, col_type, width,"
                       " hide, autosum) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       {id, std::to_string(i + 1), "Column " + std::to_string(i),
                        i % 2 ? "Text" : "Number", std::to_string(10 + i % 30),
                        std::to_string(i % 7 == 0), std::to_string(i % 5 == 0)});
        sqliteRead(c, "DELETE FROM report_data WHERE report_id = ?1", {id});
        sqliteRead(c,
                   "INSERT INTO report_data (report_id, has_query, sql_text, query_id_report,"
                   " has_data_source, ds_id, ds_name, ds_connection, ds_description)"
                   " VALUES (?1, 1, ?2, 0, 0, 0, '', '', '')",
                   {id, "SELECT a, b, c FROM sales WHERE region = 'North'"});
        sqlite3_exec(c.rawSqlite, "COMMIT", nullptr, nullptr, nullptr);
    }
}

// --- the picker's list as a reader sees it where rights are enforced ---
//
// A catalogue seeded as above in a schema of its own, its rights enforced, a tenth of the top
// folders (and so a tenth of all) kept to administrators, and a reader login (PGPASSWORD's
// password) mapped to a user of the Read group. BM_PgReader<Op> is the library as that reader,
// BM_PgReader<Op>_Baseline what one such call sent, replayed raw as the reader, so the row-level
// security is in both; BM_PgReader<Op>_Owner the same statements as the server's own login,
// which no rule binds.
const char* kRightsSchema = "qel_bench_rights";
// A role belongs to the whole server and not to a schema, so dropping the schema leaves it behind;
// it needs a drop of its own at the start and at the end.
const char* kReader = "qel_bench_reader";

// Swaps the user in the server's address for login: everything between "://" and "@" is replaced,
// including a password written there. An empty login keeps the address's own user, and an address
// without "@" or "://" keeps its login part as it is.
std::string addressAs(const std::string& login, const char* schema) {
    std::string s = server();
    if (!login.empty()) {
        const size_t at = s.find('@');
        const size_t scheme = s.find("://");
        if (at != std::string::npos && scheme != std::string::npos)
            s = s.substr(0, scheme + 3) + login + s.substr(at);
    }
    return s + (s.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
}

// One rights-enforced catalogue seen through two logins. Of the two Catalogues members only rawPg
// and the caches tied to it matter here; their library pointers stay empty. An empty reader tells
// the benchmarks to skip.
struct ReaderCatalogue {
    std::shared_ptr<Application> reader;
    Catalogues raw;    // rawPg: the reader's own connection
    Catalogues owner;  // rawPg: the server's login
    std::string rolePrefix;
    bool made = false;
};

ReaderCatalogue& readerCatalogue(int64_t n) {
    static std::map<int64_t, ReaderCatalogue> made;
    ReaderCatalogue& c = made[n];
    if (c.made || server().empty()) return c;
    c.made = true;
    // The role is created with the password libpq itself takes from PGPASSWORD, so the reader's
    // later connections can log in although their address carries no password.
    const char* password = std::getenv("PGPASSWORD");
    PGconn* admin = pgConnect(server());
    // The schema goes before the role, because PostgreSQL refuses to drop a role that still holds
    // privileges on objects.
    pgExec(admin, std::string("DROP SCHEMA IF EXISTS ") + kRightsSchema +
                      " CASCADE; CREATE SCHEMA " + kRightsSchema + "; DROP ROLE IF EXISTS " +
                      kReader + "; CREATE ROLE " + kReader + " LOGIN PASSWORD '" +
                      (password ? password : "") + "'");
    PQfinish(admin);
    const std::string ownerAddress = addressAs("", kRightsSchema);
    { PostgresStore schema(ownerAddress); }
    c.owner.rawPg = pgConnect(ownerAddress);
    // The seed writes the user ids 1 to 4 explicitly, which does not advance the table's sequence.
    // After setval the next generated id is 101; without it, CreateUserForLogin could draw an id
    // that a seeded user already has.
    pgExec(c.owner.rawPg, std::string("BEGIN;") + kSeedUsers + fill(kSeedPg, n) +
                              "SELECT setval(pg_get_serial_sequence('users', 'id'), 100);COMMIT;");
    auto owner = Application::open(ownerAddress);
    owner->EnableRights();
    c.rolePrefix = owner->Rights().rolePrefix;
    // For n = 100,000 there are 100 top folders, and the loop restricts 10 of them, ids 100 to
    // 109. Subfolders hang below 100 + i % 100, so these ten and their subfolders make 100 of the
    // 1,000 folders. Below n = 10,000 top / 10 is 0 and nothing is restricted.
    const int64_t top = n / 1000 ? n / 1000 : 1;
    for (int64_t i = 0; i < top / 10; ++i)
        owner->SetFolderRights(static_cast<int32_t>(100 + i),
                               {{RightsGroup::Admin, "", FolderAccess::Edit}});
    const int32_t reader = owner->CreateUserForLogin(kReader, "Rita", "Reader");
    owner->SetUserGroups(reader, {RightsGroup::Read});
    // The seed's own ANALYZE ran before the rights and the reader's user existed, so the
    // statistics are taken again with those rows in place.
    pgExec(c.owner.rawPg, "ANALYZE");
    const std::string readerAddress = addressAs(kReader, kRightsSchema);
    // Opened last, since the role, its user and the group have to exist before the reader's
    // session starts.
    c.reader = Application::open(readerAddress);
    c.raw.rawPg = pgConnect(readerAddress);
    // As the library's sessions run (without JIT, which the policies' estimates would set off).
    pgExec(c.raw.rawPg, "SET jit = off");
    return c;
}

void dropReaderCatalogue() {
    PGconn* admin = pgConnect(server());
    std::string roles = kReader;
    std::string prefix;
    // Finds the role prefix on the server and not in a ReaderCatalogue, so the cleanup also works
    // when a filter left the reader benchmarks out. The doubled backslash reaches SQL as one and
    // makes the underscore before "owner" literal in LIKE.
    PGresult* r = PQexec(admin, (std::string("SELECT rolname FROM pg_roles WHERE rolname LIKE '%") +
                                 kRightsSchema + "\\_owner'")
                                    .c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) {
        prefix = PQgetvalue(r, 0, 0);
        // Cuts the six characters of "_owner", which leaves the prefix the five group roles below
        // share.
        prefix.resize(prefix.size() - 6);
    }
    PQclear(r);
    if (!prefix.empty())
        for (const char* g : {"read", "edit", "datasources", "admin", "owner"})
            roles += ", " + prefix + "_" + g;
    pgExec(admin, std::string("DROP SCHEMA IF EXISTS ") + kRightsSchema + " CASCADE");
    // DROP OWNED takes back the privileges that would make DROP ROLE refuse. The result is dropped
    // without a check, unlike with pgExec, because the roles may not exist when no reader
    // catalogue was made, and that must not end the program.
    PQclear(PQexec(admin, ("DROP OWNED BY " + roles + "; DROP ROLE " + roles).c_str()));
    PQfinish(admin);
}

// What one call of the operation sent as the reader, replayed as the reader or as the owner.
bench::PgReplay& readerReplayOf(ReaderCatalogue& c, const Operation& op, int64_t n, bool owner) {
    // The owner flag is part of the key because the same operation has one replay per login. Both
    // send what the library sent as the reader and differ only in the connection, so the gap
    // between _Baseline and _Owner is the cost of the row-level rules.
    static std::map<std::tuple<std::string, int64_t, bool>, std::unique_ptr<bench::PgReplay>> made;
    auto& r = made[{op.name, n, owner}];
    if (!r) {
        std::vector<bench::PgStatement> sent;
        {
            bench::PgCapture capture;
            op.library(*c.reader);
            sent = capture.statements();
        }
        r = std::make_unique<bench::PgReplay>(owner ? c.owner.rawPg : c.raw.rawPg, sent);
    }
    return *r;
}

void registerReader() {
    for (const Operation& op : operations()) {
        // These two are the calls the report picker makes when it opens; the other operations have
        // no reader variant.
        if (op.name != "RelatedAll" && op.name != "GetCategories") continue;
        benchmark::RegisterBenchmark(("BM_PgReader" + op.name).c_str(),
                                     [op](benchmark::State& s) {
                                         ReaderCatalogue& c = readerCatalogue(s.range(0));
                                         if (!c.reader) {
                                             s.SkipWithError("no PostgreSQL server");
                                             return;
                                         }
                                         for (auto _ : s)
                                             benchmark::DoNotOptimize(op.library(*c.reader));
                                     })
            ->Arg(100000)
            ->Unit(benchmark::kMillisecond);
        for (const char* as : {"_Baseline", "_Owner"}) {
            // Worked out here and captured by value, as the lambda runs long after this loop has
            // ended.
            const bool owner = std::string(as) == "_Owner";
            benchmark::RegisterBenchmark(
                ("BM_PgReader" + op.name + as).c_str(),
                [op, owner](benchmark::State& s) {
                    ReaderCatalogue& c = readerCatalogue(s.range(0));
                    if (!c.reader) {
                        s.SkipWithError("no PostgreSQL server");
                        return;
                    }
                    bench::PgReplay& raw = readerReplayOf(c, op, s.range(0), owner);
                    for (auto _ : s) benchmark::DoNotOptimize(raw.run());
                    s.counters["statements"] = static_cast<double>(raw.size());
                })
                ->Arg(100000)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

// Written behind BENCHMARK(...), it continues the call chain on the registered benchmark, so the
// semicolon stays at the place of use. These four register before main starts, which is harmless
// without a catalogue because only the benchmark bodies ask for one.
#define SIZE ->Arg(100000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_PgSaveReport500Columns) SIZE;
BENCHMARK(BM_PgSaveReport500Columns_Baseline) SIZE;
BENCHMARK(BM_SqliteSaveReport500Columns) SIZE;
BENCHMARK(BM_SqliteSaveReport500Columns_Baseline) SIZE;

int main(int argc, char** argv) {
    qel::configureProcessHeap();  // as the desktop program runs
    // A server that goes away mid-run ends the program with its message, not with terminate().
    try {
        // Both have to come before RunSpecifiedBenchmarks, which runs only what is registered by
        // then. They open no connection themselves.
        registerAll();
        registerReader();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        // The connections to these files are still open at this point; on POSIX systems an open
        // file can be removed, and its space is freed when the process ends.
        for (const std::string& path : madeFiles)
            for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
        // IF EXISTS matters here: with a filter that selects only reader benchmarks, this run's
        // schema was never created.
        if (!server().empty()) {
            PGconn* admin = pgConnect(server());
            pgExec(admin, std::string("DROP SCHEMA IF EXISTS ") + kSchema + " CASCADE");
            PQfinish(admin);
            dropReaderCatalogue();
        }
        benchmark::Shutdown();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "postgres_bench: %s\n", e.what());
        return 1;
    }
}
