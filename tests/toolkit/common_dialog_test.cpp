// The shared file dialog: what it asks the desktop, cancel with and without the cancel error,
// and properties that persist between shows.
#include "toolkit/common_dialog.h"

#include <gtest/gtest.h>

#include "toolkit/testing/scripted_desktop.h"

namespace qel {
namespace {

using testing::ScriptedDesktop;

// One dialog object serves several users in turn, so the test shows it twice and compares the two
// requests the desktop recorded.
TEST(CommonDialog, ShowSaveAsksWithEveryPropertyAndKeepsTheChosenPath) {
    ScriptedDesktop desktop;
    CommonDialog cmmDialog(nullptr, "cmmDialog");
    cmmDialog.setFlags(0x80802);
    cmmDialog.setCancelError(true);
    cmmDialog.setDialogTitle("Export file");
    cmmDialog.setDefaultExt("*.txt");
    cmmDialog.setFilter("Text File (*.txt)|*.txt");
    cmmDialog.setInitDir("/home/ann");
    cmmDialog.setFileName("old.txt");
    // The answer is scripted before the show, because showSave asks the desktop and has stored the
    // reply as the file name by the time it returns.
    desktop.answerFile("/home/ann/query.txt");
    cmmDialog.showSave(desktop);
    EXPECT_EQ(cmmDialog.fileName(), "/home/ann/query.txt");

    ASSERT_EQ(desktop.fileDialogs().size(), 1u);
    const FileDialogRequest r = desktop.fileDialogs()[0].request;
    EXPECT_EQ(r.kind, FileDialogRequest::Kind::Save);
    EXPECT_EQ(r.flags, 0x80802);
    EXPECT_EQ(r.title, "Export file");
    EXPECT_EQ(r.filter, "Text File (*.txt)|*.txt");
    EXPECT_EQ(r.defaultExt, "*.txt");
    // The request holds the name from before the show, although fileName() already gives the
    // chosen path.
    EXPECT_EQ(r.fileName, "old.txt");
    EXPECT_EQ(r.initDir, "/home/ann");

    // The next user of the shared dialog sets only what it needs; the rest persists.
    cmmDialog.setFlags(0x81802);
    desktop.answerFile("/home/ann/in.txt");
    cmmDialog.showOpen(desktop);
    const FileDialogRequest open = desktop.fileDialogs()[1].request;
    EXPECT_EQ(open.kind, FileDialogRequest::Kind::Open);
    EXPECT_EQ(open.flags, 0x81802);
    EXPECT_EQ(open.title, "Export file");
    // The path chosen in the save show is now the name offered for opening; old.txt is gone.
    EXPECT_EQ(open.fileName, "/home/ann/query.txt");
}

TEST(CommonDialog, CancelRaisesTheCancelErrorOnlyWhenAskedAndKeepsTheFileName) {
    ScriptedDesktop desktop;
    CommonDialog cmmDialog(nullptr, "cmmDialog");
    cmmDialog.setFileName("kept.txt");

    cmmDialog.setCancelError(true);
    // An empty optional stands for the person's cancel.
    desktop.answerFile(std::nullopt);
    try {
        cmmDialog.showOpen(desktop);
        // Without this line a show that returned normally would skip the catch and the test would
        // pass.
        ADD_FAILURE() << "no cancel error";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), err::kCancel);
    }
    EXPECT_EQ(cmmDialog.fileName(), "kept.txt");

    cmmDialog.setCancelError(false);
    desktop.answerFile(std::nullopt);
    EXPECT_NO_THROW(cmmDialog.showSave(desktop));
    EXPECT_EQ(cmmDialog.fileName(), "kept.txt");
    // Both cancelled shows reached the desktop; the setting changes only how the cancel is
    // reported.
    EXPECT_EQ(desktop.fileDialogs().size(), 2u);
}

}  // namespace
}  // namespace qel
