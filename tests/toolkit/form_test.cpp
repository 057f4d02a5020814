/*
 * Checks how a form is loaded, shown, hidden and unloaded, how a message hook limits its size, and
 * how observers hear of changes. The form tests share one small dialog whose handlers append a
 * word to a log, so a test can compare the exact order of events. The scripted desktop plays the
 * person: a step registered for a form's name runs while that form is shown modally. Sizes are in
 * units of 15 to the pixel, while the hook speaks in pixels.
 */
#include "toolkit/form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/testing/scripted_desktop.h"

namespace qel {
namespace {

using testing::ScriptedDesktop;

// A small dialog: a close button (Escape), a save button (Enter), the subclassing control and a
// log of the events it saw.
struct Dialog : Form {
    // The placement set here is the one an unload later gives back. The move comes before onResize
    // is assigned, so it leaves no entry in the log.
    explicit Dialog(Desktop& d, std::string name = "frmTest") : Form(std::move(name), d) {
        move(1000, 800, 6000, 4000);
        cmdClose.setCancel(true);
        cmdSave.setDefault(true);
        // Closing only hides, so the form stays loaded; saving unloads it. The modal test depends
        // on this difference.
        cmdClose.onClick = [this] {
            log.push_back("close");
            hide();
        };
        cmdSave.onClick = [this] {
            log.push_back("save");
            unload();
        };
        onLoad = [this] { log.push_back("load"); };
        onUnload = [this] { log.push_back("unload"); };
        onResize = [this] { log.push_back("resize " + std::to_string(width())); };
    }
    // The picture box is declared before the buttons because they take its address as their
    // container; it is also destroyed after them.
    PictureBox picBotton{this, "picBotton"};
    CommandButton cmdSave{&picBotton, "cmdSave"};
    CommandButton cmdClose{&picBotton, "cmdClose"};
    Subclass Subclass1{this, "Subclass1"};
    std::vector<std::string> log;
};

class FormTest : public ::testing::Test {
  protected:
    // Declared before the dialog, which is built on a reference to it and so must be destroyed
    // first.
    ScriptedDesktop desktop;
    Dialog dlg{desktop};
};

TEST_F(FormTest, LoadsOnceUntilUnloadedAndStartsInvisible) {
    EXPECT_FALSE(dlg.loaded());
    EXPECT_FALSE(dlg.visible());
    dlg.ensureLoaded();
    dlg.ensureLoaded();
    EXPECT_TRUE(dlg.loaded());
    EXPECT_FALSE(dlg.visible());
    dlg.unload();
    dlg.unload();  // an unloaded form has nothing to unload
    dlg.ensureLoaded();
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"load", "unload", "load"}));
}

TEST_F(FormTest, UnloadFromItsOwnHandlerRunsItOnce) {
    // Replaces the handler set by Dialog. The inner unload must return without calling the handler
    // again, or this would recurse without end.
    dlg.onUnload = [this] {
        dlg.log.push_back("unload");
        dlg.unload();
    };
    dlg.ensureLoaded();
    dlg.unload();
    EXPECT_FALSE(dlg.loaded());
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"load", "unload"}));
}

TEST_F(FormTest, UnloadOnExitUnloadsOnEveryWayOutAndKeepsTheErrorThatLeft) {
    auto leave = [&](bool fail) {
        // The guard is made before the load, so its destructor unloads the form both on the normal
        // return and when the error below leaves the lambda.
        UnloadOnExit unload{dlg};
        dlg.ensureLoaded();
        if (fail) throw Error(5, "step failed");
    };
    leave(false);
    EXPECT_FALSE(dlg.loaded());
    try {
        leave(true);
        ADD_FAILURE() << "the step's error was lost";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 5);
    }
    EXPECT_FALSE(dlg.loaded());
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"load", "unload", "load", "unload"}));

    // A failing unload: after a failed step the step's error is the one that travels; after a
    // step that went well the unload's own error reaches the caller.
    dlg.onUnload = [] { throw Error(7, "unload failed"); };
    // The guard's destructor runs here while error 5 is already unwinding the stack. A second
    // exception escaping it would end the process, so error 7 has to be held back.
    try {
        leave(true);
        ADD_FAILURE() << "no error left the step";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 5);
    }
    try {
        // No other error is under way this time, so error 7 may leave the guard's destructor.
        leave(false);
        ADD_FAILURE() << "the unload's error was lost";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 7);
    }
}

TEST_F(FormTest, FailedLoadLeavesTheFormUnloaded) {
    // The error reaches the caller of ensureLoaded, and the form must not count as loaded
    // afterwards.
    dlg.onLoad = [] { throw Error(5, "broken"); };
    EXPECT_THROW(dlg.ensureLoaded(), Error);
    EXPECT_FALSE(dlg.loaded());
}

TEST_F(FormTest, ModalShowRunsThePersonsStepsWhileShownAndReturnsWhenHidden) {
    bool sawShown = false;
    // Registered before the show, since show(true) does not return until the form is hidden.
    // Escape clicks cmdClose, whose handler hides the form and so ends the show.
    desktop.onModal("frmTest", [&](Form& f) {
        sawShown = f.visible() && f.loaded() && dlg.modal();
        dlg.pressEscape();
    });
    dlg.show(true);
    EXPECT_TRUE(sawShown);
    EXPECT_FALSE(dlg.modal());
    EXPECT_FALSE(dlg.visible());
    EXPECT_TRUE(dlg.loaded());  // Close only hides
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"load", "close"}));
    EXPECT_EQ(desktop.modalShows(), std::vector<std::string>{"frmTest"});

    // Shown again: no second load.
    desktop.onModal("frmTest", [&](Form&) { dlg.pressEnter(); });
    // Enter clicks cmdSave, which unloads the form from inside its own modal show; the show must
    // still return.
    dlg.show(true);
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"load", "close", "save", "unload"}));
    EXPECT_FALSE(dlg.loaded());
}

TEST_F(FormTest, EscapeAndEnterNeedAReachableButtonAndAShownForm) {
    EXPECT_THROW(dlg.pressEscape(), Error);  // nobody can press keys in a hidden window
    dlg.show(false);
    dlg.cmdClose.setEnabled(false);
    // With its button disabled, or hidden as for Enter below, the key does nothing and raises no
    // error; only a form that is not shown raises one.
    dlg.pressEscape();
    dlg.cmdSave.setVisible(false);
    dlg.pressEnter();
    EXPECT_EQ(dlg.log, std::vector<std::string>{"load"});
    dlg.cmdClose.setEnabled(true);
    dlg.pressEscape();
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"load", "close"}));
}

TEST_F(FormTest, CloseRequestAsksFirstAndMayBeRefused) {
    bool refuse = true;
    dlg.onQueryUnload = [&](bool& cancel) {
        dlg.log.push_back("query");
        // The handler answers through its reference parameter. It reads refuse at each call, so
        // changing the variable is enough to let the second request through.
        cancel = refuse;
    };
    dlg.show(false);
    dlg.requestClose();
    EXPECT_TRUE(dlg.loaded());
    EXPECT_TRUE(dlg.visible());
    refuse = false;
    dlg.requestClose();
    EXPECT_FALSE(dlg.loaded());
    EXPECT_FALSE(dlg.visible());
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"load", "query", "query", "unload"}));
    EXPECT_THROW(dlg.requestClose(), Error);  // no window to close now
}

TEST_F(FormTest, UnloadGivesBackTheDesignedPlacementAndEndsTheSubclassing) {
    dlg.ensureLoaded();
    dlg.Subclass1.setHWnd(dlg.hWnd());
    EXPECT_EQ(dlg.hook(), &dlg.Subclass1);
    dlg.setWindowState(WindowState::Maximized);
    // Both the state and the placement are changed, to show that the unload restores the
    // constructor's values and not the last ones set.
    dlg.move(10, 20, 7000, 5000);
    dlg.unload();
    EXPECT_EQ(dlg.windowState(), WindowState::Normal);
    EXPECT_EQ((std::vector<int>{dlg.left(), dlg.top(), dlg.width(), dlg.height()}),
              (std::vector<int>{1000, 800, 6000, 4000}));
    EXPECT_EQ(dlg.hook(), nullptr);
}

TEST_F(FormTest, ResizeKeepsWithinTheTrackingSizesTheHookReturns) {
    // The hook is set before the form is loaded and has to survive the load that show(false)
    // causes.
    dlg.Subclass1.setHWnd(dlg.hWnd());
    dlg.Subclass1.addMessage(kWmGetMinMaxInfo);
    std::vector<int32_t> seenMsgs;
    dlg.Subclass1.onMessage = [&](int32_t& msg, intptr_t, intptr_t& lParam, int32_t& result) {
        seenMsgs.push_back(msg);
        // The message carries the address of the limits in lParam, so the handler changes them in
        // place. Entries it leaves alone keep the window system's values.
        auto* info = reinterpret_cast<MinMaxInfo*>(lParam);
        info->v[6] = 300;  // minimum 300 x 200 px
        info->v[7] = 200;
        info->v[8] = 500;  // maximum width 500 px, height left to the system
        result = 0;
    };
    dlg.show(false);
    // Drops the load entry, so that the final comparison sees only the resizes.
    dlg.log.clear();
    dlg.resizeByPerson(100, 100);
    // The limits come back in pixels: 300 x 15 = 4500 and 200 x 15 = 3000, both above the 100
    // asked for.
    EXPECT_EQ(dlg.width(), 4500);
    EXPECT_EQ(dlg.height(), 3000);
    EXPECT_EQ(dlg.minTrackSize(), (std::pair<int32_t, int32_t>{300, 200}));
    dlg.resizeByPerson(90000, 90000);
    EXPECT_EQ(dlg.width(), 7500);
    EXPECT_EQ(dlg.height(), 1100 * 15);  // the window system's maximum
    dlg.resizeByPerson(5000, 4000);
    EXPECT_EQ(dlg.width(), 5000);
    EXPECT_EQ(dlg.height(), 4000);
    EXPECT_EQ(dlg.left(), 1000);  // dragging the size keeps the position
    // 36 is kWmGetMinMaxInfo. There is one message for each of the three resizes, so
    // minTrackSize() above sent none of its own.
    EXPECT_EQ(seenMsgs, (std::vector<int32_t>{36, 36, 36}));
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"resize 4500", "resize 7500", "resize 5000"}));
}

TEST_F(FormTest, WithoutAHookOnlyTheWindowSystemsLimitsApply) {
    dlg.show(false);
    // One pixel each way is asked for; the result is raised to 136 x 39 pixels, which is 2040 by
    // 585 in the form's units.
    dlg.resizeByPerson(15, 15);
    EXPECT_EQ(dlg.width(), 136 * 15);
    EXPECT_EQ(dlg.height(), 39 * 15);
    EXPECT_EQ(dlg.minTrackSize(), (std::pair<int32_t, int32_t>{136, 39}));
}

TEST_F(FormTest, SubclassReportsOnlyTheMessagesAskedFor) {
    int calls = 0;
    dlg.Subclass1.onMessage = [&](int32_t&, intptr_t, intptr_t&, int32_t& result) {
        ++calls;
        result = 7;
    };
    // The handler is set, but message 36 has not been added yet, so the handler is not called and
    // the result stays 0.
    EXPECT_EQ(dlg.Subclass1.deliver(36, 0, 0), 0);
    dlg.Subclass1.addMessage(36);
    EXPECT_EQ(dlg.Subclass1.deliver(36, 0, 0), 7);
    EXPECT_EQ(dlg.Subclass1.deliver(5, 0, 0), 0);
    EXPECT_EQ(calls, 1);
}

TEST_F(FormTest, SubclassRefusesAHandleOfNoWindowAndUnhooksWhenDestroyed) {
    EXPECT_THROW(dlg.Subclass1.setHWnd(12345), Error);
    // The refused handle is not kept.
    EXPECT_EQ(dlg.Subclass1.hWnd(), 0);
    {
        // The inner scope destroys this hook while the form lives on. The form must drop its
        // pointer to it, yet still be found by its handle.
        Subclass other(&dlg, "Other");
        other.setHWnd(dlg.hWnd());
        EXPECT_EQ(dlg.hook(), &other);
    }
    EXPECT_EQ(dlg.hook(), nullptr);
    EXPECT_EQ(Form::fromHWnd(dlg.hWnd()), &dlg);
}

TEST_F(FormTest, WindowStateAndCaptionNotifyObservers) {
    std::vector<Prop> seen;
    int id = dlg.subscribe([&](Control&, Prop p) { seen.push_back(p); });
    dlg.setCaption("  Reports");
    // The same caption again is no change, so observers get a single Caption notice; the window
    // state arrives as Prop::Other.
    dlg.setCaption("  Reports");
    dlg.setWindowState(WindowState::Minimized);
    EXPECT_EQ(dlg.caption(), "  Reports");
    EXPECT_EQ(dlg.windowState(), WindowState::Minimized);
    EXPECT_EQ(seen, (std::vector<Prop>{Prop::Caption, Prop::Other}));
    EXPECT_THROW(dlg.setWindowState(static_cast<WindowState>(3)), Error);
    EXPECT_THROW(dlg.move(0, 0, -1, 10), Error);
    dlg.unsubscribe(id);  // `seen` goes before the form, which tells its observers it is going
}

TEST(UserControlTest, RunsResizeWhenItsSizeChanges) {
    ScriptedDesktop desktop;
    UserControl uc("DocProp", desktop);
    int resizes = 0;
    uc.onResize = [&] { ++resizes; };
    uc.move(0, 0, 8000, 6000);
    // Only the left edge moves here, so the count stays at the one resize from the first move.
    uc.move(100, 0, 8000, 6000);
    EXPECT_EQ(resizes, 1);
    EXPECT_EQ(&uc.desktop(), &desktop);
}

}  // namespace
}  // namespace qel
