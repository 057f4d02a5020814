#pragma once
// The PostgreSQL server of the row-source tests (QELDOCPROP_TEST_PG) as the parts a data source's
// connection string names, with a raw connection and a schema of the test's own: the catalogue
// tests share the database.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qel::testing {

class PostgresServer {
  public:
    // False (and the test skipped) when no server is named.
    bool start(const std::string& tag) {
        const char* address = std::getenv("QELDOCPROP_TEST_PG");
        if (!address || !*address) return false;
        char* error = nullptr;
        PQconninfoOption* options = PQconninfoParse(address, &error);
        if (!options) throw std::runtime_error(error ? error : "QELDOCPROP_TEST_PG unreadable");
        for (PQconninfoOption* o = options; o->keyword; ++o) {
            if (!o->val) continue;
            std::string k = o->keyword;
            if (k == "host" || k == "hostaddr") host = o->val;
            if (k == "port") port = o->val;
            if (k == "user") user = o->val;
            if (k == "dbname") database = o->val;
        }
        PQconninfoFree(options);
        raw_ = PQconnectdb(address);
        if (PQstatus(raw_) != CONNECTION_OK)
            throw std::runtime_error(std::string("raw connection failed: ") + PQerrorMessage(raw_));
        schema = "qel_src_" + tag + "_" + std::to_string(::getpid());
        exec("SET client_min_messages = warning; DROP SCHEMA IF EXISTS " + schema +
             " CASCADE; CREATE SCHEMA " + schema);
        return true;
    }

    ~PostgresServer() {
        if (!raw_) return;
        try {
            exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
        } catch (const std::exception&) {
        }
        PQfinish(raw_);
    }

    // Runs `sql` (several statements allowed); the first value of the last result, or "".
    std::string exec(const std::string& sql) {
        PGresult* r = PQexec(raw_, sql.c_str());
        ExecStatusType st = PQresultStatus(r);
        std::string out = st == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        std::string message = PQresultErrorMessage(r);
        PQclear(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
            throw std::runtime_error("raw SQL failed: " + message);
        return out;
    }

    std::string host = "localhost", port = "5432", user, database, schema;

  private:
    PGconn* raw_ = nullptr;
};

}  // namespace qel::testing
