// The panel on screen: its tab strip, the frame of the selected tab, and a tab click by the
// person running the panel's own tab selection.
#include <gtest/gtest.h>

#include <QDialog>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include "dialogs/macro_library.h"
#include "dialogs/macro_references.h"
#include "dialogs/report_picker.h"
#include "qt/renderer.h"
#include "tests/support/panel_fixture.h"
#include "toolkit/textfile.h"

namespace qel::testing {
namespace {

// Renders the panel into real Qt widgets, acts on them as a person would, and checks both sides:
// what the widgets show and what the panel's controls hold. The panel tests create the report and
// the widgets first and load, click or resize afterwards, so what they check has crossed the link
// between a control and its widget. File dialogs take their answer from the scripted desktop,
// which is given it before the click that asks. The last test puts three separate dialogs on
// screen instead of the panel.
class PanelOnScreen : public PanelTest {};

TEST_F(PanelOnScreen, TabClickShowsTheTabsFrameAndFieldsFollowTheLoad) {
    int32_t id = app().CreateReport(1, "Sales by region", 0);
    std::unique_ptr<QWidget> root(qt::render(panel(), nullptr));
    root->resize(640, 440);
    root->show();

    auto* bar = root->findChild<QTabBar*>("TabStrip1");
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->count(), 6);
    EXPECT_EQ(bar->tabText(2), " Excel Sheet    ");

    // Loading after the widgets exist makes the two texts below prove that a setter reaches a live
    // widget.
    panel().LoadMe(id, "", "Ann Lee");
    EXPECT_EQ(root->findChild<QLineEdit*>("txtRepName")->text(), "Sales by region");
    EXPECT_EQ(root->findChild<QLineEdit*>("txtCheckOut")->text(), "Ann Lee");

    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    EXPECT_EQ(panel().TabStrip1.selectedItem()->key(), "Database");
    EXPECT_TRUE(root->findChild<QFrame*>("fraDatabase")->isVisible());
    EXPECT_FALSE(root->findChild<QFrame*>("fraGeneral")->isVisible());
    // The panel follows the widget's size: the frame fills it below the tab headers.
    EXPECT_EQ(panel().width(), 640 * 15);
    // Sizes are twips at 15 per pixel: 640 pixels give 9600, and the frame is 180 twips (12
    // pixels) narrower, so 9420.
    EXPECT_EQ(panel().fraDatabase.width(), 640 * 15 - 180);
}

TEST_F(PanelOnScreen, ACrlfSqlFileComesBackByteForByteAndIsStoredSo) {
    int32_t id = app().CreateReport(1, "Sales", 0);
    std::unique_ptr<QWidget> root(qt::render(panel(), nullptr));
    root->resize(640, 440);
    root->show();
    panel().LoadMe(id, "", "");
    auto* bar = root->findChild<QTabBar*>("TabStrip1");
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    auto click = [&](const char* name) {
        auto* b = root->findChild<QPushButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    };
    click("cmdEditSQL");

    // The byte E9 alone is not valid UTF-8. The import has to read it as one é, and the export has
    // to write that single byte again.
    const std::string sql = "SELECT a,\r\n       b\r\nFROM t\r\n\r\nWHERE x = '\xE9'\r\n";
    desktop.answerFile(makeFile("in.sql", sql));
    click("cmdImport");
    EXPECT_EQ(root->findChild<QPlainTextEdit*>("txtSQLString")->toPlainText(),
              QString::fromUtf8("SELECT a,\n       b\nFROM t\n\nWHERE x = '\xC3\xA9'\n"));
    const std::string out = (tempDir() / "out.sql").string();
    desktop.answerFile(out);
    click("cmdExport");
    EXPECT_EQ(readFileBytes(out), sql);

    panel().Save();
    ASSERT_TRUE(panel().WasSave()) << desktop.log();
    // The report holds UTF-8, so é takes two bytes here, while all five line ends are still CRLF.
    EXPECT_EQ(app().GetReport(id, false)->DataSettings()->Query()->SQLString(),
              "SELECT a,\r\n       b\r\nFROM t\r\n\r\nWHERE x = '\xC3\xA9'\r\n");
}

TEST_F(PanelOnScreen, TheThreeResizableDialogsKeepTheirMinimumSizeOnScreen) {
    frmReports picker(rt);
    frmMacros macros(rt);
    frmReferences references(rt);
    struct Case {
        Form& form;
        QSize minimum;
    };
    for (Case c :
         {Case{picker, {381, 200}}, Case{macros, {607, 434}}, Case{references, {302, 167}}}) {
        c.form.ensureLoaded();
        QDialog* window = qt::windowFor(c.form);
        window->show();
        EXPECT_EQ(window->minimumSize(), c.minimum) << c.form.name();
        window->resize(50, 50);  // the person drags it smaller
        EXPECT_EQ(window->size(), c.minimum) << c.form.name();
        window->hide();
        // The window is dropped while its form is alive; the three forms last until the test ends.
        qt::forgetWindow(c.form);
    }
}

}  // namespace
}  // namespace qel::testing
