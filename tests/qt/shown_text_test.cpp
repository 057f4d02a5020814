// A multi-line box on screen keeps the bytes of its text: line ends, lone CRs and characters
// the editor shows otherwise survive showing and editing.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>

#include "qt/renderer.h"
#include "qt/shown_text.h"
#include "toolkit/testing/scripted_desktop.h"

namespace qel::qt {
namespace {

// Checks that text keeps its exact bytes although the editor shows a simplified form of it.
// shownText turns the held bytes into what the editor displays, and editedText takes the held
// bytes with the editor's text and works out the new bytes. The first test runs that round trip
// without an edit, the second feeds in edited texts directly, and the third types into a rendered
// box.
TEST(ShownTextTest, TheEditorGivesBackWhatItIsShown) {
    const std::string texts[] = {"a\r\nb\r\n",
                                 "a\rb\nc\r\n\r",
                                 "no\u00A0break",
                                 "line\xE2\x80\xA8sep\xE2\x80\xA9par",
                                 "emoji \xF0\x9F\x98\x80 end",
                                 "bad \xFF\xC3 bytes",
                                 "\t tabs \x01 controls"};
    for (const auto& held : texts) {
        SCOPED_TRACE(held);
        QPlainTextEdit editor;
        editor.setPlainText(shownText(held));
        // The shown text must already be in the form the editor returns, or an untouched box would
        // look edited.
        EXPECT_EQ(editor.toPlainText(), shownText(held));
        // The editor's text no longer tells CR from CRLF or a no-break space from a plain one, so
        // the held bytes are needed to restore them.
        EXPECT_EQ(editedText(held, editor.toPlainText()), held);
    }
}

TEST(ShownTextTest, AnEditChangesOnlyWhatThePersonChanged) {
    struct Case {
        const char* what;
        std::string held;
        QString after;
        std::string expected;
    };
    // A new line end follows the held text: CRLF where it uses CRLF, even when everything is
    // replaced, and LF in LF text or an empty box. The two emoji share their first UTF-16 unit and
    // their first three UTF-8 bytes, so the change must be cut at whole characters.
    const Case cases[] = {
        {"a letter in CRLF text", "SELECT 1\r\nFROM t\r\n", "SELECT 12\nFROM t\n",
         "SELECT 12\r\nFROM t\r\n"},
        {"a new line in CRLF text", "a\r\nb", "a\n\nb", "a\r\n\r\nb"},
        {"a new line in LF text", "a\nb", "a\nx\nb", "a\nx\nb"},
        {"a line end deleted", "a\r\nb\r\nc", "a\nbc", "a\r\nbc"},
        {"lone CRs kept around an edit", "a\rb\rc", "a\rB\rc", "a\rB\rc"},
        {"everything replaced", "x\r\ny", "new\ntext", "new\r\ntext"},
        {"emptied", "x\r\ny", "", ""},
        {"typed into an empty box", "", "one\ntwo", "one\ntwo"},
        {"no-break space kept beside an edit",
         "a\xC2\xA0"
         "b",
         "a bc",
         "a\xC2\xA0"
         "bc"},
        {"one emoji for another", "\xF0\x9F\x98\x80", QString::fromUtf8("\xF0\x9F\x98\x81"),
         "\xF0\x9F\x98\x81"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString after = c.after;
        after.replace('\r', '\n');  // as the editor gives it
        EXPECT_EQ(editedText(c.held, after), c.expected);
    }
}

TEST(ShownTextTest, ABoxOnScreenKeepsTheBytesWhileThePersonTypes) {
    qel::testing::ScriptedDesktop desktop;
    UserControl host("host", desktop);
    host.move(0, 0, 9000, 6000);
    TextBox memo(&host, "txtMemo");
    memo.setMultiLine(true);
    memo.move(0, 0, 6000, 3000);
    int changes = 0;
    memo.onChange = [&] { ++changes; };
    // Declared after host and memo, so the widgets are destroyed before the controls they show.
    std::unique_ptr<QWidget> root(render(host, nullptr));
    root->show();
    auto* edit = root->findChild<QPlainTextEdit*>("txtMemo");
    ASSERT_NE(edit, nullptr);

    memo.setText("SELECT 1\r\nFROM t\r\n");
    EXPECT_EQ(memo.text(), "SELECT 1\r\nFROM t\r\n");  // showing it changed nothing
    EXPECT_EQ(changes, 0);                             // no typing seen

    QTextCursor cursor = edit->textCursor();
    // Positions count the editor's text, where a line end is one character.
    cursor.setPosition(8);  // after "SELECT 1"
    edit->setTextCursor(cursor);
    QTest::keyClicks(edit, "0");
    QTest::keyClick(edit, Qt::Key_Return);
    // Return adds a CRLF, as in the rest of the text, and each of the two keys counts as one
    // change.
    EXPECT_EQ(memo.text(), "SELECT 10\r\n\r\nFROM t\r\n");
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace qel::qt
