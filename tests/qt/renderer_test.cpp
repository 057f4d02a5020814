// The renderer keeps a control and its widget in step both ways: a setter reaches the widget,
// and a person's action on the widget reaches the control's handler as the person-side call.
#include <gtest/gtest.h>

#include <cstdio>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "common/modMinMax.h"
#include "qt/models.h"
#include "qt/qt_desktop.h"
#include "qt/renderer.h"
#include "toolkit/grid.h"
#include "toolkit/image_combo.h"
#include "toolkit/list_view.h"
#include "toolkit/tab_strip.h"
#include "toolkit/testing/scripted_desktop.h"
#include "toolkit/tree_view.h"

namespace qel::qt {
namespace {

// Builds toolkit controls on a host, renders them to Qt widgets and checks that each side follows
// the other. A test usually sets up its controls and handlers, calls show(), finds the widgets by
// control name, then changes one side and reads the other. Later tests run QtDesktop itself: modal
// windows and message boxes block, so a timer queued beforehand plays the person, and in
// unattended mode nobody is asked at all. The last test covers how text for a terminal gets its
// line ends.
template <class W>
W* widgetOf(QWidget* root, const char* name) {
    W* w = root->findChild<W*>(name);
    if (!w) ADD_FAILURE() << "no widget " << name;
    return w;
}

// The host is 9000 by 6000 twips, which is the 600 by 400 pixels show() gives the widget. Members
// are destroyed in reverse order, so the widgets go before the host and the host before the
// desktop. Controls declared in a test body go earlier still, while root is alive, unless the test
// resets root itself.
class RendererTest : public ::testing::Test {
  protected:
    RendererTest() : host("host", desktop) { host.move(0, 0, 9000, 6000); }
    QWidget* show() {
        QWidget* w = render(host, nullptr);
        root.reset(w);
        w->resize(600, 400);
        w->show();
        return w;
    }
    qel::testing::ScriptedDesktop desktop;
    UserControl host;
    std::unique_ptr<QWidget> root;
};

TEST_F(RendererTest, TextBoxFollowsSettersAndTypingRunsTheHandler) {
    TextBox txt(&host, "txtName");
    TextBox memo(&host, "txtMemo");
    memo.setMultiLine(true);
    TextBox secret(&host, "txtSecret");
    secret.setPasswordChar('*');
    txt.move(150, 300, 1500, 315);
    int changes = 0;
    txt.onChange = [&] { ++changes; };
    QWidget* w = show();

    auto* edit = widgetOf<QLineEdit>(w, "txtName");
    txt.setText("Sales");
    EXPECT_EQ(edit->text(), "Sales");
    EXPECT_EQ(edit->geometry(), QRect(10, 20, 100, 21));  // twips at 15 per pixel

    // clear() comes from code, not from a key, so the count of 5 below is just the five letters:
    // neither it nor setText("Sales") ran onChange.
    edit->clear();
    QTest::keyClicks(edit, "Costs");
    EXPECT_EQ(txt.text(), "Costs");
    EXPECT_EQ(changes, 5);  // one change per key, as a person types

    txt.setLocked(true);
    EXPECT_TRUE(edit->isReadOnly());
    QTest::keyClicks(edit, "x");
    EXPECT_EQ(txt.text(), "Costs");

    // A password box hides what is typed and keeps it.
    auto* hidden = widgetOf<QLineEdit>(w, "txtSecret");
    EXPECT_EQ(hidden->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
    QTest::keyClicks(hidden, "p;w");
    EXPECT_EQ(secret.text(), "p;w");

    auto* plain = widgetOf<QPlainTextEdit>(w, "txtMemo");
    memo.setText("a\nb");
    EXPECT_EQ(plain->toPlainText(), "a\nb");
    QTest::keyClicks(plain, "c");
    // Compared with the editor rather than a fixed string, so the test does not depend on where
    // the cursor stands after setText.
    EXPECT_EQ(memo.text(), plain->toPlainText().toStdString());
}

TEST_F(RendererTest, ButtonsAndCheckBoxesReachTheirHandlers) {
    CommandButton cmd(&host, "cmdOK");
    cmd.setCaption("&OK");
    cmd.move(150, 150, 1200, 375);
    CheckBox chk(&host, "chkJet");
    chk.move(150, 600, 1500, 315);
    int clicks = 0, ticks = 0;
    cmd.onClick = [&] { ++clicks; };
    chk.onClick = [&] { ++ticks; };
    QWidget* w = show();

    auto* button = widgetOf<QPushButton>(w, "cmdOK");
    EXPECT_EQ(button->text(), "&OK");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    cmd.setEnabled(false);
    EXPECT_FALSE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    auto* box = widgetOf<QCheckBox>(w, "chkJet");
    // click() toggles the box wherever its clickable area lies, which a mouse click at the middle
    // of a wide box would depend on.
    box->click();
    EXPECT_EQ(chk.value(), 1);
    EXPECT_EQ(ticks, 1);
    chk.setValue(0);
    EXPECT_FALSE(box->isChecked());
}

TEST_F(RendererTest, ListsTreesCombosTabsAndGridGoThroughTheirModels) {
    ListView lst(&host, "lstRelated");
    lst.move(0, 0, 3000, 3000);
    lst.setCheckboxes(true);
    lst.columnHeaders().add(0, "", "Document");
    lst.listItems().add(0, "k1", "First");
    TreeView tw(&host, "twRep");
    tw.move(3000, 0, 3000, 3000);
    ImageCombo cmb(&host, "cmbDataSource");
    cmb.comboItems().add(0, "k7", "Sales");
    TabStrip tabs(&host, "TabStrip1");
    tabs.move(0, 3000, 6000, 450);
    tabs.tabs().add(0, "General", "General");
    tabs.tabs().add(0, "Database", "Database");
    Grid grd(&host, "grdCols");
    grd.move(0, 3600, 6000, 2000);
    grd.setCols(2);
    // Two rows are the header, row 0, and one empty entry row, row 1. The model leaves the header
    // out, so model row r is grid row r + 1, while columns keep their numbers.
    grd.setRows(2);
    grd.colEditor(1, {.kind = Grid::Editor::Text, .required = 2});

    std::string clickedItem, checkedItem, picked, tab;
    int dbl = 0;
    lst.onItemClick = [&](ListItem& i) { clickedItem = i.key(); };
    lst.onItemCheck = [&](ListItem& i) { checkedItem = i.key(); };
    tw.onDblClick = [&] { ++dbl; };
    cmb.onClick = [&] { picked = cmb.selectedItem()->key(); };
    tabs.onClick = [&] { tab = tabs.selectedItem()->key(); };
    QWidget* w = show();

    // Items added after the widget exists show up through the model.
    lst.listItems().add(0, "k2", "Second");
    auto* listView = widgetOf<QTreeView>(w, "lstRelated");
    ASSERT_EQ(listView->model()->rowCount(), 2);
    EXPECT_EQ(listView->model()->index(1, 0).data().toString(), "Second");
    // Item views take mouse events on their viewport, and visualRect is in viewport coordinates,
    // so the click goes there and not to the view.
    QTest::mouseClick(listView->viewport(), Qt::LeftButton, {},
                      listView->visualRect(listView->model()->index(1, 0)).center());
    EXPECT_EQ(clickedItem, "k2");
    // Setting the check state through the model is the path a tick in the view takes; it must
    // change the item and also run onItemCheck.
    listView->model()->setData(listView->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_TRUE(lst.listItems().item("k1").checked());
    EXPECT_EQ(checkedItem, "k1");

    // The folder is open before it has a child, so the child added next shows at once as a second
    // row.
    tw.nodes().add("c1", "Reports").setExpanded(true);
    tw.nodes().add("c1", Relationship::Child, "r5", "Sales");
    // The tree shows as the list of its visible rows: the open folder, then its report.
    auto* treeView = widgetOf<QListView>(w, "twRep");
    ASSERT_EQ(treeView->model()->rowCount(), 2);
    EXPECT_EQ(treeView->model()->index(0, 0).data(TreeModel::ExpandedRole), true);
    QModelIndex child = treeView->model()->index(1, 0);
    EXPECT_EQ(child.data().toString(), "Sales");
    EXPECT_EQ(child.data(TreeModel::DepthRole), 1);
    // A real double-click arrives as a press and release followed by the double-click event, so
    // both are sent; onDblClick must still run just once.
    QTest::mouseClick(treeView->viewport(), Qt::LeftButton, {},
                      treeView->visualRect(child).center());
    QTest::mouseDClick(treeView->viewport(), Qt::LeftButton, {},
                       treeView->visualRect(child).center());
    EXPECT_EQ(dbl, 1);
    EXPECT_EQ(tw.selectedItem()->key(), "r5");
    // Removing the folder takes its child along, so the model drops from two rows to none.
    tw.nodes().remove("c1");
    EXPECT_EQ(treeView->model()->rowCount(), 0);

    auto* combo = widgetOf<QComboBox>(w, "cmbDataSource");
    ASSERT_EQ(combo->count(), 1);
    // Qt emits activated only for a person's choice, not for setCurrentIndex, so the test emits it
    // by hand to reach the handler.
    combo->setCurrentIndex(0);  // the person chooses the entry in the drop-down
    Q_EMIT combo->activated(0);
    EXPECT_EQ(picked, "k7");
    EXPECT_EQ(combo->currentIndex(), 0);

    auto* bar = widgetOf<QTabBar>(w, "TabStrip1");
    ASSERT_EQ(bar->count(), 2);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    EXPECT_EQ(tab, "Database");
    tabs.tabs().remove("General");
    EXPECT_EQ(bar->count(), 1);

    auto* table = widgetOf<QTableView>(w, "grdCols");
    ASSERT_EQ(table->model()->rowCount(), 1);  // the entry row under the header
    table->model()->setData(table->model()->index(0, 1), "Amount", Qt::EditRole);
    // Model row 0, column 1 is grid cell (1, 1). Filling it turns the entry row into data, and a
    // fresh one follows: three grid rows, two in the model.
    EXPECT_EQ(grd.cellText(1, 1), "Amount");
    EXPECT_EQ(grd.rows(), 3);  // typing into the entry row adds a new one
    EXPECT_EQ(table->model()->rowCount(), 2);
}

TEST_F(RendererTest, AListThatFitsItsColumnsWidensThemToItsLongestEntry) {
    // Two lists with the same narrow designed widths: only the fitting one follows its texts.
    auto makeList = [&](const char* name, int top, bool fit) {
        auto* l = new ListView(&host, name);
        l->move(0, top, 9000, 2000);
        l->setColumnsFitContents(fit);
        // 300 twips are 20 pixels, far too narrow for the path used below. Path is the middle
        // column, so its width is not affected by the last one filling the rest.
        l->columnHeaders().add(0, "", "Document", 300);
        l->columnHeaders().add(0, "", "Path", 300);
        l->columnHeaders().add(0, "", "Check Out", 300);  // the last column fills the rest
        return std::unique_ptr<ListView>(l);
    };
    auto fitting = makeList("lstFit", 0, true);
    auto fixed = makeList("lstFixed", 2500, false);
    QWidget* w = show();
    auto* fitView = widgetOf<QTreeView>(w, "lstFit");
    auto* fixedView = widgetOf<QTreeView>(w, "lstFixed");
    // Measured while the list is empty, as the width the list that does not fit its contents has
    // to keep.
    const int designed = fixedView->columnWidth(1);

    const QString longPath = "/srv/reports/quarterly/sales by region and product.xlsx";
    for (ListView* l : {fitting.get(), fixed.get()}) {
        ListItem& item = l->listItems().add(0, "k1", "Sales");
        item.setSubItem(1, longPath.toStdString());
    }
    // Measured in the view's own font, so the limit holds whatever font the platform picks.
    const int needed = fitView->fontMetrics().horizontalAdvance(longPath);
    // The wait runs the event loop, so the column may be refitted after the items are added
    // instead of within the call.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fitView->columnWidth(1) >= needed; }))
        << fitView->columnWidth(1) << " < " << needed;
    EXPECT_EQ(fixedView->columnWidth(1), designed);

    // A shorter list again: the column narrows to what is left.
    fitting->listItems().clear();
    fitting->listItems().add(0, "k2", "Costs").setSubItem(1, "/a.xlsx");
    EXPECT_TRUE(QTest::qWaitFor([&] { return fitView->columnWidth(1) < needed; }));
    // The widgets go first here: both lists are locals and would otherwise be destroyed while
    // their views still exist.
    root.reset();
}

TEST_F(RendererTest, LabelsFramesNumbersAndTheStatusBarFollowTheirControls) {
    Frame fra(&host, "fraExcel");
    fra.move(0, 0, 6000, 4000);
    Label lbl(&fra, "lblFontSize");
    lbl.setCaption("&Size");
    lbl.move(60, 60, 900, 255);
    NumericBox num(&fra, "txtFontSize");
    num.move(1000, 60, 900, 315);
    PictureBox pic(&host, "picEdit");
    pic.move(0, 4000, 3000, 900);
    StatusBar sb(&host, "StatusBar1");
    sb.panels().push_back({0, "Ready"});
    sb.panels().push_back({1, ""});
    QWidget* w = show();

    auto* label = widgetOf<QLabel>(w, "lblFontSize");
    EXPECT_EQ(label->text(), "Size");  // the access-key mark is not shown
    lbl.setCaption("Font size");
    EXPECT_EQ(label->text(), "Font size");
    // The widgets nest as the controls do, so hiding the frame also hides the label and the number
    // box in it.
    EXPECT_EQ(label->parentWidget(), widgetOf<QWidget>(w, "fraExcel"));

    auto* spin = widgetOf<QDoubleSpinBox>(w, "txtFontSize");
    num.setValue(10.5);
    EXPECT_DOUBLE_EQ(spin->value(), 10.5);
    // The value is set on the widget and then confirmed by editingFinished, the signal Qt sends
    // when the person presses Enter or leaves the box.
    spin->setValue(12);
    Q_EMIT spin->editingFinished();  // the person leaves the box
    EXPECT_DOUBLE_EQ(num.value(), 12);

    fra.setVisible(false);
    EXPECT_FALSE(widgetOf<QWidget>(w, "fraExcel")->isVisible());
    pic.setEnabled(false);
    EXPECT_FALSE(widgetOf<QWidget>(w, "picEdit")->isEnabled());
    pic.move(0, 4500, 1500, 450);
    // At 15 twips per pixel, 4500 down is 300, 1500 wide is 100 and 450 high is 30.
    EXPECT_EQ(widgetOf<QWidget>(w, "picEdit")->geometry(), QRect(0, 300, 100, 30));

    auto* bar = widgetOf<QStatusBar>(w, "StatusBar1");
    QStringList texts;
    for (QLabel* l : bar->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains("Ready"));
    // This panel was given an empty text, so the word comes from its kind and not from the caller.
    EXPECT_TRUE(texts.contains("CAPS"));
}

TEST_F(RendererTest, ControlGoingAwayTakesItsWidgetAlong) {
    auto txt = std::make_unique<TextBox>(&host, "txtGone");
    QWidget* w = show();
    QPointer<QLineEdit> edit = widgetOf<QLineEdit>(w, "txtGone");
    txt.reset();
    // QPointer turns null when its object is destroyed. No events run after the reset, so the
    // widget must be deleted at once, not through deleteLater.
    EXPECT_TRUE(edit.isNull());
}

// A dialog of the component shown modally through Qt, answered by a click on its button, with
// its minimum size taken from its size query.
class SmallDialog : public Form {
  public:
    explicit SmallDialog(Desktop& d)
        : Form("frmSmall", d), cmdOK(this, "cmdOK"), Subclass1(this, "Subclass1") {
        // 500 by 300 pixels, well above the minimum, so the size seen in the test comes from the
        // drag and not from the starting size.
        move(0, 0, 7500, 4500);
        cmdOK.setCaption("OK");
        cmdOK.move(120, 120, 1200, 375);
        // Hiding the form is what ends a modal show().
        cmdOK.onClick = [this] { hide(); };
        onLoad = [this] {
            // The minimum is hooked up on load, so it applies only once the form has been loaded.
            SetMinMax(*this, Subclass1);
            Subclass1.onMessage = [](int32_t& msg, intptr_t wParam, intptr_t& lParam,
                                     int32_t& result) {
                // 5715 twips are 381 pixels and 3000 are 200. The -1 fills the last two limits,
                // which this dialog does not use.
                int32_t minW = twipsToPixels(5715), minH = twipsToPixels(3000), none = -1;
                MinMaxMessage(msg, wParam, lParam, result, minW, minH, none, none);
            };
        };
    }
    CommandButton cmdOK;
    Subclass Subclass1;
};

TEST(QtDesktopTest, ModalShowRunsUntilThePersonAnswersAndKeepsTheMinimumSize) {
    QtDesktop desktop;
    SmallDialog dlg(desktop);
    QSize minimum;
    // Queued before show(true) blocks, so it runs inside the modal loop with the window already
    // up. It captures by reference, which holds because show() returns before the locals go.
    QTimer::singleShot(0, [&] {
        QDialog* window = windowFor(dlg);
        minimum = window->minimumSize();
        window->resize(100, 50);  // the person drags it smaller
        // The drag to 100 by 50 pixels stops at 381 by 200, and the form takes over the size
        // reached, in twips: 5715 by 3000.
        EXPECT_EQ(dlg.width(), 381 * 15);
        EXPECT_EQ(dlg.height(), 200 * 15);
        QTest::mouseClick(window->findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
    });
    dlg.ensureLoaded();
    dlg.show(true);  // returns when the click hid the form
    EXPECT_FALSE(dlg.visible());
    EXPECT_EQ(minimum, QSize(381, 200));
    // Done while dlg still exists, so the window does not outlive its form.
    forgetWindow(dlg);
}

TEST(QtDesktopTest, MessageBoxAnswersWithTheButtonPressed) {
    QtDesktop desktop;
    // msgBox blocks until it is answered, so the click is queued first and finds the box among the
    // top-level windows.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                EXPECT_EQ(box->windowTitle(), "Quelora");
                EXPECT_EQ(box->icon(), QMessageBox::Question);
                // kDefaultButton2 makes the second button, No, the default. The test presses Yes,
                // so the answer cannot be the default slipping through.
                EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
                box->button(QMessageBox::Yes)->click();
            }
    });
    int answer =
        desktop.msgBox("Delete?", mb::kYesNo | mb::kQuestion | mb::kDefaultButton2, "Quelora");
    EXPECT_EQ(answer, mb::kYes);
}

TEST(QtDesktopTest, UnattendedEveryQuestionIsWrittenOutAndCancelled) {
    QtDesktop desktop;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    desktop.setUnattended(out);
    // Each set of buttons with its unattended answer: Cancel where there is one, otherwise No or
    // Abort, and OK when that is the only button.
    const std::pair<int, int> boxes[] = {
        {mb::kOKOnly, mb::kOK},          {mb::kOKCancel, mb::kCancel},
        {mb::kYesNoCancel, mb::kCancel}, {mb::kYesNo, mb::kNo},
        {mb::kRetryCancel, mb::kCancel}, {mb::kAbortRetryIgnore, mb::kAbort},
    };
    for (const auto& [buttons, answer] : boxes)
        EXPECT_EQ(
            desktop.msgBox("Number : 5\rDescription : No", buttons | mb::kCritical, "Quelora"),
            answer)
            << buttons;
    // The suggested "Sales" is not taken; a cancelled input box gives an empty string.
    EXPECT_EQ(desktop.inputBox("Name of the new folder:", "New folder", "Sales"), "");
    FileDialogRequest request;
    request.title = "Export";
    EXPECT_EQ(desktop.fileDialog(request), std::nullopt);
    // Six message boxes, one input box and one file dialog.
    EXPECT_EQ(desktop.unattendedAnswers(), 8);

    // The stream was just written to and stands at its end; rewind allows the switch to reading
    // and starts from the top.
    std::rewind(out);
    std::string text;
    // c is an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    // The message was passed with a CR between its lines, and a terminal would overwrite the first
    // line with the second, so the output has to hold a line feed there.
    EXPECT_NE(text.find("\"Quelora\" came up with nobody to answer; answered Cancel:\n"
                        "Number : 5\nDescription : No\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Name of the new folder:"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Export\""), std::string::npos) << text;
}

TEST(TerminalText, EveryCarriageReturnEndsALine) {
    // A lone CR and a CRLF pair each become one line feed. LF followed by CR is two line ends,
    // which leaves the blank line between c and d.
    EXPECT_EQ(terminalText("a\rb\r\nc\n\rd\r"), "a\nb\nc\n\nd\n");
    EXPECT_EQ(terminalText(""), "");
}

}  // namespace
}  // namespace qel::qt
