#pragma once
// A shared catalogue with rights enforced, on a schema of its own on the PostgreSQL server of the
// tests (skipped without QELDOCPROP_TEST_PG): the sample seeded by the server's login, which
// then enables rights and so administers it as Ana Popescu; logins of the test's own: a reader
// (group Read), an editor (group Edit) and an outsider mapped to no user. Customers is for
// administrators alone, Products may only be read by anyone; Sales and the rest follow the groups.
// The showcase links to "Top customers" in Customers, which neither the reader nor the editor may
// see.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/runtime.h"
#include "host/catalogue_tree.h"
#include "host/sample_catalogue.h"
#include "library/application.h"
#include "toolkit/settings.h"
#include "toolkit/testing/scripted_desktop.h"

namespace qel::testing {

class PostgresRightsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* server = std::getenv("QELDOCPROP_TEST_PG");
        if (!server || !*server)
            GTEST_SKIP() << "QELDOCPROP_TEST_PG is not set (scripts/test starts a server).";
        server_ = server;
        static int n = 0;
        const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(++n);
        schema_ = "qel_rh_" + tag;
        readerLogin = "qel_rh_reader_" + tag;
        editorLogin = "qel_rh_editor_" + tag;
        outsiderLogin = "qel_rh_outsider_" + tag;
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qeldocprop-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        raw("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE; CREATE SCHEMA " + schema_);
        for (const std::string& login : {readerLogin, editorLogin, outsiderLogin}) {
            // The logins sign in as the server's own does (its password, when it has one).
            const std::string create = "CREATE ROLE " + login + " LOGIN";
            std::string sql = create;
            if (const char* pw = std::getenv("PGPASSWORD"); pw && *pw) {
                PGconn* c = PQconnectdb(server_.c_str());
                char* literal = PQescapeLiteral(c, pw, std::strlen(pw));
                sql += std::string(" PASSWORD ") + literal;
                PQfreemem(literal);
                PQfinish(c);
            }
            raw(sql, create);  // a failure names the statement without the password
        }

        admin = Application::open(addressAs(""));
        sample = host::seedSample(*admin, dir.string(), "test");
        admin->setIdCurrentUser(sample.idUser);
        admin->EnableRights();
        prefix_ = admin->Rights().rolePrefix;
        idReader =
            admin->CreateUserForLogin(readerLogin, std::string("Rita"), std::string("Reader"));
        admin->SetUserGroups(idReader, {RightsGroup::Read});
        idEditor =
            admin->CreateUserForLogin(editorLogin, std::string("Eddie"), std::string("Editor"));
        admin->SetUserGroups(idEditor, {RightsGroup::Edit});

        const host::CatalogueTree tree = host::CatalogueTree::read(*admin);
        idCustomers = folderNamed(tree, "Customers");
        idProducts = folderNamed(tree, "Products");
        idSales = folderNamed(tree, "Sales");
        admin->SetFolderRights(idCustomers, {{RightsGroup::Admin, "", FolderAccess::Edit}});
        admin->SetFolderRights(idProducts, {{RightsGroup::Read, "", FolderAccess::Read}});
    }

    void TearDown() override {
        admin.reset();
        if (schema_.empty()) return;
        raw("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
        std::string roles = readerLogin + ", " + editorLogin + ", " + outsiderLogin;
        if (!prefix_.empty())
            for (const char* g : {"_read", "_edit", "_datasources", "_admin", "_owner"})
                roles += ", " + prefix_ + g;
        raw("DROP OWNED BY " + roles + " CASCADE");
        raw("DROP ROLE IF EXISTS " + roles);
        std::filesystem::remove_all(dir);
    }

    // The catalogue's address for a login ("" for the server's own).
    std::string addressAs(const std::string& login) const {
        std::string address = server_;
        if (!login.empty()) {
            const size_t from = address.find("://") + 3;
            const size_t at = address.find('@', from);
            address.replace(from, at == std::string::npos ? 0 : at - from + 1, login + "@");
        }
        return address + (address.find('?') == std::string::npos ? "?" : "&") +
               "options=-csearch_path%3D" + schema_;
    }

    void raw(const std::string& sql, const std::string& shown = "") {
        PGconn* c = PQconnectdb(server_.c_str());
        ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
        PGresult* r = PQexec(c, ("SET client_min_messages = warning; " + sql).c_str());
        EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK)
            << (shown.empty() ? sql : shown) << ": " << PQresultErrorMessage(r);
        PQclear(r);
        PQfinish(c);
    }

    // Mihai, who has no login, has the document checked out (set by the server's own login).
    void checkOutAsMihai(int32_t idReport) {
        raw("UPDATE " + schema_ + ".documents SET checked_out_by = " +
            std::to_string(sample.idOtherUser) + " WHERE id = " + std::to_string(idReport));
    }

    static int32_t folderNamed(const host::CatalogueTree& tree, const std::string& name) {
        int32_t found = 0;
        std::function<void(const host::CatalogueNode&)> walk = [&](const host::CatalogueNode& n) {
            if (n.isFolder() && n.name == name) found = n.id;
            for (const auto& c : n.children) walk(*c);
        };
        for (const auto& r : tree.roots()) walk(*r);
        return found;
    }

    // A person at their own desktop: their own connection as their login.
    struct Person {
        ScriptedDesktop desktop;
        MemorySettingsStore settings;
        Runtime rt{desktop, settings};
    };
    std::unique_ptr<Person> signIn(const std::string& login) {
        auto p = std::make_unique<Person>();
        p->desktop.setFailureHandler([](const std::string& what) { ADD_FAILURE() << what; });
        p->rt.setApplication(Application::open(addressAs(login)));
        return p;
    }

    std::string server_, schema_, prefix_;
    std::string readerLogin, editorLogin;
    std::string outsiderLogin;  // a login of the server that no catalogue user has
    std::filesystem::path dir;
    std::shared_ptr<Application> admin;
    host::SampleCatalogue sample;
    int32_t idReader = 0, idEditor = 0;
    int32_t idCustomers = 0, idProducts = 0, idSales = 0;
};

}  // namespace qel::testing
