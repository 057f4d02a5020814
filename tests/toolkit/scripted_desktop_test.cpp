/*
 * Checks a desktop double that answers message boxes, input boxes, file dialogs and modal forms
 * from scripts. A test queues its answers first, makes the requests, then reads back the record of
 * calls. A request without a fitting script raises ScriptFailure, and failureOf turns that into
 * its text so that the wording can be searched. A Form is tied to the desktop it is built with, so
 * show(true) on it runs the modal script registered there under the form's name.
 */
#include "toolkit/testing/scripted_desktop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

namespace qel {
namespace {

using testing::ScriptedDesktop;

// A handler written as catch (const Error&) would otherwise swallow a missing script, and the test
// could go on as if the request had been answered.
static_assert(!std::is_base_of_v<Error, ScriptFailure>, "traps must not take a script failure");

// The text of the ScriptFailure that `f` raises; fails the test when it raises none.
std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ScriptFailure& e) {
        return e.what();
    }
    // ADD_FAILURE marks the test as failed but does not leave the function. The empty text
    // returned next makes the callers' searches for a piece fail as well.
    ADD_FAILURE() << "no ScriptFailure";
    return "";
}

TEST(ScriptedDesktopTest, AnswersAPlainMessageWithoutAScriptAndRecordsIt) {
    ScriptedDesktop d;
    d.answerMsgBox(mb::kNo);  // kept for the question, not spent on the plain message
    EXPECT_EQ(d.msgBox("Saved.", mb::kInformation, "Quelora"), mb::kOK);
    EXPECT_EQ(d.msgBox("Delete?", mb::kYesNo | mb::kQuestion | mb::kDefaultButton2, "QELDocProp"),
              mb::kNo);
    auto m = d.messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].prompt, "Saved.");
    EXPECT_EQ(m[0].icon(), mb::kInformation);
    EXPECT_EQ(m[0].title, "Quelora");
    // The flags of one box were passed as a single sum; buttons(), icon() and defaultButton() each
    // take out their own part of it.
    EXPECT_EQ(m[1].buttons(), mb::kYesNo);
    EXPECT_EQ(m[1].icon(), mb::kQuestion);
    EXPECT_EQ(m[1].defaultButton(), mb::kDefaultButton2);
    EXPECT_EQ(m[1].answer, mb::kNo);
    EXPECT_EQ(d.lastMessage().prompt, "Delete?");
    EXPECT_TRUE(d.unusedScripts().empty());
}

TEST(ScriptedDesktopTest, UnscriptedRequestsFailLoudlySayingWhatWasAsked) {
    struct Case {
        const char* what;
        std::function<void(ScriptedDesktop&)> ask;
        std::vector<std::string> expected;  // pieces of the failure text
    };
    const Case cases[] = {
        {"question",
         [](ScriptedDesktop& d) { d.msgBox("Delete the macro?", mb::kYesNo, "Quelora"); },
         {"Unscripted question", "\"Delete the macro?\"", "\"Quelora\"", "YesNo"}},
        {"input box",
         [](ScriptedDesktop& d) { d.inputBox("New category name:", "Quelora", "abc"); },
         {"Unscripted input box", "\"New category name:\"", "\"abc\""}},
        {"file dialog",
         [](ScriptedDesktop& d) {
             FileDialogRequest r;
             r.kind = FileDialogRequest::Kind::Save;
             r.title = "Export SQL";
             r.filter = "SQL files|*.sql";
             d.fileDialog(r);
         },
         {"Unscripted file dialog", "save dialog", "\"Export SQL\"", "\"SQL files|*.sql\""}},
        {"modal show",
         [](ScriptedDesktop& d) {
             Form f("frmDS", d);
             f.setCaption("Data source");
             f.show(true);
         },
         {"Unscripted modal show of frmDS", "\"Data source\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new desktop for each case keeps the counts of failures and calls below at exactly one.
        ScriptedDesktop d;
        std::string seen;
        d.setFailureHandler([&](const std::string& t) { seen = t; });
        std::string text = failureOf([&] { c.ask(d); });
        for (const auto& piece : c.expected) EXPECT_NE(text.find(piece), std::string::npos) << text;
        // One failure shows up in three places with this text or count: the exception, the handler
        // and failures().
        EXPECT_EQ(seen, text);
        ASSERT_EQ(d.failures().size(), 1u);
        EXPECT_EQ(d.calls().size(), 1u);  // what was asked is on the record too
    }
}

TEST(ScriptedDesktopTest, AnAnswerTheBoxDoesNotOfferFails) {
    ScriptedDesktop d;
    // Yes is a valid answer in general, but a RetryCancel box has no such button, so the queued
    // answer has to be checked against the buttons of the box that takes it.
    d.answerMsgBox(mb::kYes);
    std::string text = failureOf([&] { d.msgBox("Retry?", mb::kRetryCancel, "Quelora"); });
    EXPECT_NE(text.find("Yes is not offered"), std::string::npos) << text;
}

TEST(ScriptedDesktopTest, AModalScriptThatLeavesItsFormShownFails) {
    ScriptedDesktop d;
    Form f("frmReports", d);
    // The script calls neither hide() nor unload(), so nothing has ended the modal show by the
    // time it returns.
    d.onModal("frmReports", [](Form&) {});
    std::string text = failureOf([&] { f.show(true); });
    EXPECT_NE(text.find("frmReports returned while the form is still shown"), std::string::npos);
    // The exception leaves through show(true), which must still clear the modal state on its way
    // out.
    EXPECT_FALSE(f.modal());
}

TEST(ScriptedDesktopTest, RecordsEveryCallInOrderAndRunsNestedModalScripts) {
    ScriptedDesktop d;
    Form outer("frmReferences", d), inner("frmMacros", d);
    d.answerInput("Reports");
    d.answerFile(std::nullopt);
    // Modal scripts are matched by form name, not by the order in which they were registered: this
    // one comes first but runs second, inside the script of the outer form.
    d.onModal("frmMacros", [&](Form& f) {
        EXPECT_EQ(&f, &inner);
        EXPECT_EQ(d.inputBox("Name:", "Quelora", ""), "Reports");
        f.unload();
    });
    d.onModal("frmReferences", [&](Form& f) {
        d.setMousePointer(MousePointer::Hourglass);
        inner.show(true);
        d.setMousePointer(MousePointer::Default);
        EXPECT_FALSE(d.fileDialog(FileDialogRequest{}).has_value());
        d.doEvents();
        f.hide();
    });
    outer.show(true);
    std::vector<std::string> kinds;
    // Nine characters are enough to tell the kinds apart, for example "modal sho" from "mouse
    // poi". A modal show is recorded when it starts, so the outer one stands before everything its
    // script does.
    for (const auto& c : d.calls()) kinds.push_back(testing::describe(c).substr(0, 9));
    EXPECT_EQ(kinds, (std::vector<std::string>{"modal sho", "mouse poi", "modal sho", "input box",
                                               "mouse poi", "open dial", "doEvents"}));
    EXPECT_EQ(d.modalShows(), (std::vector<std::string>{"frmReferences", "frmMacros"}));
    EXPECT_EQ(d.pointerHistory(),
              (std::vector<MousePointer>{MousePointer::Hourglass, MousePointer::Default}));
    EXPECT_EQ(d.mousePointer(), MousePointer::Default);
    EXPECT_EQ(d.doEventsCount(), 1);
    ASSERT_EQ(d.inputs().size(), 1u);
    EXPECT_EQ(d.inputs()[0].prompt, "Name:");
    EXPECT_TRUE(d.unusedScripts().empty());
    EXPECT_NO_THROW(d.expectAllScriptsUsed());
}

TEST(ScriptedDesktopTest, ReportsScriptsNeverAskedFor) {
    ScriptedDesktop d;
    d.answerMsgBox(mb::kYes);
    d.onModal("frmDS", [](Form&) {});
    // The unspent message answer and the modal script that never ran count as one each.
    EXPECT_EQ(d.unusedScripts().size(), 2u);
    std::string text = failureOf([&] { d.expectAllScriptsUsed(); });
    EXPECT_NE(text.find("modal script for frmDS"), std::string::npos);
}

TEST(ScriptedDesktopTest, ControlFinderChecksNameAndKind) {
    ScriptedDesktop d;
    Form f("frmDS", d);
    Frame fra(&f, "fraMain");
    TextBox txt(&fra, "txtName");
    // The text box sits in the frame, not directly on the form, so the search has to go down
    // through containers. A control of the right name but another type fails just as a missing
    // name does.
    EXPECT_EQ(&testing::control<TextBox>(f, "txtName"), &txt);
    EXPECT_THROW(testing::control<CommandButton>(f, "txtName"), ScriptFailure);
    EXPECT_THROW(testing::control<TextBox>(f, "txtNone"), ScriptFailure);
}

}  // namespace
}  // namespace qel
