// The macro library window, driven as a person would against a real catalogue: categories and
// macros created, renamed and deleted, the macro text edited, imported, exported and saved, the
// references chosen, and the looks, prompts and messages the person sees.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "dialogs/macro_library.h"
#include "dialogs/macro_references.h"
#include "tests/support/macro_fixture.h"
#include "toolkit/textfile.h"

namespace qel {
namespace {

using testing::MacroTest;
using testing::names;
using testing::texts;

// Each call of open builds its own window over the same catalogue, so a test can change the
// library in one window and look at the result in the next. The ids below are 0 until seed has
// run, and 0 is also the id of the "< All macros >" row.
class LibraryTest : public MacroTest {
  protected:
    // Tools holds Format (with a text and a reference to Upper) and Upper; Empty holds nothing.
    void seed() {
        // An id of 0 as the last argument creates an entry and returns its new id. The categories
        // come first because the macros need theirs. The "m" says that the references belong to a
        // macro, where "r" is used for those of a report.
        tools = app().SaveMacroCategory("Tools", 0);
        empty = app().SaveMacroCategory("Empty", 0);
        format = app().SaveMacro("Format", tools, 0);
        upper = app().SaveMacro("Upper", tools, 0);
        app().SaveMacroText(format, "Sub Format()\r\nEnd Sub");
        saveRefs(format, {upper}, "m");
    }
    // Opens the window as its LoadMe does and runs the person's steps while it is shown; the
    // steps end by closing it.
    void open(const std::function<void(frmMacros&)>& steps) {
        // The steps are registered before LoadMe, which shows the window and returns when it is
        // closed. Steps may close the window themselves, hence the loaded() test. The closing
        // request can raise the question about unsaved text, so a test that leaves such text has
        // to queue an answer for it.
        frmMacros window(rt);
        desktop.onModal("frmMacros", [&](Form&) {
            steps(window);
            if (window.loaded()) window.requestClose();
        });
        window.LoadMe();
        window.unload();
    }
    // The view look and the edit look are exact opposites in the lock, the background and five
    // buttons. cmdEditMacro is not among them, because it depends on whether a macro is shown.
    void expectEditLook(frmMacros& w, bool edit) {
        EXPECT_EQ(w.txtMacro.locked(), !edit);
        EXPECT_EQ(w.txtMacro.backColor(), edit ? color::kWhite : w.backColor());
        for (CommandButton* b : {&w.cmdDelete, &w.cmdExportMacro, &w.cmdImportMacro,
                                 &w.cmdSaveMacro, &w.cmdReferences})
            EXPECT_EQ(b->enabled(), edit) << b->name();
    }
    // The message of an error trapped under `origin`.
    void expectErrorUnder(const std::string& origin, const std::string& description) {
        // Looks at the latest message only, so it has to follow the failing action directly.
        // Origin and description are searched for separately, which leaves the error number out of
        // the comparison.
        const auto& m = desktop.lastMessage();
        EXPECT_EQ(m.title, "Quelora");
        EXPECT_EQ(m.icon(), mb::kCritical);
        EXPECT_NE(m.prompt.find("Origin : " + origin), std::string::npos) << m.prompt;
        EXPECT_NE(m.prompt.find(description), std::string::npos) << m.prompt;
    }
    int32_t tools = 0, empty = 0, format = 0, upper = 0;
};

TEST_F(LibraryTest, AnEmptyLibraryShowsOnlyAllMacrosInTheViewLook) {
    // This window is never loaded. It shows the designed caption and the disabled Edit button
    // before any data is read.
    frmMacros window(rt);
    EXPECT_EQ(window.caption(), "Macros");
    EXPECT_FALSE(window.cmdEditMacro.enabled());
    open([&](frmMacros& w) {
        EXPECT_EQ(texts(w.lstCateg), (std::vector<std::string>{"< All macros >"}));
        EXPECT_TRUE(w.lstCateg.listItems().item("k0").selected());
        EXPECT_EQ(w.lstMacro.listItems().count(), 0);
        EXPECT_EQ(w.caption(), "Macros");
        EXPECT_FALSE(w.cmdEditMacro.enabled());
        expectEditLook(w, false);
        ASSERT_EQ(w.StatusBar1.panels().size(), 5u);
        EXPECT_EQ(w.StatusBar1.panels()[1].style, 2);  // Num Lock
        EXPECT_EQ(w.StatusBar1.panels()[2].style, 1);  // Caps Lock
        // Nothing can be created, renamed or deleted under "< All macros >", silently.
        w.cmdNewMacro.click();
        w.lstCateg.dblClick();
        w.lstCateg.keyDown(key::kDelete);
        w.cmdDelCateg.click();
    });
    // Not even a prompt came up: the four actions ended before asking for anything.
    EXPECT_TRUE(desktop.inputs().empty());
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_F(LibraryTest, OpensOnAllMacrosShowingTheFirstMacroThenEditAndCategoryLooks) {
    seed();
    open([&](frmMacros& w) {
        EXPECT_EQ(texts(w.lstCateg),
                  (std::vector<std::string>{"< All macros >", "Empty", "Tools"}));
        // The row's key finds it in the list, and its tag carries the id that the handlers work
        // with.
        EXPECT_EQ(w.lstCateg.listItems().item(itemKey(tools)).tag().toLong(), tools);
        EXPECT_EQ(texts(w.lstMacro), (std::vector<std::string>{"Format", "Upper"}));
        // The first macro is selected and loaded without a click, so text, caption and references
        // already belong to it.
        EXPECT_TRUE(w.lstMacro.listItems().item(itemKey(format)).selected());
        EXPECT_EQ(w.txtMacro.text(), "Sub Format()\r\nEnd Sub");
        EXPECT_EQ(w.caption(), "Macro [Format]");
        EXPECT_EQ(texts(w.lstRefMacro), (std::vector<std::string>{"Upper"}));
        EXPECT_TRUE(w.cmdEditMacro.enabled());
        expectEditLook(w, false);

        w.cmdEditMacro.click();
        expectEditLook(w, true);
        // Edit also moves the focus into the text, so the person can type at once.
        EXPECT_TRUE(w.txtMacro.hasFocus());
        // The edit look lasts through macro clicks and categories that hold macros.
        w.lstMacro.clickItem(itemKey(upper));
        // A click on another macro replaces text, caption and references together. Upper has no
        // text and no references, so anything left of Format would show.
        EXPECT_EQ(w.caption(), "Macro [Upper]");
        EXPECT_EQ(w.txtMacro.text(), "");
        EXPECT_TRUE(w.lstRefMacro.listItems().empty());
        w.lstCateg.clickItem(itemKey(tools));
        expectEditLook(w, true);
        // Only a category without macros returns to the view look.
        w.lstCateg.clickItem(itemKey(empty));
        expectEditLook(w, false);
        EXPECT_FALSE(w.cmdEditMacro.enabled());
        EXPECT_TRUE(w.lstMacro.listItems().empty());
        EXPECT_EQ(w.txtMacro.text(), "");
    });
}

TEST_F(LibraryTest, NewCategoryIsAddedSelectedAndShownEmpty) {
    seed();
    open([&](frmMacros& w) {
        // Answers are queued before the click, because the prompt opens and is answered inside it.
        desktop.answerInput("");  // Cancel: nothing happens
        w.cmdNewCateg.click();
        desktop.answerInput("   ");  // blanks are a name
        w.cmdNewCateg.click();
    });
    // Both clicks asked, but the list below has just one new name: the empty answer created
    // nothing.
    ASSERT_EQ(desktop.inputs().size(), 2u);
    EXPECT_EQ(desktop.inputs()[0].prompt, "Enter category name :");
    EXPECT_EQ(desktop.inputs()[0].title, "Quelora");
    EXPECT_EQ(desktop.inputs()[0].defaultText, "");
    EXPECT_EQ(names(app().GetMacroCategories()),
              (std::vector<std::string>{"   ", "Empty", "Tools"}));

    // Item counts from 1 and blanks sort before letters, so this is the category named with three
    // blanks. Its id is compared later to show that the new row did not take over an existing one.
    int32_t added = SplitIdName(app().GetMacroCategories().Item(1)).id;
    open([&](frmMacros& w) {
        desktop.answerInput("Reports");
        w.cmdNewCateg.click();
        // The row is read from the selection and not looked up by name, which proves that the new
        // category was selected as well as added.
        ListItem* row = w.lstCateg.selectedItem();
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(), "Reports");
        EXPECT_EQ(row->key(), "k" + row->tag().toString());
        EXPECT_EQ(w.lstCateg.scrolledTo(), row);
        EXPECT_TRUE(w.lstMacro.listItems().empty());
        // A new category holds no macro, so there is nothing to edit.
        EXPECT_FALSE(w.cmdEditMacro.enabled());
        EXPECT_NE(row->tag().toLong(), added);
    });
}

TEST_F(LibraryTest, RenamingACategoryByDoubleClickOrEnter) {
    seed();
    open([&](frmMacros& w) {
        w.lstCateg.clickItem(itemKey(tools));
        desktop.answerInput("Helpers");
        w.lstCateg.dblClick();
        // The row is found under its old key: renaming changes the text, while the key comes from
        // the id and stays.
        EXPECT_EQ(w.lstCateg.listItems().item(itemKey(tools)).text(), "Helpers");
        desktop.answerInput("Helpers");  // the default kept: still stored
        w.lstCateg.keyDown(key::kReturn);
        desktop.answerInput("");  // an empty answer ends it
        w.lstCateg.keyDown(key::kReturn);
    });
    ASSERT_EQ(desktop.inputs().size(), 3u);
    EXPECT_EQ(desktop.inputs()[0].prompt, "Modify category name :");
    EXPECT_EQ(desktop.inputs()[0].defaultText, "Tools");
    // The second prompt offers "Helpers", so the default is the name as it is now and not the one
    // the window was opened with.
    EXPECT_EQ(desktop.inputs()[1].defaultText, "Helpers");
    // Three prompts but two renames: keeping the offered name still writes it, and the empty
    // answer does not.
    EXPECT_EQ(store->callCount("renameMacroCategory"), 2);
    EXPECT_EQ(names(app().GetMacroCategories()), (std::vector<std::string>{"Empty", "Helpers"}));
}

// Four messages come in a fixed order: Tools asked and answered No, Tools asked and answered Yes,
// the refusal because it holds macros, and Empty asked and answered Yes. That is why the refusal
// is m[2] and the question about Empty m[3].
TEST_F(LibraryTest, DeletingACategoryAsksRefusesWhileItHoldsMacrosAndReloads) {
    seed();
    open([&](frmMacros& w) {
        w.lstCateg.clickItem(itemKey(tools));
        desktop.answerMsgBox(mb::kNo);
        w.cmdDelCateg.click();
        desktop.answerMsgBox(mb::kYes);
        w.lstCateg.keyDown(key::kDelete);  // the Delete key is the button
        w.lstCateg.clickItem(itemKey(empty));
        desktop.answerMsgBox(mb::kYes);
        w.cmdDelCateg.click();
        EXPECT_EQ(texts(w.lstCateg), (std::vector<std::string>{"< All macros >", "Tools"}));
        // After the deletion the list is reloaded and falls back to "< All macros >", which loads
        // the first macro again.
        EXPECT_TRUE(w.lstCateg.listItems().item("k0").selected());
        EXPECT_EQ(texts(w.lstMacro), (std::vector<std::string>{"Format", "Upper"}));
        EXPECT_EQ(w.txtMacro.text(), "Sub Format()\r\nEnd Sub");
    });
    auto m = desktop.messages();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].prompt, "Are you sure you want to delete category 'Tools'?");
    EXPECT_EQ(m[0].buttons(), mb::kYesNo);
    EXPECT_EQ(m[0].icon(), mb::kQuestion);
    EXPECT_EQ(m[0].title, "Quelora");
    EXPECT_EQ(m[2].prompt, "Cannot delete category 'Tools' because contains macros!");
    EXPECT_EQ(m[2].icon(), mb::kExclamation);
    EXPECT_EQ(m[2].buttons(), mb::kOKOnly);
    EXPECT_EQ(m[3].prompt, "Are you sure you want to delete category 'Empty'?");
    EXPECT_EQ(names(app().GetMacroCategories()), (std::vector<std::string>{"Tools"}));
}

TEST_F(LibraryTest, NewMacroIsShownAtOnceInTheEditLook) {
    seed();
    open([&](frmMacros& w) {
        // A category has to be chosen first, since New does nothing under "< All macros >".
        w.lstCateg.clickItem(itemKey(empty));
        desktop.answerInput("");
        w.cmdNewMacro.click();
        // The empty answer added no macro, so Edit is still disabled.
        EXPECT_FALSE(w.cmdEditMacro.enabled());
        desktop.answerInput("Fresh");
        w.cmdNewMacro.click();
        ListItem* row = w.lstMacro.selectedItem();
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(), "Fresh");
        EXPECT_EQ(w.lstMacro.scrolledTo(), row);
        EXPECT_EQ(w.caption(), "Macro [Fresh]");
        EXPECT_TRUE(w.cmdEditMacro.enabled());
        // The edit look comes on without a click on Edit, and the text can be typed and saved
        // straight away.
        expectEditLook(w, true);
        EXPECT_TRUE(w.txtMacro.hasFocus());
        w.txtMacro.type("Sub Fresh()");
        w.cmdSaveMacro.click();
        // Read back from the library under the row's id: the typed text was stored for the new
        // macro.
        EXPECT_EQ(app().GetMacroText(row->tag().toLong()), "Sub Fresh()");
    });
    EXPECT_EQ(desktop.inputs()[1].prompt, "Enter macro name :");
    EXPECT_EQ(desktop.inputs()[1].title, "Quelora");
    EXPECT_EQ(names(app().GetMacros(empty)), (std::vector<std::string>{"Fresh"}));
    EXPECT_TRUE(desktop.messages().empty());
}

// Names the library refuses are reported under the handler that asked for them, and nothing of
// them is stored or shown.
TEST_F(LibraryTest, NamesWithTheSeparatorAreRefusedWithAClearError) {
    seed();
    struct Case {
        const char* origin;
        std::function<void(frmMacros&)> act;
    };
    // Each case pairs an action with the handler its error must name. For the category, the Enter
    // key is reported under lstCateg_DblClick(), because the key takes the same path as a double
    // click.
    const Case cases[] = {
        {"cmdNewCateg_Click()", [](frmMacros& w) { w.cmdNewCateg.click(); }},
        {"lstCateg_DblClick()",
         [&](frmMacros& w) {
             w.lstCateg.clickItem(itemKey(tools));
             w.lstCateg.keyDown(key::kReturn);
         }},
        {"cmdNewMacro_Click()",
         [&](frmMacros& w) {
             // The category is clicked first. Without that the click on New would end silently and
             // there would be no error to look at.
             w.lstCateg.clickItem(itemKey(tools));
             w.cmdNewMacro.click();
         }},
        {"lstMacro_DblClick()",
         [&](frmMacros& w) {
             w.lstMacro.clickItem(itemKey(upper));
             w.lstMacro.dblClick();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        // Clears what the previous case recorded.
        desktop.clearCalls();
        open([&](frmMacros& w) {
            // Queued before the action, since all four handlers ask for a name first.
            desktop.answerInput("a#$#b");
            c.act(w);
            expectErrorUnder(c.origin, "must not contain the characters \"#$#\"");
            // The refused name must not be in either list: a row added or renamed before the
            // library answered would show it.
            for (ListView* l : {&w.lstCateg, &w.lstMacro})
                for (const std::string& t : texts(*l)) EXPECT_EQ(t.find("#$#"), std::string::npos);
        });
    }
    EXPECT_EQ(names(app().GetMacroCategories()), (std::vector<std::string>{"Empty", "Tools"}));
    EXPECT_EQ(names(app().GetMacros(0)), (std::vector<std::string>{"Format", "Upper"}));
}

TEST_F(LibraryTest, QuotesAreJustPartOfANameAndTheCaptionKeepsTheOldName) {
    seed();
    open([&](frmMacros& w) {
        w.lstMacro.clickItem(itemKey(upper));
        // Both kinds of quotes are used because the delete question puts the name between single
        // quotes. The name is inserted as it is, as the expected prompt shows.
        desktop.answerInput("O'Neil \"x\"");
        w.lstMacro.keyDown(key::kReturn);
        EXPECT_EQ(w.lstMacro.listItems().item(itemKey(upper)).text(), "O'Neil \"x\"");
        EXPECT_EQ(w.caption(), "Macro [Upper]");
        // Answering No keeps the macro, so the renamed entry can still be read from the library
        // afterwards.
        desktop.answerMsgBox(mb::kNo);
        w.lstMacro.keyDown(key::kDelete);
    });
    EXPECT_EQ(desktop.inputs()[0].prompt, "Modify macro name :");
    EXPECT_EQ(desktop.inputs()[0].defaultText, "Upper");
    EXPECT_EQ(desktop.lastMessage().prompt,
              "Are you sure you want to delete macro 'O'Neil \"x\"'?\n\n"
              "1 item references it:\n\"Format\" (macro)");
    EXPECT_EQ(names(app().GetMacros(tools)), (std::vector<std::string>{"Format", "O'Neil \"x\""}));
}

// Each of the three ways to delete is used on a different macro, and after each one the list must
// fall back to what is left. The order matters: Upper goes first, while Format still references
// it, and Format goes last, when nothing references it.
TEST_F(LibraryTest, DeletingAMacroByButtonKeyOrTheEditPanelsDeleteButton) {
    seed();
    int32_t third = app().SaveMacro("Zed", tools, 0);
    // Zed is used by two reports: the question names them.
    for (const char* name : {"Sales", "Costs"})
        saveRefs(app().CreateReport(kRootCategory, name, 0), {third}, "r");
    open([&](frmMacros& w) {
        // Under "< All macros >" the macro goes from the library and the list reloads.
        w.lstMacro.clickItem(itemKey(upper));
        desktop.answerMsgBox(mb::kYes);
        w.cmdDelMacro.click();
        EXPECT_EQ(texts(w.lstMacro), (std::vector<std::string>{"Format", "Zed"}));
        // The deleted macro was the one shown, so the window moves on to the first remaining macro
        // instead of keeping the old text.
        EXPECT_EQ(w.caption(), "Macro [Format]");
        EXPECT_TRUE(w.lstRefMacro.listItems().empty());  // its reference went with it

        w.lstMacro.clickItem(itemKey(third));
        desktop.answerMsgBox(mb::kYes);
        w.lstMacro.keyDown(key::kDelete);
        EXPECT_EQ(texts(w.lstMacro), (std::vector<std::string>{"Format"}));

        w.cmdEditMacro.click();
        desktop.answerMsgBox(mb::kYes);
        w.cmdDelete.click();
        EXPECT_TRUE(w.lstMacro.listItems().empty());
        // With no macro left the edit look must end, or text could be typed that belongs to no
        // macro.
        expectEditLook(w, false);
    });
    auto m = desktop.messages();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].prompt,
              "Are you sure you want to delete macro 'Upper'?\n\n"
              "1 item references it:\n\"Format\" (macro)");
    EXPECT_EQ(m[0].buttons(), mb::kYesNo);
    EXPECT_EQ(m[0].icon(), mb::kQuestion);
    // Sales was created before Costs, yet Costs is named first: the question lists the reports by
    // name. The wording also changes from "1 item references" to "2 items reference".
    EXPECT_EQ(m[1].prompt,
              "Are you sure you want to delete macro 'Zed'?\n\n"
              "2 items reference it:\n\"Costs\" (report)\n\"Sales\" (report)");
    // Nothing references Format, so the question has no list.
    EXPECT_EQ(m[2].prompt, "Are you sure you want to delete macro 'Format'?");
    EXPECT_EQ(app().GetMacros(0).Count(), 0);
    // With its last macro gone, the category can be deleted.
    open([&](frmMacros& w) {
        w.lstCateg.clickItem(itemKey(tools));
        desktop.answerMsgBox(mb::kYes);
        w.cmdDelCateg.click();
    });
    EXPECT_EQ(names(app().GetMacroCategories()), (std::vector<std::string>{"Empty"}));
}

// Each case leaves a changed text in a different way and must bring up the same question once. The
// answer then decides what the library holds: "new text" after Yes, "old" after No.
TEST_F(LibraryTest, UnsavedTextIsOfferedForSavingBeforeItWouldBeDropped) {
    seed();
    struct Case {
        const char* what;
        int answer;
        std::function<void(frmMacros&)> leave;
    };
    const Case cases[] = {
        {"another macro, Yes", mb::kYes,
         [&](frmMacros& w) { w.lstMacro.clickItem(itemKey(upper)); }},
        {"another macro, No", mb::kNo, [&](frmMacros& w) { w.lstMacro.clickItem(itemKey(upper)); }},
        {"a category", mb::kYes, [&](frmMacros& w) { w.lstCateg.clickItem(itemKey(empty)); }},
        {"a new macro", mb::kYes,
         [&](frmMacros& w) {
             // The row is marked directly and not clicked. A click is the category case above, and
             // it would bring up the question before cmdNewMacro could. Some category has to be
             // marked, because New does nothing under "< All macros >".
             w.lstCateg.listItems().item(itemKey(tools)).setSelected(true);
             desktop.answerInput("Another");
             w.cmdNewMacro.click();
         }},
        {"closing the window", mb::kYes, [&](frmMacros& w) { w.requestClose(); }},
        // Escape closes the window as its close box does.
        {"Escape", mb::kYes,
         [&](frmMacros& w) {
             w.pressEscape();
             // Escape has already unloaded the window, so open skips its own closing request and
             // the question is not asked again.
             EXPECT_FALSE(w.loaded());
             EXPECT_FALSE(w.visible());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the stored text back, so a round cannot pass on what an earlier one saved.
        app().SaveMacroText(format, "old");
        desktop.clearCalls();
        open([&](frmMacros& w) {
            w.lstMacro.clickItem(itemKey(format));
            // The text is locked until Edit is clicked.
            w.cmdEditMacro.click();
            w.txtMacro.type("new text");
            desktop.answerMsgBox(c.answer);
            c.leave(w);
        });
        // Filters by wording, so that other messages do not disturb the count.
        auto m = desktop.messagesContaining("Save changes");
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].prompt, "Save changes to macro 'Format'?");
        EXPECT_EQ(m[0].buttons(), mb::kYesNo);
        EXPECT_EQ(m[0].title, "Quelora");
        EXPECT_EQ(app().GetMacroText(format), c.answer == mb::kYes ? "new text" : "old");
    }
    // A saved or untouched text is not asked about.
    desktop.clearCalls();
    // No answer is queued this time. The saved text is left for another macro, for a category and
    // by closing, and none of these may ask.
    open([&](frmMacros& w) {
        w.lstMacro.clickItem(itemKey(format));
        w.cmdEditMacro.click();
        w.txtMacro.type("saved");
        w.cmdSaveMacro.click();
        w.lstMacro.clickItem(itemKey(upper));
        w.lstCateg.clickItem(itemKey(tools));
    });
    EXPECT_TRUE(desktop.messages().empty());
    EXPECT_EQ(app().GetMacroText(format), "saved");
}

TEST_F(LibraryTest, ReferencesDialogOpensWithoutEditAndSaveStoresForTheMacro) {
    seed();
    open([&](frmMacros& w) {
        // Cancel leaves the references as they were.
        desktop.onModal("frmReferences", [&](Form& f) {
            // The cast to a reference throws if another form is shown, so the steps cannot go on
            // with the wrong dialog.
            auto& refs = dynamic_cast<frmReferences&>(f);
            EXPECT_FALSE(refs.cmdEdit.visible());
            // The dialog starts from the stored references of Format: Upper is ticked and Format
            // itself is not.
            EXPECT_TRUE(refs.lstMacro.listItems().item(itemKey(upper)).checked());
            EXPECT_FALSE(refs.lstMacro.listItems().item(itemKey(format)).checked());
            refs.lstMacro.check(itemKey(upper));
            refs.cmdCancel.click();
        });
        w.cmdEditMacro.click();
        w.cmdReferences.click();
        // The change made in the dialog stayed there: the window's list is as it was before.
        EXPECT_EQ(texts(w.lstRefMacro), (std::vector<std::string>{"Upper"}));

        // Made while the window is already open. The dialog must still list it, so it has to read
        // the macros afresh when it opens.
        int32_t other = app().SaveMacro("Another", empty, 0);
        desktop.onModal("frmReferences", [&](Form& f) {
            auto& refs = dynamic_cast<frmReferences&>(f);
            refs.lstMacro.check(itemKey(other));
            refs.cmdOK.click();
        });
        w.cmdReferences.click();
        // The list in the window follows OK at once. Another was ticked in addition to Upper, so
        // the result is the old reference plus the new one.
        EXPECT_EQ(texts(w.lstRefMacro), (std::vector<std::string>{"Another", "Upper"}));
    });
    // OK stored the references itself: Save was not clicked in this test.
    EXPECT_EQ(names(app().GetMacroReferences(format, "m")),
              (std::vector<std::string>{"Another", "Upper"}));
    EXPECT_EQ(desktop.modalShows(),
              (std::vector<std::string>{"frmMacros", "frmReferences", "frmReferences"}));
}

TEST_F(LibraryTest, ImportAndExportTheText) {
    seed();
    // The byte E9 is é in Windows-1252. Import has to turn it into the two bytes of UTF-8 used
    // inside the window, and export has to write the single byte again.
    std::string in = makeFile("in.txt", "caf\xE9\r\nline");  // Windows-1252
    std::string emptyFile = makeFile("empty.txt");
    // The file holds 27 bytes and the export writes 10. If it were overwritten without being cut,
    // the end of the old content would be left behind.
    std::string out = makeFile("out.txt", "an older and longer content");
    open([&](frmMacros& w) {
        w.cmdEditMacro.click();
        // No value stands for a cancelled file dialog: the text stays as it is.
        desktop.answerFile(std::nullopt);
        w.cmdImportMacro.click();
        EXPECT_EQ(w.txtMacro.text(), "Sub Format()\r\nEnd Sub");
        desktop.answerFile(in);
        w.cmdImportMacro.click();
        EXPECT_EQ(w.txtMacro.text(), "caf\u00e9\r\nline");
        desktop.answerFile(out);
        w.cmdExportMacro.click();
        desktop.answerFile(tempDir().string() + "/missing/x.txt");  // ends silently
        w.cmdExportMacro.click();
        desktop.answerFile(emptyFile);
        w.cmdImportMacro.click();
        EXPECT_EQ(w.txtMacro.text(), "");
        desktop.answerMsgBox(mb::kNo);  // the imported text is not stored
    });
    EXPECT_EQ(readFileBytes(out), "caf\xE9\r\nline");
    auto d = desktop.fileDialogs();
    // Five dialogs in order: import cancelled, import, export, export to a missing folder, import
    // of the empty file. So entry 2 is the first export and entry 4 the last import.
    ASSERT_EQ(d.size(), 5u);
    EXPECT_EQ(d[0].request.kind, FileDialogRequest::Kind::Open);
    EXPECT_EQ(d[0].request.flags, 0x81802);
    EXPECT_EQ(d[2].request.kind, FileDialogRequest::Kind::Save);
    EXPECT_EQ(d[2].request.flags, 0x80802);
    EXPECT_EQ(d[2].request.title, "Export file");
    EXPECT_EQ(d[2].request.filter, "");
    EXPECT_EQ(d[4].request.title, "");  // the open dialog does not inherit the export's title
    EXPECT_EQ(desktop.messagesContaining("Number").size(), 0u);
    // Importing changed only the text in the window. As the question on closing was answered No,
    // the library still has the seeded text.
    EXPECT_EQ(app().GetMacroText(format), "Sub Format()\r\nEnd Sub");
}

// As on the panel's tabs: a file marked read-only is not replaced.
TEST_F(LibraryTest, ExportLeavesAReadOnlyFileAsItWas) {
    seed();
    std::string file = makeFile("ro.txt", "protected");
    // The mode takes the write permission away from everyone, the owner included.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    open([&](frmMacros& w) {
        w.cmdEditMacro.click();
        desktop.answerFile(file);
        w.cmdExportMacro.click();
    });
    EXPECT_EQ(readFileBytes(file), "protected");
    // The person was asked for a file once, and the export then ended without a message.
    EXPECT_EQ(desktop.fileDialogs().size(), 1u);
    EXPECT_TRUE(desktop.messages().empty());
}

TEST_F(LibraryTest, KeepsItsMinimumSizeLayoutAndPlacement) {
    seed();
    open([&](frmMacros& w) {
        // Both values are below the minimum. The minimum is given in pixels and the window size in
        // twips, 15 to the pixel, so 607 by 434 becomes 9105 by 6510.
        w.resizeByPerson(3000, 3000);
        EXPECT_EQ(w.minTrackSize(), std::make_pair(607, 434));
        EXPECT_EQ(w.width(), 607 * 15);
        EXPECT_EQ(w.height(), 434 * 15);
        // At 12000 by 9000 the edit panel is 8750 wide and 8180 high, the macro list 4950 high,
        // and the text 8510 by 6475. The text is measured against the panel, which is itself
        // measured against the window.
        w.resizeByPerson(12000, 9000);
        EXPECT_EQ(w.picEdit.left(), 3050);
        EXPECT_EQ(w.picEdit.width(), 12000 - 3050 - 200);
        EXPECT_EQ(w.picEdit.height(), 9000 - 120 - 700);
        EXPECT_EQ(w.lstMacro.height(), 9000 - 3360 - 690);
        EXPECT_EQ(w.txtMacro.width(), w.picEdit.width() - 2 * 120);
        EXPECT_EQ(w.txtMacro.height(), w.picEdit.height() - 1080 - 375 - 250);
        // The category list keeps its height: extra room goes to the macro list below it.
        EXPECT_EQ(w.lstCateg.height(), 1935);
        EXPECT_GT(w.StatusBar1.top(), w.picEdit.top() + w.picEdit.height());
        w.setLeft(600);
    });
    // Read after open has closed the window, which is when the new position and size must be in
    // the settings.
    EXPECT_EQ(settings.GetSetting("QELDocProp", "Settings", "frmMacrosLeft"), "600");
    EXPECT_EQ(settings.GetSetting("QELDocProp", "Settings", "frmMacrosWidth"), "12000");
    frmMacros again(rt);
    // Loading is enough to bring the stored size back, without showing the window.
    again.ensureLoaded();
    EXPECT_EQ(again.height(), 9000);
}

TEST_F(LibraryTest, OpensWithItsDesignedPlacementOverValuesThatCannotBeRead) {
    seed();
    int designedWidth = 0;
    {
        // Measured before the bad values are saved, in a block of its own, so nothing this window
        // does on closing can overwrite them.
        frmMacros designed(rt);
        designed.ensureLoaded();
        designedWidth = designed.width();
        designed.unload();
    }
    // Three different kinds of bad value: a window state outside the range, a text that is no
    // number, and a number far too large for a width.
    settings.SaveSetting("QELDocProp", "Settings", "frmMacrosWindowState", "7");
    settings.SaveSetting("QELDocProp", "Settings", "frmMacrosLeft", "abc");
    settings.SaveSetting("QELDocProp", "Settings", "frmMacrosWidth", "1e30");
    // The checks inside open run only if the window is shown. Without this flag a window that
    // failed to open would pass them unseen.
    bool shown = false;
    open([&](frmMacros& w) {
        shown = true;
        EXPECT_EQ(w.width(), designedWidth);
        EXPECT_EQ(texts(w.lstMacro), (std::vector<std::string>{"Format", "Upper"}));
    });
    EXPECT_TRUE(shown);
    EXPECT_TRUE(desktop.messages().empty()) << desktop.log();
    // Closing stores readable values again.
    EXPECT_EQ(settings.GetSetting("QELDocProp", "Settings", "frmMacrosWindowState"), "0");
    EXPECT_EQ(settings.GetSetting("QELDocProp", "Settings", "frmMacrosWidth"),
              std::to_string(designedWidth));
}

TEST_F(LibraryTest, ALibraryFailureIsReportedUnderTheHandlerAndChangesNothing) {
    seed();
    open([&](frmMacros& w) {
        // The question is answered Yes, so the handler gets as far as the library call that fails.
        // The failure applies to one call and is set up again before each action that should meet
        // it.
        store->failOn("deleteMacro");
        desktop.answerMsgBox(mb::kYes);
        w.cmdDelMacro.click();
        expectErrorUnder("cmdDelMacro_Click()", "Injected failure");
        EXPECT_EQ(texts(w.lstMacro), (std::vector<std::string>{"Format", "Upper"}));
        store->failOn("macroText");
        w.lstMacro.clickItem(itemKey(upper));
        expectErrorUnder("lstMacro_ItemClick()", "Injected failure");
        // The text of Format is still there: a failed load must not empty or replace what is
        // shown.
        EXPECT_EQ(w.txtMacro.text(), "Sub Format()\r\nEnd Sub");
        // The selection goes back to the macro whose text is shown, so Save cannot store that
        // text under the macro that failed to load.
        EXPECT_EQ(w.lstMacro.selectedItem(), &w.lstMacro.listItems().item(itemKey(format)));
        w.cmdEditMacro.click();
        w.cmdSaveMacro.click();
        // The Save above went to Format, the macro selected again. Had Upper stayed selected, it
        // would now hold Format's text.
        EXPECT_EQ(app().GetMacroText(upper), "");

        // A category whose first macro cannot be read selects no macro at all: Save then has
        // nothing to store the emptied text under.
        store->failOn("macroText");
        w.lstCateg.clickItem(itemKey(tools));
        expectErrorUnder("lstCateg_ItemClick()", "Injected failure");
        EXPECT_EQ(w.txtMacro.text(), "");
        EXPECT_EQ(w.lstMacro.selectedItem(), nullptr);
        // The edit look is still on from before, so Save can be clicked. With no macro selected it
        // must leave both texts alone, which the last lines check.
        w.cmdSaveMacro.click();
    });
    EXPECT_EQ(app().GetMacros(0).Count(), 2);
    EXPECT_EQ(app().GetMacroText(format), "Sub Format()\r\nEnd Sub");
    EXPECT_EQ(app().GetMacroText(upper), "");
}

// A store whose creates give no id, as a library that refuses quietly would.
class NoIdStore : public testing::FailingStore {
  public:
    using FailingStore::FailingStore;
    // Only the two creating calls are replaced. They return 0 and store nothing, while other calls
    // still reach the store that is wrapped.
    int32_t insertMacroCategory(const std::string&) override { return 0; }
    int32_t insertMacro(int32_t, const std::string&) override { return 0; }
};

TEST_F(LibraryTest, ACreateThatGivesNoIdAddsNoRow) {
    seed();
    // Comes after seed, whose inserts need real ids. The seeded entries stay visible through the
    // wrapper because it reads from the same store.
    auto noId = std::make_shared<NoIdStore>(store);
    rt.setApplication(std::make_shared<Application>(noId, launcher));
    open([&](frmMacros& w) {
        desktop.answerInput("Ghost");
        w.cmdNewCateg.click();
        EXPECT_EQ(texts(w.lstCateg),
                  (std::vector<std::string>{"< All macros >", "Empty", "Tools"}));
        // No row was added and the selection did not move, and for a category this happens without
        // a message.
        EXPECT_TRUE(w.lstCateg.listItems().item("k0").selected());
        EXPECT_TRUE(desktop.messages().empty());

        w.lstCateg.clickItem(itemKey(tools));
        desktop.answerInput("Ghost");
        w.cmdNewMacro.click();
        EXPECT_EQ(texts(w.lstMacro), (std::vector<std::string>{"Format", "Upper"}));
        // For a macro the missing id is reported as an error under the handler, unlike for a
        // category, but here too the list stays as it was.
        expectErrorUnder("cmdNewMacro_Click()", "Object variable");
    });
}

}  // namespace
}  // namespace qel
