// Several people on one catalogue: a save based on an old read is refused naming who changed it,
// check-out has one owner, link sets are replaced whole, and a connection lost midway through a
// save stores nothing and is made again by the next step.
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "library/postgres_store.h"
#include "tests/library/fixture.h"
#include "tests/support/failing_store.h"

namespace qel {
namespace {

using testing::CatalogueTest;
using testing::column;
using testing::errorOf;
using testing::errorText;
using testing::ids;

TEST_P(CatalogueTest, SaveBasedOnAnOlderVersionIsRefusedNamingWhoChangedIt) {
    int32_t ann = app->CreateUser("Ann", "Lee");
    int32_t bob = app->CreateUser("Bob", "Ray");
    int32_t report = app->CreateReport(kRootCategory, "Sales", 0);
    int32_t folder = app->CreateCategory(kRootCategory, "Finance");
    auto ds = app->NewDataSource();
    ds->setName("Warehouse");
    ds->setConnectionString("DSN=w");
    ASSERT_TRUE(ds->Save());
    int32_t macro = app->SaveMacro("Format", app->SaveMacroCategory("Tools", 0), 0);

    auto annApp = openApp(), bobApp = openApp();
    annApp->setIdCurrentUser(ann);
    bobApp->setIdCurrentUser(bob);
    // Each case: read in both applications, then save: Ann first, Bob second (his read is old
    // by then); `stored` reads the stored value back.
    struct Case {
        const char* what;
        std::function<std::function<bool(const std::string&)>(Application&)> read;
        std::function<std::string()> stored;
    };
    const Case cases[] = {
        {"report",
         [&](Application& a) {
             auto r = a.GetReport(report, true);
             return std::function<bool(const std::string&)>([r](const std::string& v) {
                 r->setDescription(v);
                 return r->Save();
             });
         },
         [&] { return app->GetReport(report, true)->Description(); }},
        {"folder",
         [&](Application& a) {
             auto c = a.GetCategory(folder, true);
             return std::function<bool(const std::string&)>([c](const std::string& v) {
                 c->setDescription(v);
                 return c->Save();
             });
         },
         [&] { return app->GetCategory(folder, true)->Description(); }},
        {"data source",
         [&](Application& a) {
             auto d = a.GetDataSource(ds->IdDataSource());
             return std::function<bool(const std::string&)>([d](const std::string& v) {
                 d->setDescription(v);
                 return d->Save();
             });
         },
         [&] { return app->GetDataSource(ds->IdDataSource())->Description(); }},
        {"macro text",
         [&](Application& a) {
             a.GetMacroText(macro);
             return std::function<bool(const std::string&)>(
                 [&a, macro](const std::string& v) { return a.SaveMacroText(macro, v); });
         },
         [&] { return app->GetMacroText(macro); }},
    };
    for (const Case& c : cases) {
        auto annSave = c.read(*annApp);
        auto bobSave = c.read(*bobApp);
        ASSERT_TRUE(annSave("Ann's")) << c.what;
        std::string text;
        EXPECT_EQ(errorOf([&] { bobSave("Bob's"); }), liberr::kChanged) << c.what;
        text = errorText([&] { bobSave("Bob's"); });
        EXPECT_NE(text.find("changed by Ann Lee on 20"), std::string::npos) << c.what << text;
        EXPECT_EQ(c.stored(), "Ann's") << c.what;
        // Ann's object moved on with her save, so she may save again; Bob reads again and may.
        EXPECT_TRUE(annSave("Ann's again")) << c.what;
        EXPECT_TRUE(c.read(*bobApp)("Bob's")) << c.what;
        EXPECT_EQ(c.stored(), "Bob's") << c.what;
    }
    // A renamed folder counts as changed; a checked-out report does not.
    auto staleFolder = bobApp->GetCategory(folder, true);
    annApp->RenameCategory(folder, "Finance 2");
    EXPECT_EQ(errorOf([&] { staleFolder->Save(); }), liberr::kChanged);
    EXPECT_EQ(app->GetCategory(folder, true)->Name(), "Finance 2");
    auto r = bobApp->GetReport(report, true);
    ASSERT_TRUE(bobApp->CheckOut(report));
    ASSERT_TRUE(bobApp->CheckIn(report));
    EXPECT_TRUE(r->Save());
}

TEST_P(CatalogueTest, SaveBasedOnWhatWasShownIsRefusedWhenSomeoneSavedSince) {
    int32_t report = app->CreateReport(kRootCategory, "Sales", 0);
    int32_t otherReport = app->CreateReport(kRootCategory, "Costs", 0);
    int32_t folder = app->CreateCategory(kRootCategory, "Finance");
    int32_t otherFolder = app->CreateCategory(kRootCategory, "Archive");
    auto someoneElse = openApp();
    // Each case saves a fresh read based on `shown`; `edit` is someone else's save in between.
    struct Case {
        const char* what;
        std::function<bool(bool editBetween, int basis)> save;  // basis: 0 shown, 1 other, 2 blank
        std::function<std::string()> stored;
    };
    const Case cases[] = {
        {"report",
         [&](bool editBetween, int basis) {
             auto shown = basis == 0   ? app->GetReport(report, true)
                          : basis == 1 ? app->GetReport(otherReport, true)
                                       : app->NewReport();
             if (editBetween) {
                 auto r = someoneElse->GetReport(report, true);
                 r->setDescription("theirs");
                 r->Save();
             }
             auto work = app->GetReport(report, true);
             work->basedOn(*shown);
             work->setDescription("mine");
             return work->Save();
         },
         [&] { return app->GetReport(report, true)->Description(); }},
        {"folder",
         [&](bool editBetween, int basis) {
             auto shown = basis == 0   ? app->GetCategory(folder, true)
                          : basis == 1 ? app->GetCategory(otherFolder, true)
                                       : app->NewCategory();
             if (editBetween) {
                 auto c = someoneElse->GetCategory(folder, true);
                 c->setDescription("theirs");
                 c->Save();
             }
             auto work = app->GetCategory(folder, true);
             work->basedOn(*shown);
             work->setDescription("mine");
             return work->Save();
         },
         [&] { return app->GetCategory(folder, true)->Description(); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { c.save(true, 0); }), liberr::kChanged) << c.what;
        EXPECT_EQ(c.stored(), "theirs") << c.what;
        EXPECT_TRUE(c.save(false, 0)) << c.what;
        EXPECT_EQ(c.stored(), "mine") << c.what;
        // Another row or a blank object is no basis: the fresh read's own version stands.
        for (int basis : {1, 2}) {
            EXPECT_TRUE(c.save(true, basis)) << c.what << basis;
            EXPECT_EQ(c.stored(), "mine") << c.what << basis;
        }
    }
}

TEST_P(CatalogueTest, DocumentCheckedOutInOneApplicationCannotBeSavedFromAnother) {
    int32_t ann = app->CreateUser("Ann", "Lee");
    int32_t bob = app->CreateUser("Bob", "Ray");
    int32_t report = app->CreateReport(kRootCategory, "Sales", 0);
    auto annApp = openApp(), bobApp = openApp();
    annApp->setIdCurrentUser(ann);
    bobApp->setIdCurrentUser(bob);
    auto bobsCopy = bobApp->GetReport(report, true);
    ASSERT_TRUE(annApp->CheckOut(report));
    EXPECT_FALSE(bobApp->CheckOut(report));
    bobsCopy->setName("Bob's");
    EXPECT_EQ(errorOf([&] { bobsCopy->Save(); }), liberr::kLocked);
    EXPECT_FALSE(bobApp->DeleteReport(report));
    EXPECT_EQ(app->GetReport(report, true)->Name(), "Sales");
    EXPECT_EQ(app->CheckedOutBy(report), ann);
}

// Two, then eight applications, each with its own connection and user, save, link, check out and
// edit macro texts of the same few documents in random interleavings. Each save adds one to a
// counter held in the text it saves, so the stored counter must equal the number of saves that
// were told they succeeded: any difference is a lost update.
struct Tally {
    std::atomic<int> operations{0}, saved{0}, changed{0}, locked{0}, busy{0}, checkOuts{0},
        refusedCheckOuts{0}, links{0}, doubleOwners{0}, unexpected{0};
    std::mutex mutex;
    std::vector<std::string> unexpectedTexts;
    std::map<int32_t, int> savesOf, macroSavesOf;
    std::map<int32_t, std::vector<std::set<int32_t>>> linkSetsOf;
};

int counterIn(const std::string& text) { return text.empty() ? 0 : std::stoi(text); }

void runPeople(Application& admin, const std::function<std::shared_ptr<Application>()>& openApp,
               int people, int operationsEach, Tally& tally, uint32_t seed) {
    std::vector<int32_t> docs, macros;
    for (int i = 0; i < 3; ++i)
        docs.push_back(admin.CreateReport(kRootCategory, "Shared " + std::to_string(i), 0));
    int32_t cat = admin.SaveMacroCategory("Shared", 0);
    for (int i = 0; i < 2; ++i) macros.push_back(admin.SaveMacro("M" + std::to_string(i), cat, 0));
    std::vector<int32_t> users;
    for (int i = 0; i < people; ++i) users.push_back(admin.CreateUser("Person", std::to_string(i)));
    std::map<int32_t, std::atomic<int32_t>> owner;
    for (int32_t d : docs) owner[d] = 0;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto person = [&](int index) {
        std::mt19937 rng(seed + static_cast<uint32_t>(index));
        auto pick = [&](const std::vector<int32_t>& v) {
            return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
        };
        auto pause = [&] {
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 1500)(rng)));
        };
        std::shared_ptr<Application> app;
        try {
            app = openApp();
            app->setIdCurrentUser(users[static_cast<size_t>(index)]);
        } catch (const Error& e) {
            std::lock_guard<std::mutex> lock(tally.mutex);
            tally.unexpectedTexts.push_back(e.Description());
            ++tally.unexpected;
            return;
        }
        const int32_t me = users[static_cast<size_t>(index)];
        std::set<int32_t> mine;
        for (int op = 0; op < operationsEach && std::chrono::steady_clock::now() < deadline; ++op) {
            ++tally.operations;
            int what = std::uniform_int_distribution<int>(0, 9)(rng);
            try {
                if (what < 4) {  // edit a report: read, think, save
                    int32_t d = pick(docs);
                    auto r = app->GetReport(d, true);
                    r->setDescription(std::to_string(counterIn(r->Description()) + 1));
                    pause();
                    r->Save();
                    ++tally.saved;
                    std::lock_guard<std::mutex> lock(tally.mutex);
                    ++tally.savesOf[d];
                } else if (what < 6) {  // edit a macro text
                    int32_t m = pick(macros);
                    std::string text = app->GetMacroText(m);
                    pause();
                    app->SaveMacroText(m, std::to_string(counterIn(text) + 1));
                    ++tally.saved;
                    std::lock_guard<std::mutex> lock(tally.mutex);
                    ++tally.macroSavesOf[m];
                } else if (what < 8) {  // check out or in
                    int32_t d = pick(docs);
                    if (mine.count(d)) {
                        mine.erase(d);
                        owner[d] = 0;  // before the store lets anyone else have it
                        if (!app->CheckIn(d)) ++tally.doubleOwners;
                    } else if (app->CheckOut(d)) {
                        int32_t nobody = 0;
                        if (!owner[d].compare_exchange_strong(nobody, me)) ++tally.doubleOwners;
                        mine.insert(d);
                        ++tally.checkOuts;
                    } else {
                        ++tally.refusedCheckOuts;
                    }
                } else {  // replace a link set
                    int32_t d = pick(docs);
                    std::set<int32_t> set;
                    Collection c;
                    for (int32_t other : docs)
                        if (other != d && rng() % 2) {
                            set.insert(other);
                            c.Add(Variant(other));
                        }
                    app->SaveRelatedDocuments(c, d);
                    ++tally.links;
                    std::lock_guard<std::mutex> lock(tally.mutex);
                    tally.linkSetsOf[d].push_back(set);
                }
            } catch (const Error& e) {
                if (e.Number() == liberr::kChanged)
                    ++tally.changed;
                else if (e.Number() == liberr::kLocked)
                    ++tally.locked;
                else if (e.Number() == liberr::kCatalogueBusy)
                    ++tally.busy;
                else {
                    std::lock_guard<std::mutex> lock(tally.mutex);
                    tally.unexpectedTexts.push_back(e.Description());
                    ++tally.unexpected;
                }
            }
        }
        for (int32_t d : mine) {
            owner[d] = 0;
            app->CheckIn(d);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < people; ++i) threads.emplace_back(person, i);
    for (auto& t : threads) t.join();

    int lost = 0, tornLinks = 0, leftOwners = 0;
    for (int32_t d : docs) {
        lost += tally.savesOf[d] - counterIn(admin.GetReport(d, true)->Description());
        leftOwners += admin.CheckedOutBy(d) != 0;
        std::set<int32_t> stored;
        for (const std::string& id : column(*admin.GetRelatedDocuments(d, false), "IdReport"))
            stored.insert(std::stoi(id));
        const auto& written = tally.linkSetsOf[d];
        bool whole = written.empty() ? stored.empty() : false;
        for (const auto& s : written) whole = whole || s == stored;
        tornLinks += !whole;
    }
    for (int32_t m : macros) lost += tally.macroSavesOf[m] - counterIn(admin.GetMacroText(m));

    std::cout << "[ counts   ] " << people << " applications: " << tally.operations
              << " operations, " << tally.saved << " saves stored, " << tally.changed
              << " refused as changed since read, " << tally.locked << " refused as checked out, "
              << tally.busy << " busy, " << tally.checkOuts << " check-outs ("
              << tally.refusedCheckOuts << " refused), " << tally.links
              << " link sets; lost updates " << lost << ", double owners " << tally.doubleOwners
              << ", torn link sets " << tornLinks << std::endl;
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(tally.doubleOwners, 0);
    EXPECT_EQ(tornLinks, 0);
    EXPECT_EQ(leftOwners, 0);
    EXPECT_EQ(tally.unexpected, 0)
        << (tally.unexpectedTexts.empty() ? std::string() : tally.unexpectedTexts.front());
    EXPECT_GT(tally.saved, 0);
}

TEST_P(CatalogueTest, TwoThenEightApplicationsLoseNoUpdateAndNeverShareAnOwner) {
    const uint32_t seed = static_cast<uint32_t>(std::random_device{}());
    RecordProperty("seed", std::to_string(seed));
    int refusedAsChanged = 0;
    for (int people : {2, 8}) {
        SCOPED_TRACE("applications: " + std::to_string(people) + ", seed " + std::to_string(seed));
        Tally tally;
        runPeople(
            *app, [&] { return openApp(); }, people, people == 2 ? 80 : 40, tally, seed);
        refusedAsChanged += tally.changed;
    }
    // The interleavings did meet: some saves were refused, not all silently stored. Two people
    // may by chance never collide in one run; eight always do.
    EXPECT_GT(refusedAsChanged, 0) << "seed " << seed;
}

class ConnectionTest : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        if (IsSkipped()) return;
        if (!isPostgres()) GTEST_SKIP() << "A SQLite catalogue has no connection to lose.";
    }
    void endBackend(PostgresStore& store) {
        testing::RawPostgres(testServer())
            .exec("SELECT pg_terminate_backend(" + std::to_string(store.backendPid()) + ", 5000)");
    }
    static std::string testServer() { return testing::testServer(); }
};

QEL_STORE_TESTS(ConnectionTest);

TEST_P(ConnectionTest, LostInTheMiddleOfASaveStoresNothingAndTheNextStepReconnects) {
    int32_t id = app->CreateReport(kRootCategory, "Before", 0);
    auto pg = std::make_shared<PostgresStore>(address());
    auto failing = std::make_shared<testing::FailingStore>(pg);
    Application faulty(failing, launcher);
    auto r = faulty.GetReport(id, true);
    const int original = pg->backendPid();
    r->setName("After");
    r->ExcelSettings()->Columns()->Add("Amount", "Number", 10, false, true);
    failing->beforeCall("replaceColumns", [&] { endBackend(*pg); });
    EXPECT_EQ(errorOf([&] { r->Save(); }), liberr::kConnectionLost);
    failing->clearFailures();
    std::string text = errorText([&] {
        failing->beforeCall("replaceDataSettings", [&] { endBackend(*pg); });
        r->Save();
    });
    failing->clearFailures();
    EXPECT_NE(text.find("connection to the catalogue server"), std::string::npos) << text;
    EXPECT_NE(text.find("was lost"), std::string::npos) << text;
    EXPECT_EQ(failing->callCount("rollback"), 2);
    // Nothing of either half-done save was stored.
    auto stored = app->GetReport(id, true);
    EXPECT_EQ(stored->Name(), "Before");
    EXPECT_EQ(stored->ExcelSettings()->Columns()->Count(), 0);
    // The next step connects again, and the same edit saves.
    EXPECT_TRUE(r->Save());
    EXPECT_NE(pg->backendPid(), original);
    EXPECT_EQ(app->GetReport(id, true)->Name(), "After");
}

TEST_P(ConnectionTest, ConnectionEndedWhileIdleIsMadeAgainByTheNextRead) {
    int32_t id = app->CreateReport(kRootCategory, "Kept", 0);
    auto pg = std::dynamic_pointer_cast<PostgresStore>(app->store());
    ASSERT_TRUE(pg);
    endBackend(*pg);
    EXPECT_EQ(app->GetReport(id, true)->Name(), "Kept");
    endBackend(*pg);
    EXPECT_EQ(app->CreateCategory(kRootCategory, "After a reconnect") > 0, true);
}

}  // namespace
}  // namespace qel
