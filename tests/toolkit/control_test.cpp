// The rules every control follows: refused sizes change nothing, code-side setters notify
// observers without events, and person-side calls are refused where a person could not act.
#include <gtest/gtest.h>

#include <vector>

#include "tests/toolkit/control_fixture.h"
#include "toolkit/control.h"
#include "toolkit/form.h"
#include "toolkit/testing/scripted_desktop.h"

namespace qel {
namespace {

using testing::errorOf;

class ControlTest : public ::testing::Test {
  protected:
    ControlTest() : host("host", desktop) {}
    qel::testing::ScriptedDesktop desktop;
    UserControl host;
};

TEST_F(ControlTest, ANegativeSizeIsRefusedAndChangesNothing) {
    TextBox txt(&host, "txtName");
    txt.move(10, 20, 300, 40);
    EXPECT_EQ(errorOf([&] { txt.move(0, 0, -1, 40); }), err::kInvalidProperty);
    EXPECT_EQ(errorOf([&] { txt.setHeight(-5); }), err::kInvalidProperty);
    EXPECT_EQ((std::array{txt.left(), txt.top(), txt.width(), txt.height()}),
              (std::array{10, 20, 300, 40}));
    txt.move(-100, -100, 0, 0);  // off the container and empty is allowed
    EXPECT_EQ(txt.left(), -100);
}

TEST_F(ControlTest, SettersNotifyOnlyRealChangesAndRaiseNoEvents) {
    TextBox txt(&host, "txtName");
    std::vector<Prop> seen;
    int changes = 0;
    txt.onChange = [&] { ++changes; };
    int id = txt.subscribe([&](Control&, Prop p) { seen.push_back(p); });
    txt.setText("a");
    txt.setText("a");
    txt.setLocked(true);
    txt.setBackColor(color::kScrollBars);
    EXPECT_EQ(seen, (std::vector<Prop>{Prop::Text, Prop::Locked, Prop::BackColor}));
    EXPECT_EQ(changes, 0);
    txt.unsubscribe(id);
}

TEST_F(ControlTest, PersonSideCallsAreRefusedWhereAPersonCouldNotAct) {
    Frame fra(&host, "fraGeneral");
    TextBox txt(&fra, "txtName");
    CommandButton cmd(&fra, "cmdSave");
    CheckBox chk(&fra, "chkJet");
    int clicks = 0;
    cmd.onClick = [&] { ++clicks; };

    txt.type("typed");
    EXPECT_EQ(txt.text(), "typed");
    EXPECT_TRUE(txt.hasFocus());
    txt.setLocked(true);
    EXPECT_NE(errorOf([&] { txt.type("more"); }), 0);
    EXPECT_EQ(txt.text(), "typed");

    cmd.setEnabled(false);
    EXPECT_NE(errorOf([&] { cmd.click(); }), 0);
    cmd.setEnabled(true);
    fra.setVisible(false);  // a hidden frame hides what it holds
    EXPECT_NE(errorOf([&] { cmd.click(); }), 0);
    EXPECT_NE(errorOf([&] { chk.toggle(); }), 0);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(chk.value(), 0);

    // Code still reaches a control a person cannot: a click by program raises the event.
    cmd.setValue(true);
    EXPECT_EQ(clicks, 1);
}

TEST_F(ControlTest, AButtonIsPressedWhileItsClickRunsAndACheckBoxHoldsItsThreeStates) {
    CommandButton cmd(&host, "cmdEdit");
    bool pressedDuringClick = false;
    cmd.onClick = [&] { pressedDuringClick = cmd.value(); };
    cmd.click();
    EXPECT_TRUE(pressedDuringClick);
    EXPECT_FALSE(cmd.value());

    CheckBox chk(&host, "chkGridLines");
    int ticks = 0;
    chk.onClick = [&] { ++ticks; };
    chk.toggle();
    EXPECT_EQ(chk.value(), 1);
    chk.setValue(2);
    chk.toggle();
    EXPECT_EQ(chk.value(), 0);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(errorOf([&] { chk.setValue(3); }), err::kInvalidProperty);
    EXPECT_EQ(chk.value(), 0);
}

}  // namespace
}  // namespace qel
