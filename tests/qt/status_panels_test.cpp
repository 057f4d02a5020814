// The status bar's live panels: the clock keeps time and the lock-key panels follow the keys.
#include "qt/status_panels.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QTest>

namespace qel::qt {
namespace {

TEST(StatusPanels, TheLockKeysShowTheirStateAndTheClockKeepsTime) {
    std::optional<LockKeys> keys = LockKeys{true, false};
    setLockKeyReader([&] { return keys; });
    QStatusBar bar;
    addStatusPanels(&bar, {{0, "Ready"}, {2, ""}, {1, ""}, {5, ""}, {6, ""}});
    auto* text = bar.findChild<QLabel*>("panel1");
    auto* num = bar.findChild<QLabel*>("panel2");
    auto* caps = bar.findChild<QLabel*>("panel3");
    auto* time = bar.findChild<QLabel*>("panel4");
    auto* date = bar.findChild<QLabel*>("panel5");
    ASSERT_TRUE(text && num && caps && time && date);
    EXPECT_EQ(text->text(), "Ready");
    EXPECT_EQ(caps->text(), "CAPS");
    EXPECT_EQ(num->text(), "NUM");
    EXPECT_TRUE(caps->isEnabled());
    EXPECT_FALSE(num->isEnabled());
    EXPECT_EQ(caps->toolTip(), "Caps Lock is on");

    // The person presses both keys: the panels follow without anything else happening.
    keys = LockKeys{false, true};
    EXPECT_TRUE(QTest::qWaitFor([&] { return !caps->isEnabled() && num->isEnabled(); }));
    EXPECT_EQ(num->toolTip(), "Num Lock is on");
    // A window system that does not tell: grey, and the tool tip says why.
    keys.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !num->isEnabled(); }));
    EXPECT_EQ(caps->toolTip(), "The state of Caps Lock is not known here");

    // The time and the date are today's, and a stale text is put right by the next tick.
    auto shownNow = [&] {
        const QDateTime now = QDateTime::currentDateTime();
        return time->text() == QLocale().toString(now.time(), QLocale::ShortFormat) &&
               date->text() == QLocale().toString(now.date(), QLocale::ShortFormat);
    };
    EXPECT_TRUE(QTest::qWaitFor(shownNow));
    time->setText("stale");
    EXPECT_TRUE(QTest::qWaitFor(shownNow));
    setLockKeyReader({});
}

}  // namespace
}  // namespace qel::qt
