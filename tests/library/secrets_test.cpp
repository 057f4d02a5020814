// Data-source secrets stay out of the catalogue: saved, read back by their owner, refused by the
// catalogue itself, and moved out of an older catalogue.
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "library/connection_string.h"
#include "library/credential_store.h"
#include "tests/library/fixture.h"

namespace qel::testing {
namespace {

// A password holding the marks a connection string gives meaning to.
constexpr const char* kCanary = "Zq;9}x%{br}ace";

// QuoteValue is needed because the password contains a semicolon, which would otherwise end the
// value early. The password stands in the middle, so taking it out must leave the parts on both
// sides properly joined.
std::string canaryString() {
    return "Driver={PostgreSQL Unicode};Server=wh.example;Uid=ann;Pwd=" +
           ConnectionString::QuoteValue(kCanary) + ";Database=sales";
}

// The personal credential store is set for the whole process, so a test becomes another person by
// swapping it and opening the catalogue again. Ann's store is in place at the start of each test.
class SecretsTest : public CatalogueTest {
  protected:
    void SetUp() override {
        // This comes before the base SetUp so that the catalogue is opened with the in-memory
        // store already in place.
        setPersonalCredentialStore(ann);
        CatalogueTest::SetUp();
    }
    void TearDown() override {
        // The order mirrors SetUp: the base cleans up while Ann's store is still there, and only
        // then is the store taken out, so that it does not reach the next test.
        CatalogueTest::TearDown();
        setPersonalCredentialStore(nullptr);
    }

    // Whether the catalogue refuses `sql` run outside the library (SQLite: by a program that reads
    // secrets as the library does).
    bool refused(const std::string& sql) {
        // Any exception counts as a refusal, a syntax error included, so `sql` must be valid in
        // every other respect.
        if (isPostgres()) {
            try {
                RawPostgres(address()).exec(sql);
                return false;
            } catch (...) {
                return true;
            }
        }
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
        // SQLite functions belong to one connection, so this raw one must register the function
        // the catalogue's checks call. Without it, a harmless write would fail on the unknown
        // function and pass for a refusal.
        sqlite3_create_function_v2(
            db, "qel_holds_secret", 1, SQLITE_UTF8, nullptr,
            [](sqlite3_context* c, int, sqlite3_value** v) {
                // The text is null for an SQL NULL, which is answered as holding no secret without
                // calling HoldsSecret.
                const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v[0]));
                sqlite3_result_int(c, t && ConnectionString::HoldsSecret(t));
            },
            nullptr, nullptr, nullptr);
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return rc != SQLITE_OK;
    }

    // Every connection string the catalogue holds, as one text.
    std::string catalogueText(Store& store) {
        // Each string ends with a newline, so a search in the result cannot match across two of
        // them.
        std::string all;
        for (const ConnectionRow& r : store.connectionRows())
            all += r.connectionString + "\n" + r.connectionStringNet + "\n";
        return all;
    }

    std::shared_ptr<MemoryCredentialStore> ann = std::make_shared<MemoryCredentialStore>();
};

TEST_P(SecretsTest, TheOwnerGetsTheStringBackAndTheCatalogueHoldsItWithoutTheSecret) {
    auto ds = app->NewDataSource();
    ds->setName("Sales");
    ds->setConnectionString(canaryString());
    // The extra "x" makes this password differ from the other string's, so mixing up the two kept
    // secrets would show.
    ds->setConnectionStringNet(std::string("Host=wh;Password=") + kCanary + "x");
    ASSERT_TRUE(ds->Save());
    EXPECT_EQ(ds->SecretNote(), "");
    EXPECT_EQ(ds->ConnectionString(), canaryString());

    // A report keeps its own copy of the data source in report_data, a second place where the
    // password could end up.
    auto report = app->GetReport(
        app->CreateReport(app->CreateCategory(kRootCategory, "Finance"), "Monthly", 0), true);
    auto data = app->NewDataSettings();
    data->setDataSource(app->GetDataSource(ds->IdDataSource()));
    report->setDataSettings(data);
    ASSERT_TRUE(report->Save());

    // A new application has nothing in memory from the save, so the password it returns must come
    // from Ann's store.
    auto again = openApp();
    EXPECT_EQ(again->GetDataSource(ds->IdDataSource())->ConnectionString(), canaryString());
    EXPECT_EQ(again->GetDataSource(ds->IdDataSource())->ConnectionStringNet(),
              std::string("Host=wh;Password=") + kCanary + "x");
    EXPECT_EQ(again->GetReport(report->IdReport(), true)
                  ->DataSettings()
                  ->DataSource()
                  ->ConnectionString(),
              canaryString());

    EXPECT_TRUE(refused("UPDATE report_data SET ds_connection = 'Uid=a;Pwd=x'"));
    // The accepted update stays written: the report's copy now reads 'Uid=a;Pwd=', so the full
    // string looked for below has to come from the data source's own row.
    EXPECT_FALSE(refused("UPDATE report_data SET ds_connection = 'Uid=a;Pwd='"));
    auto store = openStore();
    const std::string held = catalogueText(*store);
    EXPECT_EQ(held.find("Zq"), std::string::npos) << held;
    EXPECT_NE(held.find("Driver={PostgreSQL Unicode};Server=wh.example;Uid=ann;Database=sales"),
              std::string::npos)
        << held;
    // Overwritten or deleted values can linger in a SQLite file, so the raw bytes are searched as
    // well as the rows. The catalogue's users are released first so that SQLite can fold its log
    // into the main file. If the "-wal" file is gone, nothing is read and the check passes.
    if (!isPostgres()) {
        app.reset();
        again.reset();
        store.reset();
        for (const char* suffix : {"", "-wal"}) {
            std::ifstream in(path() + suffix, std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            // Four characters are looked for here instead of two, since a two-letter match could
            // turn up in binary data by chance.
            EXPECT_EQ(bytes.str().find("Zq;9"), std::string::npos) << suffix;
        }
    }
}

TEST_P(SecretsTest, AnotherPersonSeesTheStringWithoutThePasswordAndKeepsTheirOwn) {
    auto ds = app->NewDataSource();
    ds->setName("Sales");
    ds->setConnectionString(canaryString());
    ASSERT_TRUE(ds->Save());
    const int32_t id = ds->IdDataSource();

    auto bob = std::make_shared<MemoryCredentialStore>();
    setPersonalCredentialStore(bob);
    auto bobs = openApp();
    const std::string shared =
        "Driver={PostgreSQL Unicode};Server=wh.example;Uid=ann;Database=sales";
    auto seen = bobs->GetDataSource(id);
    // The password part is missing altogether, not left as an empty "Pwd=". The difference matters
    // on saving: a missing part leaves kept passwords alone, an empty one forgets the saver's own.
    EXPECT_EQ(seen->ConnectionString(), shared);
    // Bob saves it unchanged: Ann's password stays hers, nothing is lost.
    ASSERT_TRUE(seen->Save());
    EXPECT_EQ(openApp()->GetDataSource(id)->ConnectionString(), shared);
    setPersonalCredentialStore(ann);
    // Ann's string comes back exactly as she wrote it, with the password before Database and not
    // at the end, even after Bob's save.
    EXPECT_EQ(openApp()->GetDataSource(id)->ConnectionString(), canaryString());

    // A password kept for another user name is not sent for this one.
    setPersonalCredentialStore(bob);
    auto mine = bobs->GetDataSource(id);
    mine->setConnectionString(shared + ";Pwd=bobs");
    ASSERT_TRUE(mine->Save());
    EXPECT_EQ(openApp()->GetDataSource(id)->ConnectionString(), shared + ";Pwd=bobs");
    // A blank password forgets the kept one.
    mine->setConnectionString(shared + ";Pwd=");
    ASSERT_TRUE(mine->Save());
    // A password is filed under the catalogue, the data source and the user name in the string.
    // That is why Bob's own is looked up under "ann": it is the Uid of the connection, not the
    // person at the computer.
    EXPECT_EQ(bob->find({openStore()->setting("catalogue_id").value(), id, "ann"}), std::nullopt);
}

TEST_P(SecretsTest, AStoreThatCannotKeepThePasswordSavesTheEntryWithoutItAndSaysSo) {
    const std::string file = (dir() / "credentials").string();
    { std::ofstream(file) << "# nothing\n"; }
    // The mode is set explicitly because the one a new file gets depends on the umask. With 0644
    // others can read the file, and the store then declines to keep a password in it.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    setPersonalCredentialStore(std::make_shared<FileCredentialStore>(file));
    auto mine = openApp();
    auto ds = mine->NewDataSource();
    ds->setName("Sales");
    ds->setConnectionString(canaryString());
    // Save still succeeds: a password that cannot be kept does not stop the entry from being
    // saved, and SecretNote is how the caller learns of it.
    ASSERT_TRUE(ds->Save());
    EXPECT_NE(
        ds->SecretNote().find("Your password for 'Sales' could not be stored on this computer"),
        std::string::npos)
        << ds->SecretNote();
    EXPECT_NE(ds->SecretNote().find("chmod 600"), std::string::npos);
    EXPECT_EQ(ds->SecretNote().find("Zq"), std::string::npos);
    EXPECT_EQ(catalogueText(*openStore()).find("Zq"), std::string::npos);
}

// The database and the library must read strings alike. In "Server={a;Pwd=x}" the braces make Pwd
// part of the server's value, in "Server=mypwdhost" the letters are no key, and a password of
// blanks counts as empty, so all three are accepted.
TEST_P(SecretsTest, TheCatalogueRefusesASecretWrittenBehindTheLibrarysBack) {
    auto ds = app->NewDataSource();
    ds->setName("Sales");
    ds->setConnectionString("Server=s;Pwd=");  // a blank password is no secret
    ASSERT_TRUE(ds->Save());
    const std::string id = std::to_string(ds->IdDataSource());
    // These cover a key in capitals with a braced value, where "}}" stands for one brace, a key of
    // several words, and blanks around the equals sign. None has a single quote, so they can go
    // into the SQL as they are.
    for (const char* text :
         {"Uid=a;PWD={x;y}}z}", "Jet OLEDB:Database Password=j", "Server=s;AccessToken = t"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(refused("UPDATE data_sources SET connection_string = '" + std::string(text) +
                            "' WHERE id = " + id));
        EXPECT_TRUE(refused("UPDATE data_sources SET connection_string_net = '" +
                            std::string(text) + "' WHERE id = " + id));
        // New rows are checked as well as changed ones.
        EXPECT_TRUE(refused("INSERT INTO data_sources (name, connection_string) VALUES ('x', '" +
                            std::string(text) + "')"));
    }
    // The database's reading agrees with the library's on what is no secret.
    for (const char* text : {"Server={a;Pwd=x}", "Pwd=  ;Server=s", "Server=mypwdhost"})
        EXPECT_FALSE(refused("UPDATE data_sources SET connection_string = '" + std::string(text) +
                             "' WHERE id = " + id))
            << text;
    // "=j" is the end of the second refused text, so finding it would mean that a refused write
    // had left its value behind.
    EXPECT_EQ(catalogueText(*openStore()).find("=j"), std::string::npos);
}

TEST_P(SecretsTest, AnOlderCatalogueHasItsPasswordsMovedIntoTheOpenersStoreAndSaysSoOnce) {
    wipe();
    const auto& steps = storeMigrations();
    {
        // A catalogue as the version before secrets were kept apart (schema 11) kept it, with a
        // password in each kind of string.
        const size_t before = 11;
        // Step v leads from schema v to v + 1, so steps 0 to 10 run in order build schema 11.
        std::string sql;
        for (size_t v = 0; v < before; ++v) sql += steps[v];
        execRaw(sql);
        setRawSchemaVersion(static_cast<int32_t>(before));
        // The row goes in before the catalogue is opened, while its schema still accepts
        // passwords; after the migration such an insert is refused.
        execRaw(
            "INSERT INTO data_sources (id, name, connection_string, connection_string_net)"
            " VALUES (5, 'Sales', '" +
            canaryString() + "', 'Host=h;Password=net" + kCanary + "')");
    }
    // Opening runs the remaining steps and moves the passwords into the store in place at that
    // moment, here Ann's.
    app = openApp();
    EXPECT_NE(app->SecretsNote().find("Old backups and copies of the catalogue still hold them"),
              std::string::npos)
        << app->SecretsNote();
    EXPECT_EQ(app->SecretsNote().find("Zq"), std::string::npos);
    EXPECT_EQ(catalogueText(*openStore()).find("Zq"), std::string::npos);
    EXPECT_EQ(app->GetDataSource(5)->ConnectionString(), canaryString());
    EXPECT_EQ(app->GetDataSource(5)->ConnectionStringNet(),
              std::string("Host=h;Password=net") + kCanary);
    // Said once: the next program to open it has nothing to move.
    EXPECT_EQ(openApp()->SecretsNote(), "");
}

QEL_STORE_TESTS(SecretsTest);

}  // namespace
}  // namespace qel::testing
