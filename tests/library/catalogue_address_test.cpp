// How catalogue addresses appear in messages: every value libpq reads as a secret is hidden,
// wherever and however often it is written, and an address libpq cannot read shows no more
// than its scheme.
#include "library/catalogue_address.h"

#include "library/application.h"
#include "tests/library/fixture.h"

namespace qel {
namespace {

using testing::errorText;

struct Case {
    const char* address;
    const char* shown;
    bool holdsPassword;
};

// Each secret below contains "s3cr"; nothing shown may.
const Case kCases[] = {
    {"postgresql://ann:s3cret@db.example/cat", "postgresql://ann:***@db.example/cat", true},
    {"postgresql://ann:s3cr%21t@db.example:5432/cat", "postgresql://ann:***@db.example:5432/cat",
     true},
    {"postgresql://ann@db.example/cat", "postgresql://ann@db.example/cat", false},
    {"postgresql://ann@db.example/cat?password=s3cret",
     "postgresql://ann@db.example/cat?password=***", true},
    {"postgresql://db.example/cat?user=ann&password=s3cret&sslmode=disable",
     "postgresql://db.example/cat?user=ann&password=***&sslmode=disable", true},
    // libpq keeps the last one; the first is a secret all the same.
    {"postgresql://ann@db/cat?password=s3cretA&password=s3cretB",
     "postgresql://ann@db/cat?password=***&password=***", true},
    {"postgresql://ann@db/cat?password=s3cret&password=",
     "postgresql://ann@db/cat?password=***&password=", true},
    // libpq decodes the key.
    {"postgresql://ann@db/cat?%70assword=s3cret", "postgresql://ann@db/cat?%70assword=***", true},
    {"postgresql://ann@db/cat?pass%77ord=s3cret&ssl=true",
     "postgresql://ann@db/cat?pass%77ord=***&ssl=true", true},
    // A "?" before the "@" belongs to the password.
    {"postgresql://ann:s3cret?x=1@db/cat", "postgresql://ann:***@db/cat", true},
    {"postgres://ann:s3cret@db/cat", "postgres://ann:***@db/cat", true},
    {"postgresql://ann@[::1]:5432,db2:5433/cat?password=s3cret",
     "postgresql://ann@[::1]:5432,db2:5433/cat?password=***", true},
    {"postgresql://ann@db/cat?sslpassword=s3cret", "postgresql://ann@db/cat?sslpassword=***",
     false},
    // The key=value form.
    {"host=db.example password=s3cret dbname=cat", "host=db.example password=*** dbname=cat", true},
    {"host=db password = 's3 cr\\'et' user=ann", "host=db password = *** user=ann", true},
    {"password= host=s3cret", "password= ***", true},
    {"host=db password=s3cr\\ et user=ann", "host=db password=*** user=ann", true},
    // What libpq cannot read shows its scheme at most.
    {"postgresql://ann:s3cret@db/cat?bogus=s3cret", "postgresql://(the rest is not shown)", false},
    {"postgresql://ann@db/cat?password=s3cret%zz", "postgresql://(the rest is not shown)", false},
    {"postgresql://ann@db/cat?s3cret", "postgresql://(the rest is not shown)", false},
    {"mysql://ann:s3cret@db/cat", "mysql://(the rest is not shown)", false},
    {"host=db password='s3cret", "(an address that is not shown)", false},
    {"s3cret", "(an address that is not shown)", false},
    {"sqlite:/home/ann/catalogue.db", "sqlite:/home/ann/catalogue.db", false},
};

TEST(CatalogueAddress, SecretsAreHiddenWhereverLibpqReadsThem) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.address);
        CatalogueAddress read = readCatalogueAddress(c.address);
        EXPECT_EQ(read.shown, c.shown);
        EXPECT_EQ(read.holdsPassword, c.holdsPassword);
        EXPECT_EQ(read.fault.find("s3cr"), std::string::npos) << read.fault;
        EXPECT_EQ(shownCatalogueAddress(c.address), c.shown);
    }
}

TEST(CatalogueAddress, OpeningNeverShowsTheSecret) {
    // Only the addresses refused before any connection is tried.
    for (const Case& c : kCases) {
        CatalogueAddress read = readCatalogueAddress(c.address);
        if (std::string_view(c.address).rfind("sqlite:", 0) == 0 ||
            (read.readable && !read.holdsPassword))
            continue;
        SCOPED_TRACE(c.address);
        std::string text = errorText([&] { Application::open(c.address); });
        EXPECT_NE(text, "");
        EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    }
}

TEST(CatalogueAddress, AnUnreadableAddressSaysWhyWithoutQuotingIt) {
    std::string text =
        errorText([] { Application::open("postgresql://ann@db/cat?sslmode=disable&s3cret"); });
    EXPECT_NE(text.find("The catalogue address postgresql://(the rest is not shown) is not valid: "
                        "missing key/value separator \"=\" in URI query parameter: \"...\""),
              std::string::npos)
        << text;
    EXPECT_EQ(readCatalogueAddress("host=db s3cret").fault,
              "missing \"=\" after \"...\" in connection info string");
    // Quotes in the address do not let any of it through.
    for (const char* address :
         {"host=db a\"s3cret", "host=db :\"s3cret\" x", "postgresql://ann@db/cat?%73%33cret",
          "postgresql://a@d/c?x\"s3cret"}) {
        std::string fault = readCatalogueAddress(address).fault;
        EXPECT_NE(fault, "") << address;
        EXPECT_EQ(fault.find("s3cr"), std::string::npos) << address << ": " << fault;
    }
}

}  // namespace
}  // namespace qel
