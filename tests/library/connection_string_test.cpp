/*
 * Checks how a connection string is parsed, masked and quoted. Parse gives an object that answers
 * Get and Has by key, Redacted returns its text with the secret values masked, and Scrub masks
 * those same values inside another text such as a driver's message. QuoteValue works the other way
 * round, and what it writes has to survive a new Parse.
 */
#include "library/connection_string.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(ConnectionString, ReadsKeysWithoutCaseAndValuesOutOfTheirMarks) {
    auto cs = ConnectionString::Parse(
        " Driver = {PostgreSQL Unicode} ;SERVER=db;pwd={a;b}}c};Name=\"x\"\"y\";Empty=;flag;");
    EXPECT_EQ(cs.Get("driver"), "PostgreSQL Unicode");
    EXPECT_EQ(cs.Get(" Server "), "db");
    // Inside braces a semicolon is plain text and }} stands for one }, so {a;b}}c} reads as a;b}c.
    EXPECT_EQ(cs.Get("PWD"), "a;b}c");
    EXPECT_EQ(cs.Get("name"), "x\"y");
    EXPECT_EQ(cs.Get("empty"), "");
    // A word without an equals sign is no key at all, unlike Empty=, which is a key with an empty
    // value.
    EXPECT_FALSE(cs.Has("flag"));
    EXPECT_FALSE(cs.Has("Port"));
}

TEST(ConnectionString, TheFirstOfTwoEqualKeysIsTheOneADriverReads) {
    EXPECT_EQ(ConnectionString::Parse("Database=a;DATABASE=b").Get("Database"), "a");
}

TEST(ConnectionString, RedactedHidesEverySecretKeyAndKeepsTheRestByteForByte) {
    struct Case {
        const char* text;
        const char* redacted;
    };
    // The mask has five stars whatever the secret's length, and takes the place of quoting marks
    // and surrounding spaces too. Blank values stay as written, and an unclosed brace makes the
    // rest of the string part of the secret.
    const Case cases[] = {
        {"Driver=SQLite3;Database=/tmp/a.db", "Driver=SQLite3;Database=/tmp/a.db"},
        {"Uid=ann;Pwd=s3cret;", "Uid=ann;Pwd=*****;"},
        {"password = {x;y}}z} ;Port=1", "password =*****;Port=1"},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\db.mdb;"
         "Jet OLEDB:Database Password=jet1",
         "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\db.mdb;"
         "Jet OLEDB:Database Password=*****"},
        {"ClientSecret=cs;AccessToken=tk;pwd=1;PWD=2",
         "ClientSecret=*****;AccessToken=*****;"
         "pwd=*****;PWD=*****"},
        {"Pwd=;Password=  ;Server=s", "Pwd=;Password=  ;Server=s"},
        {"Pwd='it''s;here';x=1", "Pwd=*****;x=1"},
        {"no pairs at all", "no pairs at all"},
        {"Pwd={unclosed;x=1", "Pwd=*****"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConnectionString::Parse(c.text).Redacted(), c.redacted) << c.text;
}

TEST(ConnectionString, ScrubHidesTheSecretAsReadAndAsWrittenInADriversText) {
    auto cs = ConnectionString::Parse("Server=db;Pwd={p;}}%x}");
    std::string said = cs.Scrub("login failed for p;}%x (raw {p;}}%x}) on db");
    // Neither p;}%x nor p;}}%x contains the other, so replacing one form would leave the other
    // readable.
    EXPECT_EQ(said.find("p;}%x"), std::string::npos) << said;
    EXPECT_EQ(said.find("p;}}%x"), std::string::npos) << said;
    EXPECT_NE(said.find("on db"), std::string::npos);
}

TEST(ConnectionString, QuotedValuesReadBackUnchanged) {
    for (std::string v : {"plain", "a;b", "}{", " lead", "trail ", "it's", ""}) {
        // The Z pair shows that the quoted value ends where it should: a bare a;b would be cut at
        // its semicolon.
        auto cs = ConnectionString::Parse("K=" + ConnectionString::QuoteValue(v) + ";Z=1");
        EXPECT_EQ(cs.Get("K"), v);
        EXPECT_EQ(cs.Get("Z"), "1");
    }
}

}  // namespace
}  // namespace qel
