// The macro references dialog, driven as a person would: ticks across category switches, Save and
// Cancel, the Edit button into the macro library window, size and placement.
#include <algorithm>
#include <string>
#include <vector>

#include "dialogs/macro_library.h"
#include "dialogs/macro_references.h"
#include "tests/support/macro_fixture.h"

namespace qel {
namespace {

using testing::MacroTest;
using testing::PanelTest;
using testing::texts;
using testing::ticked;

// The ids held, in the order held, with a check that each is under its "k" key.
std::vector<int32_t> idsOf(const Collection& c) {
    // Collection positions start at 1, so the loop runs from 1 through Count(). The key check is a
    // non-fatal EXPECT: a wrong key marks the test failed, but every id is still returned for the
    // caller's own comparison.
    std::vector<int32_t> out;
    for (int32_t i = 1; i <= c.Count(); ++i) {
        EXPECT_EQ(c.Key(i), "k" + c.Item(i).toString());
        out.push_back(c.Item(i).toLong());
    }
    return out;
}
// Takes a copy, so the argument keeps its order. Duplicates survive sorting, so comparing two
// sorted lists ignores order but still catches an id held twice.
std::vector<int32_t> sorted(std::vector<int32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Two categories, and macros in each: Tools holds Format and Upper, Export holds Csv.
class ReferencesTest : public MacroTest {
  protected:
    // Categories come first because each macro is saved with the id of its category. Tools is
    // saved before Export on purpose: the tests expect Export listed first, which shows that the
    // lists go by name and not by creation.
    void SetUp() override {
        tools = app().SaveMacroCategory("Tools", 0);
        exportCat = app().SaveMacroCategory("Export", 0);
        format = app().SaveMacro("Format", tools, 0);
        upper = app().SaveMacro("Upper", tools, 0);
        csv = app().SaveMacro("Csv", exportCat, 0);
    }
    // Fills RefMacros the way a caller does before showing the dialog. Each id goes in under
    // itemKey(id), the same key form that idsOf checks on the way out.
    void handIn(frmReferences& dialog, std::vector<int32_t> ids) {
        for (int32_t id : ids) dialog.RefMacros.Add(Variant(id), itemKey(id));
    }
    int32_t tools = 0, exportCat = 0, format = 0, upper = 0, csv = 0;
};

TEST_F(ReferencesTest, OpensOnEveryMacroWithTheHandedInIdsTicked) {
    frmReferences dialog(rt);
    handIn(dialog, {upper});
    // Registered before show(true), because the checks have to run while the dialog is open. The
    // handler ends by clicking a closing button, after which the test goes on behind show.
    desktop.onModal("frmReferences", [&](Form&) {
        EXPECT_EQ(dialog.caption(), "  References");
        // A failed ASSERT leaves only this lambda, not the test. It guards the reads of items 2
        // and 3 below.
        ASSERT_EQ(dialog.cmbCateg.comboItems().count(), 3);
        const ComboItem& all = dialog.cmbCateg.comboItems().item(1);
        EXPECT_EQ(all.key(), "k0");
        EXPECT_EQ(all.text(), "< All macros >");
        EXPECT_EQ(all.tag().toLong(), 0);
        EXPECT_TRUE(all.selected());
        EXPECT_EQ(dialog.cmbCateg.comboItems().item(2).text(), "Export");
        EXPECT_EQ(dialog.cmbCateg.comboItems().item(3).key(), itemKey(tools));
        EXPECT_EQ(dialog.cmbCateg.comboItems().item(3).tag().toLong(), tools);
        EXPECT_EQ(texts(dialog.lstMacro), (std::vector<std::string>{"Csv", "Format", "Upper"}));
        EXPECT_EQ(ticked(dialog.lstMacro), (std::vector<std::string>{"Upper"}));
        EXPECT_TRUE(dialog.cmdEdit.visible());
        // isCancel is already true while the dialog is open, so Save is what has to clear it.
        EXPECT_TRUE(dialog.isCancel);
        dialog.cmdCancel.click();
    });
    dialog.show(true);
    EXPECT_TRUE(dialog.isCancel);
    EXPECT_EQ(desktop.modalShows(), (std::vector<std::string>{"frmReferences"}));
}

TEST_F(ReferencesTest, TicksSurviveCategorySwitchesAndSaveGivesThemBack) {
    frmReferences dialog(rt);
    handIn(dialog, {csv});
    desktop.onModal("frmReferences", [&](Form&) {
        dialog.lstMacro.check(itemKey(format));  // ticked under "< All macros >"
        dialog.cmbCateg.pick(itemKey(tools));
        EXPECT_EQ(texts(dialog.lstMacro), (std::vector<std::string>{"Format", "Upper"}));
        EXPECT_EQ(ticked(dialog.lstMacro), (std::vector<std::string>{"Format"}));
        dialog.lstMacro.check(itemKey(upper));
        // Csv was not listed under Tools, yet its tick is back here: switching views must not drop
        // ids that the current view doesn't show.
        dialog.cmbCateg.pick("k0");
        EXPECT_EQ(ticked(dialog.lstMacro), (std::vector<std::string>{"Csv", "Format", "Upper"}));
        // Ticked again in a second view, it is still held once.
        dialog.cmbCateg.pick(itemKey(tools));
        dialog.cmdOK.click();
    });
    dialog.show(true);
    EXPECT_FALSE(dialog.isCancel);
    // Sorted on both sides because the order of ticking is not under test. Format was ticked in
    // one view and shown ticked in others; a second entry for it would make four ids instead of
    // three.
    EXPECT_EQ(sorted(idsOf(dialog.RefMacros)), sorted({csv, format, upper}));
}

TEST_F(ReferencesTest, UntickingInOneViewRemovesTheMacroAfterASwitch) {
    frmReferences dialog(rt);
    handIn(dialog, {format, csv});
    desktop.onModal("frmReferences", [&](Form&) {
        dialog.cmbCateg.pick(itemKey(tools));
        // check() flips the tick, so calling it on the already ticked Format clears it.
        dialog.lstMacro.check(itemKey(format));  // untick
        dialog.cmbCateg.pick("k0");
        EXPECT_EQ(ticked(dialog.lstMacro), (std::vector<std::string>{"Csv"}));
        // Saving from Export, where Format is not listed, shows that the removal was kept from the
        // earlier switch and doesn't depend on the list visible at Save.
        dialog.cmbCateg.pick(itemKey(exportCat));
        dialog.cmdOK.click();
    });
    dialog.show(true);
    EXPECT_EQ(idsOf(dialog.RefMacros), (std::vector<int32_t>{csv}));
}

TEST_F(ReferencesTest, SaveWithoutChangeGivesExactlyTheIdsHandedInHiddenOnesIncluded) {
    frmReferences dialog(rt);
    handIn(dialog, {csv, format});
    desktop.onModal("frmReferences", [&](Form&) {
        dialog.cmbCateg.pick(itemKey(tools));  // Csv is not shown here
        dialog.pressEnter();                   // no default button: nothing happens
        dialog.cmdOK.click();
    });
    dialog.show(true);
    EXPECT_FALSE(dialog.isCancel);
    // Compared unsorted, unlike the tests that tick new macros: with nothing changed, the order
    // handed in must come back too.
    EXPECT_EQ(idsOf(dialog.RefMacros), (std::vector<int32_t>{csv, format}));
}

TEST_F(ReferencesTest, CancelEscapeAndTheCloseBoxLeaveIsCancelTrue) {
    for (const char* way : {"button", "escape", "close box"}) {
        SCOPED_TRACE(way);
        frmReferences dialog(rt);
        // Registered again on each pass, since the handler captures that pass's dialog and way by
        // reference.
        desktop.onModal("frmReferences", [&](Form&) {
            // Leaves an unsaved tick behind, so that each way out is tried with a change pending.
            dialog.lstMacro.check(itemKey(format));
            if (std::string(way) == "button")
                dialog.cmdCancel.click();
            else if (std::string(way) == "escape")
                dialog.pressEscape();
            else
                dialog.requestClose();
        });
        dialog.show(true);
        EXPECT_TRUE(dialog.isCancel);
    }
}

// Derives from PanelTest directly, so the categories and macros of ReferencesTest::SetUp are not
// created.
class EmptyLibraryReferencesTest : public PanelTest {};

TEST_F(EmptyLibraryReferencesTest, TheComboStillHoldsAllMacros) {
    frmReferences dialog(rt);
    // Loads the form without showing it, so no modal handler or closing click is needed.
    dialog.ensureLoaded();
    ASSERT_EQ(dialog.cmbCateg.comboItems().count(), 1);
    EXPECT_EQ(dialog.cmbCateg.comboItems().item(1).text(), "< All macros >");
    EXPECT_TRUE(dialog.cmbCateg.comboItems().item(1).selected());
    EXPECT_EQ(dialog.lstMacro.listItems().count(), 0);
}

TEST_F(ReferencesTest, KeepsItsMinimumSizeLayoutAndPlacement) {
    {
        frmReferences dialog(rt);
        desktop.onModal("frmReferences", [&](Form&) {
            // Below the minimum both ways: minTrackSize counts in units of 15, so 302 x 167
            // becomes 4530 x 2505, and a request for 1500 x 900 ends up at that size.
            dialog.resizeByPerson(1500, 900);
            EXPECT_EQ(dialog.minTrackSize(), std::make_pair(302, 167));
            EXPECT_EQ(dialog.width(), 302 * 15);
            EXPECT_EQ(dialog.height(), 167 * 15);
            dialog.resizeByPerson(9000, 7000);
            EXPECT_EQ(dialog.cmbCateg.width(), 9000 - dialog.cmbCateg.left() - 200);
            EXPECT_EQ(dialog.lstMacro.left(), 80);
            EXPECT_EQ(dialog.lstMacro.width(), 9000 - 250);
            EXPECT_EQ(dialog.lstMacro.height(),
                      7000 - dialog.lstMacro.top() - dialog.picSB.height() - 400);
            EXPECT_EQ(dialog.cmdCancel.left(), 9000 - dialog.cmdCancel.width() - 220);
            // Save is placed from Cancel's left edge, so both follow the right border, while Edit
            // and the list keep fixed left positions.
            EXPECT_EQ(dialog.cmdOK.left(), dialog.cmdCancel.left() - dialog.cmdOK.width() - 100);
            EXPECT_EQ(dialog.cmdEdit.left(), 120);
            dialog.setLeft(1200);
            dialog.cmdCancel.click();
        });
        dialog.show(true);
        // Unloaded explicitly, before the stored placement is read below.
        dialog.unload();
    }
    // Keys are the form name plus the property, such as "frmReferencesLeft". The "missing" default
    // makes an unwritten key show up plainly in a failure.
    auto stored = [&](const std::string& key) {
        return settings.GetSetting("QELDocProp", "Settings", "frmReferences" + key, "missing");
    };
    EXPECT_EQ(stored("WindowState"), "0");
    EXPECT_EQ(stored("Left"), "1200");
    EXPECT_EQ(stored("Width"), "9000");
    EXPECT_EQ(stored("Height"), "7000");

    // A second instance, loaded after the first is gone, can only get this placement from the
    // settings.
    frmReferences again(rt);
    again.ensureLoaded();
    EXPECT_EQ(again.left(), 1200);
    EXPECT_EQ(again.width(), 9000);
}

TEST_F(ReferencesTest, EditOpensTheLibraryWindowAndNewMacrosShowAtTheNextSwitch) {
    frmReferences dialog(rt);
    handIn(dialog, {format});
    int32_t added = 0;
    desktop.onModal("frmReferences", [&](Form&) {
        // Registered inside the outer handler and before cmdEdit is clicked, because that click
        // opens the library window on top of this dialog.
        desktop.onModal("frmMacros", [&](Form& f) {
            auto& library = dynamic_cast<frmMacros&>(f);
            EXPECT_TRUE(library.lstCateg.listItems().item(1).selected());
            EXPECT_EQ(texts(library.lstMacro),
                      (std::vector<std::string>{"Csv", "Format", "Upper"}));
            // Selects Tools first so that the new macro lands in that category, where the later
            // switch looks for it.
            library.lstCateg.clickItem(itemKey(tools));
            // The answer is set before the click, since the name is asked for during it.
            desktop.answerInput("Lower");
            library.cmdNewMacro.click();
            added = library.lstMacro.selectedItem()->tag().toLong();
            library.requestClose();
        });
        dialog.cmdEdit.click();
        // Lower already exists in the library, but the list still shows the old content until a
        // category is picked.
        EXPECT_EQ(texts(dialog.lstMacro), (std::vector<std::string>{"Csv", "Format", "Upper"}));
        dialog.cmbCateg.pick(itemKey(tools));
        EXPECT_EQ(texts(dialog.lstMacro), (std::vector<std::string>{"Format", "Lower", "Upper"}));
        // The new macro arrives unticked, and Format's tick has survived both the library window
        // and the switch.
        EXPECT_EQ(ticked(dialog.lstMacro), (std::vector<std::string>{"Format"}));
        dialog.lstMacro.check(itemKey(added));
        dialog.cmdOK.click();
    });
    dialog.show(true);
    EXPECT_EQ(desktop.modalShows(), (std::vector<std::string>{"frmReferences", "frmMacros"}));
    EXPECT_EQ(sorted(idsOf(dialog.RefMacros)), sorted({format, added}));
}

TEST_F(ReferencesTest, AMacroDeletedInTheLibraryWindowIsNoLongerReferenced) {
    frmReferences dialog(rt);
    handIn(dialog, {format, csv});
    desktop.onModal("frmReferences", [&](Form&) {
        desktop.onModal("frmMacros", [&](Form& f) {
            auto& library = dynamic_cast<frmMacros&>(f);
            library.lstMacro.clickItem(itemKey(format));
            desktop.answerMsgBox(mb::kYes);
            library.cmdDelMacro.click();
            library.requestClose();
        });
        dialog.cmdEdit.click();
        // Unlike an added macro, a deleted one is gone from the list at once, without a category
        // switch.
        EXPECT_EQ(texts(dialog.lstMacro), (std::vector<std::string>{"Csv", "Upper"}));
        dialog.cmdOK.click();
    });
    dialog.show(true);
    EXPECT_EQ(idsOf(dialog.RefMacros), (std::vector<int32_t>{csv}));
    // What the caller stores from it is accepted by the library.
    int32_t report = app().CreateReport(kRootCategory, "R", 0);
    app().SaveMacroReferences(report, dialog.RefMacros, "r");
    EXPECT_EQ(app().GetMacroReferences(report, "r").Count(), 1);
}

TEST_F(ReferencesTest, AFailingLibraryAtASwitchIsReportedUnderThePick) {
    frmReferences dialog(rt);
    desktop.onModal("frmReferences", [&](Form&) {
        // Set only once the dialog is open, so that loading succeeds and the pick is the step that
        // fails.
        store->failOn("macros");
        dialog.cmbCateg.pick(itemKey(tools));
        EXPECT_NE(desktop.lastMessage().prompt.find("Origin : cmbCateg_Click()"),
                  std::string::npos);
        EXPECT_EQ(desktop.lastMessage().title, "Quelora");
        // After the reported error the dialog is still open and closes by Cancel as usual.
        dialog.cmdCancel.click();
    });
    dialog.show(true);
}

}  // namespace
}  // namespace qel
