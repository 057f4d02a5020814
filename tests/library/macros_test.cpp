// The macro library: categories, macros, texts and references.
#include "library/packed.h"
#include "tests/library/fixture.h"

namespace qel {
namespace {

using testing::CatalogueTest;
using testing::errorOf;
using testing::ids;

// Exercises macro categories, macros, their texts and the lists of macros that a report or another
// macro refers to. Listings come back as a Collection of packed strings, so items() flattens one
// into a vector and row() builds the string expected at a place; comparing the two checks content
// and order at once. A category is created before its macros, since a new macro needs one. Ids are
// taken from the creating calls and passed on to the later ones.
std::vector<std::string> items(const Collection& c) {
    std::vector<std::string> out;
    // Item() counts from 1, so the loop includes Count() itself; an empty collection gives an
    // empty vector.
    for (int32_t i = 1; i <= c.Count(); ++i) out.push_back(c.Item(i).toString());
    return out;
}

// Packs id and name in that order, as a listing entry does: row(7, "Format") is the packed form of
// "7" and "Format".
std::string row(int32_t id, const std::string& name) { return Pack({std::to_string(id), name}); }

TEST_P(CatalogueTest, MacroCategoriesAndMacrosAreCreatedRenamedAndListedByName) {
    // A second argument of 0 asks for a new category. With an existing id the same call renames
    // that category and returns the id it was given, as the Zulu call below shows.
    int32_t tools = app->SaveMacroCategory("Tools", 0);
    int32_t alpha = app->SaveMacroCategory("Alpha", 0);
    ASSERT_GT(tools, 0);
    // Tools was created first but is expected last, so the order cannot come from creation.
    // Renamed to Zulu, the first entry moves behind Tools.
    EXPECT_EQ(items(app->GetMacroCategories()),
              (std::vector<std::string>{row(alpha, "Alpha"), row(tools, "Tools")}));
    EXPECT_EQ(app->SaveMacroCategory("Zulu", alpha), alpha);
    EXPECT_EQ(items(app->GetMacroCategories()).back(), row(alpha, "Zulu"));

    int32_t m1 = app->SaveMacro("Format", tools, 0);
    int32_t m2 = app->SaveMacro("Export", alpha, 0);
    int32_t m3 = app->SaveMacro("Format", alpha, 0);  // same name: ordered by id
    // Category 0 lists across categories, so macros from both Tools and Alpha appear here.
    EXPECT_EQ(items(app->GetMacros(0)),
              (std::vector<std::string>{row(m2, "Export"), row(m1, "Format"), row(m3, "Format")}));
    EXPECT_EQ(items(app->GetMacros(tools)), (std::vector<std::string>{row(m1, "Format")}));
    // Listing an unknown category gives an empty list, whereas saving a macro into one is an error
    // (see the next test).
    EXPECT_EQ(app->GetMacros(9999).Count(), 0);

    // Renaming with category 0 keeps the category; with a category it moves.
    EXPECT_EQ(app->SaveMacro("Formatting", 0, m1), m1);
    EXPECT_EQ(items(app->GetMacros(tools)), (std::vector<std::string>{row(m1, "Formatting")}));
    app->SaveMacro("Formatting", alpha, m1);
    EXPECT_EQ(app->GetMacros(tools).Count(), 0);
    // The three are Export, the second Format and the macro just moved in.
    EXPECT_EQ(app->GetMacros(alpha).Count(), 3);
}

TEST_P(CatalogueTest, MacroOperationsRefuseBadNamesAndUnknownIds) {
    int32_t cat = app->SaveMacroCategory("C", 0);
    int32_t m = app->SaveMacro("M", cat, 0);
    struct Case {
        const char* what;
        std::function<void()> call;
        int32_t number;
    };
    // The text #$# is refused inside names, the byte FF cannot occur in UTF-8, and the owner code
    // "R" fails because the accepted codes are lower case: "r" for a report, "m" for a macro.
    const Case cases[] = {
        {"empty category name", [&] { app->SaveMacroCategory("", 0); }, liberr::kRequired},
        {"separator", [&] { app->SaveMacroCategory("a#$#b", 0); }, liberr::kInvalidText},
        {"rename unknown category", [&] { app->SaveMacroCategory("x", 9999); }, liberr::kNotFound},
        {"macro separator", [&] { app->SaveMacro("x#$#", cat, 0); }, liberr::kInvalidText},
        {"macro in unknown category", [&] { app->SaveMacro("x", 9999, 0); }, liberr::kNotFound},
        {"new macro without category", [&] { app->SaveMacro("x", 0, 0); }, liberr::kRequired},
        {"rename unknown macro", [&] { app->SaveMacro("x", 0, 9999); }, liberr::kNotFound},
        {"text of unknown macro", [&] { app->GetMacroText(9999); }, liberr::kNotFound},
        {"save text of unknown", [&] { app->SaveMacroText(9999, "x"); }, liberr::kNotFound},
        {"text not UTF-8", [&] { app->SaveMacroText(m, "\xFF"); }, liberr::kInvalidText},
        {"owner code", [&] { app->GetMacroReferences(m, "R"); }, liberr::kInvalidValue},
        {"unknown owner", [&] { app->SaveMacroReferences(9999, ids({m}), "r"); },
         liberr::kNotFound},
        {"unknown macro", [&] { app->SaveMacroReferences(m, ids({9999}), "m"); },
         liberr::kNotFound},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.call), c.number) << c.what;
    // The one macro and one category made at the start are still all there is, so no refused call
    // left a row behind.
    EXPECT_EQ(items(app->GetMacros(0)), std::vector<std::string>{row(m, "M")});
    EXPECT_EQ(app->GetMacroCategories().Count(), 1);
}

TEST_P(CatalogueTest, MacroTextRoundTripsExactly) {
    int32_t m = app->SaveMacro("M", app->SaveMacroCategory("C", 0), 0);
    // A macro whose text was never saved reads as an empty string; an unknown macro is an error
    // instead.
    EXPECT_EQ(app->GetMacroText(m), "");
    const std::string text = "Sub A()\r\n  x = \"it's; DELETE FROM macros\"\r\nEnd Sub\r\n";
    EXPECT_TRUE(app->SaveMacroText(m, text));
    // Reading through a newly opened app keeps the check from resting on anything the first one
    // held. Line ends, quotes and the semicolon must all come back unchanged.
    app = openApp();
    EXPECT_EQ(app->GetMacroText(m), text);
}

TEST_P(CatalogueTest, CategoryWithMacrosCannotBeDeletedUntilEmpty) {
    int32_t cat = app->SaveMacroCategory("C", 0);
    int32_t m = app->SaveMacro("M", cat, 0);
    // The refusal is reported as false, not as an error, and so is deleting something already
    // gone. A caller cannot tell the two apart from the result alone.
    EXPECT_FALSE(app->DeleteMacroCategory(cat));
    EXPECT_TRUE(app->DeleteMacro(m));
    EXPECT_FALSE(app->DeleteMacro(m));
    EXPECT_TRUE(app->DeleteMacroCategory(cat));
    EXPECT_FALSE(app->DeleteMacroCategory(cat));
    EXPECT_EQ(app->GetMacroCategories().Count(), 0);
}

TEST_P(CatalogueTest, ReferencesAreReplacedPerOwnerAndVanishWithTheMacro) {
    int32_t cat = app->SaveMacroCategory("C", 0);
    int32_t used = app->SaveMacro("Used", cat, 0);
    int32_t helper = app->SaveMacro("Helper", cat, 0);
    int32_t owner = app->SaveMacro("Owner", cat, 0);
    int32_t report = app->CreateReport(kRootCategory, "R", 0);

    app->SaveMacroReferences(report, ids({used, helper}), "r");
    app->SaveMacroReferences(owner, ids({used}), "m");
    EXPECT_EQ(items(app->GetMacroReferences(report, "r")),
              (std::vector<std::string>{row(helper, "Helper"), row(used, "Used")}));
    // The two owner kinds do not mix, even where ids coincide.
    EXPECT_EQ(items(app->GetMacroReferences(owner, "m")),
              (std::vector<std::string>{row(used, "Used")}));

    // Saving replaces the owner's whole list: Used is not in the new one, so it drops out without
    // a separate delete.
    app->SaveMacroReferences(report, ids({helper}), "r");
    EXPECT_EQ(items(app->GetMacroReferences(report, "r")),
              (std::vector<std::string>{row(helper, "Helper")}));

    // Used is put back so that deleting it has to clear it from two lists: the report keeps
    // Helper, and the owner macro is left with nothing.
    app->SaveMacroReferences(report, ids({used, helper}), "r");
    ASSERT_TRUE(app->DeleteMacro(used));
    EXPECT_EQ(items(app->GetMacroReferences(report, "r")),
              (std::vector<std::string>{row(helper, "Helper")}));
    EXPECT_EQ(app->GetMacroReferences(owner, "m").Count(), 0);

    // A macro's own references go with it.
    app->SaveMacroReferences(owner, ids({helper}), "m");
    ASSERT_TRUE(app->DeleteMacro(owner));
    int32_t reborn = app->SaveMacro("New", cat, 0);
    // If the store gives the deleted macro's id to the new one, leftover rows under that id would
    // show up here as references it never had.
    EXPECT_EQ(app->GetMacroReferences(reborn, "m").Count(), 0);

    // An empty collection is valid input and clears the list.
    app->SaveMacroReferences(report, Collection(), "r");
    EXPECT_EQ(app->GetMacroReferences(report, "r").Count(), 0);
}

}  // namespace
}  // namespace qel
